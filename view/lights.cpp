// The current material and the five-light rig it re-establishes.
#include "view/lights.h"

#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <cstring>

// Holds the current material in globals and feeds it, with five directional lights, to
// fixed-function OpenGL. applyMaterial is the centre: it copies a record into the globals and
// then, if the view's context is ready, sends lights, material and light model to GL. The menu
// table supplies records for it, found by label. addOptimizedShines and setLightDiffuse change GL
// state alone, so the next applyMaterial replaces what they set. On/off flags are separate:
// resetLights writes gLightEnabled, and nothing here enables a single light.
const MaterialRecord gDefaultMaterial = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}, {0.4f, 0.4f, 0.4f, 1.0f}, 32.0f};

// Starts out equal to gDefaultMaterial, so readers find a valid material before the first
// applyMaterial.
float gCurrentMaterialAmbient[4] = {0, 0, 0, 1};
float gCurrentMaterialDiffuse[4] = {0.6f, 0.6f, 0.6f, 1};
float gCurrentMaterialSpecular[4] = {0.4f, 0.4f, 0.4f, 1};
float gCurrentMaterialShininess = 32.0f;
// Black, so the scene-wide ambient term adds nothing and ambient light can come only from the
// lights themselves.
float gLightModelAmbient[4] = {0, 0, 0, 1};

namespace {
// The fourth position value is 0, which makes GL treat the light as directional: only the
// direction of x, y, z counts, not the distance. {10000, 0.5, 0.5, 0} is in effect light from +x;
// the other three entries come from -x, -y and +y.
struct RigLight {
  float diffuse[4];
  float position[4];
};
// Lights 1 to 4; light 0 is white and takes the material's ambient and specular.
const RigLight kRig[4] = {{{0.3f, 0.3f, 0.3f, 1}, {10000, 0.5f, 0.5f, 0}},
                          {{0.3f, 0.3f, 0.3f, 1}, {-10000, 0.5f, 0.5f, 0}},
                          {{0.3f, 0.3f, 0.3f, 1}, {0.5f, -10000, 100, 0}},
                          {{0.3f, 0.3f, 0.3f, 1}, {0.5f, 10000, -100, 0}}};
}  // namespace

// The copies come before the context test, so a material chosen without a context is still
// remembered, though GL does not receive it until a later call passes it.
void applyMaterial(const MaterialRecord& material) {
  std::copy(material.ambient, material.ambient + 4, gCurrentMaterialAmbient);
  std::copy(material.diffuse, material.diffuse + 4, gCurrentMaterialDiffuse);
  std::copy(material.specular, material.specular + 4, gCurrentMaterialSpecular);
  gCurrentMaterialShininess = material.shininess;
  // Into the view's own context, whichever GL window drew last (the virtual scanner's).
  if (!viewContextReady()) return;

  const float white[4] = {1, 1, 1, 1};
  // In eye space +z points back towards the viewer, so light 0 shines from behind the eye onto
  // what it sees.
  const float light0Position[4] = {0.5f, 0.5f, 10000, 0};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_AMBIENT, gCurrentMaterialAmbient);
  // GL multiplies light by material, so the specular value counts twice: with the default 0.4 the
  // highlight strength is 0.4 * 0.4 = 0.16.
  glLightfv(GL_LIGHT0, GL_SPECULAR, gCurrentMaterialSpecular);
  // The rig is fixed to the eye: its positions are given with no model-view turn or shift
  // in force, whatever matrix the last drawing left current.
  GLint matrixMode = GL_MODELVIEW;
  // GL transforms a light position by the model-view matrix in force when it is set, so the
  // caller's matrix mode is noted here, and its matrix pushed, before identity is loaded.
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, light0Position);
  for (int i = 0; i < 4; ++i) {
    // GL light names are consecutive, so kRig[0] goes to GL_LIGHT1 and kRig[3] to GL_LIGHT4.
    glLightfv(GL_LIGHT1 + i, GL_DIFFUSE, kRig[i].diffuse);
    glLightfv(GL_LIGHT1 + i, GL_POSITION, kRig[i].position);
  }
  // Pop while GL_MODELVIEW is still selected; after the mode is put back, the pop could hit
  // another stack.
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(matrixMode));
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, gCurrentMaterialDiffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, gCurrentMaterialAmbient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, gCurrentMaterialSpecular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, gCurrentMaterialShininess);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, gLightModelAmbient);
  // Back faces are lit with the reversed normal, which is why the material calls above set both
  // faces.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glEnable(GL_LIGHTING);
}

namespace {
// Same value for red, green and blue, with alpha 1 in all three colours.
constexpr MaterialRecord grey(float ambient, float diffuse, float specular, float shininess) {
  return {{ambient, ambient, ambient, 1}, {diffuse, diffuse, diffuse, 1}, {specular, specular, specular, 1}, shininess};
}
}  // namespace

