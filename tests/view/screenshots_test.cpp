// The view as an image: the screenshot command's file name and its eleven types read back
// with the view's size and colours, rows read unskewed at any width, and the desktop
// wallpaper handed to the desktop's own setting.
#include "tests/view/view_fixture.h"

#include "core/window_state.h"
#include "platform/platform.h"
#include "view/screenshots.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace viewtest {
namespace {

namespace fs = std::filesystem;
using platform::testing::messages;
using platform::testing::runCommands;
using platform::testing::script;

// The cases fix how an extension counts as present: in any letter case ("shot.PNG" stays), only if
// it is the chosen type's own ("shot.png" as type 1 gains ".bmp", "b.tif" as type 3 gains
// ".tiff"), and only with its dot ("xsr" becomes "xsr.sr").
TEST(ScreenshotPath, TheTypesExtensionIsAddedOnlyWhenMissing) {
  const struct {
    const char* chosen;
    int type;
    const char* path;
  } cases[] = {
      {"shot", 0, "shot.png"},         {"shot.png", 0, "shot.png"},       {"shot.PNG", 0, "shot.PNG"},
      {"shot.png", 1, "shot.png.bmp"}, {"a/b.tif", 3, "a/b.tif.tiff"},    {"a/b.tiff", 3, "a/b.tiff"},
      {"x.sr", 10, "x.sr"},            {"xsr", 10, "xsr.sr"},             {"pic.jpg", 4, "pic.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshotPath(c.chosen, c.type), c.path) << c.chosen << " type " << c.type;
}

// Gives each test its own folder and a two-colour background. The background colours are globals
// shared with other tests, so they are saved first and put back afterwards.
class ScreenshotTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    dir_ = testsupport::tempDir();
    // Save before overwriting: the copies are the only record of the old colours that TearDown can
    // restore.
    std::memcpy(oldTop_, gBackgroundTopColor, sizeof oldTop_);
    std::memcpy(oldBottom_, gBackgroundBottomColor, sizeof oldBottom_);
    // Red above, blue below: an upside-down or skewed image shows at once.
    const float top[3] = {1, 0, 0}, bottom[3] = {0, 0, 1};
    std::memcpy(gBackgroundTopColor, top, sizeof top);
    std::memcpy(gBackgroundBottomColor, bottom, sizeof bottom);
  }
  void TearDown() override {
    std::memcpy(gBackgroundTopColor, oldTop_, sizeof oldTop_);
    std::memcpy(gBackgroundBottomColor, oldBottom_, sizeof oldBottom_);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so the base
    // TearDown still runs.
    fs::remove_all(dir_, ec);
    ViewTest::TearDown();
  }
  fs::path dir_;
  float oldTop_[3], oldBottom_[3];
};

// "shot" saved as PNG lands in "shot.png", "shot.png" stays "shot.png", with the view's
// pixels: red at the top, blue at the bottom.
TEST_F(ScreenshotTest, SaveScreenshotWritesTheViewUnderTheChosenName) {
  for (const char* name : {"shot", "shot.png"}) {
    // Records add up across calls, so without this the second pass would not find exactly one
    // message.
    platform::testing::clearRecords();
    // The answer must be queued before the callback runs, because the callback asks for the file
    // name itself.
    script().chooserAnswers = {{true, {(dir_ / name).string()}, 0}};
    saveScreenshotCb();
    const std::string path = (dir_ / "shot.png").string();
    ASSERT_EQ(messages().size(), 1u) << name;
    EXPECT_EQ(messages()[0].caption, "Done");
    EXPECT_EQ(messages()[0].text, "Image has been saved at " + path);
    EXPECT_FALSE(fs::exists(dir_ / "shot.png.png"));
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << name;
    EXPECT_EQ(image.cols, kWidth);
    EXPECT_EQ(image.rows, kHeight);
    // Mat::at takes the row first, and imread puts the top row at 0, so (0, 5) is a pixel near the
    // top left corner.
    const cv::Vec3b top = image.at<cv::Vec3b>(0, 5), bottom = image.at<cv::Vec3b>(kHeight - 1, 5);
    EXPECT_GT(top[2], 240);   // red (BGR)
    EXPECT_LT(top[0], 15);
    EXPECT_GT(bottom[0], 240);  // blue
    EXPECT_LT(bottom[2], 15);
  }
  // An empty queue shows that the callback took the last scripted answer, so the name did come
  // from the chooser.
  EXPECT_EQ(script().chooserAnswers.size(), 0u);
  ASSERT_FALSE(platform::testing::chooserRequests().empty());
  EXPECT_EQ(platform::testing::chooserRequests().back().title, "Save Image File As");
}

TEST_F(ScreenshotTest, EveryTypeReadsBackWithTheViewsSizeAndColours) {
  // One frame serves as the reference for the whole loop, which relies on nothing changing the
  // view between saves.
  const Frame frame = drawFrame();
  for (int type = 0; type < kScreenshotTypeCount; ++type) {
    const std::string ext = kScreenshotExtensions[type];
    const std::string path = (dir_ / ("view" + ext)).string();
    ASSERT_TRUE(saveViewScreenshot(path)) << ext;
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << ext;
    EXPECT_EQ(image.cols, kWidth) << ext;
    EXPECT_EQ(image.rows, kHeight) << ext;
    if (ext == ".pbm") continue;  // one bit per pixel: only the size survives
    const bool grey = ext == ".pgm";
    // JPEG is lossy and needs a wide margin; the other colour types may differ by a rounding step
    // at most.
    const int tolerance = ext == ".jpg" ? 16 : 1;
    for (int y : {0, kHeight / 3, kHeight - 1})
      for (int x : {0, kWidth / 2, kWidth - 1}) {
        const auto want = frame.at(x, kHeight - 1 - y);  // the frame's rows run bottom up
        const cv::Vec3b got = image.at<cv::Vec3b>(y, x);
        if (grey) {
          // These are the usual luma weights for grey: pure red gives 0.299 * 255, about 76, and
          // pure blue about 29. IMREAD_COLOR repeats the grey value in all three channels, so
          // checking channel 0 is enough.
          const double luma = 0.299 * want[0] + 0.587 * want[1] + 0.114 * want[2];
          EXPECT_NEAR(got[0], luma, 2.0) << ext << " at " << x << "," << y;
        } else {
          // The frame holds RGB and OpenCV holds BGR, hence 2 - ch: red, channel 0 of want, is
          // compared with got[2].
          for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[2 - ch], want[ch], tolerance) << ext << " at " << x << "," << y;
        }
      }
  }
}

