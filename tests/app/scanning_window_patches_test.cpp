// The scanning module's "360 Scanning" group and real-time reference import, pressed as a
// person would under a display, with the synthetic camera lit by the pattern on show:
// "Multi-Patches" and its preconditions, the alignment options, "Run Scan" giving one
// patch per press, "Rmv Last Patch", switching patch mode off, the reference images picked
// through the file dialog, and a captured sequence whose size is not the scan's.
#include "app/live_camera_window.h"
#include "app/pattern_window.h"
#include "app/scanning_window.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/app/scan_windows_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class ScanningWindowPatches : public testsupport::ScanWindowsTest {
 protected:
  void SetUp() override {
    ScanWindowsTest::SetUp();
    if (IsSkipped()) return;
    showScanningModuleCb(nullptr, nullptr);
    showLiveCameraModuleCb(nullptr, nullptr);
  }
  static void setSpinner(Fl_Spinner* s, double value) {
    s->value(value);
    s->do_callback();
  }
  // Patterns loaded, the camera started, "Start Point Cloud Rendering" done for its ROI.
  void startScanning() {
    press(gEnableRtsButton, 1);
    ASSERT_TRUE(loadPatternFiles(writeFringes("pat", 4, 640, 480).c_str(), 4, true));
    patternSwitcher().setDelay(2);
    startLiveCameraCb(nullptr, nullptr);
    ASSERT_TRUE(liveCamera().isRunning());
    EXPECT_EQ(gScanGridWidth, 400);  // the camera's ROI became the scan grid
    EXPECT_EQ(gScanGridHeight, 400);
    ASSERT_TRUE(allocateScannedArrays(400 * 400));
    gScanBuffersReady = gPointCloudRenderingOn = gPointsWithoutReference = 1;
  }
};

TEST_F(ScanningWindowPatches, MultiPatchesNeedsARunningCameraWithPatterns) {
  press(gEnableRtsButton, 1);
  ASSERT_TRUE(gMultiPatchesButton->active());
  platform::testing::clearRecords();
  press(gMultiPatchesButton, 1);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_EQ(platform::testing::messages()[0].text, "You need to perform at least one scan patch.");
  EXPECT_EQ(gMultiPatchesButton->value(), 0);
  EXPECT_EQ(gScanPatchesOn, 0);
  EXPECT_FALSE(gRunScanButton->active());
}

TEST_F(ScanningWindowPatches, RunScanButtonsMakePatchesAndSwitchingOffEmptiesTheModel) {
  startScanning();
  press(gMultiPatchesButton, 1);
  ASSERT_EQ(gScanPatchesOn, 1) << messageTexts();
  EXPECT_EQ(scanPatchCount(), 0);
  EXPECT_FALSE(patternSwitcher().on());  // waits for "Run Scan"
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(gAlignPatchesButton), static_cast<Fl_Widget*>(gRunScanButton),
                       static_cast<Fl_Widget*>(gRemoveLastPatchButton)})
    EXPECT_TRUE(w->active()) << w->label();
  EXPECT_FALSE(gOptimizedAlignButton->active());

  // The alignment options reach the patch code.
  press(gAlignPatchesButton, 1);
  EXPECT_EQ(gAlignPatches, 1);
  EXPECT_TRUE(gOptimizedAlignButton->active());
  EXPECT_TRUE(gAlignRadiusSpinner->active());
  setSpinner(gAlignRadiusSpinner, 2.5);
  setSpinner(gAlignIterationsSpinner, 20);
  press(gOptimizedAlignButton, 0);
  EXPECT_FLOAT_EQ(gAlignRadius, 2.5f);
  EXPECT_FLOAT_EQ(gAlignIterations, 20.0f);
  EXPECT_EQ(gOptimizedAlign, 0);

  std::vector<int> vertices;
  for (int scan = 1; scan <= 3; ++scan) {
    press(gRunScanButton, 0);
    ASSERT_TRUE(testsupport::waitFor("the scan's patch", [&] { return scanPatchCount() == scan; }))
        << "scan " << scan << "\n"
        << messageTexts();
    EXPECT_FALSE(patternSwitcher().on()) << "one sequence per press";
    vertices.push_back(gVertexCount);
  }
  ASSERT_GT(vertices[0], 1000);
  EXPECT_EQ(vertices[1], 2 * vertices[0]);
  EXPECT_EQ(vertices[2], 3 * vertices[0]);
  // The same view scanned again stays where it was: the aligned patches still overlap.
  EXPECT_LT(meanPatchDistance(2, 1), 0.05);

  press(gRemoveLastPatchButton, 0);
  EXPECT_EQ(scanPatchCount(), 2);
  EXPECT_EQ(gVertexCount, vertices[1]);
  press(gRemoveLastPatchButton, 0);
  press(gRemoveLastPatchButton, 0);
  EXPECT_EQ(scanPatchCount(), 1);
  EXPECT_EQ(gVertexCount, vertices[0]);

  // Off: the patches go, the model waits empty for the live scan, switching runs on.
  press(gMultiPatchesButton, 0);
  EXPECT_EQ(gScanPatchesOn, 0);
  EXPECT_EQ(scanPatchCount(), 0);
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gTriangleCount, 0);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gAlignPatches, 0);
  EXPECT_EQ(gAlignPatchesButton->value(), 0);
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(gAlignPatchesButton), static_cast<Fl_Widget*>(gOptimizedAlignButton),
                       static_cast<Fl_Widget*>(gAlignRadiusSpinner), static_cast<Fl_Widget*>(gRunScanButton),
                       static_cast<Fl_Widget*>(gRemoveLastPatchButton)})
    EXPECT_FALSE(w->active());
  EXPECT_TRUE(patternSwitcher().on());
  stopCamera();
}

