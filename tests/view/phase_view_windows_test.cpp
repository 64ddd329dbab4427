// The phase map views in real windows: what the viewer shows (dark to bright along the
// phase ramp, the red pixel red, the virtual views upside down), that showing never changes
// the stored maps, and "Save All" through its file dialog.
// OpenCV before FLTK: the X11 headers behind FLTK define macros that clash with it.
#include <opencv2/core.hpp>

#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_views.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/image_viewer.h"
#include "view/phase_view_commands.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// The tests fill small phase and color maps with known gradients, run the menu callbacks with null
// arguments and read the pixels back from the windows that open. The fixture rebuilds the shared
// global maps for each test, and screenPixels finds a window by its title and returns its content
// for brightness to sample. An empty result means that no window was found, so callers check for
// that before indexing. The save test needs no window and works through scripted chooser answers
// and recorded messages.
constexpr int kCols = 64, kRows = 48;

class PhaseViewWindows : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    // The scan buffers are globals, so leftovers are dropped first. Only the maps allocated below
    // exist afterwards, which the missing-map test relies on.
    releaseAllScanBuffers();
    ASSERT_TRUE(allocateObjectPhaseMaps(kRows, kCols));
    ASSERT_TRUE(allocateWrappedCopies(kRows, kCols));
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        // Values run from -0.5 in column 0 to about 0.484 in column 63, so the picture varies only
        // from left to right.
        gWrappedObjectPhase.at<float>(r, c) = -0.5f + float(c) / kCols;  // dark left, bright right
        // Rows hold 0 to 47 and vary only from top to bottom, so an upside-down view can be told
        // from an upright one.
        gObjectPhase.at<float>(r, c) = float(r);                         // dark top, bright bottom
      }
    gColorMap.setTo(cv::Scalar(0.1f, 0.1f, 0.1f));
    gColorMap(cv::Rect(0, 0, kCols / 2, kRows)).setTo(cv::Scalar(0.9f, 0.0f, 0.0f));
  }
  void TearDown() override {
    // Windows are looked up by title, so one left open here could be found by the next test.
    closeImageViewers();
    releaseAllScanBuffers();
    testsupport::ModelTest::TearDown();
  }
  // The pixels the window shows, R, G, B row by row from the top.
  static std::vector<uchar> screenPixels(const std::string& title) {
    Fl_Double_Window* window = imageViewerWindow(phaseMapWindowName(title));
    EXPECT_NE(window, nullptr) << title;
    // ASSERT macros cannot be used in a function that returns a value, so a missing window is
    // reported above and an empty vector ends the read.
    if (!window) return {};
    EXPECT_TRUE(window->shown()) << title;
    EXPECT_EQ(window->w(), kCols);
    EXPECT_EQ(window->h(), kRows);
    EXPECT_TRUE(testsupport::waitShown(window, title));
    testsupport::flushEvents();
    // fl_read_image reads from the current window, so this one is made current and drawn before
    // its pixels are fetched.
    window->make_current();
    window->flush();
    std::vector<uchar> pixels(3 * kCols * kRows);
    fl_read_image(pixels.data(), 0, 0, kCols, kRows);
    return pixels;
  }
  static int brightness(const std::vector<uchar>& p, int x, int y) {
    // Three bytes per pixel, rows from the top: x = 30, y = 47 starts at byte 3 * (47 * 64 + 30) =
    // 9114.
    const uchar* q = &p[3 * (y * kCols + x)];
    return (q[0] + q[1] + q[2]) / 3;
  }
};

