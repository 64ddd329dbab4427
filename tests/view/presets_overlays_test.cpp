// View presets (state and rotation, also on screen) and the labels of the overlays.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "view/overlays.h"
#include "view/presets.h"
#include "view/view_state.h"

#include <GL/glew.h>

#include <cmath>

namespace viewtest {
namespace {

// The modelview matrix after applying the active preset to the identity.
std::array<float, 16> presetMatrix() {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  applyViewPreset();
  std::array<float, 16> m;
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  glPopMatrix();
  return m;
}

// Where the preset sends a direction of the model (column-major matrix times vector).
std::array<float, 3> turn(const std::array<float, 16>& m, float x, float y, float z) {
  return {m[0] * x + m[4] * y + m[8] * z, m[1] * x + m[5] * y + m[9] * z, m[2] * x + m[6] * y + m[10] * z};
}

using PresetTest = ViewTest;

TEST_F(PresetTest, EachPresetGivesItsRotation) {
  struct Case {
    const char* name;
    void (*apply)();
    float yTo[3];  // where the model's +y ends up
    float zTo[3];  // where the model's +z ends up
  } cases[] = {
      {"Top", setTopView, {0, 0, 1}, {0, -1, 0}},       // +y toward the viewer
      {"Bottom", setBottomView, {0, 0, -1}, {0, 1, 0}},
      {"Front", setFrontView, {0, 1, 0}, {0, 0, 1}},
      {"Back", setBackView, {0, 1, 0}, {0, 0, -1}},
      {"Right", setRightView, {0, 1, 0}, {-1, 0, 0}},
      {"Left", setLeftView, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gViewRotX = 30;
    gViewRotY = 40;
    gViewRotZ = 7;
    gViewDistance = 5;
    gViewPanX = 2;
    c.apply();
    EXPECT_EQ(gViewRotX, 0.0f);
    EXPECT_EQ(gViewRotY, 0.0f);
    EXPECT_EQ(gViewRotZ, 7.0f) << "no preset changes the z rotation";
    EXPECT_EQ(gViewDistance, 5.0f) << "zoom and pan stay";
    EXPECT_EQ(gViewPanX, 2.0f);
    EXPECT_EQ(gDefaultView, 0);
    EXPECT_EQ(gViewTop, 1) << "every direction preset sets Top as well";
    auto m = presetMatrix();
    auto y = turn(m, 0, 1, 0), z = turn(m, 0, 0, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(y[i], c.yTo[i], 1e-5);
      EXPECT_NEAR(z[i], c.zTo[i], 1e-5);
    }
  }
}

TEST_F(PresetTest, ResetViewAndDefaultClearThePreset) {
  setRightView();
  gViewDistance = 9;
  gViewPanY = 3;
  setDefaultViewRotation();  // popup "Default": zoom and pan stay
  EXPECT_EQ(gViewRotY, 15.0f);
  EXPECT_EQ(gViewRight, 0);
  EXPECT_EQ(gDefaultView, 1);
  EXPECT_EQ(gViewDistance, 9.0f);
  setRightView();
  resetViewPreset();
  EXPECT_EQ(gViewRotY, 15.0f);
  EXPECT_EQ(gViewDistance, 0.0f);
  EXPECT_EQ(gViewPanY, 0.0f);
  EXPECT_EQ(gViewTop + gViewRight, 0);
  auto m = presetMatrix();
  EXPECT_EQ(m[0], 1.0f) << "no preset: nothing applied";
  EXPECT_EQ(m[5], 1.0f);
}

TEST_F(PresetTest, PresetsTurnTheModelOnScreen) {
  // A flat plate in the y = 0 plane: seen edge-on from the front, face-on from the top.
  testsupport::setModel({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {0, 2, 1, 0, 3, 2});
  gModelLoaded = 1;
  setFrontView();
  int front = drawFrame().coverage();
  setTopView();
  int top = drawFrame().coverage();
  EXPECT_LT(front, 500);
  EXPECT_GT(top, 5000);
  // From below the plate shows its back, culled while H Lines is off; culling follows
  // the switch one frame later.
  setBottomView();
  EXPECT_EQ(drawFrame().coverage(), 0);
  setSwitch(kSwitchHiddenLines, true);
  drawFrame();
  EXPECT_GT(drawFrame().coverage(), 5000);
}

TEST(OverlayLabels, BoundingBoxDimensionsUseTheExtent) {
  struct Case {
    const char* name;
    float min[3], max[3];
    const char* length;
    const char* width;
    const char* depth;
    float labelY;
  } cases[] = {
      // The extent is |max| + |min| per axis, so a box from x = 2 to 5 has "length" 7.
      {"x 2..5", {2, 0, 0}, {5, 1, 1}, "Length=7.00", "Width=1.00", "Depth=1.00", 0.5f},
      {"centred", {-1, -2, -3}, {1, 2, 3}, "Length=2.00", "Width=4.00", "Depth=6.00", 0.0f},
      // Entirely below y = 0: the labels sit at the absolute value of the y midpoint.
      {"negative y", {0, -4, 0}, {1, -2, 1}, "Length=1.00", "Width=6.00", "Depth=1.00", 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel({{c.min[0], c.min[1], c.min[2]}, {c.max[0], c.max[1], c.max[2]}}, {});
    auto labels = boundingBoxLabels(gBoundingBoxMin, gBoundingBoxMax);
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[8].text, c.length);
    EXPECT_EQ(labels[9].text, c.width);
    EXPECT_EQ(labels[10].text, c.depth);
    EXPECT_FLOAT_EQ(labels[8].y, c.labelY);
    EXPECT_FLOAT_EQ(labels[9].y, c.labelY);
    EXPECT_FLOAT_EQ(labels[8].x, c.min[0]);
    EXPECT_FLOAT_EQ(labels[9].x, c.max[0]);
  }
  testsupport::setModel({{2, 0, 0}, {5, 1, 1}}, {});
  auto labels = boundingBoxLabels(gBoundingBoxMin, gBoundingBoxMax);
  EXPECT_EQ(labels[0].text, "(2.00, 0.00, 1.00)") << "first corner: min x, min y, max z";
  EXPECT_EQ(labels[7].text, "(2.00, 0.00, 0.00)");
}

TEST(OverlayLabels, LongLabelsAreNotCut) {
  // A value far beyond any fixed label buffer is formatted whole.
  std::string text = formatLabel("Length=%.2f", 1e250);
  EXPECT_GT(text.size(), 250u);
  EXPECT_EQ(text.substr(0, 7), "Length=");
  EXPECT_EQ(text.substr(text.size() - 3), ".00");
}

TEST_F(PresetTest, DimensionLabelsNeedBothSwitches) {
  testsupport::setModel({{2, 0, 0}, {5, 1, 1}, {2, 1, 1}}, {0, 1, 2});
  gModelLoaded = 1;
  setSwitch(kSwitchBoundingBox, true);
  Frame box = drawFrame();
  setSwitch(kSwitchBoundingBox, false);
  setSwitch(kSwitchBBoxDimensions, true);
  Frame labelsOnly = drawFrame();
  setSwitch(kSwitchBBoxDimensions, false);
  Frame plain = drawFrame();
  EXPECT_EQ(labelsOnly.differingPixels(plain), 0) << "BBdim without BBox draws nothing";
  setSwitch(kSwitchBoundingBox, true);
  setSwitch(kSwitchBBoxDimensions, true);
  auto white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
  EXPECT_GT(drawFrame().count(white), box.count(white) + 30) << "white label text";
}

}  // namespace
}  // namespace viewtest
