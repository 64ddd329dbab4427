// Wood shader: the model position scaled so that the model spans about two units on the
// screen whatever its own size, and the eye-space normal.
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec3 grainPosition;

void main() {
  eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
  eyeNormal = gl_NormalMatrix * gl_Normal;
  vec4 unit = gl_ModelViewProjectionMatrix * vec4(1.0, 0.0, 0.0, 0.0);
  vec4 origin = gl_ModelViewProjectionMatrix * vec4(0.0, 0.0, 0.0, 1.0);
  float scale = length(unit.xy) / max(abs(origin.w), 1e-6);
  grainPosition = gl_Vertex.xyz * scale;
  gl_Position = ftransform();
}
