// The built-in flat shading program (see flat_shading.h). The fragment stage repeats the
// fixed-function lighting sum: directional, positional and spot lights, local or distant
// viewer, one- or two-sided lighting, colour material on ambient and diffuse, each colour
// clamped. It comes in two builds: the usual one for directional lights and a distant
// viewer, whose per-light terms are worked out once per draw, and the general one. (A
// software renderer runs both sides of a branch, so one build with both would pay for the
// general sum on every pixel.)
#include "view/flat_shading.h"

#include "core/console.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <cmath>

namespace {

// Both stages read the built-in gl_ state, so matrices, materials and vertex colours come from the
// ordinary GL calls and need no uniforms. The eye-space position goes to the fragment stage, which
// takes the normal from it. gl_ClipVertex keeps user clip planes working, and writing the same
// front and back colour leaves gl_Color independent of the side a triangle shows.
const char* const kVertexSource = R"(
varying vec3 eyePosition;
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  eyePosition = eye.xyz / eye.w;
  gl_ClipVertex = eye;
  gl_FrontColor = gl_Color;
  gl_BackColor = gl_Color;
  gl_Position = ftransform();
}
)";

// Without GENERAL_LIGHTS the light terms come from the arrays that setUniforms fills; with it they
// are worked out per pixel from gl_LightSource. Uniforms that a build does not use may be dropped
// by the GLSL compiler, and their location is then -1.
const char* const kFragmentSource = R"(
varying vec3 eyePosition;
uniform bool lit;
uniform bool colorMaterial;
uniform bool twoSided;
uniform bool localViewer;
uniform bool lightOn[8];
// The usual build: the lights' directions and half vectors in eye space, their colours,
// and the ambient light of the scene and of all lights together.
uniform vec3 lightDirection[8];  // unused slots are zero
uniform vec3 lightDiffuse[8];
uniform int shineCount;          // the lights with a specular colour, first in the arrays below
uniform vec3 shineDirection[8];
uniform vec3 shineHalf[8];
uniform vec3 shineSpecular[8];
uniform vec3 ambientLight;

