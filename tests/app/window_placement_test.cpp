// The scanning windows that grow after they open stay on the screen: on a desktop whose work
// area is 1280 x 800 (announced as a window manager does), the virtual scanner after Step-1
// Apply and Step-2, a phase map of a large grid and the fringe pattern viewer lie on it; a
// picture viewer the user moved stays where it was put.
// OpenCV before X11: the X11 headers define macros that clash with it.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/live_camera_window.h"
#include "app/main_window.h"
#include "app/pattern_dialog.h"
#include "app/pattern_window.h"
#include "app/virtual_scanner_window.h"
#include "core/app_state.h"
#include "core/window_state.h"
#include "editing/pick_delete.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "tests/app/program_windows.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Spinner.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;

// Announces the work area on the root window (_NET_WORKAREA), as a desktop's window manager
// does; the toolkit reads it as the screen the program has. Null: the announcement goes.
void announceWorkArea(const long* xywh) {
  fl_open_display();
  const Atom workArea = XInternAtom(fl_display, "_NET_WORKAREA", False);
  const Window root = RootWindow(fl_display, fl_screen);
  if (xywh)
    XChangeProperty(fl_display, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xywh), 4);
  else
    XDeleteProperty(fl_display, root, workArea);
  XFlush(fl_display);
}

bool workAreaIs(int w, int h) {
  int x = 0, y = 0, ww = 0, hh = 0;
  Fl::screen_work_area(x, y, ww, hh, 0);
  return x == 0 && y == 0 && ww == w && hh == h;
}

std::string where(const Fl_Window* w) {
  std::ostringstream s;
  s << '"' << (w->label() ? w->label() : "") << "\" at " << w->x() << "," << w->y() << " " << w->w() << "x" << w->h();
  return s.str();
}

// The window lies on the 1280 x 800 work area (or, larger than it, starts at its corner).
::testing::AssertionResult onTheScreen(const Fl_Window* w) {
  const bool fitsW = w->w() <= kScreenW, fitsH = w->h() <= kScreenH;
  const bool xOk = fitsW ? w->x() >= 0 && w->x() + w->w() <= kScreenW : w->x() == 0;
  const bool yOk = fitsH ? w->y() >= 0 && w->y() + w->h() <= kScreenH : w->y() == 0;
  if (xOk && yOk) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << where(w) << " reaches past the " << kScreenW << " x " << kScreenH
                                       << " screen";
}

class WindowPlacementTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the windows are placed on a real X screen (set DISPLAY)";
    ModelTest::SetUp();
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h, 0);
    if (w < kScreenW || h < kScreenH) GTEST_SKIP() << "the X screen is smaller than 1280 x 800";
    const long area[4] = {0, 0, kScreenW, kScreenH};
    announceWorkArea(area);
    ASSERT_TRUE(testsupport::waitFor("the toolkit to read the 1280 x 800 work area",
                                     [] { return workAreaIs(kScreenW, kScreenH); }));
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gVirtualScannerWindow) closeVirtualScannerCb(nullptr, nullptr);
    if (gPatternDialog) closePatternDialogCb(nullptr, nullptr);
    if (gLiveCameraWindow) closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    closeImageViewerCb(nullptr, nullptr);
    closeImageViewers();
    gPatternsGenerated = 0;
    releaseAllScanBuffers();
    announceWorkArea(nullptr);
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h, 0);
    EXPECT_TRUE(testsupport::waitFor("the toolkit to read the whole screen again", [&] { return workAreaIs(w, h); }));
    Fl::check();
    ModelTest::TearDown();
  }
  // Picks the row of the virtual scanner's choices with this text, as a click does.
  static void pickScannerRow(const char* text) {
    for (int i = 0; i < gVirtualScannerWindow->children(); ++i)
      if (auto* choice = dynamic_cast<Fl_Choice*>(gVirtualScannerWindow->child(i)))
        for (const Fl_Menu_Item* item = choice->menu(); item && item->text; item = item->next())
          if (std::strcmp(item->label(), text) == 0) {
            choice->picked(item);
            return;
          }
    ADD_FAILURE() << "no row " << text;
  }
};

