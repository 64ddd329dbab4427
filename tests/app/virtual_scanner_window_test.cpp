// The virtual scanner's window under a display: one window at a time, the phase models'
// camera and projector positions, Step-2 sizing the view and the plane, the viewpoint
// items, and the close resetting the set-up.
#include "app/virtual_scanner_window.h"

#include "core/app_state.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "tests/support/test_support.h"
#include "view/virtual_scanner_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>

#include <cstdlib>
#include <cstring>

namespace {

class VirtualScannerWindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the virtual scanner window needs a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    showVirtualScannerWindowCb(nullptr, nullptr);
    ASSERT_NE(gVirtualScannerWindow, nullptr);
    Fl::check();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gVirtualScannerWindow) closeVirtualScannerCb(nullptr, nullptr);
    gScanningOn = 0;
    releaseAllScanBuffers();
    Fl::check();
    testsupport::ModelTest::TearDown();
  }
  static double value(const char* label) {
    Fl_Widget* w = virtualScannerControl(label);
    if (auto* s = dynamic_cast<Fl_Spinner*>(w)) return s->value();
    if (auto* s = dynamic_cast<Fl_Value_Slider*>(w)) return s->value();
    ADD_FAILURE() << "no control " << label;
    return -12345;
  }
};

TEST_F(VirtualScannerWindowTest, OpeningTwiceKeepsTheOneWindow) {
  Fl_Double_Window* first = gVirtualScannerWindow;
  showVirtualScannerWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerWindow, first);
  EXPECT_STREQ(first->label(), "Real-time Virtual 3D Scanner");
  EXPECT_EQ(value("Trans. Projector in X"), -60);
  EXPECT_EQ(value("Trans. Camera in Z"), 200);
}

TEST_F(VirtualScannerWindowTest, PhaseModelsPlaceCameraAndProjector) {
  struct Case {
    const char* item;
    int model, collimating, horizontal;
    float camera[3], projector[3];
  } cases[] = {
      {"   3 - Aligned Projector (Perspective)", 3, 0, 0, {-60, 0, 200}, {0, 0, 200}},
      {"   4 - Aligned Camera (Collimating)", 4, 1, 0, {0, 0, 200}, {-60, 0, 200}},
      {"   Horizontal Patterns - Aligned Camera (Perspective)", 1, 0, 1, {0, 0, 200}, {0, -60, 200}},
      {"   5 - Aligned Laser (Collimating)", 5, 1, 0, {-60, 0, 200}, {0, 0, 200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(selectVirtualPhaseModel(c.item)) << c.item;
    const VirtualScanSetup& s = gVirtualSetup;
    EXPECT_EQ(gPhaseModel, c.model) << c.item;
    EXPECT_EQ(gPhaseModelCollimating, c.collimating) << c.item;
    EXPECT_EQ(s.horizontalPatterns, c.horizontal) << c.item;
    EXPECT_EQ(s.cameraX, c.camera[0]) << c.item;
    EXPECT_EQ(s.projectorX, c.projector[0]) << c.item;
    EXPECT_EQ(s.projectorY, c.projector[1]) << c.item;
    EXPECT_EQ(value("Trans. Projector in X"), c.projector[0]) << "the sliders follow: " << c.item;
    EXPECT_EQ(value("Trans. Camera in X"), c.camera[0]) << c.item;
  }
  EXPECT_FALSE(selectVirtualPhaseModel("   9 - Nothing"));
  EXPECT_EQ(gPhaseModel, 5) << "an unknown item changes nothing";
}

TEST_F(VirtualScannerWindowTest, StepTwoSizesTheViewAndThePlane) {
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerView, nullptr) << "Step-2 before any patterns does nothing";
  makeVirtualPatternsCb(nullptr, nullptr);
  createVirtualScanningWindowCb(nullptr, nullptr);
  ASSERT_NE(gVirtualScannerView, nullptr);
  EXPECT_EQ(gVirtualScannerView->w(), 640);
  EXPECT_EQ(gVirtualScannerView->h(), 480);
  EXPECT_EQ(value("W="), 16);
  EXPECT_EQ(value("H="), 12);
  EXPECT_EQ(gVirtualScannerWindow->w(), 640 + 420);
  EXPECT_EQ(gVirtualScannerWindow->h(), 480 + 30);
  EXPECT_EQ(gObjectPhase.cols, 640);
  // A second Step-2 without new patterns does nothing.
  VirtualScannerView* view = gVirtualScannerView;
  createVirtualScanningWindowCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerView, view);
}

TEST_F(VirtualScannerWindowTest, ViewpointsAreChosenByItemText) {
  EXPECT_TRUE(selectVirtualViewpoint("Camera - 3"));
  EXPECT_EQ(gVirtualSetup.viewpoint, 3);
  EXPECT_FALSE(selectVirtualViewpoint("Camera - 9"));
  EXPECT_EQ(gVirtualSetup.viewpoint, 3);
}

TEST_F(VirtualScannerWindowTest, ClosingResetsTheSetUpAndTheModel) {
  std::vector<Vector3f> v = testsupport::cubeVertices(2);
  std::string why;
  ASSERT_TRUE(installVirtualModel(v, testsupport::cubeTriangles(), {}, &why));
  selectVirtualPhaseModel("   3 - Aligned Projector (Perspective)");
  gVirtualSetup.modelOffsetX = 5;
  closeVirtualScannerCb(nullptr, nullptr);
  EXPECT_EQ(gVirtualScannerWindow, nullptr);
  EXPECT_EQ(gPhaseModel, 2);
  EXPECT_EQ(gVirtualSetup.cameraX, 0);
  EXPECT_EQ(gVirtualSetup.projectorX, -60);
  EXPECT_EQ(gVirtualSetup.modelOffsetX, 0);
  EXPECT_TRUE(gVirtualModel.empty());
  EXPECT_EQ(value("Trans. Projector in X"), -60) << "the hidden window's sliders show the reset";
  showVirtualScannerWindowCb(nullptr, nullptr);
  EXPECT_EQ(value("Trans. Camera in X"), 0);
}

}  // namespace