// The numbers in the labels are not indexes: they skip 21, so "22.  NoNe" is entry 21. The array
// size is fixed by kMenuMaterialCount, which must change along with the entries.
const MenuMaterial kMenuMaterials[kMenuMaterialCount] = {
    {"0.   My Mat", {{0.19225f, 0.19225f, 0.19225f, 1}, {0.01f, 0.51f, 0.61f, 1}, {0.55f, 0.55f, 0.55f, 1}, 32}},
    {"1.   Diffused", gDefaultMaterial},
    {"2.   Aluminium", grey(0.25f, 0.4f, 0.5774597f, 25.800003f)},
    {"3.   Brass",
     {{0.329412f, 0.223529f, 0.027451f, 1}, {0.780392f, 0.568627f, 0.113725f, 1}, {0.992157f, 0.941176f, 0.807843f, 1},
      27.8974f}},
    {"4.   Bronze",
     {{0.2125f, 0.1275f, 0.054f, 1}, {0.714f, 0.4284f, 0.18144f, 1}, {0.393548f, 0.271906f, 0.166721f, 1}, 25.6f}},
    {"5.   Polished Bronze",
     {{0.25f, 0.148f, 0.06475f, 1}, {0.4f, 0.2368f, 0.1036f, 1}, {0.774597f, 0.458561f, 0.200621f, 1}, 76.8f}},
    {"6.   Chrome", grey(0.25f, 0.4f, 0.774597f, 76.8f)},
    {"7.   Copper",
     {{0.19125f, 0.0735f, 0.0225f, 1}, {0.7038f, 0.27048f, 0.0828f, 1}, {0.256777f, 0.137622f, 0.086014f, 1}, 12.8f}},
    {"8.   Polished Copper",
     {{0.2295f, 0.08825f, 0.0275f, 1}, {0.5508f, 0.2118f, 0.066f, 1}, {0.580594f, 0.223257f, 0.06957f, 1}, 51.2f}},
    {"9.   Gold",
     {{0.24725f, 0.1995f, 0.0745f, 1}, {0.75164f, 0.60648f, 0.22648f, 1}, {0.628281f, 0.555802f, 0.366065f, 1}, 51.2f}},
    {"10.  Polished Gold",
     {{0.24725f, 0.2245f, 0.0645f, 1}, {0.34615f, 0.3143f, 0.0903f, 1}, {0.797357f, 0.723991f, 0.208006f, 1}, 83.2f}},
    {"11.  Pewter",
     {{0.105882f, 0.058824f, 0.113725f, 1}, {0.427451f, 0.470588f, 0.541176f, 1}, {0.333333f, 0.333333f, 0.521569f, 1},
      9.84615f}},
    {"12.  Silver", grey(0.19225f, 0.50754f, 0.508273f, 51.2f)},
    {"13.  Polished Silver", grey(0.23125f, 0.2775f, 0.773911f, 89.6f)},
    {"14.  Emerald",
     {{0.0215f, 0.1745f, 0.0215f, 0.55f}, {0.07568f, 0.61424f, 0.07568f, 0.55f}, {0.633f, 0.727811f, 0.633f, 0.55f},
      76.8f}},
    {"15.  Jade",
     {{0.135f, 0.2225f, 0.1575f, 0.95f}, {0.54f, 0.89f, 0.63f, 0.95f}, {0.316228f, 0.316228f, 0.316228f, 0.95f}, 12.8f}},
    {"16.  Pearl",
     {{0.25f, 0.20725f, 0.20725f, 0.922f}, {1, 0.829f, 0.829f, 0.922f}, {0.296648f, 0.296648f, 0.296648f, 0.922f},
      11.264f}},
    {"17.  Ruby",
     {{0.1745f, 0.01175f, 0.01175f, 0.55f}, {0.61424f, 0.04136f, 0.04136f, 0.55f}, {0.727811f, 0.626959f, 0.626959f, 0.55f},
      76.8f}},
    {"18.  Turquoise",
     {{0.1f, 0.18725f, 0.1745f, 0.8f}, {0.396f, 0.74151f, 0.69102f, 0.8f}, {0.297254f, 0.30829f, 0.306678f, 0.8f}, 12.8f}},
    {"19.  Black_Plastic", {{0, 0, 0, 1}, {0.01f, 0.01f, 0.01f, 1}, {0.5f, 0.5f, 0.5f, 1}, 32}},
    {"20.  Black_Rubber", grey(0.02f, 0.01f, 0.4f, 10)},
    {"22.  NoNe", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0}},
};

// The match is exact, spaces included: "1.   Diffused" needs its three blanks. The result points
// into the static table, so it stays valid and must not be freed.
const MaterialRecord* findMenuMaterial(const char* label) {
  if (!label) return nullptr;
  for (const MenuMaterial& m : kMenuMaterials)
    if (std::strcmp(m.label, label) == 0) return &m.record;
  return nullptr;
}

void applyMenuMaterial(const MaterialRecord& material) {
  viewContextReady();
  applyMaterial(material);
}

// Raising both factors lifts the highlight from the default's 0.4 * 0.4 = 0.16 to 0.6 * 0.6 =
// 0.36, and exponent 64 instead of 32 makes it tighter. Only light 0 is changed.
void addOptimizedShines() {
  if (!viewContextReady()) return;
  const float shine[4] = {0.6f, 0.6f, 0.6f, 1};
  glLightfv(GL_LIGHT0, GL_SPECULAR, shine);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, shine);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 64.0f);
}

// The colour is kept nowhere but in GL. The range test also keeps GL_LIGHT0 + index from naming
// something other than the rig's lights.
void setLightDiffuse(int index, float r, float g, float b) {
  if (index < 0 || index > 4 || !viewContextReady()) return;
  const float diffuse[4] = {r, g, b, 1};
  glLightfv(GL_LIGHT0 + index, GL_DIFFUSE, diffuse);
}

// The flags are reset even without a context, while the colours then stay as they are. The caller
// has to ask for the redraw, as resetLightsCb does.
void resetLights() {
  gLightEnabled[0] = 1;
  for (int i = 1; i < 5; ++i) gLightEnabled[i] = 0;
  const float diffuse[5] = {1.0f, 0.3f, 0.3f, 0.1f, 0.1f};
  for (int i = 0; i < 5; ++i) setLightDiffuse(i, diffuse[i], diffuse[i], diffuse[i]);
}
