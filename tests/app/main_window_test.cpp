// The main window under a real X server: title, size, the render switches, the slider
// and its tip, window sizes and themes (their labels readable in each), exit, and paths
// handed over by a second start.
#include "app/main_window.h"
#include "app/slider_tip.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/window_state.h"
#include "tests/support/fresh_run.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"
#include "view/backgrounds.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include "tests/app/program_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::ensureMainWindow;

class MainWindowTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    ensureMainWindow();
    setWindowTitleSuffix("");  // a camera view opened by an earlier test names itself in the title
    restoreDefaultWindowSize();
    Fl::check();
  }
};

TEST_F(MainWindowTest, TitleAndDefaultSizeCentredOnTheScreen) {
  ASSERT_NE(gMainWindow, nullptr);
  EXPECT_STREQ(gMainWindow->label(), "KELMAR by TORVIK (v1.8.0)");
  EXPECT_EQ(gMainWindow->w(), 1024);
  EXPECT_EQ(gMainWindow->h(), 768);
  EXPECT_EQ(gMainWindow->x(), (Fl::w() - 1024) / 2);
  EXPECT_EQ(gMainWindow->y(), (Fl::h() - 768) / 2);
  // What the window manager and xprop see.
  ASSERT_TRUE(gMainWindow->shown());
  char* xname = nullptr;
  ASSERT_TRUE(XFetchName(fl_display, fl_xid(gMainWindow), &xname));
  EXPECT_STREQ(xname, "KELMAR by TORVIK (v1.8.0)");
  XFree(xname);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(fl_display, fl_xid(gMainWindow), &attributes));
  EXPECT_EQ(attributes.width, 1024);
  EXPECT_EQ(attributes.height, 768);
  // The view lies between the menu bar and the bottom row.
  Fl_Window* view = mainViewWindow();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->y(), 25);
  EXPECT_EQ(view->w(), 1024);
  EXPECT_EQ(view->h(), 723);
}

TEST_F(MainWindowTest, FifteenSwitchesWithTheirLabelsPlacesAndStartStates) {
  // The switches are as the window is built only before another test turns one: the test
  // looks at a window of its own, built in a fresh process.
  KELMAR_RUN_THIS_TEST_AFRESH();
  struct Case {
    int index;
    const char* label;
    int right, bottom, w;
    int on;
  } cases[] = {
      {kSwitchVertexNormals, "V Norm", 649, 20, 62, 0},
      {kSwitchFaceNormals, "F Norm", 709, 20, 60, 0},
      {kSwitchPoints, "Points", 123, 20, 53, 0},
      {kSwitch3DAxis, "3DAxis", 525, 20, 58, 1},
      {kSwitchSmooth, "Smooth", 587, 20, 62, 0},
      {kSwitchBoundingBox, "BBox", 467, 20, 49, 0},
      {kSwitchWireframe, "Wireframe", 247, 20, 79, 0},
      {kSwitchMesh, "Mesh", 757, 20, 48, 0},
      {kSwitchHiddenLines, "H Lines", 307, 20, 60, 1},
      {kSwitchCube, "Cube", 920, 20, 48, 1},
      {kSwitchGrids, "Grids", 872, 20, 49, 0},
      {kSwitchEdges, "Edges", 362, 20, 55, 0},
      {kSwitchBBoxDimensions, "BBdim", 418, 20, 56, 0},
      {kSwitchAnimate, "Animate", 823, 20, 66, 0},
      {kSwitchDots, "Dots", 168, 20, 45, 0},
  };
  for (const Case& c : cases) {
    Fl_Check_Button* b = gToolbarButtons[c.index];
    ASSERT_NE(b, nullptr) << c.label;
    EXPECT_STREQ(b->label(), c.label);
    EXPECT_EQ(b->value(), c.on) << c.label;
    EXPECT_EQ(b->parent(), gMainWindow) << c.label;
    EXPECT_EQ(b->x(), 1024 - c.right) << c.label;
    EXPECT_EQ(b->y(), 768 - c.bottom) << c.label;
    EXPECT_EQ(b->w(), c.w) << c.label;
    EXPECT_EQ(b->labelsize(), 11) << c.label;
    EXPECT_EQ(b->labelcolor(), FL_WHITE) << c.label;
    ASSERT_NE(b->tooltip(), nullptr) << c.label;
  }
  // The other widgets of the bottom row and the menu row.
  ASSERT_NE(gProgressBar, nullptr);
  EXPECT_EQ(gProgressBar->parent(), gMainWindow);
  EXPECT_EQ(gProgressBar->x(), 2);
  EXPECT_EQ(gProgressBar->w(), 100);
  ASSERT_NE(gMaximizeButton, nullptr);
  EXPECT_STREQ(gMaximizeButton->label(), "Maximize");
  EXPECT_EQ(gMaximizeButton->value(), 0);
  // The menu row: the menu bar, then the switch at the right end, side by side.
  ASSERT_NE(gMenuBar, nullptr);
  EXPECT_EQ(gMaximizeButton->x(), 1024 - 76);
  EXPECT_EQ(gMaximizeButton->w(), 76);
  EXPECT_EQ(gMenuBar->x(), 0);
  EXPECT_EQ(gMenuBar->w(), gMaximizeButton->x());
}

