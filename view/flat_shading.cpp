// The built-in flat shading program (see flat_shading.h). The fragment stage repeats the
// fixed-function lighting sum for a directional or positional light, non-local viewer,
// two-sided lighting, colour material on ambient and diffuse, each colour clamped.
#include "view/flat_shading.h"

#include "core/console.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

namespace {

const char* const kVertexSource = R"(#version 120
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

const char* const kFragmentSource = R"(#version 120
varying vec3 eyePosition;
uniform bool lit;
uniform bool colorMaterial;
uniform bool twoSided;
uniform bool localViewer;
uniform bool lightOn[8];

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
  vec4 ambient, diffuse, specular, emission;
  float shininess;
  if (gl_FrontFacing || !twoSided) {
    ambient = gl_FrontMaterial.ambient;
    diffuse = gl_FrontMaterial.diffuse;
    specular = gl_FrontMaterial.specular;
    emission = gl_FrontMaterial.emission;
    shininess = gl_FrontMaterial.shininess;
  } else {
    ambient = gl_BackMaterial.ambient;
    diffuse = gl_BackMaterial.diffuse;
    specular = gl_BackMaterial.specular;
    emission = gl_BackMaterial.emission;
    shininess = gl_BackMaterial.shininess;
  }
  if (colorMaterial) {
    ambient = color;
    diffuse = color;
  }
  vec3 sum = emission.rgb + gl_LightModel.ambient.rgb * ambient.rgb;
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
      if (gl_LightSource[i].spotCutoff < 180.0) {
        float spot = dot(-l, normalize(gl_LightSource[i].spotDirection));
        attenuation *= spot >= gl_LightSource[i].spotCosCutoff ? pow(spot, gl_LightSource[i].spotExponent) : 0.0;
      }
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
  gl_FragColor = vec4(clamp(sum, 0.0, 1.0), clamp(diffuse.a, 0.0, 1.0));
}
)";

struct ProgramState {
  unsigned program = 0;
  const void* context = nullptr;  // the context the program belongs to
  bool failed = false;            // building failed in that context: not tried again
  int lit = -1, colorMaterial = -1, twoSided = -1, localViewer = -1, lightOn = -1;
};
ProgramState gFlat;

unsigned compileStage(GLenum kind, const char* source) {
  const unsigned shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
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

bool build() {
  const unsigned vertex = compileStage(GL_VERTEX_SHADER, kVertexSource);
  const unsigned fragment = vertex ? compileStage(GL_FRAGMENT_SHADER, kFragmentSource) : 0;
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
  gFlat.program = program;
  gFlat.lit = glGetUniformLocation(program, "lit");
  gFlat.colorMaterial = glGetUniformLocation(program, "colorMaterial");
  gFlat.twoSided = glGetUniformLocation(program, "twoSided");
  gFlat.localViewer = glGetUniformLocation(program, "localViewer");
  gFlat.lightOn = glGetUniformLocation(program, "lightOn");
  return true;
}

}  // namespace

bool flatShadingProgramReady() {
  if (!viewGlContextCurrent() || !GLEW_VERSION_2_0 || !glCreateShader || !glUseProgram) return false;
  const void* context = gViewWindow ? gViewWindow->context() : nullptr;
  if (context != gFlat.context) {
    // A program of another context is gone with it.
    gFlat = ProgramState();
    gFlat.context = context;
  }
  if (gFlat.program) return true;
  if (gFlat.failed) return false;
  gFlat.failed = !build();
  return gFlat.program != 0;
}

bool bindFlatShadingProgram() {
  if (!flatShadingProgramReady()) return false;
  glUseProgram(gFlat.program);
  glUniform1i(gFlat.lit, glIsEnabled(GL_LIGHTING) ? 1 : 0);
  glUniform1i(gFlat.colorMaterial, glIsEnabled(GL_COLOR_MATERIAL) ? 1 : 0);
  GLint flag = 0;
  glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &flag);
  glUniform1i(gFlat.twoSided, flag ? 1 : 0);
  flag = 0;
  glGetIntegerv(GL_LIGHT_MODEL_LOCAL_VIEWER, &flag);
  glUniform1i(gFlat.localViewer, flag ? 1 : 0);
  GLint on[8];
  for (int i = 0; i < 8; ++i) on[i] = glIsEnabled(GL_LIGHT0 + i) ? 1 : 0;
  glUniform1iv(gFlat.lightOn, 8, on);
  return true;
}

void forgetFlatShadingProgram() { gFlat = ProgramState(); }
