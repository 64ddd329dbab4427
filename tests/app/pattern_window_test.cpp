// Pattern switching in the Live Camera Module under a display, with the synthetic source lit
// by the picture on show: loading and its refusals, a captured sequence reconstructed on
// the user-interface thread, "Save PS Images", and destroying the patterns while running.
#include "app/pattern_window.h"
#include "app/live_camera_window.h"
#include "app/scanning_window.h"
#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "tests/support/zero_png.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class PatternWindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the pattern window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    testsupport::ensureMainWindow();
    gCameraSourceKind = CameraSourceKind::Synthetic;
    showLiveCameraModuleCb(nullptr, nullptr);
    // The scan grid "Start Point Cloud Rendering" leaves for the camera's 400 x 400 ROI.
    gScanGridWidth = gScanGridHeight = 400;
    dir_ = testsupport::tempDir();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    destroyPatternWindowCb(nullptr, nullptr);
    gCameraSourceKind = CameraSourceKind::Camera;
    gPointsWithoutReference = 0;
    gPointCloudRenderingOn = 0;
    gScanBuffersReady = 0;
    stopScanPatches();
    releaseScannedArrays();
    releaseObjectPhaseMaps();
    releaseWrappedCopies();
    Fl::check();
    ModelTest::TearDown();
  }
  // Writes pattern pictures ref0.png .. of `steps` 90-degree shifts, leaving out `skip`.
  std::string writePatterns(int steps, int skip = -1) {
    for (int i = 0; i < steps; ++i) {
      if (i == skip) continue;
      // The synthetic camera's size, so that one picture column lights one camera column.
      cv::Mat p(480, 640, CV_8UC1);
      for (int x = 0; x < p.cols; ++x)
        p.col(x).setTo(cv::saturate_cast<unsigned char>(127.5 + 120 * std::cos(2 * M_PI * x / 16.0 + i * M_PI / 2)));
      cv::imwrite(dir_ + "/pat" + std::to_string(i) + ".png", p);
    }
    return dir_ + "/pat0.png";
  }
  std::string dir_;
};

TEST_F(PatternWindowTest, AMissingPatternIsNamedAndNothingLoads) {
  const std::string first = writePatterns(3, 2);
  platform::testing::clearRecords();
  EXPECT_FALSE(loadPatternFiles(first.c_str(), 3, true));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text,
            "One of the three patterns is missing!\n\nNote: The image name must end with a digit like 0.bmp, 1.bmp, "
            "2.bmp...");
  EXPECT_EQ(gPatternWindow, nullptr);
  EXPECT_EQ(patternSwitcher().steps(), 0);
}

// A pattern that is there but whose decoding does not fit says so, with its figures, instead
// of counting as missing.
TEST_F(PatternWindowTest, ARefusedPatternSaysWhy) {
  const testsupport::FakeMemoryGroup group(256);  // its tree goes into the test's folder first
  const std::string first = writePatterns(3);
  std::ofstream(dir_ + "/pat1.png", std::ios::binary) << testsupport::zeroPng(15000, 15000, 8, 0, 1);
  platform::testing::clearRecords();
  EXPECT_FALSE(loadPatternFiles(first.c_str(), 3, true));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  const auto& box = platform::testing::messages()[0];
  EXPECT_EQ(box.caption, allocationErrorCaption(0));
  EXPECT_EQ(box.text.rfind(std::string(kAllocErrorText) + "\nThe image is 15000 x 15000 pixels", 0), 0u) << box.text;
  EXPECT_EQ(gPatternWindow, nullptr);
  EXPECT_EQ(patternSwitcher().steps(), 0);
}