TEST_F(MainWindowTest, SliderTipShowsTheValueWhileDraggedAndHidesOnRelease) {
  auto* slider = static_cast<MyValueSlider*>(gPointDetailSlider);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->parent(), gMainWindow);  // and the widgets built after it too (checked above)
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 100);
  slider->value(1);
  TipWin* tip = slider->tip();
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->visible());

  // The pointer is set by hand and no events are pumped in between, so the real
  // pointer of the X server cannot move or leave the slider meanwhile.
  int rootX = 0, rootY = 0;
  auto pointerAt = [&](int x) {
    Fl::e_x = x;
    Fl::e_y = slider->y() + slider->h() / 2;
    Fl::e_x_root = rootX = gMainWindow->x() + Fl::e_x;
    Fl::e_y_root = rootY = gMainWindow->y() + Fl::e_y;
  };
  // A press at the left end shows the current value below the pointer.
  pointerAt(slider->x() + 1);
  slider->handle(FL_PUSH);
  EXPECT_TRUE(tip->visible());
  EXPECT_STREQ(tip->text(), "1.00");
  EXPECT_EQ(tip->x(), rootX);
  EXPECT_EQ(tip->y(), rootY + 20);

  // Dragging to the right end follows the value; the tip is wide enough for "100.00".
  pointerAt(slider->x() + slider->w() + 5);
  slider->handle(FL_DRAG);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_STREQ(tip->text(), "100.00");
  EXPECT_EQ(tip->x(), rootX);
  EXPECT_EQ(tip->y(), rootY + 20);
  fl_font(tip->labelfont(), tip->labelsize());
  EXPECT_GE(tip->w(), static_cast<int>(fl_width("100.00")) + 8);

  slider->handle(FL_RELEASE);
  EXPECT_FALSE(tip->visible());
  Fl::check();
  slider->value(1);
}

TEST_F(MainWindowTest, MaximizeAndDefaultSize) {
  const int sw = Fl::w(), sh = Fl::h();
  gMaximizeButton->value(1);
  gMaximizeButton->do_callback();
  Fl::check();
  EXPECT_EQ(gMainWindow->w(), sw - 20);
  EXPECT_EQ(gMainWindow->h(), sh - 40);
  EXPECT_EQ(gMainWindowWidth, sw);
  EXPECT_EQ(gViewWidth, sw - 24);
  EXPECT_EQ(gViewHeight, sh - 90);
  EXPECT_EQ(mainViewWindow()->x(), 2);
  EXPECT_EQ(gMaximizeButton->x(), sw - 110);
  EXPECT_EQ(gMenuBar->w(), gMaximizeButton->x());
  EXPECT_EQ(gMaximizeButton->value(), 1);

  gMaximizeButton->value(0);
  gMaximizeButton->do_callback();
  Fl::check();
  EXPECT_EQ(gMainWindow->w(), 1024);
  EXPECT_EQ(gMainWindow->h(), 768);
  EXPECT_EQ(gViewHeight, 723);
  EXPECT_EQ(gMaximizeButton->value(), 0);
  EXPECT_EQ(gMaximizeButton->x(), 1024 - 76);
  EXPECT_EQ(gMenuBar->w(), gMaximizeButton->x());
}