TEST_F(ScreenshotTest, AFailedWriteIsReportedAsNotSaved) {
  // Nothing creates "missing-folder" inside the test's folder, so the write has to fail after the
  // chooser was accepted.
  script().chooserAnswers = {{true, {(dir_ / "missing-folder" / "shot").string()}, 0}};
  saveScreenshotCb();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text, "Image is not saved.\nThe folder does not exist.");
}

// Widths whose rows are not a multiple of four bytes, read while the pack alignment is the
// default four: a vertical edge stays at the same column in every row.
TEST_F(ScreenshotTest, RowsAreReadUnskewedAtAnyWidth) {
  drawFrame();
  gViewWindow->make_current();
  // glClear obeys the scissor box, so a box left enabled would keep part of the view from turning
  // black.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // Only columns from 100 on are cleared to white, which puts the edge between columns 99 and 100
  // in every row.
  glScissor(100, 0, kWidth - 100, kHeight);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glFinish();
  glReadBuffer(GL_BACK);
  // At three bytes a pixel, 317 columns take 951 bytes, which alignment 4 pads to 952; a read that
  // ignored this would drift by one byte per row. 318 and 319 need two and three bytes of padding,
  // and 320 needs none.
  for (int width : {317, 318, 319, 320}) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The fill value 7 is neither black nor white, so a row the grab failed to write counts as
    // skewed.
    cv::Mat image(kHeight, width, CV_8UC3, cv::Scalar(7, 7, 7));
    ASSERT_TRUE(grabViewImage(image));
    int skewedRows = 0;
    for (int y = 0; y < image.rows; ++y)
      if (image.at<cv::Vec3b>(y, 99)[1] != 0 || image.at<cv::Vec3b>(y, 100)[1] != 255) ++skewedRows;
    EXPECT_EQ(skewedRows, 0) << "width " << width;
    GLint alignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4) << "the caller's pack alignment is put back";
  }
  // An image of another type is refused and left alone.
  cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(3));
  EXPECT_FALSE(grabViewImage(grey));
  EXPECT_EQ(grey.at<unsigned char>(0, 0), 3);
}

// ---- Wallpaper ----------------------------------------------------------------------------

