// What the scanning-window suites share: the real windows under a display with the
// synthetic camera, the scan buffers empty before and after each test, and the windows,
// the camera, the patch mode and the real-time switches closed again afterwards.
#pragma once

#include "app/live_camera_window.h"
#include "app/pattern_window.h"
#include "app/scanning_session.h"
#include "app/scanning_window.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace testsupport {

class ScanWindowsTest : public ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the scanning windows need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    ensureMainWindow();
    releaseAllScanBuffers();
    endScanPatchMode();  // also a switching left at one sequence per "Run Scan"
    gCameraSourceKind = CameraSourceKind::Synthetic;
    gScanGridWidth = gScanGridHeight = 0;
    dir_ = tempDir();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    destroyPatternWindowCb(nullptr, nullptr);
    if (gScanningModuleWindow) closeScanningModuleCb(gScanningModuleWindow, nullptr);
    cancelPendingScanStop();
    gCameraSourceKind = CameraSourceKind::Camera;
    gPointsWithoutReference = gPointsWithReference = gPointCloudRenderingOn = gScanBuffersReady = 0;
    gScanningOn = gRealTimeScanActive = gPhaseConversionOn = 0;
    stopScanPatches();
    endScanPatchMode();
    gOptimizedAlign = 1;
    gAlignRadius = 5;
    gAlignIterations = 100;
    gScanGridWidth = gScanGridHeight = 0;
    releaseScannedArrays();
    releaseAllScanBuffers();
    Fl::check();
    ModelTest::TearDown();
  }

  // The widget's callback as a click runs it; a button is first set to `value` when given.
  static void press(Fl_Widget* w, int value = -1) {
    ASSERT_NE(w, nullptr);
    if (auto* b = dynamic_cast<Fl_Button*>(w))
      if (value >= 0) b->value(value);
    w->do_callback();
  }
  // Every message box shown so far, one "caption: text" line each.
  static std::string messageTexts() {
    std::string all;
    for (const auto& m : platform::testing::messages()) all += m.caption + ": " + m.text + "\n";
    return all;
  }
  // Vertical fringes named <stem>0.png .. of `steps` 90-degree shifts, leaving out `skip`.
  std::string writeFringes(const std::string& stem, int steps, int width, int height, int skip = -1) {
    for (int i = 0; i < steps; ++i) {
      if (i == skip) continue;
      cv::Mat p(height, width, CV_8UC1);
      for (int x = 0; x < p.cols; ++x)
        p.col(x).setTo(cv::saturate_cast<unsigned char>(127.5 + 120 * std::cos(2 * M_PI * x / 16.0 + i * M_PI / 2)));
      cv::imwrite(dir_ + "/" + stem + std::to_string(i) + ".png", p);
    }
    return dir_ + "/" + stem + "0.png";
  }

  std::string dir_;
};

}  // namespace testsupport
