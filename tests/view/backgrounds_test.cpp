// The view's background as a user sees it in the corners: an image (from a file or from
// the view itself) in place of the gradient, Reset back to the grey gradient, the window's
// colour choosers, and the bottom colour on the main window's widgets.
#include "tests/view/view_fixture.h"

#include "core/alloc_errors.h"
#include "core/window_state.h"
#include "platform/platform.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/image_bombs.h"
#include "view/backgrounds.h"
#include "view/view_state.h"

#include <FL/Fl_Color_Chooser.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace viewtest {
namespace {

namespace fs = std::filesystem;
using platform::testing::messages;

bool isRed(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 40 && c[2] < 40; }
bool isGreen(const std::array<int, 3>& c) { return c[0] < 40 && c[1] > 200 && c[2] < 40; }
bool isBlue(const std::array<int, 3>& c) { return c[0] < 40 && c[1] < 40 && c[2] > 200; }

class BackgroundTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    std::memcpy(oldTop_, gBackgroundTopColor, sizeof oldTop_);
    std::memcpy(oldBottom_, gBackgroundBottomColor, sizeof oldBottom_);
  }
  void TearDown() override {
    closeBackgroundDialogCb(nullptr, nullptr);
    clearBackgroundImage();
    std::memcpy(gBackgroundTopColor, oldTop_, sizeof oldTop_);
    std::memcpy(gBackgroundBottomColor, oldBottom_, sizeof oldBottom_);
    ViewTest::TearDown();
  }
  static void setGradient(const float top[3], const float bottom[3]) {
    std::memcpy(gBackgroundTopColor, top, 3 * sizeof(float));
    std::memcpy(gBackgroundBottomColor, bottom, 3 * sizeof(float));
  }
  // The four corners: top left, top right, bottom left, bottom right.
  static std::array<std::array<int, 3>, 4> corners(const Frame& f) {
    return {f.at(2, kHeight - 3), f.at(kWidth - 3, kHeight - 3), f.at(2, 2), f.at(kWidth - 3, 2)};
  }
  // An image, first row on top: green above, red below.
  static cv::Mat greenOverRed() {
    cv::Mat image(40, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    image.rowRange(0, 20).setTo(cv::Scalar(0, 255, 0));
    return image;
  }
  float oldTop_[3], oldBottom_[3];
};

TEST_F(BackgroundTest, AnImageFillsTheBackgroundTheRightWayUp) {
  ASSERT_TRUE(setBackgroundImage(greenOverRed()));
  EXPECT_NE(gBackgroundTexture, 0u);
  const auto c = corners(drawFrame());
  EXPECT_TRUE(isGreen(c[0]) && isGreen(c[1])) << "top corners green";
  EXPECT_TRUE(isRed(c[2]) && isRed(c[3])) << "bottom corners red";

  clearBackgroundImage();
  EXPECT_EQ(gBackgroundTexture, 0u);
  const auto g = corners(drawFrame());
  EXPECT_NEAR(g[0][0], 178, 2) << "the gradient is back";
  EXPECT_NEAR(g[2][0], 77, 2);
}

