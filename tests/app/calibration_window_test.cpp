// The "Camera Calibration" window under a display: its spinners and their starting
// values, "Pick Images" on a synthetic series writing both result files with "Done" and
// previews a person can see (coloured corner marks, the undistorted grey picture), and
// the messages of a broken series and of an extrinsics number past the series.
#include "app/calibration_window.h"
#include "core/alloc_errors.h"
#include "core/refusal_caption.h"
#include "scanning/camera_calibration.h"
#include "tests/support/calibration_boards.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/test_support.h"
#include "tests/support/zero_png.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::testing::messages;

class CalibrationWindowTest : public testsupport::ModelTest {
 protected:
  static void SetUpTestSuite() {
    // A folder of the suite's own, made new (a name another user could have made first is
    // never read).
    std::string pattern = (fs::temp_directory_path() / "kelmar-calibration-window-XXXXXX").string();
    seriesDir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    if (!seriesDir_.empty()) testsupport::writeCalibrationSeries(seriesDir_, "img", "png", 15);
  }
  static void TearDownTestSuite() {
    if (!seriesDir_.empty()) fs::remove_all(seriesDir_);
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the calibration window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    ASSERT_FALSE(seriesDir_.empty()) << "no folder could be made for the picture series";
    fs::remove(intrinsicParametersPath());
    fs::remove(extrinsicParametersPath());
    showCameraCalibrationCb();
    Fl::check();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gCalibrationWindow) closeCalibrationWindowCb(gCalibrationWindow, nullptr);
    closeImageViewers();
    Fl::check();
    ModelTest::TearDown();
  }
  // Picks img0.png with the "png" entry of the dialog (the third).
  static void pick(const std::string& folder) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {folder + "/img0.png"};
    answer.filterIndex = 2;
    platform::testing::script().chooserAnswers.push_back(answer);
    pickCalibrationImagesCb(nullptr, nullptr);
    Fl::check();
  }

  static std::string seriesDir_;
};
std::string CalibrationWindowTest::seriesDir_;

TEST_F(CalibrationWindowTest, OpensOnceWithTheStartingValues) {
  ASSERT_NE(gCalibrationWindow, nullptr);
  EXPECT_STREQ(gCalibrationWindow->label(), "Camera Calibration");
  EXPECT_TRUE(gCalibrationWindow->shown());
  struct Row {
    Fl_Spinner* spinner;
    const char* label;
    double value, minimum, maximum;
  } rows[] = {{gCalibImageWidthSpinner, "Image Width", 640, 0, 10000},
              {gCalibImageHeightSpinner, "Image Height", 480, 0, 10000},
              {gCalibSquaresXSpinner, "N Squares in Horizontal", 16, 0, 10000},
              {gCalibSquaresYSpinner, "N Squares in Vertical", 13, 12, 10000},
              {gCalibSquareSizeSpinner, "Size of One Square", 14, 0, 10000},
              {gCalibImageCountSpinner, "Total Images", 15, 1, 1000},
              {gCalibExtrinsicsImageSpinner, "Image for Extrinsics", 3, 1, 1000}};
  for (const Row& r : rows) {
    ASSERT_NE(r.spinner, nullptr) << r.label;
    EXPECT_STREQ(r.spinner->label(), r.label);
    EXPECT_EQ(r.spinner->value(), r.value) << r.label;
    EXPECT_EQ(r.spinner->minimum(), r.minimum) << r.label;
    EXPECT_EQ(r.spinner->maximum(), r.maximum) << r.label;
    EXPECT_NE(r.spinner->tooltip(), nullptr) << r.label;
  }
  // A second request while it is open keeps the same window; closing hides and forgets it.
  Fl_Double_Window* first = gCalibrationWindow;
  gCalibSquaresXSpinner->value(10);
  showCameraCalibrationCb();
  EXPECT_EQ(gCalibrationWindow, first);
  EXPECT_EQ(gCalibSquaresXSpinner->value(), 10);
  closeCalibrationWindowCb(first, nullptr);
  EXPECT_EQ(gCalibrationWindow, nullptr);
  EXPECT_FALSE(first->shown());
  showCameraCalibrationCb();
  EXPECT_NE(gCalibrationWindow, nullptr);
  EXPECT_EQ(gCalibSquaresXSpinner->value(), 16);
}

// Counts the pixels that are clearly coloured (not grey).
int colouredPixels(const cv::Mat& rgb) {
  int count = 0;
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) {
      const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > 80) ++count;
    }
  return count;
}