// A size the user drags (or a window manager sets) keeps "Maximize" whole at the end of the
// menu row, whether the window was maximised or not.
TEST_F(MainWindowTest, AResizeByTheUserKeepsTheMaximizeSwitchWhole) {
  for (int maximised : {1, 0}) {
    gMaximizeButton->value(maximised);
    gMaximizeButton->do_callback();
    Fl::check();
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1000, 700}, std::pair{1280, 800}}) {
      gMainWindow->resize(gMainWindow->x(), gMainWindow->y(), w, h);
      Fl::check();
      SCOPED_TRACE((maximised ? std::string("maximised, then ") : std::string()) + std::to_string(w) + " x " +
                   std::to_string(h));
      fl_font(gMaximizeButton->labelfont(), gMaximizeButton->labelsize());
      const int labelWidth = static_cast<int>(std::ceil(fl_width(gMaximizeButton->label())));
      EXPECT_LE(labelWidth, gMaximizeButton->w() - gMaximizeButton->labelsize() - 8) << "\"Maximize\" is cut";
      EXPECT_EQ(gMaximizeButton->x() + gMaximizeButton->w(), w);
      EXPECT_EQ(gMenuBar->w(), gMaximizeButton->x());
    }
  }
  restoreDefaultWindowSize();
}

// What is wrong with the view's picture on screen (empty when nothing): down its right edge
// and along its top row every pixel is the background's, as the pixel at the same height by
// the left edge and the top left pixel are, not the black of a part never drawn.
std::string viewEdgeFault() {
  Fl_Window* view = mainViewWindow();
  if (!view || !view->shown()) return "no view on screen";
  const programtest::Image image = programtest::windowImage(fl_display, fl_xid(view));
  if (image.width != view->w() || image.height != view->h()) return "the view is not on screen at its size";
  auto describe = [](const char* what, int x, int y, const std::array<int, 3>& c, const std::array<int, 3>& like) {
    return std::string(what) + " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
           std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           " where the background is " + std::to_string(like[0]) + "," + std::to_string(like[1]) + "," +
           std::to_string(like[2]);
  };
  auto differs = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) > 12 || std::abs(a[1] - b[1]) > 12 || std::abs(a[2] - b[2]) > 12;
  };
  const int w = image.width, h = image.height;
  for (int y = 2; y < h - 2; y += 7) {
    const std::array<int, 3> left = image.at(2, y);
    if (left[0] + left[1] + left[2] < 30) return describe("left edge", 2, y, left, left) + " (black)";
    for (int x : {w - 3, w - 1})
      if (differs(image.at(x, y), left)) return describe("right edge", x, y, image.at(x, y), left);
  }
  const std::array<int, 3> topLeft = image.at(2, 2);
  for (int x = 2; x < w; x += 7)
    for (int y : {0, 2})
      if (differs(image.at(x, y), topLeft)) return describe("top row", x, y, image.at(x, y), topLeft);
  return "";
}