class WallpaperTest : public ScreenshotTest {
 protected:
  void SetUp() override {
    ScreenshotTest::SetUp();
    // The name is copied because a later setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which TearDown restores with unsetenv rather than
    // an empty value.
    if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) oldDesktop_ = d;
  }
  void TearDown() override {
    if (oldDesktop_)
      ::setenv("XDG_CURRENT_DESKTOP", oldDesktop_->c_str(), 1);
    else
      ::unsetenv("XDG_CURRENT_DESKTOP");
    ScreenshotTest::TearDown();
  }
  std::optional<std::string> oldDesktop_;
};

// The desktop variable is a colon-separated list, and here GNOME is found as its second entry.
// Each pass overwrites the same image file and must produce the same commands apart from the style
// option.
TEST_F(WallpaperTest, TheAnswerChoosesTheStyleCancelTiles) {
  ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  const std::string path = wallpaperImagePath();
  const std::string uri = platform::fileUriOfPath(path);
  const struct {
    platform::MessageAnswer answer;
    const char* option;
  } cases[] = {
      {platform::MessageAnswer::Yes, "centered"},
      {platform::MessageAnswer::No, "stretched"},
      {platform::MessageAnswer::Cancel, "wallpaper"},
  };
  for (const auto& c : cases) {
    platform::testing::clearRecords();
    script().messageAnswers = {c.answer};
    setScreenAsWallpaperCb();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Wallpaper Style ?");
    EXPECT_EQ(messages()[0].text, "Center = Yes   -   Stretch = No   -   Tile = Cancel");
    EXPECT_EQ(messages()[0].buttons, platform::MessageButtons::YesNoCancel);
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.cols, kWidth);
    EXPECT_EQ(image.rows, kHeight);
    EXPECT_GT(image.at<cv::Vec3b>(0, 0)[2], 240) << "the view's top row on top";
    // The comparison covers order as well as content: the style is set first, then the image for
    // the light and the dark appearance. Each argument is a separate string.
    const std::vector<std::vector<std::string>> want = {
        {"gsettings", "set", "org.gnome.desktop.background", "picture-options", c.option},
        {"gsettings", "set", "org.gnome.desktop.background", "picture-uri", uri},
        {"gsettings", "set", "org.gnome.desktop.background", "picture-uri-dark", uri},
    };
    EXPECT_EQ(runCommands(), want) << c.option;
  }
}

// Without a setting to change, the command says so first: no style question, no image
// written, no command run. The same with no desktop named at all.
TEST_F(WallpaperTest, ADesktopWithoutASettingIsToldSoBeforeAnythingIsAskedOrWritten) {
  // The cast gives all three entries one type, so the list can be deduced; the null entry stands
  // for an unset variable.
  for (const char* desktop : {"SomeOtherDesktop", "XFCE:KDE", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(desktop ? desktop : "(none)");
    if (desktop)
      ::setenv("XDG_CURRENT_DESKTOP", desktop, 1);
    else
      ::unsetenv("XDG_CURRENT_DESKTOP");
    const std::string path = wallpaperImagePath();
    std::error_code ignored;
    // Other tests write to this same path, so an old image must go first or the final exists check
    // would prove nothing.
    std::filesystem::remove(path, ignored);
    platform::testing::clearRecords();
    // An answer is queued although no question is expected; if one were asked, it would show up as
    // an extra message.
    script().messageAnswers = {platform::MessageAnswer::Yes};
    setScreenAsWallpaperCb();
    EXPECT_TRUE(runCommands().empty());
    ASSERT_EQ(messages().size(), 1u) << "one message, and no question";
    EXPECT_EQ(messages()[0].caption, "Information");
    EXPECT_EQ(messages()[0].text, "This desktop offers no wallpaper setting that KELMAR can change.");
    EXPECT_NE(messages()[0].buttons, platform::MessageButtons::YesNoCancel);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the image was written for nothing";
  }
}

TEST_F(WallpaperTest, AFailingSettingIsReported) {
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  script().messageAnswers = {platform::MessageAnswer::Yes};
  // Only the first command is given a failing exit code; the two that would follow must then not
  // run.
  script().commandExitCodes = {1};
  setScreenAsWallpaperCb();
  EXPECT_EQ(runCommands().size(), 1u) << "stops at the first failure";
  // The first message is the style question, the second the failure report.
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_NE(messages()[1].text.find("could not be changed"), std::string::npos);
}

}  // namespace
}  // namespace viewtest