void main() {
  vec4 color = gl_Color;
  if (!lit) {
    gl_FragColor = color;
    return;
  }
  // The triangle's plane seen from the viewer's side: the normal the fixed pipeline lights
  // a front face with, and the turned one it lights a back face with.
  vec3 n = cross(dFdx(eyePosition), dFdy(eyePosition));
  // A line or a point (polygon modes) spans no plane: it is lit as facing the viewer.
  n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
  // One-sided lighting lights a back face with its own (turned away) normal.
  if (!twoSided && !gl_FrontFacing) n = -n;
  vec3 toViewer = localViewer ? normalize(-eyePosition) : vec3(0.0, 0.0, 1.0);
  // Two-sided lighting gives a back face the back material.
  bool front = gl_FrontFacing || !twoSided;
  vec4 ambient = front ? gl_FrontMaterial.ambient : gl_BackMaterial.ambient;
  vec4 diffuse = front ? gl_FrontMaterial.diffuse : gl_BackMaterial.diffuse;
  vec4 specular = front ? gl_FrontMaterial.specular : gl_BackMaterial.specular;
  vec4 emission = front ? gl_FrontMaterial.emission : gl_BackMaterial.emission;
  float shininess = front ? gl_FrontMaterial.shininess : gl_BackMaterial.shininess;
  if (colorMaterial) {
    ambient = color;
    diffuse = color;
  }
  vec3 sum;
#ifndef GENERAL_LIGHTS
  {
    vec3 diffuseSum = vec3(0.0), specularSum = vec3(0.0);
    for (int i = 0; i < 8; ++i) diffuseSum += max(dot(n, lightDirection[i]), 0.0) * lightDiffuse[i];
    for (int i = 0; i < 8; ++i) {
      if (i >= shineCount) break;
      float nh = max(dot(n, shineHalf[i]), 0.0);
      float highlight = shininess > 0.0 ? pow(nh, shininess) : 1.0;
      if (dot(n, shineDirection[i]) > 0.0) specularSum += highlight * shineSpecular[i];
    }
    sum = emission.rgb + ambientLight * ambient.rgb + diffuseSum * diffuse.rgb + specularSum * specular.rgb;
  }
#else
  {
    sum = emission.rgb + gl_LightModel.ambient.rgb * ambient.rgb;
    for (int i = 0; i < 8; ++i) {
      if (!lightOn[i]) continue;
      vec4 p = gl_LightSource[i].position;
      vec3 l;
      float attenuation = 1.0;
      if (p.w == 0.0) {
        l = normalize(p.xyz);
      } else {
        vec3 d = p.xyz / p.w - eyePosition;
        float distance = length(d);
        l = d / distance;
        attenuation = 1.0 / (gl_LightSource[i].constantAttenuation + gl_LightSource[i].linearAttenuation * distance +
                             gl_LightSource[i].quadraticAttenuation * distance * distance);
      }
      if (gl_LightSource[i].spotCutoff < 180.0) {
        float spot = dot(-l, normalize(gl_LightSource[i].spotDirection));
        attenuation *= spot >= gl_LightSource[i].spotCosCutoff ? pow(spot, gl_LightSource[i].spotExponent) : 0.0;
      }
      vec3 term = gl_LightSource[i].ambient.rgb * ambient.rgb;
      float nl = dot(n, l);
      if (nl > 0.0) {
        term += nl * gl_LightSource[i].diffuse.rgb * diffuse.rgb;
        float nh = max(dot(n, normalize(l + toViewer)), 0.0);
        float highlight = shininess > 0.0 ? pow(nh, shininess) : 1.0;
        term += highlight * gl_LightSource[i].specular.rgb * specular.rgb;
      }
      sum += attenuation * term;
    }
  }
#endif
  gl_FragColor = vec4(clamp(sum, 0.0, 1.0), clamp(diffuse.a, 0.0, 1.0));
}
)";

// One build of the program and where its uniforms are.
struct Build {
  unsigned program = 0;
  // A location of -1 is valid for the glUniform calls, which silently ignore it, so a uniform
  // missing from one build does no harm.
  int lit = -1, colorMaterial = -1, twoSided = -1, localViewer = -1, lightOn = -1;
  int lightDirection = -1, lightDiffuse = -1, shineCount = -1, shineDirection = -1, shineHalf = -1,
      shineSpecular = -1, ambientLight = -1;
};
// Both builds are present or neither is: flatShadingProgramReady drops the first when the second
// fails, so testing one of them is enough.
struct ProgramState {
  Build usual, general;
  const void* context = nullptr;  // the context the builds belong to
  bool failed = false;            // building failed in that context: not tried again
};
ProgramState gFlat;

// The program's uniforms: where each build keeps its location, and its name.
struct UniformRow {
  int Build::*location;
  const char* name;
};
// A new uniform needs a field in Build, a row here and the same spelling in the shader source; a
// misspelt name gives -1 and its value is lost without an error.
const UniformRow kUniforms[] = {
    {&Build::lit, "lit"},
    {&Build::colorMaterial, "colorMaterial"},
    {&Build::twoSided, "twoSided"},
    {&Build::localViewer, "localViewer"},
    {&Build::lightOn, "lightOn"},
    {&Build::lightDirection, "lightDirection"},
    {&Build::lightDiffuse, "lightDiffuse"},
    {&Build::shineCount, "shineCount"},
    {&Build::shineDirection, "shineDirection"},
    {&Build::shineHalf, "shineHalf"},
    {&Build::shineSpecular, "shineSpecular"},
    {&Build::ambientLight, "ambientLight"},
};