TEST_F(PatternWindowTest, ASequenceIsCapturedReconstructedAndSavedThenPatternsGoWhileRunning) {
  gSwitchPatternsButton->value(1);
  gSwitchPatternsButton->do_callback();
  EXPECT_TRUE(gPatternDelaySpinner->active());
  ASSERT_TRUE(loadPatternFiles(writePatterns(4).c_str(), 4, true));
  ASSERT_NE(gPatternWindow, nullptr);
  EXPECT_STREQ(gPatternWindow->label(), "Switching PS Patterns - KELMAR Image Viewer");
  EXPECT_EQ(gPatternWindow->w(), 650);
  // The switch stays on while patterns are loaded.
  gSwitchPatternsButton->value(0);
  gSwitchPatternsButton->do_callback();
  EXPECT_EQ(gSwitchPatternsButton->value(), 1);

  const std::string folder = platform::installPath("C:\\KELMAR\\CapturedImages\\");
  std::filesystem::remove_all(folder);
  gPointsWithoutReference = 1;
  savePsImagesCb(nullptr, nullptr);
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isRunning());
  // Loading again while the camera runs is refused.
  platform::testing::clearRecords();
  EXPECT_FALSE(loadPatternFiles(writePatterns(4).c_str(), 4, true));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Live Cam is already in running mode. First stop it then try again.");

  ASSERT_TRUE(testsupport::waitFor("a captured sequence reconstructed", [] { return !gObjectPhase.empty(); }))
      << "no sequence was reconstructed";
  EXPECT_EQ(gObjectPhase.size(), cv::Size(400, 400));
  EXPECT_GT(cv::countNonZero(gUnwrapMap == kUnwrappedMarker), 400 * 400 / 2);
  for (const char* name : {"c000.bmp", "c003.bmp", "g000.bmp", "g003.bmp"})
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;

  // "Destroy Patterns" while the loop runs: the capture goes on without patterns.
  const std::uint64_t before = liveCamera().framesHandedOver();
  destroyPatternWindowCb(nullptr, nullptr);
  EXPECT_EQ(gPatternWindow, nullptr);
  EXPECT_EQ(patternSwitcher().steps(), 0);
  EXPECT_EQ(gSwitchPatternsButton->value(), 0);
  EXPECT_TRUE(testsupport::waitFor("frames captured without patterns",
                                   [&] { return liveCamera().framesHandedOver() > before + 3; }));
  stopCamera();
  EXPECT_FALSE(liveCamera().isOpen());
}

TEST_F(PatternWindowTest, EachRunScanAddsOnePatchAndTheModelIsTheirUnion) {
  ASSERT_TRUE(loadPatternFiles(writePatterns(4).c_str(), 4, true));
  patternSwitcher().setDelay(2);
  ASSERT_TRUE(allocateScannedArrays(400 * 400));
  gScanBuffersReady = 1;
  gPointCloudRenderingOn = 1;
  gPointsWithoutReference = 1;
  ASSERT_TRUE(startScanPatches());
  runScanCb(nullptr, nullptr);
  startLiveCameraCb(nullptr, nullptr);
  ASSERT_TRUE(liveCamera().isRunning());
  std::vector<int> vertices;
  for (int scan = 1; scan <= 3; ++scan) {
    if (scan > 1) runScanCb(nullptr, nullptr);
    ASSERT_TRUE(testsupport::waitFor("the scan's patch", [&] { return scanPatchCount() == scan; }))
        << "scan " << scan;
    // One sequence per press: switching is off until the next "Run Scan".
    EXPECT_FALSE(patternSwitcher().on());
    vertices.push_back(gVertexCount);
  }
  stopCamera();
  ASSERT_GT(vertices[0], 1000);
  EXPECT_EQ(vertices[1], 2 * vertices[0]);
  EXPECT_EQ(vertices[2], 3 * vertices[0]);
  removeLastPatchCb(nullptr, nullptr);
  EXPECT_EQ(scanPatchCount(), 2);
  EXPECT_EQ(gVertexCount, vertices[1]);
  removeLastPatchCb(nullptr, nullptr);
  removeLastPatchCb(nullptr, nullptr);
  EXPECT_EQ(scanPatchCount(), 1);
}

}  // namespace
