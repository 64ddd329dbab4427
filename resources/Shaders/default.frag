// Default surface shader: ambient, diffuse and a soft highlight from light 0 over the
// vertex colour; both sides of the surface are lit.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 v = vec3(0.0, 0.0, 1.0);  // the viewer at infinity, as in the fixed pipeline
  vec3 h = normalize(l + v);
  float diffuse = max(dot(n, l), 0.0);
  float highlight = diffuse > 0.0 ? pow(max(dot(n, h), 0.0), 40.0) : 0.0;
  vec3 base = gl_Color.rgb;
  vec3 rgb = base * (0.2 + 0.8 * diffuse) + vec3(0.25) * highlight;
  gl_FragColor = vec4(min(rgb, vec3(1.0)), gl_Color.a);
}