TEST_F(ScanningWindowPatches, ClosingTheWindowWhileAScanRunsStopsTheCameraAndKeepsThePatches) {
  startScanning();
  press(gMultiPatchesButton, 1);
  ASSERT_EQ(gScanPatchesOn, 1);
  press(gRunScanButton, 0);
  ASSERT_TRUE(testsupport::waitFor("the scan's patch", [] { return scanPatchCount() == 1; }));
  const int vertices = gVertexCount;
  press(gRunScanButton, 0);  // a second sequence in flight
  testsupport::flushEvents();
  closeScanningModuleCb(gScanningModuleWindow, nullptr);
  EXPECT_EQ(gScanningModuleWindow, nullptr);
  EXPECT_FALSE(liveCamera().isOpen());
  EXPECT_EQ(gLiveCameraWindow, nullptr);
  EXPECT_EQ(patternSwitcher().steps(), 0);
  EXPECT_EQ(gPatternWindow, nullptr);
  // Whatever was handed over late finds no patterns and changes nothing.
  testsupport::flushEvents();
  EXPECT_GE(gVertexCount, vertices);
  EXPECT_GT(gTriangleCount, 0);
}

TEST_F(ScanningWindowPatches, ASequenceOfAnotherSizeThanTheScanIsRefusedWithAMessage) {
  startScanning();
  // The scan was set up for other images (a reference import of 64 x 48, say).
  gScanGridWidth = 64;
  gScanGridHeight = 48;
  platform::testing::clearRecords();
  ASSERT_TRUE(testsupport::waitFor("the warning about the sequence's size",
                                   [] { return !platform::testing::messages().empty(); }));
  stopCamera();
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  EXPECT_NE(platform::testing::messages()[0].text.find("400x400"), std::string::npos) << messageTexts();
  EXPECT_NE(platform::testing::messages()[0].text.find("64x48"), std::string::npos) << messageTexts();
  EXPECT_TRUE(gObjectPhase.empty()) << "a mismatched sequence was reconstructed";
  Fl::check();
  EXPECT_EQ(platform::testing::messages().size(), 1u) << "told once, not per sequence";
}

TEST_F(ScanningWindowPatches, ReferenceImagesArePickedThroughTheDialog) {
  press(gEnableRtsButton, 1);
  press(gRtsWithRefButton, 1);
  const std::string missingThird = writeFringes("gap", 4, 64, 48, 2);
  const std::string complete = writeFringes("ref", 4, 64, 48);
  struct Case {
    std::string picked;
    const char* expectedCaption;
    const char* expectedText;
  };
  const Case cases[] = {
      {missingThird, "Error",
       "Ops! 3rd image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg..."},
      {complete.substr(0, complete.size() - 5) + "3.png", "Done",
       "Phase of Reference images have been wrapped and unwrapped successfully!"},
  };
  for (const Case& c : cases) {
    platform::testing::clearRecords();
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {c.picked};
    platform::testing::script().chooserAnswers = {answer};
    gRtsPhaseShiftChoice->value(gRtsPhaseShiftChoice->find_index("   4-Step"));
    gRtsPhaseShiftChoice->do_callback();
    ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
    EXPECT_NE(platform::testing::chooserRequests()[0].filter.find("bmp (*.bmp)"), std::string::npos);
    ASSERT_EQ(platform::testing::messages().size(), 1u) << messageTexts();
    EXPECT_EQ(platform::testing::messages()[0].caption, c.expectedCaption);
    EXPECT_EQ(platform::testing::messages()[0].text, c.expectedText);
  }
  // The maps and the scan grid are the images' size; a cancelled dialog changes nothing.
  EXPECT_EQ(gReferencePhase.size(), cv::Size(64, 48));
  EXPECT_EQ(gScanGridWidth, 64);
  EXPECT_EQ(gScanGridHeight, 48);
  platform::testing::clearRecords();
  platform::testing::script().chooserAnswers.clear();
  gRtsPhaseShiftChoice->do_callback();
  EXPECT_TRUE(platform::testing::messages().empty());
  EXPECT_EQ(gReferencePhase.size(), cv::Size(64, 48));
}

}  // namespace
