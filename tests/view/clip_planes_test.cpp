// Cross-sections seen in the view: a plane at offset 0 keeps one half of the centred cube,
// Reverse keeps the other; the plane equations; the window's sliders, dials and Reset.
#include "tests/view/view_fixture.h"

#include "core/bounds.h"
#include "view/clip_planes.h"

#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Slider.H>

#include <cstring>
#include <string>

namespace viewtest {
namespace {

class ClipPlaneTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    view_testing::resetSectionState();
  }
  void TearDown() override {
    closeSectionDialogCb(nullptr, nullptr);
    view_testing::resetSectionState();
    ViewTest::TearDown();
  }
  // Covered pixels left and right of the view's centre line (x), or below and above it (y).
  static std::pair<int, int> halves(const Frame& frame, bool vertical) {
    int first = 0, second = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (frame.depth[static_cast<size_t>(y) * kWidth + x] >= 1.0f) continue;
        const bool low = vertical ? y < kHeight / 2 : x < kWidth / 2;
        (low ? first : second) += 1;
      }
    return {first, second};
  }
  // A check button of the window, pressed like the user does.
  static void press(const char* label, int value) {
    Fl_Group::current(nullptr);
    Fl_Check_Button button(0, 0, 10, 10, label);
    button.value(value);
    sectionCheckCb(&button, nullptr);
  }
};

TEST_F(ClipPlaneTest, APlaneAtOffsetZeroKeepsHalfTheCubeAndReverseTheOtherHalf) {
  loadCentredCubeFacingTheView();
  const auto whole = halves(drawFrame(), false);
  ASSERT_GT(whole.first, 500);
  ASSERT_NEAR(whole.first, whole.second, whole.first / 10);

  const struct {
    const char* check;
    bool vertical;   // the plane cuts the picture into a lower and an upper half
    bool keepsLow;   // the half kept before Reverse
  } cases[] = {{"YZ-Plane", false, false}, {"XZ-Plane", true, false}};
  for (const auto& c : cases) {
    view_testing::resetSectionState();
    press(c.check, 1);
    auto kept = halves(drawFrame(), c.vertical);
    int keptSide = c.keepsLow ? kept.first : kept.second, cutSide = c.keepsLow ? kept.second : kept.first;
    EXPECT_GT(keptSide, whole.first * 8 / 10) << c.check;
    EXPECT_LT(cutSide, whole.first / 20) << c.check;

    press("Reverse", 1);
    kept = halves(drawFrame(), c.vertical);
    keptSide = c.keepsLow ? kept.second : kept.first, cutSide = c.keepsLow ? kept.first : kept.second;
    EXPECT_GT(keptSide, whole.first * 8 / 10) << c.check << " reversed";
    EXPECT_LT(cutSide, whole.first / 20) << c.check << " reversed";

    // Unchecking Reverse turns the planes once more.
    press("Reverse", 0);
    kept = halves(drawFrame(), c.vertical);
    EXPECT_LT(c.keepsLow ? kept.second : kept.first, whole.first / 20) << c.check << " back";
  }

  // Switched off, the whole cube is back.
  press("XZ-Plane", 0);
  EXPECT_EQ(halves(drawFrame(), false), whole);
}

// A plane across z at offset 0 keeps the back half of the cube: the front face is gone,
// the inside of the back half shows at depth further away.
TEST_F(ClipPlaneTest, TheXyPlaneCutsAwayTheFrontFace) {
  loadCentredCubeFacingTheView();
  const Frame whole = drawFrame();
  press("XY-Plane", 1);
  const Frame cut = drawFrame();
  const size_t centre = static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2;
  ASSERT_LT(whole.depth[centre], 1.0f);
  EXPECT_GT(cut.depth[centre], whole.depth[centre]) << "what shows lies further away";
}

TEST_F(ClipPlaneTest, PlaneEquationsKeepThePositiveSide) {
  gSectionPlaneSign[2] = 1;
  gSectionPlaneOffset[0] = 0.25, gSectionPlaneOffset[1] = -0.5, gSectionPlaneOffset[2] = 2;
  gSectionPlaneSign[1] = -1;
  const double want[3][4] = {{1, 0, 0, 0.25}, {0, -1, 0, -0.5}, {0, 0, -1, 2}};
  for (int i = 0; i < 3; ++i) {
    double e[4];
    sectionPlaneEquation(i, e);
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(e[k], want[i][k]) << "plane " << i << " term " << k;
  }
}

TEST_F(ClipPlaneTest, WindowSlidersDialsAndReset) {
  loadCentredCubeFacingTheView();
  showSectionDialog();
  Fl_Double_Window* window = view_testing::sectionDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->label(), "View Cross-sections");
  showSectionDialog();
  EXPECT_EQ(view_testing::sectionDialog(), window);

  Fl_Slider* sliders[3] = {};
  Fl_Dial* dials[3] = {};
  int s = 0, d = 0;
  for (int i = 0; i < window->children(); ++i) {
    if (auto* dial = dynamic_cast<Fl_Dial*>(window->child(i)))
      dials[d++] = dial;
    else if (auto* slider = dynamic_cast<Fl_Slider*>(window->child(i)))
      sliders[s++] = slider;
  }
  ASSERT_EQ(s, 3);
  ASSERT_EQ(d, 3);
  for (int i = 0; i < 3; ++i) {
    sliders[i]->value(0.3 + i);
    sliders[i]->do_callback();
    EXPECT_DOUBLE_EQ(gSectionPlaneOffset[i], 0.3 + i);
    EXPECT_DOUBLE_EQ(sliders[i]->maximum(), gModelExtent[i] + 1.0) << "range follows the extent";
    dials[i]->value(-45 + 10 * i);
    dials[i]->do_callback();
    EXPECT_FLOAT_EQ(gSectionPlaneAngle[i], -45.0f + 10 * i);
  }
  resetSectionsCb(nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gSectionPlaneOffset[i], 0.0);
    EXPECT_EQ(gSectionPlaneAngle[i], 1.0f);
  }
  // Closing the window keeps the planes clipping.
  gSectionPlaneEnabled[0] = 1;
  closeSectionDialogCb(nullptr, nullptr);
  EXPECT_EQ(view_testing::sectionDialog(), nullptr);
  EXPECT_EQ(gSectionPlaneEnabled[0], 1);
}

}  // namespace
}  // namespace viewtest