TEST_F(WindowPlacementTest, TheVirtualScannerStaysOnTheScreenWhenStepTwoWidensIt) {
  struct Case {
    int width, height;  // of the patterns; 0: the dialog's own
  } cases[] = {{0, 0}, {640, 480}, {512, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " patterns");
    showVirtualScannerWindowCb(nullptr, nullptr);
    ASSERT_NE(gVirtualScannerWindow, nullptr);
    ASSERT_TRUE(testsupport::waitShown(gVirtualScannerWindow, "the virtual scanner"));
    EXPECT_TRUE(onTheScreen(gVirtualScannerWindow));
    const int openedW = gVirtualScannerWindow->w();
    pickScannerRow(" Step-1: Create 4-Step Sin Patterns");
    ASSERT_NE(gPatternDialog, nullptr);
    if (c.width) {
      gPatternWidthSpinner->value(c.width);
      gPatternHeightSpinner->value(c.height);
    }
    applyPatternSettingsCb(nullptr, nullptr);
    pickScannerRow(" Step-2: Create Scanning Window");
    Fl::check();
    EXPECT_GT(gVirtualScannerWindow->w(), openedW) << "Step-2 widened the window for its scanning view";
    EXPECT_TRUE(onTheScreen(gVirtualScannerWindow));
    closePatternDialogCb(nullptr, nullptr);
    closeVirtualScannerCb(nullptr, nullptr);
    gPatternsGenerated = 0;
    Fl::check();
  }
}

TEST_F(WindowPlacementTest, PictureViewersSizedToLargePicturesStayOnTheScreen) {
  // A phase map of a wide scan grid, shown where the phase views open.
  showPhaseMap("Unwrapped Object Phase", cv::Mat(700, 1150, CV_8UC1, cv::Scalar(128)));
  Fl_Double_Window* phase = imageViewerWindow(phaseMapWindowName("Unwrapped Object Phase"));
  ASSERT_NE(phase, nullptr);
  EXPECT_EQ(phase->w(), 1150);
  EXPECT_TRUE(onTheScreen(phase));
  // Shown again with a taller picture, the same window grows downwards.
  showPhaseMap("Unwrapped Object Phase", cv::Mat(760, 900, CV_8UC1, cv::Scalar(128)));
  EXPECT_TRUE(onTheScreen(phase));
  // The fringe viewer of patterns larger than the screen shows their top-left part.
  openImageViewer(1400, 900, "Sinusoidal Fringe Pattern - KELMAR Image Viewer");
  ASSERT_NE(gImageViewerWindow, nullptr);
  EXPECT_TRUE(onTheScreen(gImageViewerWindow));
}

// Every window of the program, opened by its command on the 1280 x 800 work area, fits it.
TEST_F(WindowPlacementTest, EveryWindowOfTheProgramFitsTheScreen) {
  testsupport::ensureMainWindow();
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  int windows = 0;
  testsupport::forEachProgramWindow([&](Fl_Window* w) {
    ++windows;
    EXPECT_LE(w->w(), kScreenW) << where(w);
    EXPECT_LE(w->h(), kScreenH) << where(w);
  });
  EXPECT_GT(windows, 40);
  gModelLoaded = 0;
}

// The scroll area of a picture window, drawn: a person reaches every pixel of the picture
// by its scroll bars.
::testing::AssertionResult wholePictureReachable(Fl_Double_Window* w, int pictureW, int pictureH) {
  auto* scroll = w->children() > 0 ? dynamic_cast<Fl_Scroll*>(w->child(0)) : nullptr;
  if (!scroll) return ::testing::AssertionFailure() << where(w) << " has no scroll area";
  if (!testsupport::waitShown(w, "the picture window")) return ::testing::AssertionFailure() << "not shown";
  w->make_current();
  w->flush();
  // What a bar does not cover of its direction, the visible part shows.
  auto reach = [](const Fl_Scrollbar& bar, int shown) {
    return bar.visible() ? static_cast<int>(bar.maximum() - bar.minimum()) + shown : shown;
  };
  const int bar = Fl::scrollbar_size();
  const int shownW = scroll->w() - (scroll->scrollbar.visible() ? bar : 0);
  const int shownH = scroll->h() - (scroll->hscrollbar.visible() ? bar : 0);
  if (reach(scroll->hscrollbar, shownW) >= pictureW && reach(scroll->scrollbar, shownH) >= pictureH)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << where(w) << " reaches " << reach(scroll->hscrollbar, shownW) << " x "
                                       << reach(scroll->scrollbar, shownH) << " of the " << pictureW << " x "
                                       << pictureH << " picture";
}

