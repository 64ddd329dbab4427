// The offline reconstruction through the scanning module window: the step buttons and the
// with-reference choice read "GN=", "Range" and "C Intensity", the file comes from the
// scripted dialog, and "Start Point Cloud Rendering" puts the scan in the model. Every image
// dialog of the window opens on a filter that shows the shipped fringe sample.
// OpenCV before FLTK: the X11 headers behind FLTK define macros that clash with it.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/scanning_window.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "scanning/offline_reconstruction.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <FL/filename.H>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

class OfflineScanWindow : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "this window needs a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    releaseAllScanBuffers();
    showScanningModuleCb(nullptr, nullptr);
    ASSERT_NE(gScanningModuleWindow, nullptr);
    dir_ = testsupport::tempDir();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gScanningModuleWindow) closeScanningModuleCb(gScanningModuleWindow, nullptr);
    Fl::check();
    releaseAllScanBuffers();
    gPhaseOffsetScale = gPhaseDepthScale = 1.0f;
    gScanBuffersReady = gPointsWithReference = gPointsWithoutReference = 0;
    gPointCloudRenderingOn = gPhaseConversionOn = gScanningOn = gRealTimeScanActive = 0;
    testsupport::ModelTest::TearDown();
  }

  // Vertical fringes of period 16 on a w x h image; colour B, G, R = (60, 120, 240) / 255
  // of the intensity. Shifts -120, 0, +120 degrees; the reference plane has no bump.
  void writeSequence(const std::string& prefix, int first, bool bump) {
    const int w = 64, h = 48;
    for (int i = 0; i < 3; ++i) {
      cv::Mat image(h, w, CV_8UC3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double dx = x - 32, dy = y - 24;
          const double phase = x / 16.0 + (bump ? 0.6 * std::exp(-(dx * dx + dy * dy) / 100.0) : 0.0);
          const double v = 127.5 + 110 * std::cos(2 * M_PI * phase + (i - 1) * 2 * M_PI / 3);
          image.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(v * 60 / 255),
                                                cv::saturate_cast<uchar>(v * 120 / 255),
                                                cv::saturate_cast<uchar>(v * 240 / 255));
        }
      ASSERT_TRUE(cv::imwrite(dir_ + "/" + prefix + std::to_string(first + i) + ".png", image));
    }
  }
  void pickFile(const std::string& name) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {dir_ + "/" + name};
    platform::testing::script().chooserAnswers.push_back(answer);
  }
  static std::string lastText() {
    const auto& m = platform::testing::messages();
    return m.empty() ? std::string() : m.back().caption + ": " + m.back().text;
  }

  std::string dir_;
};

TEST_F(OfflineScanWindow, StepButtonReadsRangeAndColourIntensity) {
  writeSequence("s", 0, true);
  // A range threshold above every pixel's: nothing to unwrap, reported as a failure.
  gRangeSpinner->value(1.0);
  pickFile("s2.png");
  gOffline3StepButton->do_callback();
  EXPECT_EQ(lastText().rfind("Error: ", 0), 0u) << lastText();
  EXPECT_NE(lastText().find("could not be unwrapped"), std::string::npos) << lastText();

  // Back to a working range; the colour map is byte / "C Intensity".
  gRangeSpinner->value(0.02);
  for (double divisor : {128.0, 255.0}) {
    SCOPED_TRACE(divisor);
    gColorIntensitySpinner->value(divisor);
    pickFile("s0.png");
    platform::testing::clearRecords();
    gOffline3StepButton->do_callback();
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(lastText(),
              "Done: Phase has been wrapped using 3-step and unwrapped using quality guided phase unwrapping "
              "algorithms!");
    ASSERT_FALSE(gColorMap.empty());
    // Mean colour of the steps: red = 127.5 x 240 / 255 bytes.
    EXPECT_NEAR(gColorMap.at<cv::Vec3f>(10, 10)[0], 120.0 / divisor, 1.5 / divisor);
  }

  // Start Point Cloud Rendering (horizontal fringes answered No): the model is the scan.
  testsupport::setUnitCubeModel();
  platform::testing::script().messageAnswers = {platform::MessageAnswer::No};
  gStartRenderingButton->do_callback();
  EXPECT_EQ(gVerticalFringes, 0);
  EXPECT_EQ(gPointsWithoutReference, 1);
  EXPECT_EQ(currentWindowTitle().substr(currentWindowTitle().size() - 15), " - Untitled.pts");
  runScanConversionStep();
  // Every third pixel in both directions ("Render" starts at 3).
  EXPECT_GT(gVertexCount, (64 / 3) * (48 / 3) * 3 / 4);
  EXPECT_EQ(gTriangleCount, 0);
}

