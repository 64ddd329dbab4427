// Glass shader: a pale blue tint that is nearly clear where the surface faces the eye and
// stronger towards the outline, with a sharp highlight of light 0.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec3 v = vec3(0.0, 0.0, 1.0);  // the viewer at infinity, as in the fixed pipeline
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  float facing = abs(dot(n, v));
  float edge = pow(1.0 - facing, 2.0);
  float highlight = pow(max(dot(n, normalize(l + v)), 0.0), 80.0);
  vec3 tint = mix(vec3(0.75, 0.88, 1.0), gl_Color.rgb, 0.2);
  gl_FragColor = vec4(tint * (0.3 + 0.7 * edge) + vec3(highlight), 0.15 + 0.6 * edge);
}
