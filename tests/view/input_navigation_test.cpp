// Navigation of the 3D view: wheel (also through the real window), drags, special keys and
// the key table with its modifiers.
#include "tests/view/view_fixture.h"

#include "app/key_table.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/editing_state.h"
#include "platform/platform.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/glut.H>

#include <cstdlib>
#include <filesystem>

namespace viewtest {
namespace {

// Feeds mouse, wheel and key events straight into the view's input handlers and checks the camera,
// drag, selection, switch and settings state that results. Modifiers reach the handlers through
// FLTK's global event state, so a test calls press before the event it describes, and the value
// holds until the next press. Steps within a test build on each other, since a button press opens
// a drag that later motions and the release act on. The fixture restores the event state and
// clears the drags, the rectangle and the turntable, so that no gesture leaks into the next test.
class InputTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    savedState_ = Fl::e_state;
    gRotateDrag = gZoomDrag = gPanDrag = DragState();
    gSelectionRectActive = 0;
  }
  void TearDown() override {
    Fl::e_state = savedState_;
    gRotateDrag = gZoomDrag = gPanDrag = DragState();
    gSelectionRectActive = 0;
    gAnimating = 0;
    gAnimationDirection = 1;
    ViewTest::TearDown();
  }
  // A model whose extent components sum to S = 3.
  void loadCentredCube() {
    // Shifting each corner by half a unit puts the cube's centre at the origin. The extents stay 1
    // + 1 + 1, the S that scales the zoom and pan steps below.
    std::vector<Vector3f> v = testsupport::cubeVertices();
    for (Vector3f& p : v) p = Vector3f(p.x - 0.5f, p.y - 0.5f, p.z - 0.5f);
    testsupport::setModel(v, testsupport::cubeTriangles());
    gModelLoaded = 1;
  }
  // Replaces the whole modifier mask instead of adding to it, so press(0) lets go of every key.
  static void press(int state) { Fl::e_state = state; }
  int savedState_ = 0;
};

TEST_F(InputTest, WheelTowardTheUserStopsTheEyeAtATenth) {
  loadCentredCube();
  const double s = viewExtentSum();
  ASSERT_NEAR(s, 3.0, 1e-6);
  viewMouse(3, GLUT_DOWN, 10, 10);
  EXPECT_NEAR(gViewDistance, s / 10, 1e-6);
  viewMouse(4, GLUT_DOWN, 10, 10);
  EXPECT_NEAR(gViewDistance, 0.0, 1e-6);
  // The eye stands at gViewDistance + s. From 0, nine steps of 0.3 reach -2.7; the tenth would put
  // the eye at 0, so the distance stops at 0.1 - 3 = -2.9 and further turns change nothing.
  for (int i = 0; i < 100; ++i) viewMouse(4, GLUT_DOWN, 10, 10);
  EXPECT_NEAR(gViewDistance, 0.1 - s, 1e-5);
  EXPECT_GE(gViewDistance + s, 0.1 - 1e-5);

  // The real window maps a wheel turn toward the user (positive dy) to button 4.
  gViewDistance = 0;
  // The size of dy counts as steps: 2 gives two zooms of s / 10, so -0.6, and the later -1 takes
  // one back to -0.3.
  Fl::e_dy = 2;
  Fl::e_x = 20;
  Fl::e_y = 20;
  static_cast<Fl_Widget*>(gViewWindow)->handle(FL_MOUSEWHEEL);
  EXPECT_NEAR(gViewDistance, -2 * s / 10, 1e-5);
  Fl::e_dy = -1;
  static_cast<Fl_Widget*>(gViewWindow)->handle(FL_MOUSEWHEEL);
  EXPECT_NEAR(gViewDistance, -s / 10, 1e-5);
}

