// Dots shader: the lit surface printed with a grid of dark dots ten pixels apart.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 lit = gl_Color.rgb * (0.25 + 0.75 * max(dot(n, l), 0.0));
  vec2 cell = mod(gl_FragCoord.xy, 10.0) - vec2(5.0);
  float inDot = 1.0 - smoothstep(2.2, 3.0, length(cell));
  gl_FragColor = vec4(mix(lit, vec3(0.08, 0.08, 0.1), inDot), 1.0);
}