TEST_F(MainWindowTest, AMaximiseAResizeOrAShowDrawsTheWholeView) {
  // Nothing moves and no model is shown: only the change of size can ask for a frame.
  setToolbarSwitch(kSwitchCube, 0);
  std::string fault;
  auto filled = [&fault] { return (fault = viewEdgeFault()).empty(); };
  ASSERT_TRUE(testsupport::waitFor("the view drawn at the default size", filled)) << fault;

  maximizeMainWindow();
  EXPECT_EQ(mainViewWindow()->w(), Fl::w() - 24);
  EXPECT_TRUE(testsupport::waitFor("the maximised view drawn to its new edges", filled)) << fault;

  // The window manager's resize: the X server gives the window a new size, the view is
  // scaled with it.
  restoreDefaultWindowSize();
  ASSERT_TRUE(testsupport::waitFor("the view drawn at the default size again", filled)) << fault;
  XResizeWindow(fl_display, fl_xid(gMainWindow), 1152, 896);
  XFlush(fl_display);
  ASSERT_TRUE(testsupport::waitFor("the window at its new size",
                                   [] { return gMainWindow->w() == 1152 && gMainWindow->h() == 896; }));
  EXPECT_GT(mainViewWindow()->w(), 1024);
  EXPECT_TRUE(testsupport::waitFor("the resized view drawn to its new edges", filled)) << fault;
  EXPECT_EQ(gViewWidth, mainViewWindow()->w()) << "the frame is drawn at the view's own size";
  EXPECT_EQ(gViewHeight, mainViewWindow()->h());

  // Hidden and shown again (the X server keeps no copy of a hidden window's pixels).
  XUnmapWindow(fl_display, fl_xid(gMainWindow));
  XFlush(fl_display);
  ASSERT_TRUE(testsupport::waitFor("the window hidden", [] { return !mainViewWindow()->visible_r(); }));
  XMapWindow(fl_display, fl_xid(gMainWindow));
  XFlush(fl_display);
  EXPECT_TRUE(testsupport::waitFor("the view drawn again when shown", filled)) << fault;

  restoreDefaultWindowSize();
  setToolbarSwitch(kSwitchCube, 1);
}

TEST_F(MainWindowTest, SizePresetsAndClampingToTheScreen) {
  const int sw = Fl::w(), sh = Fl::h();
  struct Case {
    int preset;
    int width, height;     // window size expected
    int viewY, viewHeight;  // view placement expected
  } cases[] = {
      // The switches take three rows at 256 and two at 800 (their labels need the room):
      // the view ends above them, and starts below the menu bar.
      {0, 256, 256, 25, 171},
      {8, 800, 600, 25, 535},
      // Wider and taller than a 1280 x 1024 screen: clamped.
      {18, std::min(1920, sw - 24), 1080 > sh - 100 ? sh - 40 : 1080, 30, (1080 > sh - 100 ? sh - 40 : 1080) - 55},
      {10, 1024, 768, 25, 723},
  };
  for (const Case& c : cases) {
    applyWindowSizePreset(c.preset);
    Fl::check();
    EXPECT_EQ(gMainWindow->w(), c.width) << c.preset;
    EXPECT_EQ(gMainWindow->h(), c.height) << c.preset;
    EXPECT_EQ(mainViewWindow()->y(), c.viewY) << c.preset;
    EXPECT_EQ(gViewHeight, c.viewHeight) << c.preset;
    EXPECT_EQ(mainViewWindow()->h(), c.viewHeight) << c.preset;
  }
  // Values outside the table change nothing; the preset callbacks only store their number.
  applyWindowSizePreset(100);
  applyWindowSizePreset(-1);
  EXPECT_EQ(gMainWindow->w(), 1024);
  int saved = gStartupWindowSize;
  kStartupSizePresetCallbacks[7](nullptr, nullptr);
  EXPECT_EQ(gStartupWindowSize, 7);
  EXPECT_EQ(gMainWindow->w(), 1024);
  gStartupWindowSize = saved;
}

TEST_F(MainWindowTest, ThemesSetTheSchemeAndTheBoxesOfProgressAndSlider) {
  setThemePlasticCb(nullptr, nullptr);
  EXPECT_EQ(gTheme, 2);
  EXPECT_STREQ(Fl::scheme(), "plastic");
  EXPECT_EQ(gProgressBar->box(), FL_GTK_DOWN_BOX);
  EXPECT_EQ(gPointDetailSlider->box(), FL_GTK_DOWN_BOX);
  setThemeGtkCb(nullptr, nullptr);
  EXPECT_EQ(gTheme, 1);
  EXPECT_STREQ(Fl::scheme(), "gtk+");
  EXPECT_EQ(gProgressBar->box(), FL_GTK_DOWN_BOX);  // left as they were
  // An unknown theme from the settings applies nothing.
  gTheme = 3;
  applyTheme();
  EXPECT_STREQ(Fl::scheme(), "gtk+");
  setThemeNoneCb(nullptr, nullptr);
  EXPECT_EQ(gTheme, 0);
  EXPECT_EQ(gProgressBar->box(), FL_DOWN_BOX);
  EXPECT_EQ(gPointDetailSlider->box(), FL_DOWN_BOX);
}