// Returns the shader's id, which the caller must delete, or 0 after the compiler's log has gone to
// the console.
unsigned compileStage(GLenum kind, const char* define, const char* source) {
  const unsigned shader = glCreateShader(kind);
  // GLSL wants the version line ahead of everything else, so the define goes in as a separate part
  // between it and the source.
  const char* parts[3] = {"#version 120\n", define, source};
  glShaderSource(shader, 3, parts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char log[1024] = "";
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  consoleLine("The flat shading program did not compile; flat shading draws corner by corner: %s", log);
  glDeleteShader(shader);
  return 0;
}

// Fills `out` only once linking has succeeded; on failure it keeps its program id of 0 and the GL
// objects made on the way are deleted.
bool build(bool general, Build& out) {
  const unsigned vertex = compileStage(GL_VERTEX_SHADER, "", kVertexSource);
  const unsigned fragment =
      vertex ? compileStage(GL_FRAGMENT_SHADER, general ? "#define GENERAL_LIGHTS\n" : "", kFragmentSource) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return false;
  }
  const unsigned program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // The program keeps what it needs once linked.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    consoleLine("The flat shading program did not link; flat shading draws corner by corner.");
    glDeleteProgram(program);
    return false;
  }
  out.program = program;
  for (const UniformRow& u : kUniforms) out.*u.location = glGetUniformLocation(program, u.name);
  return true;
}

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The lighting state of now, with the per-light terms of the usual build.
struct Lights {
  // Indexed by GL light number, unlike the packed arrays, because the general build looks up
  // gl_LightSource with the same index.
  GLint on[8] = {};
  bool directional = true;  // every enabled light directional without a spot, viewer at infinity
  bool localViewer = false, twoSided = false;
  // The ambient array has four values because GL writes four; only the first three are uploaded.
  float direction[8][3] = {}, diffuse[8][3] = {}, ambient[4] = {};
  int shining = 0;
  float shineDirection[8][3] = {}, shineHalf[8][3] = {}, shineSpecular[8][3] = {};
};

// Gathers the switches of all eight lights in any case, but the packed terms are complete only if
// `directional` is still true at the end.
Lights readLights() {
  Lights r;
  GLint flag = 0;
  glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &flag);
  r.twoSided = flag != 0;
  flag = 0;
  glGetIntegerv(GL_LIGHT_MODEL_LOCAL_VIEWER, &flag);
  r.localViewer = flag != 0;
  // A local viewer gives every pixel its own half vector, so the terms cannot be worked out once
  // per draw.
  r.directional = !r.localViewer;
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, r.ambient);
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    r.on[i] = glIsEnabled(GL_LIGHT0 + i) ? 1 : 0;
    if (!r.on[i] || !r.directional) continue;
    const GLenum light = GL_LIGHT0 + i;
    float position[4], cutoff = 180, a[4], d[4], s[4];
    // GL hands the position back in eye space, the space of the shader's normals, so no matrix is
    // applied here.
    glGetLightfv(light, GL_POSITION, position);
    glGetLightfv(light, GL_SPOT_CUTOFF, &cutoff);
    // A w of 0 marks a directional light and a cutoff of 180 means no spot. Anything else selects
    // the general build, and the terms packed so far go unused.
    if (position[3] != 0 || cutoff != 180) {
      r.directional = false;
      continue;
    }
    glGetLightfv(light, GL_AMBIENT, a);
    glGetLightfv(light, GL_DIFFUSE, d);
    glGetLightfv(light, GL_SPECULAR, s);
    float* l = r.direction[count];
    // The position (0, 3, 4, 0) has length 5 and gives the direction (0, 0.6, 0.8). A zero
    // position stays a zero direction and adds no diffuse light.
    const float length = length3(position);
    for (int k = 0; k < 3; ++k) {
      l[k] = length > 0 ? position[k] / length : 0.0f;
      r.diffuse[count][k] = d[k];
      // Without attenuation a light's ambient part is the same at every pixel, so it joins the
      // scene's: 0.2 with two lights of 0.1 makes 0.4.
      r.ambient[k] += a[k];
    }
    ++count;
    // With three lights on and the second lacking a specular colour, `count` ends at 3 and
    // `shining` at 2, the shine slots holding the first and third.
    if (s[0] == 0 && s[1] == 0 && s[2] == 0) continue;
    // The distant viewer lies along +z, so the half vector is the direction plus (0, 0, 1): (0,
    // 0.6, 0.8) gives (0, 0.6, 1.8), about (0, 0.32, 0.95) once normalised. A light from straight
    // behind, (0, 0, -1), sums to zero and takes +z instead.
    const float h[3] = {l[0], l[1], l[2] + 1};
    const float hl = length3(h);
    for (int k = 0; k < 3; ++k) {
      r.shineDirection[r.shining][k] = l[k];
      r.shineHalf[r.shining][k] = hl > 0 ? h[k] / hl : (k == 2 ? 1.0f : 0.0f);
      r.shineSpecular[r.shining][k] = s[k];
    }
    ++r.shining;
  }
  return r;
}

