// Default surface shader: per-pixel lighting of the vertex colour by light 0.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  gl_FrontColor = gl_Color;
  gl_BackColor = gl_Color;
  gl_Position = ftransform();
}
