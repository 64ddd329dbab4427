// Transparent shader: vertex colour lit per vertex by light 0, passed on with the normal.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  gl_FrontColor = gl_Color;
  gl_Position = ftransform();
}
