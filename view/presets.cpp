// View presets: flags set by the menu, keys and popup, turned into a rotation per frame.
#include "view/presets.h"

#include "view/view_state.h"

#include "core/services.h"

#include <GL/gl.h>

namespace {
void clearPresetFlags() { gViewTop = gViewBottom = gViewFront = gViewBack = gViewRight = gViewLeft = 0; }

// Every direction preset starts as Top: zero rotations, Top flag set.
void setDirectionPreset(unsigned char& flag) {
  gViewRotY = gViewRotX = 0.0f;
  gDefaultView = 0;
  clearPresetFlags();
  gViewTop = 1;
  flag = 1;
}

struct PresetRotation {
  unsigned char* flag;
  float angle, x, y, z;
};
// In the order the flags are tested; each set flag starts again from the identity, so the
// last set one decides.
const PresetRotation kPresetRotations[] = {
    {&gViewTop, 90, 1, 0, 0},    {&gViewBottom, 90, -1, 0, 0}, {&gViewLeft, 90, 0, 1, 0},
    {&gViewRight, 90, 0, -1, 0}, {&gViewFront, 0, 0, 1, 0},    {&gViewBack, 180, 0, 1, 0}};
}  // namespace

void resetViewPreset() {
  gViewDistance = 0.0f;
  gViewPanX = gViewPanY = 0.0f;
  setDefaultViewRotation();
}

void setDefaultViewRotation() {
  gViewRotY = 15.0f;
  gViewRotX = 0.0f;
  gDefaultView = 1;
  clearPresetFlags();
}

void setTopView() { setDirectionPreset(gViewTop); }
void setBottomView() { setDirectionPreset(gViewBottom); }
void setFrontView() { setDirectionPreset(gViewFront); }
void setBackView() { setDirectionPreset(gViewBack); }
void setRightView() { setDirectionPreset(gViewRight); }
void setLeftView() { setDirectionPreset(gViewLeft); }

bool viewPresetRotation(float& angle, float& x, float& y, float& z) {
  bool any = false;
  for (const PresetRotation& p : kPresetRotations) {
    if (!*p.flag) continue;
    any = true;
    angle = p.angle;
    x = p.x;
    y = p.y;
    z = p.z;
  }
  return any;
}

void applyViewPreset() {
  float angle = 0, x = 0, y = 0, z = 0;
  if (!viewPresetRotation(angle, x, y, z)) return;
  glRotatef(angle, x, y, z);
}

bool showViewPresetNamed(const std::string& label) {
  struct Row {
    const char* label;
    void (*apply)();
  };
  static const Row kRows[] = {{"Top", setTopView},     {"Bottom", setBottomView}, {"Front", setFrontView},
                              {"Back", setBackView},   {"Right", setRightView},   {"Left", setLeftView}};
  for (const Row& r : kRows)
    if (label == r.label) {
      r.apply();
      return true;
    }
  if (label == "Default") {
    keepViewRotationAsDefault();
    gViewRotY = 15.0f;
    return true;
  }
  return false;
}

void keepViewRotationAsDefault() {
  clearPresetFlags();
  gDefaultView = 1;
}
