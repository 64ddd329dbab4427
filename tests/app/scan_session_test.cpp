// A live scan from start to end as a person does it under a display, with the synthetic
// camera lit by the pattern on show: the windows opened from the scanning module, 4-step
// patterns loaded, "Start Cam", "Start Point Cloud Rendering", "ON Triangulation", the scan
// PLY export, "OFF Scanning" (before the mesh it says why); the model is then an ordinary
// mesh and the controls can start the next scan. The same after patch mode and a closed window; the hand-over of another
// start during a scan; the 'q' key of the preview; the "Scanned" output.
#include "app/live_camera_window.h"
#include "app/pattern_window.h"
#include "app/scanning_session.h"
#include "app/scanning_window.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/app/scan_windows_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Output.H>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class ScanSession : public testsupport::ScanWindowsTest {
 protected:
  static Fl_Widget* control(const char* label) {
    Fl_Widget* w = scanningModuleControl(label);
    EXPECT_NE(w, nullptr) << label;
    return w;
  }
  // Vertical fringes pat0.png .. pat3.png, 90 degrees apart, of the synthetic camera's size.
  std::string writePatterns() { return writeFringes("pat", 4, 640, 480); }

  // The scanning module, "Enable RTS", "Without Ref", and "Live Scan" opening the camera module.
  void openWindows() {
    showScanningModuleCb(nullptr, nullptr);
    ASSERT_NE(gScanningModuleWindow, nullptr);
    press(gEnableRtsButton, 1);
    press(gRtsWithoutRefButton, 1);
    ASSERT_TRUE(gLiveScanButton->active());
    press(gLiveScanButton);
    ASSERT_NE(gLiveCameraWindow, nullptr);
  }
  // Patterns on, "Start Cam", "Start Point Cloud Rendering" (vertical fringes): the points of
  // the first sequences reach the model.
  void startLiveScan() {
    press(gSwitchPatternsButton, 1);
    ASSERT_TRUE(loadPatternFiles(writePatterns().c_str(), 4, true));
    patternSwitcher().setDelay(2);
    press(liveCameraControl("Start Cam"));
    ASSERT_TRUE(liveCamera().isRunning());
    platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};
    ASSERT_TRUE(gStartRenderingButton->active());
    press(gStartRenderingButton);
    ASSERT_EQ(gPointsWithoutReference, 1) << messageTexts();
    ASSERT_TRUE(testsupport::waitFor("the scan's points", [] { return gVertexCount > 1000; })) << "no points arrived";
  }
  // "Mesh Filter" as asked, "ON Triangulation", then sequences until the mesh shows.
  void triangulate(bool meshFilter) {
    press(control("Mesh Filter"), meshFilter ? 1 : 0);
    press(control("ON\nTriangulation"));
    ASSERT_EQ(gScanningOn, 1);
    ASSERT_TRUE(testsupport::waitFor("the live mesh", [] { return gTriangleCount > 100; })) << "no live mesh";
  }
  // "OFF Scanning" and its pause.
  void stopScanning() {
    press(control("OFF\nScanning"));
    ASSERT_TRUE(scanStopPending()) << "the scan had a mesh to keep";
    ASSERT_TRUE(testsupport::waitFor("the scan to stop", [] { return !scanStopPending(); }));
  }
  // The state after a scan ended keeping its mesh: an ordinary model, the camera closed,
  // the real-time controls back at their start.
  void expectScanEndedAsMesh() {
    EXPECT_EQ(gScanningOn, 0);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_GT(gTriangleCount, 100);
    EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
    EXPECT_NE(currentWindowTitle().find(" - Untitled.stl"), std::string::npos) << currentWindowTitle();
    EXPECT_FALSE(liveCamera().isOpen()) << "the live camera module closes with the scan";
    EXPECT_EQ(gLiveCameraWindow, nullptr);
    EXPECT_EQ(gEnableRtsButton->value(), 0);
    EXPECT_EQ(gRtsWithoutRefButton->value(), 0);
    EXPECT_EQ(gScanPatchesOn, 0);
    EXPECT_EQ(gMultiPatchesButton->value(), 0);
  }
};

TEST_F(ScanSession, LiveScanEndsInAFilteredMeshThatExportsAndTheNextScanStarts) {
  openWindows();
  startLiveScan();
  // "OFF Scanning" before there is a mesh says why, once, and the scan runs on.
  platform::testing::clearRecords();
  press(control("OFF\nScanning"));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, kNoScanMeshText);
  EXPECT_FALSE(scanStopPending());
  EXPECT_TRUE(liveCamera().isRunning());
  triangulate(true);
  // The mesh is the grid's, cleaned by the fast mesh filter.
  const int grid = countGridTriangles(gUnwrapMap, gScanGridStep);
  EXPECT_GT(gScannedTriangleCount, grid / 2);
  EXPECT_LT(gScannedTriangleCount, grid) << "the mesh filter removed the loose triangles";
  EXPECT_EQ(gTriangleCount, gScannedTriangleCount);

  // The scan's PLY export writes the live mesh.
  platform::FileChooserResult save;
  save.ok = true;
  save.files = {dir_ + "/scan.ply"};
  platform::testing::script().chooserAnswers.push_back(save);
  auto* exportChoice = dynamic_cast<Fl_Choice*>(control("Export"));
  ASSERT_NE(exportChoice, nullptr);
  const Fl_Menu_Item* item = exportChoice->find_item(" - CCW Triangles (*.ply)");
  ASSERT_NE(item, nullptr);
  exportChoice->picked(item);
  std::ifstream ply(dir_ + "/scan.ply");
  ASSERT_TRUE(ply.good()) << messageTexts();
  std::string line;
  int faces = -1;
  while (std::getline(ply, line))
    if (line.rfind("element face ", 0) == 0) faces = std::stoi(line.substr(13));
  EXPECT_GT(faces, 100);

  stopScanning();
  expectScanEndedAsMesh();

  // The next scan starts from the same windows: "Enable RTS" again, "Live Scan", and so on.
  press(gEnableRtsButton, 1);
  ASSERT_TRUE(gRtsWithoutRefButton->active());
  press(gRtsWithoutRefButton, 1);
  press(gLiveScanButton);
  startLiveScan();
  triangulate(false);
  stopScanning();
  expectScanEndedAsMesh();
}