// A pattern larger than the screen: Display Pattern's viewer and the pattern switching
// window fit the 1280 x 800 work area and scroll through the whole pattern; a small one is
// shown whole without scroll bars.
TEST_F(WindowPlacementTest, PatternViewersFitTheScreenAndScrollThroughLargePatterns) {
  struct Case {
    int w, h;
  } cases[] = {{1200, 900}, {1400, 700}, {640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    showPatternDialogCb(nullptr, nullptr);
    ASSERT_NE(gPatternDialog, nullptr);
    gPatternWidthSpinner->value(c.w);
    gPatternHeightSpinner->value(c.h);
    applyPatternSettingsCb(nullptr, nullptr);
    displayPatternCb(nullptr, nullptr);
    ASSERT_NE(gImageViewerWindow, nullptr);
    EXPECT_LE(gImageViewerWindow->w(), kScreenW);
    EXPECT_LE(gImageViewerWindow->h(), kScreenH);
    EXPECT_TRUE(onTheScreen(gImageViewerWindow));
    EXPECT_TRUE(wholePictureReachable(gImageViewerWindow, c.w + 10, c.h + 10));
    if (c.w + 10 <= kScreenW && c.h + 50 <= kScreenH) {
      EXPECT_EQ(gImageViewerWindow->w(), c.w + 10) << "a pattern that fits is shown whole";
      EXPECT_EQ(gImageViewerWindow->h(), c.h + 10);
    }
    closeImageViewerCb(nullptr, nullptr);
    closePatternDialogCb(nullptr, nullptr);

    // The same pictures loaded for switching.
    const std::string dir = testsupport::tempDir();
    for (int i = 0; i < 3; ++i)
      cv::imwrite(dir + "/big" + std::to_string(i) + ".png", cv::Mat(c.h, c.w, CV_8UC1, cv::Scalar(40 * i)));
    ASSERT_TRUE(loadPatternFiles((dir + "/big0.png").c_str(), 3, true));
    ASSERT_NE(gPatternWindow, nullptr);
    EXPECT_LE(gPatternWindow->w(), kScreenW);
    EXPECT_LE(gPatternWindow->h(), kScreenH);
    EXPECT_TRUE(onTheScreen(gPatternWindow));
    EXPECT_TRUE(wholePictureReachable(gPatternWindow, c.w + 10, c.h + 10));
    destroyPatternWindowCb(nullptr, nullptr);
    Fl::check();
  }
}

// The live preview is shown anew for every frame: moved off the camera module's buttons it
// covered, it stays where the user put it.
TEST_F(WindowPlacementTest, AViewerTheUserMovedStaysWhereItWasPut) {
  const std::string name = "Live Video - KELMAR Image Viewer";
  const cv::Mat frame(400, 400, CV_8UC3, cv::Scalar(90, 90, 90));
  showImageWindow(name, frame, kScreenW / 2 - 200, kScreenH / 2 - 200);
  Fl_Double_Window* preview = imageViewerWindow(name);
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(testsupport::waitShown(preview, "the preview"));
  EXPECT_EQ(preview->x(), kScreenW / 2 - 200);
  preview->position(850, 120);  // dragged aside
  for (int i = 0; i < 3; ++i) showImageWindow(name, frame, kScreenW / 2 - 200, kScreenH / 2 - 200);
  EXPECT_EQ(preview->x(), 850);
  EXPECT_EQ(preview->y(), 120);
  // A larger frame still keeps it on the screen.
  showImageWindow(name, cv::Mat(600, 640, CV_8UC3, cv::Scalar(90, 90, 90)), 0, 0);
  EXPECT_TRUE(onTheScreen(preview));
}

// The live preview opens beside the camera module when the picture fits there, else at
// the screen's edge on the roomier side, wherever the previous run's preview was left (a
// smaller one beside the module, or one the user moved aside). The module opens at the
// centre of the work area (x 523 .. 758, y 103 .. 738) unless a case moves it.
TEST_F(WindowPlacementTest, TheLivePreviewOpensBesideTheModuleWhereverItWasLeft) {
  testsupport::ensureMainWindow();
  struct Case {
    const char* name;
    int moduleX;  // -1: where the module opens
    // Where the previous run's preview was left; -1: no previous run.
    int earlierX, earlierY;
    cv::Size picture;
    // Where the preview opens.
    int x, y;
  } cases[] = {
      {"a first small picture, right of the module", -1, -1, -1, {160, 120}, 770, 103},
      {"a small picture after one the user moved aside", -1, 1100, 650, {160, 120}, 770, 103},
      // The right side holds it: not pushed back over the module from the earlier place.
      {"400 x 400 after a 160 x 120 run", -1, 770, 103, {400, 400}, 770, 103},
      // Too wide for either side (523 px left, 522 right): the left edge.
      {"640 x 480 after a 160 x 120 run", -1, 770, 103, {640, 480}, 0, 103},
      {"640 x 480, the module near the left edge", 40, 770, 103, {640, 480}, 287, 103},
      {"640 x 480, the module near the right edge", 1000, 50, 50, {640, 480}, 348, 103},
      {"1000 x 700, more room right of the module", 100, 0, 0, {1000, 700}, 280, 100},
      {"1000 x 700, more room left of the module", 900, 280, 100, {1000, 700}, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showLiveCameraModuleCb(nullptr, nullptr);
    ASSERT_NE(gLiveCameraWindow, nullptr);
    if (c.moduleX >= 0) gLiveCameraWindow->position(c.moduleX, gLiveCameraWindow->y());
    ASSERT_TRUE(testsupport::waitShown(gLiveCameraWindow, "the camera module"));
    ASSERT_EQ(gLiveCameraWindow->y(), 103);
    if (c.earlierX >= 0) {
      // The previous run: its preview shown, left there and closed by "Stop Cam".
      showImageWindow(kLivePreviewName, cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90)), c.earlierX, c.earlierY);
      Fl_Double_Window* earlier = imageViewerWindow(kLivePreviewName);
      ASSERT_NE(earlier, nullptr);
      earlier->position(c.earlierX, c.earlierY);
      earlier->hide();
    }
    // As each frame of the run shows it.
    const cv::Mat frame(c.picture, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int i = 0; i < 3; ++i) {
      const cv::Point at = livePreviewPlace(frame.size());
      showImageWindow(kLivePreviewName, frame, at.x, at.y);
    }
    Fl_Double_Window* preview = imageViewerWindow(kLivePreviewName);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->x(), c.x) << where(preview);
    EXPECT_EQ(preview->y(), c.y) << where(preview);
    EXPECT_TRUE(onTheScreen(preview));
    // Where the picture fits beside the module it covers none of it; else it leaves the
    // module's far column free ("Stop Cam" on the right, "Start Cam" on the left).
    const Fl_Window* m = gLiveCameraWindow;
    const int overlap =
        std::max(0, std::min(preview->x() + preview->w(), m->x() + m->w()) - std::max(preview->x(), m->x()));
    if (c.picture.width + 12 <= std::max(m->x(), kScreenW - (m->x() + m->w())))
      EXPECT_EQ(overlap, 0) << where(preview) << " over the module at " << m->x();
    else
      EXPECT_LE(overlap, m->w() / 2) << where(preview) << " over the module at " << m->x();
    closeLiveCameraModuleCb(gLiveCameraWindow, nullptr);
    closeImageViewers();
    Fl::check();
  }
}