TEST_F(PhaseViewWindows, ViewsShowTheMapsAndLeaveThemUnchanged) {
  // Copying a cv::Mat shares its data, so only clones can reveal a change to the stored maps.
  const cv::Mat wrapped = gWrappedObjectPhase.clone(), unwrapped = gObjectPhase.clone();
  // The second pass would expose a first call that altered the map it displayed.
  for (int pass = 0; pass < 2; ++pass) {
    showWrappedObjectPhaseCb(nullptr, nullptr);
    const std::vector<uchar> p = screenPixels("Object Wrapped Phase");
    ASSERT_FALSE(p.empty());
    EXPECT_LT(brightness(p, 1, 20), 20) << "pass " << pass;
    EXPECT_GT(brightness(p, kCols - 2, 20), 235) << "pass " << pass;
  }
  showUnwrappedObjectPhaseCb(nullptr, nullptr);
  const std::vector<uchar> u = screenPixels("Object Unwrapped Phase");
  ASSERT_FALSE(u.empty());
  EXPECT_LT(brightness(u, 30, 0), 20);
  EXPECT_GT(brightness(u, 30, kRows - 1), 235);
  // NORM_INF is the largest absolute difference, so 0 means that every element is equal.
  EXPECT_EQ(cv::norm(gWrappedObjectPhase, wrapped, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(gObjectPhase, unwrapped, cv::NORM_INF), 0.0);

  showColorMapCb(nullptr, nullptr);
  const std::vector<uchar> c = screenPixels("Object Color Map");
  ASSERT_FALSE(c.empty());
  // Pixel x = 5, y = 10 lies in the left half, which was filled with red.
  const uchar* red = &c[3 * (10 * kCols + 5)];
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 40);
  EXPECT_LT(red[2], 40);
  // Each view has its own window.
  EXPECT_NE(imageViewerWindow(phaseMapWindowName("Object Wrapped Phase")), nullptr);
}

TEST_F(PhaseViewWindows, VirtualViewsAreUpsideDownOnEveryCall) {
  // A flip done in place on the stored map would be undone by the second call, so one pass would
  // not be enough.
  for (int pass = 0; pass < 2; ++pass) {
    showVirtualUnwrappedObjectPhaseCb(nullptr, nullptr);
    const std::vector<uchar> p = screenPixels("Object Unwrapped Phase");
    ASSERT_FALSE(p.empty());
    EXPECT_GT(brightness(p, 30, 0), 235) << "pass " << pass;
    EXPECT_LT(brightness(p, 30, kRows - 1), 20) << "pass " << pass;
  }
}

TEST_F(PhaseViewWindows, MissingMapsShowNothing) {
  // The fixture creates neither a depth map nor reference maps, so these callbacks have nothing to
  // display.
  showDepthMapCb(nullptr, nullptr);
  showWrappedReferencePhaseCb(nullptr, nullptr);
  EXPECT_EQ(imageViewerWindow(phaseMapWindowName("Object Depth Map")), nullptr);
  EXPECT_EQ(imageViewerWindow(phaseMapWindowName("Reference Wrapped Phase")), nullptr);
}

TEST_F(PhaseViewWindows, SaveAllAsksForANameAndReports) {
  const std::string base = testsupport::tempDir() + "/phases";
  platform::FileChooserResult answer;
  answer.ok = true;
  answer.files = {base};
  // The index counts from zero: bmp is entry 0 in the filter string checked below, and png is
  // entry 1.
  answer.filterIndex = 1;  // png
  platform::testing::script().chooserAnswers = {answer};
  saveAllPhasesCb(nullptr, nullptr);
  ASSERT_EQ(platform::testing::chooserRequests().size(), 1u);
  EXPECT_EQ(platform::testing::chooserRequests()[0].filter.substr(0, 25), "bmp (*.bmp)\t*.bmp\npng (*.");
  for (const char* suffix : {"_Color_Map", "_Wrapped_Object", "_Unwrapped_Object"})
    EXPECT_TRUE(std::filesystem::exists(base + suffix + ".png")) << suffix;
  // No depth map was allocated, so no file may be written for it.
  EXPECT_FALSE(std::filesystem::exists(base + "_Phase_Depth.png"));
  ASSERT_FALSE(platform::testing::messages().empty());
  EXPECT_EQ(platform::testing::messages().back().caption, "Done");
  EXPECT_EQ(platform::testing::messages().back().text, "All Images have been saved at " + base);

  // Without a wrapped phase there is nothing to save and no dialog.
  releaseWrappedCopies();
  // Clearing the records makes the counts below cover the second command alone.
  platform::testing::clearRecords();
  saveAllPhasesCb(nullptr, nullptr);
  EXPECT_TRUE(platform::testing::chooserRequests().empty());
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Ops! Wrapping or Unwrapping is required in order to save images!");
}

}  // namespace