// glUniform writes to the program in use, so `b` must be bound already.
void setUniforms(const Build& b, const Lights& l) {
  glUniform1i(b.lit, glIsEnabled(GL_LIGHTING) ? 1 : 0);
  glUniform1i(b.colorMaterial, glIsEnabled(GL_COLOR_MATERIAL) ? 1 : 0);
  glUniform1i(b.twoSided, l.twoSided ? 1 : 0);
  if (!l.directional) {
    glUniform1i(b.localViewer, l.localViewer ? 1 : 0);
    glUniform1iv(b.lightOn, 8, l.on);
    return;
  }
  // All eight slots are sent each time: uniforms keep their values between draws, and the zeros
  // clear lights that have since been switched off.
  glUniform3fv(b.lightDirection, 8, &l.direction[0][0]);
  glUniform3fv(b.lightDiffuse, 8, &l.diffuse[0][0]);
  glUniform1i(b.shineCount, l.shining);
  glUniform3fv(b.shineDirection, 8, &l.shineDirection[0][0]);
  glUniform3fv(b.shineHalf, 8, &l.shineHalf[0][0]);
  glUniform3fv(b.shineSpecular, 8, &l.shineSpecular[0][0]);
  glUniform3fv(b.ambientLight, 1, l.ambient);
}

// True when the programs are built (or could be built now) in the view's current context.
bool flatShadingProgramReady() {
  // The context is checked first, since the GL calls that follow need it; a null entry point means
  // the driver does not offer the function.
  if (!viewGlContextCurrent() || !GLEW_VERSION_2_0 || !glCreateShader || !glUseProgram) return false;
  const void* context = gViewWindow ? gViewWindow->context() : nullptr;
  if (context != gFlat.context) {
    // Programs of another context are gone with it.
    gFlat = ProgramState();
    // The reset also clears `failed`, so a new context gets its own attempt. The old ids are not
    // deleted, as in this context they could name other objects.
    gFlat.context = context;
  }
  if (gFlat.usual.program) return true;
  if (gFlat.failed) return false;
  // The general build is not attempted once the usual one has failed.
  gFlat.failed = !build(false, gFlat.usual) || !build(true, gFlat.general);
  if (gFlat.failed && gFlat.usual.program) {
    glDeleteProgram(gFlat.usual.program);
    gFlat.usual = Build();
  }
  return !gFlat.failed;
}

}  // namespace

// Lighting is read on each call, so set lights and switches before binding: the usual build draws
// with the values copied here. The program is bound before its uniforms are set, and the same
// `directional` flag picks both the build and the uniforms it gets.
bool bindFlatShadingProgram() {
  if (!flatShadingProgramReady()) return false;
  const Lights lights = readLights();
  const Build& b = lights.directional ? gFlat.usual : gFlat.general;
  glUseProgram(b.program);
  setUniforms(b, lights);
  return true;
}