TEST_F(BackgroundTest, ImagesOfOtherKindsAndFilesLoad) {
  const fs::path dir = testsupport::tempDir();  // removed when the test ends, passed or failed
  cv::Mat wide16;
  greenOverRed().convertTo(wide16, CV_16UC3, 257.0);
  cv::Mat withAlpha;
  cv::cvtColor(greenOverRed(), withAlpha, cv::COLOR_BGR2BGRA);
  const struct {
    const char* name;
    cv::Mat image;
  } cases[] = {{"bg.png", greenOverRed()}, {"bg16.png", wide16}, {"bga.png", withAlpha}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    ASSERT_TRUE(cv::imwrite(path, c.image));
    clearBackgroundImage();
    ASSERT_TRUE(loadBackgroundImageFile(path)) << c.name;
    const auto k = corners(drawFrame());
    EXPECT_TRUE(isGreen(k[0]) && isRed(k[3])) << c.name;
  }
  // A file that is no image keeps the loaded background and says nothing.
  const unsigned before = gBackgroundTexture;
  std::ofstream(dir / "not-an-image.png") << "hello";
  EXPECT_FALSE(loadBackgroundImageFile((dir / "not-an-image.png").string()));
  EXPECT_EQ(gBackgroundTexture, before);
  EXPECT_TRUE(messages().empty());
  // A small file that decodes big (a Radiance picture of 16384 x 16384 named .png) gets the
  // memory box, undecoded, and the background stays.
  {
    const testsupport::FakeMemoryGroup group(1024);
    std::ofstream(dir / "radiance.png") << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n";
    EXPECT_FALSE(loadBackgroundImageFile((dir / "radiance.png").string()));
    EXPECT_EQ(gBackgroundTexture, before);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << messages()[0].text;
  }
  // Small files whose decoders take far more than their headers say end the decoding
  // child at its limit, not the program: the memory box names the file, and the background
  // stays (AddressSanitizer's shadow memory rules out the child's limit).
#if !defined(__SANITIZE_ADDRESS__)
  const struct {
    const char* name;
    std::string bytes;
  } bombs[] = {{"one-tile.tif", testsupport::oneTileTiff()}, {"precincts.jp2", testsupport::precinctsJpeg2000()}};
  for (const auto& c : bombs) {
    const testsupport::FakeMemoryGroup group(400);
    platform::testing::clearRecords();
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    EXPECT_FALSE(loadBackgroundImageFile((dir / c.name).string())) << c.name;
    EXPECT_EQ(gBackgroundTexture, before) << c.name;
    ASSERT_EQ(messages().size(), 1u) << c.name;
    EXPECT_EQ(messages()[0].text.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << messages()[0].text;
    EXPECT_NE(messages()[0].text.find(std::string("decoding ") + c.name + " took more than the memory limit"),
              std::string::npos)
        << messages()[0].text;
  }
#endif
}

// The view captured as the background keeps showing when the gradient changes; the
// window's Reset brings the grey gradient back.
TEST_F(BackgroundTest, TheScreenAsBackgroundStaysUntilReset) {
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1}, green[3] = {0, 1, 0};
  setGradient(red, blue);
  setScreenAsBackgroundCb();
  ASSERT_NE(gBackgroundTexture, 0u);
  setGradient(green, green);
  const auto c = corners(drawFrame());
  EXPECT_TRUE(isRed(c[0]) && isRed(c[1])) << "top still red";
  EXPECT_TRUE(isBlue(c[2]) && isBlue(c[3])) << "bottom still blue";

  resetBackgroundCb();
  EXPECT_EQ(gBackgroundTexture, 0u);
  const auto g = corners(drawFrame());
  EXPECT_NEAR(g[0][0], 178, 2);
  EXPECT_NEAR(g[0][1], 178, 2);
  EXPECT_NEAR(g[3][2], 77, 2);
}

TEST_F(BackgroundTest, TheWindowsChoosersSetTheGradient) {
  showChangeBackgroundDialog();
  Fl_Double_Window* window = view_testing::backgroundDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->label(), "Select Background Gradient Colors");
  Fl_Color_Chooser* choosers[2] = {};
  int n = 0;
  for (int i = 0; i < window->children() && n < 2; ++i)
    if (auto* chooser = dynamic_cast<Fl_Color_Chooser*>(window->child(i))) choosers[n++] = chooser;
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(choosers[0]->r(), 0.7, 1e-6);
  EXPECT_NEAR(choosers[1]->r(), 0.3, 1e-6);
  choosers[0]->rgb(1, 1, 0);
  choosers[0]->do_callback();
  choosers[1]->rgb(0, 1, 1);
  choosers[1]->do_callback();
  const auto c = corners(drawFrame());
  EXPECT_TRUE(c[0][0] > 240 && c[0][1] > 240 && c[0][2] < 15) << "yellow top";
  EXPECT_TRUE(c[2][0] < 15 && c[2][1] > 240 && c[2][2] > 240) << "cyan bottom";
}

TEST_F(BackgroundTest, TheBottomColourColoursTheMainWindowsWidgets) {
  Fl_Group::current(nullptr);
  Fl_Double_Window window(100, 100);
  Fl_Progress progress(0, 0, 50, 10);
  window.end();
  Fl_Double_Window* oldWindow = gMainWindow;
  Fl_Progress* oldProgress = gProgressBar;
  gMainWindow = &window;
  gProgressBar = &progress;
  const struct {
    float r, g, b;
    Fl_Color want;
  } cases[] = {
      {0, 0, 0, FL_BLACK},
      {0.003f, 0, 0, FL_BLACK},
      {0.5f, 0.25f, 1, fl_rgb_color(127, 63, 255)},
      {0.3f, 0.3f, 0.3f, fl_rgb_color(76, 76, 76)},
  };
  for (const auto& c : cases) {
    applyBackgroundColorToWidgets(c.r, c.g, c.b);
    EXPECT_EQ(window.color(), c.want) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(progress.selection_color(), c.want);
  }
  gMainWindow = oldWindow;
  gProgressBar = oldProgress;
}

}  // namespace
}  // namespace viewtest
