// The right-button popup menu and the Controls window on screen, and the idle step driven
// by an injected clock.
#include "tests/view/view_fixture.h"

#include "cnc/cnc_state.h"
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "view/controls_dialog.h"
#include "view/popup_menu.h"
#include "view/view_idle.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Slider.H>
#include <FL/glut.H>

#include <cstring>

namespace viewtest {
namespace {

using MenuTest = ViewTest;

// The child of the Controls window with this label.
template <class W>
W* controlsChild(const char* label) {
  for (int i = 0; gControlsDialog && i < gControlsDialog->children(); ++i) {
    Fl_Widget* w = gControlsDialog->child(i);
    if (w->label() && std::strcmp(w->label(), label) == 0) return dynamic_cast<W*>(w);
  }
  return nullptr;
}

// Set while the popup menu is up: it holds the pointer grab.
bool gSawPopup = false;
void closePopupCb(void*) {
  gSawPopup = Fl::grab() != nullptr;
  if (Fl::grab()) {
    Fl::e_keysym = FL_Escape;
    Fl::handle(FL_KEYBOARD, Fl::grab());
  }
}

TEST_F(MenuTest, RightButtonOpensThePopupMenu) {
  ASSERT_NE(viewPopupMenuId(), 0);
  EXPECT_EQ(gViewWindow->menu[GLUT_RIGHT_BUTTON], viewPopupMenuId());
  gSawPopup = false;
  Fl::add_timeout(0.05, closePopupCb);
  Fl::e_keysym = FL_Button + 3;
  Fl::e_x = 40;
  Fl::e_y = 40;
  Fl::e_x_root = gViewWindow->x_root() + 40;
  Fl::e_y_root = gViewWindow->y_root() + 40;
  static_cast<Fl_Widget*>(gViewWindow)->handle(FL_PUSH);  // returns when the menu closes
  Fl::remove_timeout(closePopupCb);
  EXPECT_TRUE(gSawPopup);
}

TEST_F(MenuTest, PopupItemsSetPresetsModesAndResetTheView) {
  modelViewsMenuCb(kPopupTop);
  EXPECT_EQ(gViewTop, 1);
  viewModeMenuCb(kPopupParallel);
  EXPECT_EQ(gParallelProjection, 1);
  viewModeMenuCb(kPopupPerspective);
  EXPECT_EQ(gParallelProjection, 0);
  gViewDistance = 4, gViewPanX = 1, gViewPanY = 2, gViewRotX = 30, gViewRotY = 50, gViewRotZ = 7;
  resetViewMenuCb(kPopupResetView);
  EXPECT_EQ(gViewDistance, 0.0f);
  EXPECT_EQ(gViewPanX, 0.0f);
  EXPECT_EQ(gViewPanY, 0.0f);
  EXPECT_EQ(gViewRotX, 0.0f);
  EXPECT_EQ(gViewRotY, 15.0f);
  EXPECT_EQ(gViewRotZ, 7.0f) << "the popup's reset keeps the Z rotation";
  EXPECT_EQ(gViewTop, 1) << "and the active preset";
}

TEST_F(MenuTest, ControlsWindowOpensOnceAndDrivesTheCamera) {
  loadCube();  // extent 1 per axis: S = 3
  showControlsDialogCb(nullptr, nullptr);
  ASSERT_NE(gControlsDialog, nullptr);
  Fl_Double_Window* first = gControlsDialog;
  showControlsDialogCb(nullptr, nullptr);
  EXPECT_EQ(gControlsDialog, first) << "a second request does nothing";
  Fl::check();
  EXPECT_TRUE(gControlsDialog->shown());
  EXPECT_STREQ(gControlsDialog->label(), "Controls");
  EXPECT_EQ(gControlsDialog->w(), 300);
  EXPECT_EQ(gControlsDialog->h(), 450);

  auto* zoom = controlsChild<Fl_Slider>("Zoom");
  auto* panX = controlsChild<Fl_Slider>("X Pan");
  auto* rotY = controlsChild<Fl_Dial>("Rot in Y");
  auto* reset = controlsChild<Fl_Button>("Reset");
  ASSERT_TRUE(zoom && panX && rotY && reset);
  EXPECT_DOUBLE_EQ(zoom->minimum(), -9.0);
  EXPECT_DOUBLE_EQ(zoom->maximum(), 9.0);
  EXPECT_DOUBLE_EQ(panX->maximum(), 3.0);
  zoom->value(2.5);
  zoom->do_callback();
  EXPECT_FLOAT_EQ(gViewDistance, 2.5f);
  panX->value(-1.0);
  panX->do_callback();
  EXPECT_FLOAT_EQ(gViewPanX, -1.0f);
  gViewRotX = 10, gViewRotZ = 20;
  rotY->value(45);
  rotY->do_callback();
  EXPECT_FLOAT_EQ(gViewRotY, 45.0f);
  EXPECT_FLOAT_EQ(gViewRotX, 0.0f);
  EXPECT_FLOAT_EQ(gViewRotZ, 0.0f);
  gViewRotZ = 5;
  reset->do_callback();
  EXPECT_FLOAT_EQ(gViewRotY, 15.0f);
  EXPECT_FLOAT_EQ(gViewRotZ, 0.0f);
  EXPECT_FLOAT_EQ(gViewDistance, 0.0f);
  EXPECT_FLOAT_EQ(gViewPanX, 0.0f);

  gControlsDialog->do_callback();  // the window's close
  EXPECT_EQ(gControlsDialog, nullptr);
  Fl::check();
  showControlsDialog();
  ASSERT_NE(gControlsDialog, nullptr) << "after closing, the next request builds a new window";
  gControlsDialog->do_callback();
}

TEST_F(MenuTest, IdleStepFollowsTheInjectedClock) {
  loadCube();
  const float savedSpeed = gAnimationSpeed, savedFeed = gFeedRate, savedX = gToolX, savedSpindle = gSpindleSpeed;
  const float savedLength = gWorkpieceLength, savedRadius = gCutterRadius;
  // A work-piece long enough that the tool runs on (an earlier test may have fitted it to a
  // small model, and the tool would start over at its near end).
  gWorkpieceLength = 150;
  gCutterRadius = 5;
  gToolApproaching = gGenerateToolPath = gStopAfterOneRound = 0;
  gAnimationSpeed = 0.5f;
  gAnimating = 1;
  gAnimationAngle = 358.0f;
  gSimulationOn = 1;
  gEndMillTool = 1;
  gFeedRate = 4.0f;
  gSpindleSpeed = 0;
  gToolX = 10.0f;
  resetSimulationClock();
  platform::testing::setFakeClockMs(50000);
  viewIdle();  // the first step measures from itself
  EXPECT_FLOAT_EQ(gToolX, 10.0f);
  platform::testing::setFakeClockMs(50250);
  viewIdle();
  EXPECT_NEAR(gToolX, 11.0f, 1e-4);  // 4 mm/s for 250 ms
  for (int i = 0; i < 4; ++i) viewIdle();  // the clock stands: the tool too
  EXPECT_NEAR(gToolX, 11.0f, 1e-4);
  EXPECT_NEAR(gAnimationAngle, 1.0f, 1e-4);  // six steps of 0.5 from 358, wrapped past 360

  platform::testing::setFakeClockMs(std::nullopt);
  gAnimating = 0;
  gAnimationAngle = 0;
  gAnimationSpeed = savedSpeed, gFeedRate = savedFeed, gToolX = savedX, gSpindleSpeed = savedSpindle;
  gWorkpieceLength = savedLength, gCutterRadius = savedRadius;
  gSimulationOn = gEndMillTool = 0;
}

}  // namespace
}  // namespace viewtest
