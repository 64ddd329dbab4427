// Shiny surface shader: the vertex colour lit by light 0 with a bright white highlight and
// a light rim along the outline, like lacquer.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 v = vec3(0.0, 0.0, 1.0);  // the viewer at infinity, as in the fixed pipeline
  float diffuse = max(dot(n, l), 0.0);
  float highlight = diffuse > 0.0 ? pow(max(dot(n, normalize(l + v)), 0.0), 24.0) : 0.0;
  float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0);
  vec3 rgb = gl_Color.rgb * (0.15 + 0.75 * diffuse) + vec3(1.0) * highlight + vec3(0.35) * rim;
  gl_FragColor = vec4(min(rgb, vec3(1.0)), gl_Color.a);
}
