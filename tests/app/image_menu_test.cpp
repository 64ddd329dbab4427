// The 2D menu under a real X server: an opened picture shows upright on its grid, the menu
// items and the view's keys run the filters and the image commands, and the background
// image comes and goes. Colours are read back from the view.
#include "app/key_table.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "scanning/image_grid.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/gl.h>
#include <FL/glut.H>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
};

class ImageMenuTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    testsupport::ensureMainWindow();
    Fl::check();
    ASSERT_TRUE(gViewWindow && gViewWindow->shown());
    for (int i = 0; i < gMainWindow->children() && !bar_; ++i) bar_ = dynamic_cast<Fl_Menu_Bar*>(gMainWindow->child(i));
    ASSERT_NE(bar_, nullptr);
    // A picture with a red top half and a blue bottom half.
    cv::Mat picture(100, 200, CV_8UC3, cv::Scalar(255, 0, 0));
    picture.rowRange(0, 50).setTo(cv::Scalar(0, 0, 255));
    path_ = testsupport::tempDir() + "/halves.png";
    ASSERT_TRUE(cv::imwrite(path_, picture));
    file_ = picture;
    ASSERT_TRUE(openFileAndRemember(path_, true));
    EXPECT_EQ(gCurrentFilePath, path_);
    gViewRotX = gViewRotY = gViewRotZ = 0;
  }
  void TearDown() override {
    unloadBackground();
    setWindowTitleSuffix("");
    testsupport::ModelTest::TearDown();
  }
  void unloadBackground() { handleViewKey('u', kAltOnly); }

  // The colour at a point of the view given in fractions of its width and height from the
  // top-left corner.
  Rgb colourAt(double fx, double fy) {
    gViewWindow->make_current();
    drawViewFrame();
    glFinish();
    const int w = gViewWindow->w(), h = gViewWindow->h();
    unsigned char rgb[3] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(static_cast<int>(fx * w), static_cast<int>((1.0 - fy) * h), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
  }
  Fl_Menu_Item* item(const char* submenu, const char* label) {
    bool inSubmenu = submenu == nullptr;
    int depth = 0;
    for (Fl_Menu_Item* m = gMainMenuItems; depth >= 0; ++m) {
      if (!m->text) {
        --depth;
        if (depth < 2 && submenu) inSubmenu = false;
        continue;
      }
      const std::string text = m->text;
      if (submenu && text == submenu) inSubmenu = true;
      if (inSubmenu && text.rfind(label, 0) == 0 && !(m->flags & FL_SUBMENU)) return m;
      if (m->flags & FL_SUBMENU) ++depth;
    }
    return nullptr;
  }
  void pick(const char* submenu, const char* label) {
    Fl_Menu_Item* m = item(submenu, label);
    ASSERT_NE(m, nullptr) << label;
    ASSERT_TRUE(m->active()) << label;
    bar_->picked(m);
    Fl::check();
  }
  cv::Mat current() const { return gCurrentImage ? *gCurrentImage : cv::Mat(); }

  Fl_Menu_Bar* bar_ = nullptr;
  std::string path_;
  cv::Mat file_;
};

bool reddish(const Rgb& c) { return c.r > 100 && c.r > c.b + 60; }
bool bluish(const Rgb& c) { return c.b > 100 && c.b > c.r + 60; }

TEST_F(ImageMenuTest, PictureShowsUprightOnItsGrid) {
  EXPECT_NE(gModelTexture, 0u);
  const Rgb top = colourAt(0.4, 0.4), bottom = colourAt(0.4, 0.6);
  EXPECT_TRUE(reddish(top)) << top.r << " " << top.g << " " << top.b;
  EXPECT_TRUE(bluish(bottom)) << bottom.r << " " << bottom.g << " " << bottom.b;
}

TEST_F(ImageMenuTest, MenuItemsRunTheFilters) {
  // Negative: red turns cyan, blue turns yellow.
  pick("&Effects", "Negative Image");
  const Rgb top = colourAt(0.4, 0.4), bottom = colourAt(0.4, 0.6);
  EXPECT_TRUE(top.g > top.r + 60 && top.b > top.r + 60) << top.r << " " << top.g << " " << top.b;
  EXPECT_TRUE(bottom.r > bottom.b + 60 && bottom.g > bottom.b + 60) << bottom.r << " " << bottom.g << " " << bottom.b;
  // Flip > Vertical turns the picture upside down: blue on top.
  pick("&Flip", "Vertical");
  EXPECT_TRUE(bluish(colourAt(0.4, 0.4)));
  EXPECT_TRUE(reddish(colourAt(0.4, 0.6)));
  // A filter that asks: Resize with "300 200" rebuilds the grid.
  platform::testing::script().textAnswers.push_back(std::string("300 200"));
  pick("&Filters", "Resize");
  EXPECT_EQ(current().size(), cv::Size(300, 200));
  EXPECT_EQ(gVertexCount, 150);
}

TEST_F(ImageMenuTest, KeysSaveRevertAndSetTheBackground) {
  pick("&Flip", "Vertical");
  // Shift+Z: the file's picture again.
  EXPECT_TRUE(handleViewKey('z', kShiftOnly));
  EXPECT_TRUE(reddish(colourAt(0.4, 0.4)));
  EXPECT_EQ(cv::norm(current(), file_, cv::NORM_INF), 0);

  // Alt+9 asks before writing over the file; No keeps it.
  pick("&Flip", "Vertical");
  platform::testing::clearRecords();
  platform::testing::script().messageAnswers.push_back(platform::MessageAnswer::No);
  EXPECT_TRUE(handleViewKey('9', kAltOnly));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(cv::norm(cv::imread(path_), file_, cv::NORM_INF), 0);
  platform::testing::script().messageAnswers.push_back(platform::MessageAnswer::Yes);
  handleViewKey('9', kAltOnly);
  EXPECT_EQ(cv::norm(cv::imread(path_), current(), cv::NORM_INF), 0);

  // Alt+B: the (flipped) current image fills the background; Alt+U: the gradient again.
  gModelLoaded = 0;
  resetScene(false);
  gCurrentImage = new cv::Mat(cv::imread(path_));
  gCurrentFilePath = path_;
  EXPECT_TRUE(handleViewKey('b', kAltOnly));
  EXPECT_NE(gBackgroundTexture, 0u);
  EXPECT_TRUE(bluish(colourAt(0.05, 0.05)));
  EXPECT_TRUE(reddish(colourAt(0.05, 0.95)));
  EXPECT_TRUE(handleViewKey('u', kAltOnly));
  EXPECT_EQ(gBackgroundTexture, 0u);
  const Rgb corner = colourAt(0.05, 0.05);
  EXPECT_TRUE(corner.r == corner.g && corner.g == corner.b) << corner.r << " " << corner.g << " " << corner.b;
}

}  // namespace
