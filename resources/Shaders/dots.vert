// Dots shader: eye-space normal and position, and the vertex colour.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  gl_FrontColor = gl_Color;
  gl_Position = ftransform();
}