// Relative luminance of an sRGB pixel (0 black .. 1 white).
double luminance(const uchar* p) {
  auto channel = [](uchar c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(p[0]) + 0.7152 * channel(p[1]) + 0.0722 * channel(p[2]);
}

// The contrast of a check button's label as drawn in the window's pixels: the ratio of
// the luminances of its background (the colour most of the label's area has) and of the
// pixel of the label that differs from it most (1 = invisible, 21 = black on white).
double labelContrast(const std::vector<uchar>& pixels, int windowW, const Fl_Check_Button* b) {
  // The label starts after the check box (as wide as the label size) and its margins.
  const int x0 = b->x() + b->labelsize() + 6, x1 = b->x() + b->w(), y0 = b->y() + 2, y1 = b->y() + b->h() - 2;
  std::map<int, int> counts;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uchar* p = &pixels[3 * (static_cast<std::size_t>(y) * windowW + x)];
      ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  int background = 0, most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, background = colour;
  const uchar bg[3] = {static_cast<uchar>(background >> 16), static_cast<uchar>(background >> 8),
                       static_cast<uchar>(background)};
  const double lb = luminance(bg);
  double best = 1;
  for (const auto& [colour, n] : counts) {
    const uchar c[3] = {static_cast<uchar>(colour >> 16), static_cast<uchar>(colour >> 8),
                        static_cast<uchar>(colour)};
    const double l = luminance(c);
    best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
  }
  return best;
}

// Every theme (and a light bottom colour) keeps the labels along the bottom and the
// "Maximize" switch readable: each label stands out from what it is drawn on by at least
// the 4.5 : 1 contrast of readable small text.
TEST_F(MainWindowTest, EveryThemeKeepsTheSwitchLabelsReadable) {
  struct Look {
    const char* name;
    void (*theme)(Fl_Widget*, void*);
    float bottomGrey;
  } looks[] = {{"GTK", setThemeNoneCb, kDefaultBackgroundBottomGrey},
               {"Red Hat", setThemeGtkCb, kDefaultBackgroundBottomGrey},
               {"Aqua", setThemePlasticCb, kDefaultBackgroundBottomGrey},
               {"GTK on a light bottom colour", setThemeNoneCb, 0.9f},
               {"Aqua on a light bottom colour", setThemePlasticCb, 0.9f}};
  ASSERT_TRUE(testsupport::waitShown(gMainWindow, "the main window"));
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    look.theme(nullptr, nullptr);
    applyBackgroundColorToWidgets(look.bottomGrey, look.bottomGrey, look.bottomGrey);
    Fl::check();
    gMainWindow->make_current();
    gMainWindow->flush();
    std::vector<uchar> pixels(3 * static_cast<std::size_t>(gMainWindow->w()) * gMainWindow->h());
    fl_read_image(pixels.data(), 0, 0, gMainWindow->w(), gMainWindow->h());
    int labels = 0;
    for (int i = 0; i < gMainWindow->children(); ++i) {
      auto* b = dynamic_cast<Fl_Check_Button*>(gMainWindow->child(i));
      if (!b || !b->visible() || !b->label()) continue;
      ++labels;
      EXPECT_GE(labelContrast(pixels, gMainWindow->w(), b), 4.5) << b->label();
    }
    EXPECT_EQ(labels, 16) << "the fifteen switches and Maximize";
  }
  setThemeNoneCb(nullptr, nullptr);
  applyBackgroundColorToWidgets(kDefaultBackgroundBottomGrey, kDefaultBackgroundBottomGrey,
                                kDefaultBackgroundBottomGrey);
}

// The whole labels of the switches, by index.
const std::map<int, std::string>& wholeSwitchLabels() {
  static const std::map<int, std::string> labels = {{kSwitchVertexNormals, "V Norm"},
                                                    {kSwitchFaceNormals, "F Norm"},
                                                    {kSwitchPoints, "Points"},
                                                    {kSwitch3DAxis, "3DAxis"},
                                                    {kSwitchSmooth, "Smooth"},
                                                    {kSwitchBoundingBox, "BBox"},
                                                    {kSwitchWireframe, "Wireframe"},
                                                    {kSwitchMesh, "Mesh"},
                                                    {kSwitchHiddenLines, "H Lines"},
                                                    {kSwitchCube, "Cube"},
                                                    {kSwitchGrids, "Grids"},
                                                    {kSwitchEdges, "Edges"},
                                                    {kSwitchBBoxDimensions, "BBdim"},
                                                    {kSwitchAnimate, "Animate"},
                                                    {kSwitchDots, "Dots"}};
  return labels;
}

