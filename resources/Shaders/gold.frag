// Gold shader: polished gold whatever the vertex colours: a warm diffuse colour and a
// yellow-white highlight of light 0.
varying vec3 eyePosition;
varying vec3 eyeNormal;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 v = vec3(0.0, 0.0, 1.0);  // the viewer at infinity, as in the fixed pipeline
  float diffuse = max(dot(n, l), 0.0);
  float highlight = diffuse > 0.0 ? pow(max(dot(n, normalize(l + v)), 0.0), 50.0) : 0.0;
  vec3 ambient = vec3(0.25, 0.2, 0.07);
  vec3 body = vec3(0.75, 0.6, 0.23);
  vec3 shine = vec3(0.63, 0.56, 0.37);
  gl_FragColor = vec4(min(ambient + body * diffuse + shine * highlight * 1.6, vec3(1.0)), 1.0);
}
