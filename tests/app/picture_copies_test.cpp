// The copies made of a picture after its decode are asked for before they are made: in a
// made-up memory group where the picture decodes but its copies do not fit, each command
// that copies it (the background, a texture, a 2D filter, Resize's answer, the camera's
// file source) gives the memory box with the figures, keeps the model and the textures
// shown, and grows the program by less than the copies would take.
#include "app/live_camera_window.h"
#include "app/main_window.h"
#include "core/alloc_errors.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "formats/import_commands.h"
#include "scanning/image_filters.h"
#include "scanning/live_camera.h"
#include "scanning/scanning_state.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/resident_peak.h"
#include "tests/support/test_support.h"
#include "tests/support/zero_png.h"
#include "view/backgrounds.h"
#include "view/texturing.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <stdlib.h>

namespace {

class PictureCopiesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the view's textures need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    testsupport::ensureMainWindow();
    Fl::check();
    // A folder of its own: the memory group's is the test's temporary folder, emptied anew.
    char name[] = "/tmp/kelmar-copies-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    gCameraSourceKind = CameraSourceKind::Camera;
    clearBackgroundImage();
    Fl::check();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    ModelTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static void choose(const std::string& path) {
    platform::FileChooserResult chosen;
    chosen.ok = true;
    chosen.files = {path};
    platform::testing::script().chooserAnswers = {chosen};
  }
  std::string dir_;
};

