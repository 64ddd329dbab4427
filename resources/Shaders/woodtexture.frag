// Wood shader: growth rings around the vertical axis of the model, light and dark brown,
// slightly wavy, lit by light 0.
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec3 grainPosition;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 p = grainPosition;
  float radius = length(p.xz) + 0.03 * sin(p.y * 9.0 + p.x * 4.0);
  float ring = fract(radius * 9.0);
  ring = smoothstep(0.0, 0.3, ring) * (1.0 - smoothstep(0.6, 1.0, ring));
  vec3 light = vec3(0.78, 0.55, 0.30);
  vec3 dark = vec3(0.45, 0.26, 0.11);
  vec3 wood = mix(dark, light, ring);
  float diffuse = 0.3 + 0.7 * max(dot(n, l), 0.0);
  gl_FragColor = vec4(wood * diffuse, 1.0);
}