TEST_F(InputTest, DragsRotateZoomAndPan) {
  loadCentredCube();
  const float s = 3.0f;
  gViewRotX = 0, gViewRotY = 15;
  viewMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
  // Ten pixels right and ten up, at 0.2 degrees a pixel: the Y turn goes from 15 to 17 and the X
  // turn from 0 to -2.
  viewMotion(110, 90);
  EXPECT_FLOAT_EQ(gViewRotY, 17.0f);
  EXPECT_FLOAT_EQ(gViewRotX, -2.0f);
  viewMouse(GLUT_LEFT_BUTTON, GLUT_UP, 110, 90);
  viewMotion(200, 200);
  EXPECT_FLOAT_EQ(gViewRotY, 17.0f) << "no drag after the release";

  viewMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 50, 50);
  viewMotion(50, 60);
  // Each pixel downward moves the eye s / 20 = 0.15 closer, so ten give -1.5. The 150 pixels down
  // to y = 200 would give -22.5 without the limit.
  EXPECT_NEAR(gViewDistance, -10 * s / 20, 1e-5);
  viewMotion(50, 200);  // far toward the user: clamped
  EXPECT_NEAR(gViewDistance, 0.1f - s, 1e-5);
  viewMouse(GLUT_MIDDLE_BUTTON, GLUT_UP, 50, 200);

  press(FL_CTRL);
  viewMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 50, 50);
  // Panning moves s / 90 a pixel: 9 right gives 0.3, and 18 down gives -0.6 because window y grows
  // downward while the pan's y grows upward.
  viewMotion(59, 68);
  EXPECT_NEAR(gViewPanX, 9 * s / 90, 1e-5);
  EXPECT_NEAR(gViewPanY, -18 * s / 90, 1e-5);
  viewMouse(GLUT_MIDDLE_BUTTON, GLUT_UP, 59, 68);
  EXPECT_EQ(gPanDrag.active, 1) << "a release with Ctrl held keeps the pan";
  // The pan survived the release above, so a second release without Ctrl is needed to end it.
  press(0);
  viewMouse(GLUT_MIDDLE_BUTTON, GLUT_UP, 59, 68);
  EXPECT_EQ(gPanDrag.active, 0);
  EXPECT_EQ(gZoomDrag.active, 0);
}

TEST_F(InputTest, AltDragSpansTheSelectionRectangleFromTheBottom) {
  press(FL_ALT);
  viewMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 20);
  EXPECT_EQ(gSelectionRectActive, 1);
  EXPECT_EQ(gSelectionRect.x0, 10);
  // Mouse y counts from the top and the rectangle's from the bottom, so row 20 becomes kHeight -
  // 21. The - 1 maps row 0 to kHeight - 1, the last valid row.
  EXPECT_EQ(gSelectionRect.y0, kHeight - 20 - 1);
  EXPECT_EQ(gSelectionRect.x1, 10);
  EXPECT_EQ(gSelectionRect.y1, kHeight - 20 - 1);
  EXPECT_EQ(gRotateDrag.active, 0);
  viewMotion(30, 50);
  EXPECT_EQ(gSelectionRect.x1, 30);
  EXPECT_EQ(gSelectionRect.y1, kHeight - 50 - 1);
  EXPECT_EQ(gSelectionRect.x0, 10);
  viewMouse(GLUT_LEFT_BUTTON, GLUT_UP, 30, 50);
  EXPECT_EQ(gSelectionRectActive, 0);
}

TEST_F(InputTest, CtrlShiftDragSelectsLikeAltAndOtherCombinationsRotate) {
  // Only Alt alone or Ctrl+Shift alone selects; adding Alt to Ctrl+Shift makes the drag rotate
  // again. Lock keys must not count as modifiers.
  const struct Case {
    const char* name;
    int state;
    bool selects;
  } cases[] = {
      {"Alt", FL_ALT, true},
      {"Ctrl+Shift", FL_CTRL | FL_SHIFT, true},
      {"Ctrl+Shift with Caps Lock", FL_CTRL | FL_SHIFT | FL_CAPS_LOCK, true},
      {"Shift", FL_SHIFT, false},
      {"Ctrl+Alt", FL_CTRL | FL_ALT, false},
      {"Ctrl+Shift+Alt", FL_CTRL | FL_SHIFT | FL_ALT, false},
      {"none", 0, false},
  };
  for (const Case& c : cases) {
    // Both flags are cleared for each case, so what is read after the press comes from that press
    // alone.
    gSelectionRectActive = 0;
    gRotateDrag = DragState();
    press(c.state);
    viewMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 12, 22);
    EXPECT_EQ(gSelectionRectActive, c.selects ? 1 : 0) << c.name;
    EXPECT_EQ(gRotateDrag.active, c.selects ? 0 : 1) << c.name;
    if (c.selects) {
      viewMotion(40, 60);
      EXPECT_EQ(gSelectionRect.x0, 12) << c.name;
      EXPECT_EQ(gSelectionRect.y1, kHeight - 60 - 1) << c.name;
    }
    // Letting go of the keys before the button still ends the rectangle.
    press(0);
    viewMouse(GLUT_LEFT_BUTTON, GLUT_UP, 40, 60);
    EXPECT_EQ(gSelectionRectActive, 0) << c.name;
    EXPECT_EQ(gRotateDrag.active, 0) << c.name;
  }
}

