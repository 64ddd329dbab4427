// The fringe pattern viewer in a real window: its size, title and place, the grey pattern
// it shows inside the 5-pixel frame, float values shown as their absolute value held to
// 255, 8-bit patterns shown as they are, and never more than one viewer.
// OpenCV before FLTK: the X11 headers behind FLTK define macros that clash with it.
#include <opencv2/core.hpp>

#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class FringeViewer : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the viewer needs a display (set DISPLAY, e.g. an Xvfb)";
    testsupport::ModelTest::SetUp();
    releasePatternImages();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    closeImageViewerCb(nullptr, nullptr);
    Fl::check();
    releasePatternImages();
    gPatternType = 2;
    testsupport::ModelTest::TearDown();
  }
  // Brightness (mean of R, G, B) of window pixel (x, y).
  static std::vector<uchar> windowPixels(Fl_Double_Window* window) {
    EXPECT_TRUE(testsupport::waitShown(window, "the image viewer"));
    testsupport::flushEvents();
    window->make_current();
    window->flush();
    std::vector<uchar> pixels(3 * static_cast<size_t>(window->w() * window->h()));
    fl_read_image(pixels.data(), 0, 0, window->w(), window->h());
    return pixels;
  }
  static int brightness(const std::vector<uchar>& p, int width, int x, int y) {
    const uchar* q = &p[3 * static_cast<size_t>(y * width + x)];
    return (q[0] + q[1] + q[2]) / 3;
  }
};

TEST_F(FringeViewer, A512PatternGivesA522WindowCentredWithThePatternInside) {
  ASSERT_TRUE(generateFringePatterns(PatternSettings{}).ok);  // vertical 4-step, pitch 32, 512 x 512
  showFringePatternViewer();
  ASSERT_NE(gImageViewerWindow, nullptr);
  EXPECT_EQ(gImageViewerShown, 1);
  EXPECT_EQ(gImageViewerWindow->w(), 522);
  EXPECT_EQ(gImageViewerWindow->h(), 522);
  EXPECT_STREQ(gImageViewerWindow->label(), "Sinusoidal Fringe Pattern - KELMAR Image Viewer");
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  EXPECT_EQ(gImageViewerWindow->x(), sx + sw / 2 - 261);
  EXPECT_EQ(gImageViewerWindow->y(), sy + sh / 2 - 261);
  ASSERT_NE(gImageViewerBox, nullptr);
  EXPECT_EQ(gImageViewerBox->x(), 5);
  EXPECT_EQ(gImageViewerBox->y(), 5);
  EXPECT_EQ(gImageViewerImage.type(), CV_8UC1);

  const std::vector<uchar> p = windowPixels(gImageViewerWindow);
  // The box's thin frame covers the picture's outermost pixels; inside, the stripes.
  for (int y : {2, 200, 509}) {
    EXPECT_GT(brightness(p, 522, 5 + 32, 5 + y), 250) << "crest at column 32, row " << y;
    EXPECT_GT(brightness(p, 522, 5 + 64, 5 + y), 250) << "crest at column 64, row " << y;
    EXPECT_LT(brightness(p, 522, 5 + 16, 5 + y), 5) << "trough at column 16, row " << y;
  }
}

TEST_F(FringeViewer, FloatValuesShowAsTheirAbsoluteValueHeldTo255) {
  gPatternImages[0] = cv::Mat(20, 30, CV_32FC1, cv::Scalar(-100.0f));
  gPatternImages[0].colRange(10, 20).setTo(400.0f);
  gPatternImages[0].colRange(20, 30).setTo(10.4f);
  showFringePatternViewer();
  ASSERT_NE(gImageViewerWindow, nullptr);
  EXPECT_EQ(gImageViewerWindow->w(), 40);
  EXPECT_EQ(gImageViewerImage.at<uchar>(3, 2), 100);
  EXPECT_EQ(gImageViewerImage.at<uchar>(3, 12), 255);
  EXPECT_EQ(gImageViewerImage.at<uchar>(3, 25), 10);
  const std::vector<uchar> p = windowPixels(gImageViewerWindow);
  EXPECT_NEAR(brightness(p, 40, 5 + 2, 5 + 3), 100, 2);
  EXPECT_GT(brightness(p, 40, 5 + 12, 5 + 3), 250);
}

TEST_F(FringeViewer, AnEightBitPatternIsShownUnconverted) {
  gPatternImages[0] = cv::Mat(12, 16, CV_8UC1, cv::Scalar(0));
  gPatternImages[0].at<uchar>(4, 7) = 77;
  showFringePatternViewer();
  ASSERT_FALSE(gImageViewerImage.empty());
  EXPECT_EQ(cv::norm(gImageViewerImage, gPatternImages[0], cv::NORM_INF), 0.0);
}

TEST_F(FringeViewer, DisplayingTwiceLeavesOneViewer) {
  PatternSettings s;
  s.width = 64;
  s.height = 48;
  ASSERT_TRUE(generateFringePatterns(s).ok);
  showFringePatternViewer();
  Fl_Double_Window* first = gImageViewerWindow;
  ASSERT_NE(first, nullptr);
  showFringePatternViewer();
  Fl::check();
  ASSERT_NE(gImageViewerWindow, nullptr);
  EXPECT_NE(gImageViewerWindow, first);
  int shown = 0;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->label() && std::string(w->label()) == "Sinusoidal Fringe Pattern - KELMAR Image Viewer") ++shown;
  EXPECT_EQ(shown, 1);

  // Closing hides and forgets the viewer and lets its picture go.
  closeImageViewerCb(gImageViewerWindow, nullptr);
  EXPECT_EQ(gImageViewerWindow, nullptr);
  EXPECT_EQ(gImageViewerShown, 0);
  EXPECT_TRUE(gImageViewerImage.empty());
}

}  // namespace
