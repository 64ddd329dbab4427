// Kill shader: diagonal slots are cut out of the surface (their fragments are discarded),
// so the inside and the background show through; the rest is lit normally.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  if (mod(gl_FragCoord.x + gl_FragCoord.y, 16.0) < 6.0) discard;
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  gl_FragColor = vec4(gl_Color.rgb * (0.25 + 0.75 * max(dot(n, l), 0.0)), 1.0);
}