// At every offered window size from 800 x 600 up, in every theme, each switch shows its
// whole label after its mark (measured with the label's font); below that size a label may
// be shortened but is never cut. The bottom widgets never cover each other, and the view
// ends above them.
TEST_F(MainWindowTest, SwitchLabelsAreWholeAtEveryOfferedSizeInEveryTheme) {
  struct Theme {
    const char* name;
    void (*apply)(Fl_Widget*, void*);
  } themes[] = {{"GTK", setThemeNoneCb}, {"Red Hat", setThemeGtkCb}, {"Aqua", setThemePlasticCb}};
  // Presets 8 (800 x 600) and up keep the whole labels; 0 .. 7 are smaller.
  const int presets[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 1, 2, 3, 4, 5, 6, 7};
  for (const Theme& theme : themes) {
    theme.apply(nullptr, nullptr);
    for (int preset : presets) {
      applyWindowSizePreset(preset);
      Fl::check();
      const int W = gMainWindow->w(), H = gMainWindow->h();
      SCOPED_TRACE(std::string(theme.name) + " at " + std::to_string(W) + " x " + std::to_string(H));
      std::vector<Fl_Widget*> row = {gProgressBar, gPointDetailSlider};
      for (const auto& [index, whole] : wholeSwitchLabels()) {
        Fl_Check_Button* b = gToolbarButtons[index];
        row.push_back(b);
        const std::string label = b->label() ? b->label() : "";
        if (preset >= 8) {
          EXPECT_EQ(label, whole) << "shortened at a size that has room";
        }
        fl_font(b->labelfont(), b->labelsize());
        const int labelWidth = static_cast<int>(std::ceil(fl_width(label.c_str())));
        // The toolkit draws the mark (label size wide) and its margins, then the label.
        EXPECT_LE(labelWidth, b->w() - b->labelsize() - 8) << "\"" << label << "\" is cut";
      }
      const Fl_Window* view = mainViewWindow();
      for (std::size_t i = 0; i < row.size(); ++i) {
        const Fl_Widget* a = row[i];
        const std::string name = a->label() && *a->label() ? a->label() : "widget " + std::to_string(i);
        EXPECT_TRUE(a->x() >= 0 && a->y() >= 0 && a->x() + a->w() <= W && a->y() + a->h() <= H)
            << name << " reaches past the window";
        EXPECT_LE(view->y() + view->h(), a->y()) << "the view covers " << name;
        for (std::size_t j = i + 1; j < row.size(); ++j) {
          const Fl_Widget* b = row[j];
          const bool apart = a->x() + a->w() <= b->x() || b->x() + b->w() <= a->x() || a->y() + a->h() <= b->y() ||
                             b->y() + b->h() <= a->y();
          EXPECT_TRUE(apart) << name << " and " << (b->label() ? b->label() : "") << " cover each other";
        }
      }
      EXPECT_EQ(gViewHeight, view->h());
      EXPECT_GE(view->y(), gMenuBar->y() + gMenuBar->h()) << "the view covers the menu bar";
    }
  }
  setThemeNoneCb(nullptr, nullptr);
  restoreDefaultWindowSize();
}