TEST_F(InputTest, SpecialKeysPanZoomAndSetTheCuttingDepth) {
  loadCentredCube();  // S = 3
  // With S = 3 a pan step is S / 100 = 0.03 and a zoom step S / 80 = 0.0375. Ctrl turns Up and
  // Down into cutting depth steps of 0.05 and leaves Left without effect.
  struct Case {
    const char* name;
    int key;
    int state;
    float panX, panY, distance;
    double depth;
  } cases[] = {
      {"Left", GLUT_KEY_LEFT, 0, -0.03f, 0, 0, 0.15},
      {"Right", GLUT_KEY_RIGHT, 0, 0.03f, 0, 0, 0.15},
      {"Page Up", GLUT_KEY_PAGE_UP, 0, 0, 0.03f, 0, 0.15},
      {"Page Down", GLUT_KEY_PAGE_DOWN, 0, 0, -0.03f, 0, 0.15},
      {"Up", GLUT_KEY_UP, 0, 0, 0, 3.0f / 80, 0.15},
      {"Down", GLUT_KEY_DOWN, 0, 0, 0, -3.0f / 80, 0.15},
      {"Shift+Left pans", GLUT_KEY_LEFT, FL_SHIFT, -0.03f, 0, 0, 0.15},
      {"Ctrl+Up", GLUT_KEY_UP, FL_CTRL, 0, 0, 0, 0.20},
      {"Ctrl+Down", GLUT_KEY_DOWN, FL_CTRL, 0, 0, 0, 0.10},
      {"Ctrl+Left", GLUT_KEY_LEFT, FL_CTRL, 0, 0, 0, 0.15},
  };
  for (const Case& c : cases) {
    // The keys move by relative steps, so each case must start from zero for the table's values to
    // hold.
    gViewPanX = gViewPanY = gViewDistance = 0;
    gCuttingDepth = 0.15;
    press(c.state);
    viewSpecialKey(c.key, 0, 0);
    EXPECT_NEAR(gViewPanX, c.panX, 1e-6) << c.name;
    EXPECT_NEAR(gViewPanY, c.panY, 1e-6) << c.name;
    EXPECT_NEAR(gViewDistance, c.distance, 1e-6) << c.name;
    EXPECT_NEAR(gCuttingDepth, c.depth, 1e-9) << c.name;
  }
  gCuttingDepth = 0.15;
}

TEST_F(InputTest, KeyTableFlipsSwitchesWithCapsLockIgnored) {
  // Caps Lock delivers 'P' but still means the plain key, while 'P' with Shift is a different
  // combination and flips nothing.
  struct Case {
    unsigned char key;
    int state;
    int toggled;  // switch index, -1 for none
  } cases[] = {
      {'p', 0, kSwitchPoints},          {'P', FL_CAPS_LOCK, kSwitchPoints}, {'P', FL_SHIFT, -1},
      {'e', 0, kSwitchEdges},           {'l', 0, kSwitchWireframe},         {'g', 0, kSwitchGrids},
      {'h', 0, kSwitchHiddenLines},     {'B', FL_CAPS_LOCK, kSwitchBoundingBox},
      {'t', 0, kSwitchDots},            {'m', FL_NUM_LOCK, kSwitchMesh},    {'c', 0, kSwitchCube},
      {'c', FL_CTRL, -1},               {'p', FL_ALT | FL_SHIFT, -1},       {'z', 0, -1},
  };
  for (const Case& c : cases) {
    // With all switches off first, the loop after the key proves both that the wanted one went on
    // and that no other did.
    for (int i = 0; i < kToolbarSwitchCount; ++i) setSwitch(i, false);
    press(c.state);
    viewKeyboard(c.key, 0, 0);
    for (int i = 0; i < kToolbarSwitchCount; ++i)
      EXPECT_EQ(toolbarSwitchOn(i), i == c.toggled ? 1 : 0) << "key " << c.key << " state " << c.state;
    viewKeyboard(c.key, 0, 0);
    EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 0) << "a second press flips back";
  }
}

