// Colour gradient shader: blue at the bottom of the view through green to red at the top,
// lit by light 0.
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying float height;

void main() {
  vec3 n = normalize(eyeNormal);
  if (!gl_FrontFacing) n = -n;
  vec4 lp = gl_LightSource[0].position;
  vec3 l = normalize(lp.w == 0.0 ? lp.xyz : lp.xyz - eyePosition);
  vec3 low = vec3(0.1, 0.2, 1.0);
  vec3 middle = vec3(0.1, 0.9, 0.2);
  vec3 high = vec3(1.0, 0.15, 0.1);
  vec3 c = height < 0.5 ? mix(low, middle, height * 2.0) : mix(middle, high, height * 2.0 - 1.0);
  float diffuse = 0.35 + 0.65 * max(dot(n, l), 0.0);
  gl_FragColor = vec4(c * diffuse, 1.0);
}