TEST_F(MainWindowTest, ExitEndsWithCodeZeroButEscapeDoesNotClose) {
  Fl::e_number = FL_SHORTCUT;
  Fl::e_keysym = FL_Escape;
  EXPECT_NO_THROW(exitApplicationCb(gMainWindow, nullptr));
  Fl::e_number = FL_CLOSE;
  Fl::e_keysym = 0;
  try {
    exitApplicationCb(gMainWindow, nullptr);
    ADD_FAILURE() << "the program did not end";
  } catch (const platform::testing::ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_STREQ(gStatusText, "Closing...");
  gStatusText = "Running";
}

TEST_F(MainWindowTest, OpenSequenceSetsTheModelFlagOnlyOnSuccessAndAlwaysEndsTheProgress) {
  gModelLoaded = 0;
  beginProgress();
  openMeshAndRemember("/nonexistent/kelmar/none.ply");
  EXPECT_EQ(gModelLoaded, 0);
  EXPECT_STREQ(gProgressBar->label() ? gProgressBar->label() : "", "");

  std::string path = testsupport::tempDir() + "/tetra.ply";
  {
    std::ofstream out(path);
    out << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
           "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
  }
  beginProgress();
  platform::testing::clearRecords();
  openMeshAndRemember(path.c_str());
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gTriangleCount, 4);
  EXPECT_STREQ(gProgressBar->label() ? gProgressBar->label() : "", "");
  // A small mesh asks nothing.
  EXPECT_TRUE(platform::testing::messages().empty());
  gModelLoaded = 0;
}

TEST_F(MainWindowTest, PathsHandedOverBySecondStartsOpenInOrderInTheWindowThread) {
  std::string dir = testsupport::tempDir();
  ::chmod(dir.c_str(), 0700);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ASSERT_TRUE(startSingleInstanceListener(platform::singleInstanceSocketPath()));
  // A second listener (another start) cannot take over while this one lives.
  EXPECT_FALSE(startSingleInstanceListener(platform::singleInstanceSocketPath()));

  std::size_t before = handedOverPaths().size();
  EXPECT_TRUE(sendPathToRunningInstance("/data/one.ply"));
  EXPECT_TRUE(sendPathToRunningInstance("relative/two.stl"));
  EXPECT_FALSE(sendPathToRunningInstance(""));
  EXPECT_FALSE(sendPathToRunningInstance(nullptr));
  // Nothing is opened until the window thread runs its event loop.
  EXPECT_EQ(handedOverPaths().size(), before);
  ASSERT_TRUE(
      testsupport::waitFor("the two paths handed over", [&] { return handedOverPaths().size() >= before + 2; }));
  EXPECT_EQ(handedOverPaths()[before], "/data/one.ply");
  EXPECT_EQ(handedOverPaths()[before + 1], (std::filesystem::current_path() / "relative/two.stl").string());

  // While a model command runs, the open waits for it to finish.
  {
    ModelCommandGuard guard(true);
    ASSERT_TRUE(guard.acquired());
    EXPECT_TRUE(sendPathToRunningInstance("/data/three.obj"));
    testsupport::pumpFor(0.25);
    EXPECT_EQ(handedOverPaths().size(), before + 2);
  }
  ASSERT_TRUE(
      testsupport::waitFor("the third path handed over", [&] { return handedOverPaths().size() >= before + 3; }));
  EXPECT_EQ(handedOverPaths()[before + 2], "/data/three.obj");

  stopSingleInstanceListener();
  EXPECT_FALSE(sendPathToRunningInstance("/data/four.ply"));
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(StartupArgumentsTest, OnlyASingleArgumentIsAPath) {
  char prog[] = "kelmar", a[] = "model.ply", b[] = "other.ply", sw[] = "-switch";
  struct Case {
    std::vector<char*> args;
    const char* path;
  } cases[] = {
      {{prog}, nullptr},
      {{prog, a}, "model.ply"},
      {{prog, a, b}, nullptr},
      {{prog, sw}, nullptr},
  };
  for (Case& c : cases) {
    const char* path = startupPathArgument(static_cast<int>(c.args.size()), c.args.data());
    if (c.path)
      EXPECT_STREQ(path, c.path);
    else
      EXPECT_EQ(path, nullptr) << c.args.size();
  }
  // "-switch" is consumed by the option parser without effect; anything else is not.
  char* argv[] = {prog, sw, a, nullptr};
  int index = 1;
  EXPECT_EQ(acceptSwitchArgument(3, argv, index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(acceptSwitchArgument(3, argv, index), 0);
  EXPECT_EQ(index, 2);
}

TEST(StartupArgumentsTest, StackLimitLeavesAMarginBelowTheStackEnd) {
  std::size_t limit = stackRecursionLimit();
  EXPECT_LE(limit, 14777216u);
  EXPECT_LT(limit, platform::mainThreadStackLimit());
  char base = 0;
  char* savedBase = gStackBase;
  gStackBase = &base;
  EXPECT_FALSE(stackNearlyExhausted());
  gStackBase = savedBase;
}

// The menu windows the toolkit shows, as the X server has them: {y, height} each, the
// tallest last.
std::vector<std::pair<int, int>> shownMenus() {
  std::vector<std::pair<int, int>> menus;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->menu_window() || !w->shown()) continue;
    Window child;
    int x = 0, y = 0;
    XSync(fl_display, False);
    XTranslateCoordinates(fl_display, fl_xid(w), RootWindow(fl_display, fl_screen), 0, 0, &x, &y, &child);
    menus.emplace_back(y, w->h());
  }
  std::sort(menus.begin(), menus.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return menus;
}

struct SubmenuLook {
  bool opened = false;
  std::pair<int, int> submenu;  // {y, height}
};
SubmenuLook gSubmenuLook;
std::chrono::steady_clock::time_point gMenuGiveUp;

// Moves the pointer onto the popup's one item (which opens its submenu), waits until the
// submenu is up and stands still, then closes the menus with Escape.
void openSubmenuAndClose(void*) {
  Fl_Window* popup = nullptr;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->menu_window() && w->shown()) popup = w;  // the first one shown is listed last
  const std::vector<std::pair<int, int>> menus = shownMenus();
  const bool giveUp = std::chrono::steady_clock::now() > gMenuGiveUp;
  if (popup && menus.size() == 1 && !giveUp) {
    Fl::e_x_root = popup->x() + 20;
    Fl::e_y_root = popup->y() + 10;
    Fl::e_x = 20;
    Fl::e_y = 10;
    popup->handle(FL_MOVE);
  }
  if (menus.size() == 2) {
    gSubmenuLook.opened = true;
    gSubmenuLook.submenu = menus.back();
  }
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh, 0, 0);
  const bool onScreen = gSubmenuLook.opened && gSubmenuLook.submenu.first + gSubmenuLook.submenu.second <= sy + sh;
  if (popup && (onScreen || giveUp)) {
    Fl::e_keysym = FL_Escape;
    popup->handle(FL_KEYBOARD);
    return;
  }
  Fl::repeat_timeout(0.02, openSubmenuAndClose);
}