TEST_F(ScanSession, AfterPatchModeAndAClosedWindowAPlainScanWorks) {
  openWindows();
  startLiveScan();
  press(gMultiPatchesButton, 1);
  ASSERT_EQ(gScanPatchesOn, 1) << messageTexts();
  press(gRunScanButton);
  ASSERT_TRUE(testsupport::waitFor("the scan's patch", [] { return scanPatchCount() == 1; })) << messageTexts();

  // Closing the window keeps the patch as the model and ends patch mode with it.
  closeScanningModuleCb(gScanningModuleWindow, nullptr);
  EXPECT_EQ(gScanPatchesOn, 0);
  EXPECT_EQ(scanPatchCount(), 0);
  EXPECT_FALSE(liveCamera().isOpen());
  EXPECT_GT(gTriangleCount, 10);

  // Reopened: a plain scan ends in a mesh again.
  openWindows();
  startLiveScan();
  triangulate(false);
  stopScanning();
  expectScanEndedAsMesh();
}

// Another start hands over a file (the single-instance pipe), as the listener posts it.
void handOverCube() {
  const std::string path = std::string(KELMAR_TEST_DATA_DIR) + "/cube.ply";
  char* text = new char[path.size() + 1];
  std::copy(path.begin(), path.end(), text);
  text[path.size()] = 0;
  openPathFromPipeCb(text);
}
void triangulateScannedCloud() { EXPECT_TRUE(triangulateScannedPointCloud()); }

TEST_F(ScanSession, ItemsThatEndAScanRunningWithAMesh) {
  // Each case: a live mesh is running, then the item; the scan must end cleanly (the camera
  // closed, the controls ready for the next scan) with the model the item gives.
  struct Case {
    const char* name;
    void (*act)();
    const char* title;  // what the window title then names
    int vertices;       // the model's vertex count; -1: the scan's own
  } cases[] = {
      {"another start hands over a file", handOverCube, "cube.ply", 8},
      {"Triangulate Scanned Point Cloud", triangulateScannedCloud, "Untitled.stl", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWindows();
    startLiveScan();
    triangulate(false);
    // The "Scanned" output follows the conversions.
    const std::string shown = gScannedSizeOutput->value();
    EXPECT_NE(shown.find("W="), std::string::npos) << shown;
    EXPECT_EQ(shown.find("W=0.00"), std::string::npos) << "the scan's extent is shown: " << shown;
    c.act();
    EXPECT_EQ(gScanningOn, 0);
    EXPECT_FALSE(scanStopPending());
    EXPECT_EQ(gPhaseConversionOn, 0);
    EXPECT_FALSE(liveCamera().isOpen());
    EXPECT_EQ(gLiveCameraWindow, nullptr);
    EXPECT_EQ(gEnableRtsButton->value(), 0);
    EXPECT_GT(gTriangleCount, 0);
    if (c.vertices >= 0) {
      EXPECT_EQ(gVertexCount, c.vertices);
    }
    EXPECT_NE(currentWindowTitle().find(c.title), std::string::npos) << currentWindowTitle();
    closeScanningModuleCb(gScanningModuleWindow, nullptr);
  }
}

TEST_F(ScanSession, QInThePreviewHaltsTheCameraUntilStopCam) {
  openWindows();
  press(liveCameraControl("Start Cam"));
  ASSERT_TRUE(liveCamera().isRunning());
  ASSERT_TRUE(
      testsupport::waitFor("the live preview window", [] { return imageViewerWindow(kLivePreviewName) != nullptr; }));
  Fl_Double_Window* preview = imageViewerWindow(kLivePreviewName);
  // A key other than 'q' does nothing.
  Fl::e_keysym = 'x';
  EXPECT_EQ(preview->handle(FL_KEYBOARD), 0);
  EXPECT_TRUE(liveCamera().isRunning());
  Fl::e_keysym = 'q';
  EXPECT_EQ(preview->handle(FL_KEYBOARD), 1);
  ASSERT_TRUE(testsupport::waitFor("the camera to stop", [] { return !liveCamera().isRunning(); }));
  EXPECT_TRUE(liveCamera().isOpen()) << "halted, the camera stays open";
  const std::uint64_t frames = liveCamera().framesHandedOver();
  press(liveCameraControl("Start Cam"));  // does nothing while the camera is open
  EXPECT_FALSE(liveCamera().isRunning());
  EXPECT_EQ(liveCamera().framesHandedOver(), frames);
  press(liveCameraControl("Stop Cam"));
  EXPECT_FALSE(liveCamera().isOpen());
}

}  // namespace
