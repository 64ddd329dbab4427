// Normal gradient shader: the direction of the surface as a colour (x to red, y to green,
// z to blue), so the curvature reads as a smooth rainbow.
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  gl_FragColor = vec4(0.5 + 0.5 * n, 1.0);
}