// A submenu taller than the room below its item, on a screen too low for the toolkit to
// open it upwards instead (the Material and Colorize submenus on a 1024 x 768 screen), ends
// on the screen: its last item can be reached by the pointer, not only by the Down key.
TEST_F(MainWindowTest, ALongSubmenuLowOnTheScreenEndsOnTheScreen) {
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh, 0, 0);
  // Taller than 0.6 of the screen, opened from an item 0.45 down it: there is room neither
  // below the item nor above it.
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  const int count = sh * 6 / 10 / fl_height() + 1;
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back("Material " + std::to_string(i));
  std::vector<Fl_Menu_Item> items(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i)
    items[static_cast<std::size_t>(i)].text = labels[static_cast<std::size_t>(i)].c_str();
  Fl_Menu_Item parent[2] = {};
  parent[0].text = "Long";
  parent[0].flags = FL_SUBMENU_POINTER;
  parent[0].user_data_ = items.data();
  gSubmenuLook = SubmenuLook();
  gMenuGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(testsupport::kWaitSeconds));
  Fl::add_timeout(0.02, openSubmenuAndClose);
  parent[0].popup(sx + 40, sy + sh * 45 / 100);
  Fl::remove_timeout(openSubmenuAndClose);
  ASSERT_TRUE(gSubmenuLook.opened) << "the submenu did not open within " << testsupport::kWaitSeconds << " s";
  const auto [y, h] = gSubmenuLook.submenu;
  EXPECT_GT(h, sh * 6 / 10) << "not a submenu of the size meant";
  EXPECT_LE(y + h, sy + sh) << "the submenu runs off the foot of the screen";
  EXPECT_GE(y, sy);
}

}  // namespace