TEST_F(OfflineScanWindow, ReferencedChoiceItemReconstructsAndMiddleButtonRenders) {
  writeSequence("r", 0, true);
  writeSequence("r", 3, false);
  pickFile("r4.png");
  const int index = gRefPhaseShiftChoice->find_index("   3-Step");
  ASSERT_GE(index, 0);
  gRefPhaseShiftChoice->picked(&gRefPhaseShiftChoice->menu()[index]);
  EXPECT_EQ(lastText().rfind("Done: ", 0), 0u) << lastText();
  ASSERT_FALSE(gReferencePhase.empty());
  EXPECT_EQ(gReferencePhase.cols, 64);

  testsupport::setUnitCubeModel();
  platform::testing::clearRecords();
  gStartRefRenderingButton->do_callback();
  EXPECT_TRUE(platform::testing::messages().empty()) << "no fringe question with reference";
  EXPECT_EQ(gPointsWithReference, 1);
  EXPECT_EQ(gPointsWithoutReference, 0);
  runScanConversionStep();
  EXPECT_GT(gVertexCount, (64 / 3) * (48 / 3) * 3 / 4);
  // The bump stands out of the reference plane.
  float top = -1e30f, bottom = 1e30f;
  for (int i = 0; i < gVertexCount; ++i) top = std::max(top, gVertices[i].z), bottom = std::min(bottom, gVertices[i].z);
  EXPECT_GT(std::fabs(top - bottom), 1.0f);
}

// The dialogs open on their first filter: it lets the shipped sample's PNGs through (the
// folder its README says to open them from), and every type the later entries name.
TEST_F(OfflineScanWindow, ImageDialogsOpenOnAFilterThatShowsTheShippedSample) {
  ASSERT_TRUE(platform::ensureInstallRoot());
  std::string folder = platform::installPath("C:\\KELMAR\\Samples\\FringeScan\\");
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".png") pictures.push_back(entry.path().filename().string());
  ASSERT_GE(pictures.size(), 8u) << folder;
  const int fourStep = gRefPhaseShiftChoice->find_index("   4-Step");
  ASSERT_GE(fourStep, 0);
  struct Dialog {
    const char* name;
    std::function<void()> open;
  } dialogs[] = {
      {"With Ref. 4-Step", [&] { gRefPhaseShiftChoice->picked(&gRefPhaseShiftChoice->menu()[fourStep]); }},
      {"Without Ref. 3-Step", [] { gOffline3StepButton->do_callback(); }},
      {"Without Ref. 4-Step", [] { gOffline4StepButton->do_callback(); }},
      {"Real-time reference images", [] { importReferenceImagesFromDialog(4, 0.5f, 0.02f); }},
  };
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.name);
    platform::testing::clearRecords();
    d.open();  // the dialog is cancelled
    ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
    const std::string& filter = platform::testing::chooserRequests()[0].filter;
    const auto entries = platform::parseChooserFilter(filter);
    ASSERT_GT(entries.size(), 1u);
    const std::string native = platform::nativeChooserFilter(entries);
    const std::string first = platform::nativeChooserPatternOf(native, 0);
    for (const std::string& picture : pictures)
      EXPECT_TRUE(fl_filename_match(picture.c_str(), first.c_str())) << picture << " against " << first;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const std::string type = entries[i].label.substr(0, entries[i].label.find(' '));
      EXPECT_TRUE(fl_filename_match(("a0." + type).c_str(), first.c_str())) << type << " against " << first;
    }
    EXPECT_FALSE(fl_filename_match("notes.txt", first.c_str())) << first;
  }
}

}  // namespace