TEST_F(InputTest, KeyTableMovesTheCamera) {
  struct Case {
    unsigned char key;
    int state;
    float rotX, rotY;
  } cases[] = {
      {'a', 0, 0, 14}, {'D', FL_CAPS_LOCK, 0, 16}, {'w', 0, -1, 15}, {'s', 0, 1, 15}, {'A', FL_SHIFT, 0, 15},
  };
  for (const Case& c : cases) {
    // Starting from 0 and 15, each plain key turns by one degree: 'a' takes Y to 14 and 'w' takes
    // X to -1.
    gViewRotX = 0, gViewRotY = 15;
    press(c.state);
    viewKeyboard(c.key, 0, 0);
    EXPECT_FLOAT_EQ(gViewRotX, c.rotX) << c.key;
    EXPECT_FLOAT_EQ(gViewRotY, c.rotY) << c.key;
  }
  // The last case left Shift down, which would make 'o' another combination.
  press(0);
  viewKeyboard('o', 0, 0);
  EXPECT_EQ(gParallelProjection, 1);
  // The capital works here with no modifier set: the key table looks at the event state, not at
  // the letter's case.
  viewKeyboard('O', 0, 0);
  EXPECT_EQ(gParallelProjection, 0);
  viewKeyboard('3', 0, 0);
  EXPECT_EQ(gViewFront, 1);
  EXPECT_EQ(gDefaultView, 0);
  viewKeyboard('0', 0, 0);
  EXPECT_EQ(gDefaultView, 1);
  EXPECT_EQ(gViewFront, 0);
}

TEST_F(InputTest, RStartsTheTurntableAndShiftRReversesIt) {
  // The turntable takes over the current Y turn as its starting angle; a value other than 0 shows
  // that it does not restart from zero.
  gViewRotY = 40;
  press(0);
  viewKeyboard('r', 0, 0);
  EXPECT_EQ(toolbarSwitchOn(kSwitchAnimate), 1);
  EXPECT_EQ(gAnimating, 1);
  EXPECT_FLOAT_EQ(gAnimationAngle, 40.0f);
  press(FL_SHIFT);
  viewKeyboard('R', 0, 0);
  EXPECT_FLOAT_EQ(gAnimationDirection, -1.0f);
  EXPECT_EQ(gAnimating, 1);
  // Stands in for time spent turning. Stopping must copy this angle back to gViewRotY, or the
  // model would jump to 40.
  gAnimationAngle = 100;
  press(0);
  viewKeyboard('r', 0, 0);
  EXPECT_EQ(gAnimating, 0);
  EXPECT_FLOAT_EQ(gViewRotY, 100.0f) << "the model stays where the turntable left it";
  press(FL_CTRL);
  viewKeyboard('r', 0, 0);
  EXPECT_EQ(toolbarSwitchOn(kSwitchAnimate), 0);
}

TEST_F(InputTest, MenuShortcutsRunTheirCommands) {
  loadCentredCube();
  press(FL_ALT);
  viewKeyboard('n', 0, 0);  // New Project
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gModelLoaded, 0);

  // Shift+S and Alt+Q write the settings file: into an installation root of this test's own,
  // since other test programs share the usual one.
  const char* sharedRoot = std::getenv("KELMAR_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string keptRoot = sharedRoot ? sharedRoot : "";
  const std::string root = testsupport::tempDir();
  setenv("KELMAR_HOME", root.c_str(), 1);
  ASSERT_TRUE(platform::ensureInstallRoot());
  const std::filesystem::path settings = platform::installPath("C:\\KELMAR\\settings.txt");
  // Stops the test before anything is written if the settings path does not resolve into the
  // temporary root.
  ASSERT_EQ(settings.parent_path(), std::filesystem::path(root));
  press(FL_SHIFT);
  viewKeyboard('S', 0, 0);  // Tools > Save Settings
  EXPECT_TRUE(std::filesystem::exists(settings));

  // Without this removal, the file from Shift+S would satisfy the check that Alt+Q saves too.
  std::filesystem::remove(settings);
  press(FL_ALT);
  EXPECT_TRUE(handleViewKey('s', kAltOnly)) << "a shortcut whose command is not built yet is still taken";
  bool ended = false;
  // In the test build, ending the program arrives as a ProcessExit exception, so the test can go
  // on and look at the file.
  try {
    viewKeyboard('q', 0, 0);
  } catch (const platform::testing::ProcessExit&) {
    ended = true;
  }
  EXPECT_TRUE(ended) << "Alt+Q must end the program";
  EXPECT_TRUE(std::filesystem::exists(settings)) << "after saving the settings";
  // Here sharedRoot only tells a variable that was set from one that was not; keptRoot is empty
  // for an unset one and could not show the difference.
  if (sharedRoot)
    setenv("KELMAR_HOME", keptRoot.c_str(), 1);
  else
    unsetenv("KELMAR_HOME");
}

}  // namespace
}  // namespace viewtest
