// The current material and the five-light rig it re-establishes.
#include "view/lights.h"

#include "view/view_state.h"

#include <GL/glew.h>

#include <algorithm>

const MaterialRecord gDefaultMaterial = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}, {0.4f, 0.4f, 0.4f, 1.0f}, 32.0f};

float gCurrentMaterialAmbient[4] = {0, 0, 0, 1};
float gCurrentMaterialDiffuse[4] = {0.6f, 0.6f, 0.6f, 1};
float gCurrentMaterialSpecular[4] = {0.4f, 0.4f, 0.4f, 1};
float gCurrentMaterialShininess = 32.0f;
float gLightModelAmbient[4] = {0, 0, 0, 1};

namespace {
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

void applyMaterial(const MaterialRecord& material) {
  std::copy(material.ambient, material.ambient + 4, gCurrentMaterialAmbient);
  std::copy(material.diffuse, material.diffuse + 4, gCurrentMaterialDiffuse);
  std::copy(material.specular, material.specular + 4, gCurrentMaterialSpecular);
  gCurrentMaterialShininess = material.shininess;
  if (!viewGlContextCurrent()) return;

  const float white[4] = {1, 1, 1, 1};
  const float light0Position[4] = {0.5f, 0.5f, 10000, 0};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_AMBIENT, gCurrentMaterialAmbient);
  glLightfv(GL_LIGHT0, GL_SPECULAR, gCurrentMaterialSpecular);
  glLightfv(GL_LIGHT0, GL_POSITION, light0Position);
  for (int i = 0; i < 4; ++i) {
    glLightfv(GL_LIGHT1 + i, GL_DIFFUSE, kRig[i].diffuse);
    glLightfv(GL_LIGHT1 + i, GL_POSITION, kRig[i].position);
  }
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, gCurrentMaterialDiffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, gCurrentMaterialAmbient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, gCurrentMaterialSpecular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, gCurrentMaterialShininess);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, gLightModelAmbient);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glEnable(GL_LIGHTING);
}
