// Colour gradient shader: the height of each vertex on the screen picks its colour; the
// middle fifth of the view holds the whole gradient's middle, a model filling most of the
// view's height reaches both ends.
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying float height;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  gl_Position = ftransform();
  height = clamp(0.5 + 1.25 * gl_Position.y / gl_Position.w, 0.0, 1.0);
}
