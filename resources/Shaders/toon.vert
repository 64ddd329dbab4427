// Toon shader: passes the eye-space normal and position on.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  gl_Position = ftransform();
}
