// The virtual scanner used for scan after scan under a display: Step-1, Step-2, a model,
// "Start/Stop", "ON Triangulation", "OFF Scanning", twice in a row, each scan ending in a
// mesh; then "Start/Stop" once more without a new set-up, which says why it cannot start.
#include "app/pattern_dialog.h"
#include "app/virtual_scanner_window.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scanner.h"
#include "tests/app/pump.h"
#include "tests/support/test_support.h"
#include "view/virtual_scanner_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class VirtualScanSession : public testsupport::ModelTest {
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
    if (gPatternDialog) closePatternDialogCb(nullptr, nullptr);
    cancelPendingScanStop();
    gPatternsGenerated = 0;
    gPatternType = 2;
    gVirtualScanTriangulationOn = 0;
    gScanningOn = 0;
    releaseAllScanBuffers();
    Fl::check();
    testsupport::ModelTest::TearDown();
  }
  static void press(const char* label, int value = -1) {
    Fl_Widget* w = virtualScannerControl(label);
    ASSERT_NE(w, nullptr) << label;
    if (auto* b = dynamic_cast<Fl_Button*>(w))
      if (value >= 0) b->value(value);
    w->do_callback();
  }
  static int startStop() { return static_cast<Fl_Button*>(virtualScannerControl("Start/Stop"))->value(); }
  // Step-1 with the dialog's "Apply", Step-2, Step-3 with the test cube.
  static void setUpScan() {
    showPatternDialogCb(nullptr, nullptr);
    ASSERT_NE(gPatternDialog, nullptr);
    gPitchSpinner->value(16);
    gPatternWidthSpinner->value(160);
    gPatternHeightSpinner->value(120);
    applyPatternSettingsCb(nullptr, nullptr);
    createVirtualScanningWindowCb(nullptr, nullptr);
    ASSERT_NE(gVirtualScannerView, nullptr);
    ASSERT_TRUE(importVirtualScanModel(std::string(KELMAR_TEST_DATA_DIR) + "/cube.ply"));
  }
  // Frames of the scanner view until a capture cycle computed its phase, then the idle
  // step's conversion.
  static void scanOneCycle() {
    for (int i = 0; i < 200 && !gVirtualFrameDrawn; ++i) {
      gVirtualScannerView->redraw();
      Fl::check();
    }
    ASSERT_EQ(gVirtualFrameDrawn, 1) << "no capture cycle finished";
    runScanConversionStep();
  }
  // "Start/Stop", the points, "ON Triangulation", the mesh, "OFF Scanning" and its pause.
  static void scanToMesh() {
    press("Start/Stop", 1);
    ASSERT_EQ(gVirtualScanRunning, 1);
    scanOneCycle();
    ASSERT_GT(gVertexCount, 100) << "the scan's points reach the model";
    press("ON\nTriangulation");
    ASSERT_EQ(gScanningOn, 1);
    scanOneCycle();
    ASSERT_GT(gTriangleCount, 100) << "the live mesh";
    press("OFF\nScanning");
    ASSERT_TRUE(scanStopPending());
    ASSERT_TRUE(testsupport::pumpUntil([] { return !scanStopPending(); }, 4000000));
  }
};

TEST_F(VirtualScanSession, TwoScansInARowEndInMeshesAndAThirdSaysWhyItCannotStart) {
  for (int scan = 1; scan <= 2; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    setUpScan();
    scanToMesh();
    EXPECT_EQ(gScanningOn, 0);
    EXPECT_GT(gTriangleCount, 100);
    EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
    EXPECT_NE(currentWindowTitle().find(" - Untitled.stl"), std::string::npos) << currentWindowTitle();
    // The scan is over: "Start/Stop" is unticked and nothing captures any more.
    EXPECT_EQ(startStop(), 0);
    EXPECT_EQ(gVirtualScanRunning, 0);
  }
  const int triangles = gTriangleCount;

  // Without a new set-up there is nothing to capture: one box says why, the tick does not stay.
  platform::testing::clearRecords();
  press("Start/Stop", 1);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, kVirtualScanNotSetUpText);
  EXPECT_EQ(startStop(), 0);
  EXPECT_EQ(gVirtualScanRunning, 0);
  press("Save");
  for (int i = 0; i < 30; ++i) {
    gVirtualScannerView->redraw();
    Fl::check();
  }
  EXPECT_EQ(platform::testing::messages().size(), 1u) << "no further box";
  EXPECT_EQ(gTriangleCount, triangles) << "the last scan's mesh stays";
}

}  // namespace