TEST_F(CalibrationWindowTest, PickImagesCalibratesShowsThePreviewsAndSaysDone) {
  pick(seriesDir_);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Done");
  EXPECT_EQ(messages()[0].text, calibrationDoneText());
  // The folder the message names holds both files.
  EXPECT_TRUE(fs::exists(calibrationFolder() + "INTRINSIC_PARAMENTERS.txt"));
  EXPECT_TRUE(fs::exists(calibrationFolder() + "EXTRINSIC_PARAMENTERS.txt"));

  const cv::Mat corners = imageViewerPicture("Corners of an image - KELMAR Image Viewer");
  ASSERT_EQ(corners.type(), CV_8UC3);
  EXPECT_EQ(corners.size(), cv::Size(640, 480));
  // The board photographs are grey: the corner marks are what is coloured.
  EXPECT_GT(colouredPixels(corners), 500);
  const cv::Mat marked = imageViewerPicture("Extrinsics and Re-projection - KELMAR Image Viewer");
  ASSERT_EQ(marked.type(), CV_8UC3);
  EXPECT_GT(colouredPixels(marked), 500);
  const cv::Mat undistorted = imageViewerPicture("Undistorted image - KELMAR Image Viewer");
  ASSERT_EQ(undistorted.type(), CV_8UC1);
  EXPECT_EQ(undistorted.size(), cv::Size(640, 480));
  Fl_Double_Window* viewer = imageViewerWindow("Undistorted image - KELMAR Image Viewer");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->shown());
  EXPECT_EQ(viewer->x(), 200);
  EXPECT_EQ(viewer->y(), 200);
}

TEST_F(CalibrationWindowTest, MessagesOfABrokenSeriesAndOfAnExtrinsicsNumberPastIt) {
  const std::string folder = testsupport::tempDir();
  for (int i = 0; i < 15; ++i)
    fs::copy_file(seriesDir_ + "/img" + std::to_string(i) + ".png", folder + "/img" + std::to_string(i) + ".png");

  // Number 16 of a series of 15: calibrated, then the extrinsics message, then "Done"
  // for the intrinsics alone.
  gCalibExtrinsicsImageSpinner->value(16);
  pick(folder);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text, kExtrinsicsImageNotOpenedText);
  EXPECT_EQ(messages()[1].caption, "Done");
  EXPECT_EQ(messages()[1].text, "Output file of Intrinsics has been saved at " + calibrationFolder());
  EXPECT_TRUE(fs::exists(intrinsicParametersPath()));
  EXPECT_FALSE(fs::exists(extrinsicParametersPath()));

  // An image missing: the message and no files.
  fs::remove(intrinsicParametersPath());
  fs::remove(folder + "/img9.png");
  gCalibExtrinsicsImageSpinner->value(3);
  platform::testing::clearRecords();
  pick(folder);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text, kCalibrationImagesMissingText);
  EXPECT_FALSE(fs::exists(intrinsicParametersPath()));
  EXPECT_FALSE(fs::exists(extrinsicParametersPath()));

  // Cancelling the file dialog does nothing.
  platform::testing::clearRecords();
  pickCalibrationImagesCb(nullptr, nullptr);
  EXPECT_TRUE(messages().empty());
}

// A picture of the series that is there but does not fit in the memory left gets the
// memory box File > Import gives it, naming the picture, instead of the series' message;
// nothing is written.
TEST_F(CalibrationWindowTest, APictureThatDoesNotFitGetsTheMemoryBoxNamingIt) {
  // The pictures and the memory group in folders of their own in the test's folder, which
  // goes with the test however it ends.
  const std::string own = testsupport::tempDir();
  const std::string folder = own + "/series";
  fs::create_directories(folder);
  for (int i = 0; i < 15; ++i)
    fs::copy_file(seriesDir_ + "/img" + std::to_string(i) + ".png", folder + "/img" + std::to_string(i) + ".png");
  // The fifth of the series 20000 x 20000 in a file of about a megabyte: 1144 MB decoded.
  fs::remove(folder + "/img4.png");
  std::ofstream(folder + "/img4.png", std::ios::binary) << testsupport::zeroPng(20000, 20000, 8, 2, 3);
  {
    const testsupport::FakeMemoryGroup group(400, own + "/group");
    pick(folder);
  }
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, allocationErrorCaption(0));
  const std::string& box = messages()[0].text;
  EXPECT_EQ(box.rfind(std::string(kAllocErrorText) + "\nFile: img4.png\nThe image is 20000 x 20000 pixels", 0), 0u)
      << box;
  EXPECT_EQ(box.find("model"), std::string::npos) << box;
  EXPECT_NE(box.find("; the calibration is not made."), std::string::npos) << box;
  EXPECT_FALSE(fs::exists(intrinsicParametersPath()));
  EXPECT_FALSE(fs::exists(extrinsicParametersPath()));
}

}  // namespace
