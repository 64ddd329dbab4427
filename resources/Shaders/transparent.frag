// Transparent shader: the lit colour at a third of its strength, so what lies behind the
// surface (and its own far side) shows through.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  float diffuse = 0.3 + 0.7 * max(dot(n, l), 0.0);
  gl_FragColor = vec4(gl_Color.rgb * diffuse, 0.35);
}
