// Ctrl+click picking in the real view: depth read-back and unprojection, the fall-back to
// the bounding box, and the reduction window's picked flag.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/editing_state.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Spinner.H>
#include <FL/glut.H>
#include <GL/glu.h>

#include <cmath>

namespace viewtest {
namespace {

class PickTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    savedState_ = Fl::e_state;
    loadCentredCubeFacingTheView();
  }
  void TearDown() override {
    Fl::e_state = savedState_;
    gRotateDrag = DragState();
    ViewTest::TearDown();
  }
  // Window position (y from the top) of a scene point, in the frame's camera.
  static void windowOf(float x, float y, float z, int& wx, int& wy) {
    const double eye = gViewDistance + viewExtentSum();
    double mv[16], pr[16], out[3];
    for (int i = 0; i < 16; ++i) mv[i] = gSavedModelview[i], pr[i] = gSavedProjection[i];
    gluProject(x, y, z - eye, mv, pr, gSavedViewport, &out[0], &out[1], &out[2]);
    wx = static_cast<int>(std::lround(out[0]));
    wy = static_cast<int>(std::lround(gSavedViewport[3] - out[1]));
  }
  void ctrlClick(int x, int y) {
    Fl::e_state = FL_CTRL;
    viewMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, x, y);
    viewMouse(GLUT_LEFT_BUTTON, GLUT_UP, x, y);
  }
  int savedState_ = 0;
};

TEST_F(PickTest, CtrlClickOnTheFrontFacePicksThePointUnderThePointer) {
  const double eye = gViewDistance + viewExtentSum();  // 3
  const float tolerance = 0.01f;                       // 1 % of the extent (1 per axis)
  const float targets[][2] = {{0.0f, 0.0f}, {0.25f, 0.2f}, {-0.3f, -0.35f}};
  for (const auto& t : targets) {
    int wx = 0, wy = 0;
    windowOf(t[0], t[1], 0.5f, wx, wy);
    ctrlClick(wx, wy);
    EXPECT_NEAR(gPickPoint.x, t[0], tolerance) << t[0] << ", " << t[1];
    EXPECT_NEAR(gPickPoint.y, t[1], tolerance) << t[0] << ", " << t[1];
    // The point is in the camera's coordinates: the front face lies eye - 0.5 in front of it.
    EXPECT_NEAR(gPickPoint.z, 0.5 - eye, tolerance) << t[0] << ", " << t[1];
  }
}

TEST_F(PickTest, PickingStartsARotateDragAndSetsThePickedFlagOnlyWithTheReductionWindow) {
  Fl::e_state = FL_CTRL;
  viewMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, kWidth / 2, kHeight / 2);
  EXPECT_EQ(gRotateDrag.active, 1);
  EXPECT_EQ(gPointPicked, 0);
  viewMouse(GLUT_LEFT_BUTTON, GLUT_UP, kWidth / 2, kHeight / 2);

  Fl_Group::current(nullptr);
  Fl_Spinner depthSpinner(0, 0, 50, 20);
  gCuttingDepthSpinner = &depthSpinner;
  ctrlClick(kWidth / 2, kHeight / 2);
  gCuttingDepthSpinner = nullptr;
  EXPECT_EQ(gPointPicked, 1);
}

TEST_F(PickTest, ClickBesideTheModelFallsBackToTheBoundingBox) {
  ctrlClick(3, 3);  // empty corner: the far point lies outside the box
  const bool origin = gPickPoint.x == 0 && gPickPoint.y == 0 && gPickPoint.z == 0;
  const bool onSide = std::fabs(gPickPoint.z - gBoundingBoxMax[2]) < 1e-4f &&
                      (std::fabs(std::fabs(gPickPoint.x) - 0.5f) < 1e-4f ||
                       std::fabs(std::fabs(gPickPoint.y) - 0.5f) < 1e-4f);
  EXPECT_TRUE(origin || onSide) << gPickPoint.x << ", " << gPickPoint.y << ", " << gPickPoint.z;
}

}  // namespace
}  // namespace viewtest