TEST_F(PictureCopiesTest, CopiesThatDoNotFitGetTheMemoryBoxAndKeepTheModel) {
  // A grey 4096 x 4096 picture decodes in 16 MB; its background (its rows flipped and the
  // driver's texture) takes 80 MB, its texture with the smaller levels 101 MB.
  const std::string grey = write("grey.png", testsupport::zeroPng(4096, 4096, 8, 0, 1));
  // Read as colour for the camera: 27 MB, its frames and their copies 57 MB.
  const std::string camera = write("camera.png", testsupport::zeroPng(3072, 3072, 8, 0, 1));
  // A still of 15000 x 15000 in a file of a few hundred kilobytes: 644 MB decoded.
  const std::string huge = write("huge.png", testsupport::zeroPng(15000, 15000, 8, 0, 1));
  // Pictures opened as the model for the 2D menu.
  const std::string small = dir_ + "/small.png";
  ASSERT_TRUE(cv::imwrite(small, cv::Mat(64, 64, CV_8UC3, cv::Scalar(10, 200, 30))));
  const std::string colour = dir_ + "/colour.png";
  {
    cv::Mat picture(2048, 2048, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
      for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x & 255, y & 255, 90);
    ASSERT_TRUE(cv::imwrite(colour, picture));
  }
  const auto startCameraOn = [](const std::string& path) {
    return [path] {
      gCameraSourceKind = CameraSourceKind::File;
      gCameraSourcePath = path;
      showLiveCameraModuleCb(nullptr, nullptr);
      startLiveCameraCb(nullptr, nullptr);
    };
  };
  const auto filter = [](int id, const char* answer) {
    return [id, answer] {
      if (answer) platform::testing::script().textAnswers.push_back(std::string(answer));
      applyImageFilter(id);
    };
  };
  struct Case {
    const char* name;
    std::string opened;  // a picture opened as the model first; the unit cube when empty
    std::function<void()> command;
    std::uint64_t groupMB;
    const char* figures;  // what the box says it takes
  } cases[] = {
      {"Load Image As Background", "",
       [&] {
         choose(grey);
         loadBackgroundImage();
       },
       120, "The background of this 4096 x 4096 image takes 80 MB"},
      {"Apply System Generated Linear UV Texture", "",
       [&] {
         choose(grey);
         applyLinearUvTextureCb(nullptr, nullptr);
       },
       120, "The texture of this 4096 x 4096 image takes 101 MB"},
      {"Resize to 20000 x 20000", small, filter(kFilterResize, "20000 20000"), 1024,
       "The image resized to 20000 x 20000"},
      // Its background model takes 102 bytes a pixel: 408 MB.
      {"Border", colour, filter(kFilterBorder, nullptr), 100, "This filter on the 2048 x 2048 image"},
      {"the camera's file source, a still whose frames do not fit", "", startCameraOn(camera), 100,
       "Running the camera on its 3072 x 3072 frames, with their copies, takes"},
      {"the camera's file source, a still whose decode does not fit", "", startCameraOn(huge), 400,
       "The image is 15000 x 15000 pixels"},
  };
  for (const Case& c : cases) {
    if (c.opened.empty())
      testsupport::setUnitCubeModel();
    else
      ASSERT_TRUE(openFileAndRemember(c.opened, true)) << c.name;
    Fl::check();
    const int vertices = gVertexCount;
    const unsigned modelTexture = gModelTexture, background = gBackgroundTexture;
    const cv::Size image = gCurrentImage ? gCurrentImage->size() : cv::Size();
    platform::testing::clearRecords();
    long before = 0;
    {
      const testsupport::FakeMemoryGroup group(c.groupMB);
      ASSERT_TRUE(testsupport::resetResidentPeak());
      before = testsupport::statusKb("VmRSS:");
      c.command();
    }
    const long grown = testsupport::statusKb("VmHWM:") - before;
    ASSERT_EQ(platform::testing::messages().size(), 1u) << c.name;
    const auto& box = platform::testing::messages()[0];
    EXPECT_EQ(box.caption, allocationErrorCaption(0)) << c.name << ": " << box.text;
    EXPECT_EQ(box.text.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << c.name << ": " << box.text;
    EXPECT_NE(box.text.find(c.figures), std::string::npos) << c.name << ": " << box.text;
    EXPECT_EQ(gVertexCount, vertices) << c.name << ": the model shown must stay";
    EXPECT_EQ(gModelTexture, modelTexture) << c.name;
    EXPECT_EQ(gBackgroundTexture, background) << c.name;
    EXPECT_EQ(gCurrentImage ? gCurrentImage->size() : cv::Size(), image) << c.name;
    EXPECT_FALSE(liveCamera().isOpen()) << c.name;
    EXPECT_LT(grown, 64 * 1024) << c.name << ": the program grew by " << grown / 1024 << " MB";
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
  }
}

// The filters are asked what they make: on a 4000 x 4000 colour picture (48 MB), Gaussian
// and Median hold a bordered copy, Equalize RGB one copy at a time, then the texture
// (64 MB) once those are gone. In what a 400 MB group leaves once the picture is read
// again for the filter (174 MB: the program holds 177 MB with the picture open, 48 MB more
// with it read again) each applies, the program's peak rising by less than what is left;
// Border's background model (1.6 GB) is still refused there.
TEST_F(PictureCopiesTest, FiltersThatFitInWhatA400MbGroupLeavesApply) {
  const std::string path = dir_ + "/large.png";
  {
    cv::Mat picture(4000, 4000, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
      for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x & 255, y & 255, (x ^ y) & 255);
    ASSERT_TRUE(cv::imwrite(path, picture));
  }
  ASSERT_TRUE(openFileAndRemember(path, true));
  Fl::check();
  ASSERT_NE(gCurrentImage, nullptr);
  ASSERT_NE(gModelTexture, 0u) << "the view's texture of the picture";
  const cv::Mat file = gCurrentImage->clone();
  constexpr long kLeftMB = 174;
  struct Case {
    const char* name;
    int id;
    const char* answer;
  } cases[] = {{"Gaussian", kFilterGaussian, "9"},
               {"Median", kFilterMedian, "9"},
               {"Equalize RGB", kFilterEqualizeRgb, nullptr}};
  for (const Case& c : cases) {
    platform::testing::clearRecords();
    if (c.answer) platform::testing::script().textAnswers.push_back(c.answer);
    long before = 0;
    {
      const testsupport::FakeMemoryGroup group(kLeftMB);
      ASSERT_TRUE(testsupport::resetResidentPeak());
      before = testsupport::statusKb("VmRSS:");
      applyImageFilter(c.id);
    }
    const long grown = testsupport::statusKb("VmHWM:") - before;
    std::printf("%-14s the program's peak rose by %ld MB\n", c.name, grown / 1024);
    for (const auto& box : platform::testing::messages()) ADD_FAILURE() << c.name << ": " << box.text;
    ASSERT_NE(gCurrentImage, nullptr);
    EXPECT_EQ(gCurrentImage->size(), file.size()) << c.name;
    EXPECT_GT(cv::norm(*gCurrentImage, file, cv::NORM_L1), 0) << c.name << ": the filter was not applied";
    EXPECT_LT(grown, kLeftMB * 1024) << c.name;
  }
  platform::testing::clearRecords();
  {
    const testsupport::FakeMemoryGroup group(kLeftMB);
    applyImageFilter(kFilterBorder);
  }
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_NE(platform::testing::messages()[0].text.find("This filter on the 4000 x 4000 image"), std::string::npos)
      << platform::testing::messages()[0].text;
}

}  // namespace
