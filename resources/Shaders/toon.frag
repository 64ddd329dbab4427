// Toon shader: the brightness of light 0 falls into four bands of one colour (the
// material's diffuse colour), as in a drawing.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  float intensity = dot(n, l);
  float band;
  if (intensity > 0.85) band = 1.0;
  else if (intensity > 0.5) band = 0.7;
  else if (intensity > 0.2) band = 0.45;
  else band = 0.25;
  vec3 base = gl_FrontMaterial.diffuse.rgb;
  if (max(base.r, max(base.g, base.b)) < 0.05) base = vec3(0.8);
  gl_FragColor = vec4(base * band, 1.0);
}