// The Pick And Delete windows open clear of the main window's menu row (the menu bar and
// "Maximize"), with room above for a window manager's title: beside a main window the work
// area has room for, else inside its view, below the menu row. Asked for again after the
// main window changed size, a closed one opens clear of the new menu row.
TEST_F(WindowPlacementTest, PickAndDeleteWindowsCoverNoMenu) {
  testsupport::ensureMainWindow();
  testsupport::setUnitCubeModel();
  constexpr int kTitleRoom = 40;
  struct Case {
    const char* name;
    int preset;  // of the main window's size
    bool beside;
  } cases[] = {
      {"the default size (no room beside)", 10, false},
      {"640 x 480 (room right of it)", 7, true},
      {"maximised", 19, false},
      {"256 x 256", 0, true},
  };
  struct Pick {
    const char* name;
    Fl_Double_Window** window;
    void (*show)(Fl_Widget*, void*);
  } picks[] = {{"vertices", &gPickVerticesWindow, showPickAndDeleteVerticesDialog},
               {"triangles", &gPickTrianglesWindow, showPickAndDeleteTrianglesDialog}};
  for (const Case& c : cases) {
    applyWindowSizePreset(c.preset);
    ASSERT_TRUE(testsupport::waitShown(gMainWindow, "the main window"));
    const int menuX = gMainWindow->x(), menuY = gMainWindow->y(), menuW = gMainWindow->w();
    const int menuBottom = gMainWindow->y() + gMenuBar->y() + gMenuBar->h();
    ASSERT_EQ(gMaximizeButton->y() + gMaximizeButton->h(), gMenuBar->y() + gMenuBar->h());
    for (const Pick& p : picks) {
      SCOPED_TRACE(std::string(c.name) + ", " + p.name);
      p.show(nullptr, nullptr);
      Fl_Double_Window* w = *p.window;
      ASSERT_NE(w, nullptr);
      ASSERT_TRUE(testsupport::waitShown(w, "the pick window"));
      EXPECT_TRUE(onTheScreen(w));
      // The window and its title bar against the menu row.
      const bool clear = w->x() >= menuX + menuW || w->x() + w->w() <= menuX || w->y() - kTitleRoom >= menuBottom ||
                         w->y() + w->h() <= menuY;
      EXPECT_TRUE(clear) << where(w) << " over the menu row " << menuX << "," << menuY << " " << menuW << "x"
                         << menuBottom - menuY;
      const bool apart = w->x() >= menuX + menuW || w->x() + w->w() <= menuX;
      EXPECT_EQ(apart, c.beside) << where(w) << " beside the main window at " << menuX << " " << menuW << " wide";
      w->do_callback();  // closed as the user closes it
      Fl::check();
    }
  }
  restoreDefaultWindowSize();
  Fl::check();
}

}  // namespace
