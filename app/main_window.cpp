// The main window: menu bar, 3D view, the row of render switches, the point-detail
// slider, the progress bar and "Maximize"; the window-size commands, the start-up size
// presets and the themes.
#include "app/main_window.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/geometry.h"
#include "app/main_menu.h"
#include "core/messages.h"
#include "app/connect.h"
#include "view/view_state.h"
#include "app/settings.h"
#include "app/slider_tip.h"
#include "app/startup.h"
#include "platform/menu_windows.h"
#include "platform/platform.h"
#include "scanning/picture_reader.h"
#include "view/view_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

Fl_Check_Button* gMaximizeButton = nullptr;
int gStartupWindowSize = kNoStartupSize;
int gTheme = 0;

namespace {

// The bottom background colour of the view, in the toolkit's 0..255 components.
Fl_Color bottomBackgroundColor() {
  auto component = [](float c) { return static_cast<uchar>(c < 0 ? 0 : c > 1 ? 255 : c * 255.0f); };
  return fl_rgb_color(component(gBackgroundBottomColor[0]), component(gBackgroundBottomColor[1]),
                      component(gBackgroundBottomColor[2]));
}
// Screens lower than this open maximised when no start-up size is chosen.
constexpr int kSmallScreenHeight = 864;
constexpr int kMenuHeight = 25;
// The "Maximize" switch ends the menu row: the menu bar stops where it starts, so the two
// never cover each other. Wide enough for the mark and the label; wider when maximised.
constexpr int kMaximizeWidth = 76;
constexpr int kMaximizedMaximizeWidth = 90;

struct SwitchRow {
  int index;
  const char* label;
  const char* shortLabel;   // on windows too narrow for the whole labels
  int right, bottom, w, h;  // at the default width: x = W - right, y = H - bottom
  int on;
  const char* tooltip;
};

// In the order they are built. The view gives the V Norm, F Norm and Animate switches
// their callbacks when it creates itself. At the default width they sit side by side from
// the progress bar to the point-detail slider, each wide enough for its mark and label.
const SwitchRow kSwitchRows[] = {
    {kSwitchPoints, "Points", "Pts", 123, 20, 53, 20, 0, "ON/OFF points rendering."},
    {kSwitchDots, "Dots", "Dot", 168, 20, 45, 20, 0, "Show/Hide vertex as dots."},
    {kSwitchWireframe, "Wireframe", "Wire", 247, 20, 79, 20, 0, "ON/OFF wire-frame mode."},
    {kSwitchAnimate, "Animate", "Anim", 823, 20, 66, 20, 0,
     "Press to start the scene animation. Rotation speed can be adjusted from the Menu->Tools->Options."},
    {kSwitchEdges, "Edges", "Edg", 362, 20, 55, 20, 0,
     "Show/Hide border edges of the mesh. User should recompute Border Edges whenever the model is changed or "
     "updated from Menu=>Rendering=>Render=>Recompute Border Edges"},
    {kSwitchBBoxDimensions, "BBdim", "BBd", 418, 20, 56, 20, 0,
     "Show/Hide bounding box dimensions. BBox button should be checked."},
    {kSwitchBoundingBox, "BBox", "BB", 467, 20, 49, 20, 0, "Show/Hide bounding box."},
    {kSwitch3DAxis, "3DAxis", "Axis", 525, 20, 58, 20, 1, "Show/Hide 3D axis."},
    {kSwitchSmooth, "Smooth", "Sm", 587, 20, 62, 20, 0,
     "Toggle to Flat (CPU) or Smooth (GPU/VBO) Shading. VBO will greatly improve the rendering speed, it is "
     "recommended that if you have a latest graphics card which supports VBO, always turn this check button ON "
     "during 3D scanning, rendering of a large number of meshes, point clouds rendering, 2D image rendering, and "
     "all other operations that involve triangular or dense point clouds rendering."},
    {kSwitchVertexNormals, "V Norm", "VN", 649, 20, 62, 20, 0, "Show/Hide vertex normals."},
    {kSwitchFaceNormals, "F Norm", "FN", 709, 20, 60, 20, 0, "Show/Hide face normals."},
    {kSwitchMesh, "Mesh", "M", 757, 20, 48, 20, 0, "Show/Hide mesh triangles."},
    {kSwitchHiddenLines, "H Lines", "HL", 307, 20, 60, 20, 1, "Show/Hide hidden triangles."},
    {kSwitchGrids, "Grids", "Gr", 872, 20, 49, 20, 0, "Show/Hide grids."},
    {kSwitchCube, "Cube", "Cb", 920, 20, 48, 20, 1, "Show/Hide the cube that animating in the lower left corner."},
};
static_assert(sizeof kSwitchRows / sizeof kSwitchRows[0] == kToolbarSwitchCount, "one row per switch");

// ---- The bottom rows ----------------------------------------------------------------------
// At the default width and wider, the row keeps the proportions of the table above (the
// toolkit's scaling of the resizable window). Narrower, the switches are packed, each as
// wide as its mark and label, into as few rows as their labels need; only the smallest
// windows shorten the labels, and the very smallest show the marks alone (the tooltips
// still name them). The view ends above the top row.

constexpr int kDefaultWidth = 1024;
constexpr int kRowHeight = 20;
constexpr int kSwitchLabelSize = 11;
constexpr int kSliderWidth = 70;
constexpr int kProgressX = 2;
constexpr int kProgressWidth = 100;
constexpr int kMinProgressWidth = 40;
// Room a switch keeps beyond its mark and label, and the most a packed switch grows by.
constexpr int kSwitchMargin = 8;
constexpr int kMostPackedGrowth = 12;

enum class LabelForm { Whole, Short, MarkOnly };

const char* labelIn(const SwitchRow& row, LabelForm form) {
  return form == LabelForm::Whole ? row.label : form == LabelForm::Short ? row.shortLabel : "";
}

// The switches from left to right: by their place at the default width.
std::vector<const SwitchRow*> switchesLeftToRight() {
  std::vector<const SwitchRow*> order;
  for (const SwitchRow& row : kSwitchRows) order.push_back(&row);
  std::sort(order.begin(), order.end(), [](const SwitchRow* a, const SwitchRow* b) { return a->right > b->right; });
  return order;
}

// The width a switch needs: its mark with the toolkit's margins, its label and some room.
int switchWidth(const char* label) {
  fl_font(FL_HELVETICA, kSwitchLabelSize);
  const int labelWidth = *label ? static_cast<int>(std::ceil(fl_width(label))) : 0;
  return kSwitchLabelSize + kSwitchMargin + labelWidth;
}

// The toolkit's proportional place of a span given at the default width.
int scaled(int x, int width) { return (x * width + kDefaultWidth / 2) / kDefaultWidth; }

// Whether the switches, at the toolkit's proportions for this width, each show their label.
bool proportionsHoldLabels(int width) {
  for (const SwitchRow& row : kSwitchRows) {
    const int x = kDefaultWidth - row.right;
    if (scaled(x + row.w, width) - scaled(x, width) < switchWidth(row.label)) return false;
  }
  return true;
}

void placeProportionally(int width, int height) {
  for (const SwitchRow& row : kSwitchRows) {
    Fl_Check_Button* b = gToolbarButtons[row.index];
    const int x = kDefaultWidth - row.right;
    b->label(row.label);
    b->resize(scaled(x, width), height - kRowHeight, scaled(x + row.w, width) - scaled(x, width), kRowHeight);
  }
  gProgressBar->resize(scaled(kProgressX, width), height - kRowHeight,
                       scaled(kProgressX + kProgressWidth, width) - scaled(kProgressX, width), kRowHeight);
  gPointDetailSlider->resize(scaled(kDefaultWidth - kSliderWidth, width), height - kRowHeight,
                             width - scaled(kDefaultWidth - kSliderWidth, width), kRowHeight);
}

// The switches split into `rows` rows (top first) so that each fits its room, the fullest
// row as empty as can be; the first switch of each row after the top, or none.
std::vector<int> splitIntoRows(const std::vector<int>& widths, int rows, int topRoom, int bottomRoom) {
  const int n = static_cast<int>(widths.size());
  std::vector<int> best;
  double bestFill = 1.0 + 1e-9;
  std::vector<int> starts(rows - 1);
  // Each row but the bottom one takes the switches from its start to the next start.
  std::function<void(int, int)> choose = [&](int row, int from) {
    if (row == rows - 1) {
      double fill = 0;
      int start = 0;
      for (int r = 0; r < rows; ++r) {
        const int end = r < rows - 1 ? starts[r] : n;
        const int used = std::accumulate(widths.begin() + start, widths.begin() + end, 0);
        fill = std::max(fill, static_cast<double>(used) / (r < rows - 1 ? topRoom : bottomRoom));
        start = end;
      }
      if (fill < bestFill) bestFill = fill, best = starts;
      return;
    }
    for (int s = from + 1; s < n; ++s) {
      starts[row] = s;
      choose(row + 1, s);
    }
  };
  choose(0, 0);
  return best;
}

// Packs the switches into rows; false when they do not fit in `rows` rows of this width.
bool placePacked(int width, int height, int rows, LabelForm form) {
  const std::vector<const SwitchRow*> order = switchesLeftToRight();
  std::vector<int> widths;
  for (const SwitchRow* row : order) widths.push_back(switchWidth(labelIn(*row, form)));
  const int topRoom = width - 2 * kProgressX;
  const int bottomRoom = width - 2 * kProgressX - kMinProgressWidth - kProgressX - kSliderWidth;
  if (bottomRoom <= 0) return false;
  std::vector<int> starts;
  if (rows == 1) {
    if (std::accumulate(widths.begin(), widths.end(), 0) > bottomRoom) return false;
  } else {
    starts = splitIntoRows(widths, rows, topRoom, bottomRoom);
    if (starts.empty()) return false;
  }
  starts.push_back(static_cast<int>(order.size()));
  int start = 0;
  for (int r = 0; r < rows; ++r) {
    const bool bottom = r == rows - 1;
    const int y = height - (rows - r) * kRowHeight, end = starts[r];
    const int used = std::accumulate(widths.begin() + start, widths.begin() + end, 0);
    int spare = (bottom ? bottomRoom : topRoom) - used;
    int x = kProgressX;
    if (bottom) {
      // The progress bar takes the spare room first, up to its width at the default size.
      const int grow = std::min(spare, kProgressWidth - kMinProgressWidth);
      gProgressBar->resize(kProgressX, y, kMinProgressWidth + grow, kRowHeight);
      spare -= grow;
      x += gProgressBar->w() + kProgressX;
      gPointDetailSlider->resize(width - kSliderWidth, y, kSliderWidth, kRowHeight);
    }
    const int growth = end > start ? std::min(kMostPackedGrowth, spare / (end - start)) : 0;
    for (int i = start; i < end; ++i) {
      Fl_Check_Button* b = gToolbarButtons[order[i]->index];
      b->label(labelIn(*order[i], form));
      b->resize(x, y, widths[i] + growth, kRowHeight);
      x += widths[i] + growth;
    }
    start = end;
  }
  return true;
}

// Places the bottom rows for the window's size and keeps the view between the menu row and them.
void layOutBottomRows() {
  if (!gMainWindow || !gProgressBar || !gPointDetailSlider) return;
  for (const SwitchRow& row : kSwitchRows)
    if (!gToolbarButtons[row.index]) return;
  fl_open_display();
  const int width = gMainWindow->w(), height = gMainWindow->h();
  int rows = 1;
  if (!proportionsHoldLabels(width)) {
    const struct {
      int rows;
      LabelForm form;
    } tries[] = {{1, LabelForm::Whole}, {2, LabelForm::Whole},    {3, LabelForm::Whole},   {2, LabelForm::Short},
                 {3, LabelForm::Short}, {2, LabelForm::MarkOnly}, {3, LabelForm::MarkOnly}};
    bool placed = false;
    for (const auto& t : tries)
      if ((placed = placePacked(width, height, t.rows, t.form))) {
        rows = t.rows;
        break;
      }
    if (!placed) placePacked(width, height, 3, LabelForm::MarkOnly);
  } else {
    placeProportionally(width, height);
  }
  if (Fl_Window* view = mainViewWindow()) {
    // The toolkit scales the view's top with the window's height; the menu row keeps its
    // height, so a shorter window would pull the view up over it.
    const int top = std::max(view->y(), kMenuHeight);
    const int bottom = std::min(view->y() + view->h(), height - rows * kRowHeight);
    if ((top != view->y() || bottom != view->y() + view->h()) && bottom > top) {
      view->resize(view->x(), top, view->w(), bottom - top);
      gViewHeight = view->h();
    }
  }
  gMainWindow->redraw();
}

// The menu row of a window `width` wide: the menu bar, then the "Maximize" switch.
void placeMenuRow(int width, int maximizeWidth) {
  if (gMenuBar) gMenuBar->resize(0, 0, width - maximizeWidth, kMenuHeight);
  if (gMaximizeButton) gMaximizeButton->resize(width - maximizeWidth, 0, maximizeWidth, kMenuHeight);
}

// The main window lays out its menu row and bottom rows whenever its size changes, by the
// user or a size command.
class MainWindow : public Fl_Double_Window {
 public:
  using Fl_Double_Window::Fl_Double_Window;
  void resize(int x, int y, int w, int h) override {
    const bool sized = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (!sized) return;
    placeMenuRow(w, gMaximizeButton && gMaximizeButton->value() ? kMaximizedMaximizeWidth : kMaximizeWidth);
    layOutBottomRows();
  }
};

// The menu bar. While an import waits on its child, a click still opens the menus, and of
// their commands only File > Exit runs; any other shows the wait notice.
class MainMenuBar : public Fl_Menu_Bar {
 public:
  using Fl_Menu_Bar::Fl_Menu_Bar;
  int handle(int event) override {
    if (event != FL_PUSH || !onlyExitAllowed() || !menu()) return Fl_Menu_Bar::handle(event);
    const Fl_Menu_Item* picked = menu()->pulldown(x(), y(), w(), h(), nullptr, this, nullptr, 1);
    if (picked && picked->callback() == exitApplicationCb)
      this->picked(picked);
    else if (picked)
      holdBackRequest();
    return 1;
  }
};

// Window sizes of the presets: width, height, view y, view margin. The default size and
// the maximised window have their own commands.
struct SizePreset {
  int width, height, viewY, viewMargin;
};
constexpr int kDefaultSizePreset = 10;
constexpr int kMaximizedPreset = 19;
const SizePreset kSizePresets[kStartupSizePresetCount] = {
    {256, 256, 9, 20},    {320, 240, 9, 20},    {352, 288, 10, 20},   {300, 300, 10, 22},
    {400, 400, 13, 25},   {512, 512, 17, 33},   {640, 360, 12, 24},   {640, 480, 16, 30},
    {800, 600, 20, 36},   {832, 608, 20, 37},   {1024, 768, 25, 45},  {1152, 864, 28, 50},
    {1280, 720, 23, 45},  {1280, 800, 26, 50},  {1280, 1024, 33, 61}, {1400, 900, 29, 55},
    {1600, 900, 29, 55},  {1680, 1050, 30, 55}, {1920, 1080, 30, 55}, {0, 0, 0, 0},
};

template <int K>
void setStartupSizePresetCb(Fl_Widget*, void*) {
  gStartupWindowSize = K;
}

void setBoxesOfThemedWidgets(Fl_Boxtype box) {
  if (gProgressBar) {
    gProgressBar->box(box);
    gProgressBar->redraw();
  }
  if (gPointDetailSlider) {
    gPointDetailSlider->box(box);
    gPointDetailSlider->redraw();
  }
}

void moveView(int x, int y, int w, int h) {
  if (Fl_Window* view = mainViewWindow()) view->resize(x, y, w, h);
  gViewWidth = w;
  gViewHeight = h;
}

void afterSizeChange() {
  layOutBottomRows();
  endProgress();
  platform::removeMaximizeBox(gMainWindow);
}

}  // namespace

const StartupSizePresetCallback kStartupSizePresetCallbacks[kStartupSizePresetCount] = {
    setStartupSizePresetCb<0>,  setStartupSizePresetCb<1>,  setStartupSizePresetCb<2>,  setStartupSizePresetCb<3>,
    setStartupSizePresetCb<4>,  setStartupSizePresetCb<5>,  setStartupSizePresetCb<6>,  setStartupSizePresetCb<7>,
    setStartupSizePresetCb<8>,  setStartupSizePresetCb<9>,  setStartupSizePresetCb<10>, setStartupSizePresetCb<11>,
    setStartupSizePresetCb<12>, setStartupSizePresetCb<13>, setStartupSizePresetCb<14>, setStartupSizePresetCb<15>,
    setStartupSizePresetCb<16>, setStartupSizePresetCb<17>, setStartupSizePresetCb<18>, setStartupSizePresetCb<19>,
};

int screenWidth() { return Fl::w(); }
int screenHeight() { return Fl::h(); }

Fl_Window* mainViewWindow() {
  if (!gMainWindow) return nullptr;
  for (int i = 0; i < gMainWindow->children(); ++i)
    if (Fl_Window* child = gMainWindow->child(i)->as_window()) return child;
  return nullptr;
}

int acceptSwitchArgument(int argc, char** argv, int& index) {
  if (index < argc && argv[index] && std::strcmp(argv[index], "-switch") == 0) {
    ++index;
    return 1;
  }
  return 0;
}

void applyTheme() {
  switch (gTheme) {
    case 0:
      Fl::scheme("none");
      setBoxesOfThemedWidgets(FL_DOWN_BOX);
      break;
    case 1:
      Fl::scheme("gtk+");
      break;
    case 2:
      Fl::scheme("plastic");
      setBoxesOfThemedWidgets(FL_GTK_DOWN_BOX);
      break;
    default:
      break;
  }
  // A scheme may lay its tile over every window (plastic's is light grey). The main window
  // keeps its own colour, the view's bottom colour, which its bottom row's labels are
  // drawn to stand out from.
  if (gMainWindow) {
    gMainWindow->image(nullptr);
    gMainWindow->labeltype(FL_NO_LABEL);
    gMainWindow->redraw();
  }
}

void setThemeNoneCb(Fl_Widget*, void*) {
  gTheme = 0;
  applyTheme();
}
void setThemeGtkCb(Fl_Widget*, void*) {
  gTheme = 1;
  applyTheme();
}
void setThemePlasticCb(Fl_Widget*, void*) {
  gTheme = 2;
  applyTheme();
}

void maximizeMainWindow() {
  if (!gMainWindow) return;
  int sw = screenWidth(), sh = screenHeight();
  gMainWindowWidth = sw;
  gMainWindowHeight = sh;
  gMainWindow->resize(10, 30, sw - 20, sh - 40);
  moveView(2, kMenuHeight, sw - 24, sh - 90);
  placeMenuRow(gMainWindow->w(), kMaximizedMaximizeWidth);
  gMainWindow->size_range(400, 400, sw - 24, sh, 0, 0, 0);
  if (gMaximizeButton) gMaximizeButton->value(1);
  afterSizeChange();
}

void restoreDefaultWindowSize() {
  if (!gMainWindow) return;
  int sw = screenWidth(), sh = screenHeight();
  gMainWindowWidth = 1024;
  gMainWindowHeight = 768;
  gMainWindow->resize((sw - 1024) / 2, (sh - 768) / 2, 1024, 768);
  gMainWindow->size_range(400, 400, 1024, sh, 0, 0, 0);
  moveView(0, kMenuHeight, 1024, 768 - 45);
  placeMenuRow(1024, kMaximizeWidth);
  if (gMaximizeButton) gMaximizeButton->value(0);
  afterSizeChange();
}

void setMainWindowSize(int width, int height, int viewY, int viewMargin) {
  if (!gMainWindow) return;
  int sw = screenWidth(), sh = screenHeight();
  gMainWindowWidth = width;
  gMainWindowHeight = height;
  if (width > sw - 24) width = gMainWindowWidth = sw - 24;
  int centringHeight = height;
  if (height > sh - 100) {
    gMainWindowHeight = sh - 40;
    centringHeight = sh - 60;
  }
  gMainWindow->resize((sw - width) / 2, (sh - centringHeight) / 2, gMainWindowWidth, gMainWindowHeight);
  gMainWindow->size_range(256, 256, gMainWindowWidth, sh, 0, 0, 0);
  // The view starts below the menu bar, whatever the preset's own top: its bottom edge stays.
  const int top = std::max(viewY, kMenuHeight);
  moveView(0, top, gMainWindowWidth, gMainWindowHeight - viewMargin - (top - viewY));
  placeMenuRow(gMainWindow->w(), kMaximizeWidth);
  if (gMaximizeButton) gMaximizeButton->value(0);
  afterSizeChange();
}

void maximizeToggleCb(Fl_Widget* widget, void*) {
  auto* button = static_cast<Fl_Check_Button*>(widget);
  if (button->value())
    maximizeMainWindow();
  else
    restoreDefaultWindowSize();
}

void applyWindowSizePreset(int preset) {
  if (preset < 0 || preset >= kStartupSizePresetCount) return;
  if (preset == kDefaultSizePreset) {
    restoreDefaultWindowSize();
  } else if (preset == kMaximizedPreset) {
    maximizeMainWindow();
  } else {
    const SizePreset& p = kSizePresets[preset];
    setMainWindowSize(p.width, p.height, p.viewY, p.viewMargin);
  }
}

void applyStartupWindowSize() { applyWindowSizePreset(gStartupWindowSize); }

int startupWindowSizePreset() {
  if (gStartupWindowSize >= 0 && gStartupWindowSize < kStartupSizePresetCount) return gStartupWindowSize;
  return screenHeight() < kSmallScreenHeight ? kMaximizedPreset : kDefaultSizePreset;
}

void buildMainWindow(int argc, char** argv) {
  // From here on, a command that lets events through finishes before another can start.
  installCommandGate();
  connectSubsystems();
  for (int i = 0; i < 3; ++i) gBoundingBoxMax[i] = gBoundingBoxMin[i] = gModelCenter[i] = gModelExtent[i] = 0;
  const int sw = screenWidth(), sh = screenHeight();
  Fl::visual(FL_RGB);

  const int W = gMainWindowWidth, H = gMainWindowHeight;
  const Fl_Color background = bottomBackgroundColor();
  gMainWindow = new MainWindow(W, H, kProgramTitle);
  setWindowTitleSuffix("");
  gMainWindow->color(background);
  gMainWindow->callback(exitApplicationCb);
  gMainWindow->position((sw - W) / 2, (sh - H) / 2);
  gMainWindow->resizable(gMainWindow);
  platform::setProgramIcon(gMainWindow);
  platform::setMessageBoxOwner(gMainWindow);

  gPointDetailSlider = new MyValueSlider(W - 70, H - 20);
  gPointDetailSlider->labelsize(11);
  gPointDetailSlider->align(FL_ALIGN_LEFT);
  gPointDetailSlider->color(background);
  gPointDetailSlider->labelcolor(fl_contrast(FL_WHITE, background));
  gPointDetailSlider->bounds(1, 100);
  gPointDetailSlider->step(1);
  gPointDetailSlider->value(1);
  gPointDetailSlider->tooltip(
      "This slider's value will adjust the rendering detail of the points.\nNote: Points check button must be ON.");

  for (const SwitchRow& row : kSwitchRows) {
    auto* button = new Fl_Check_Button(W - row.right, H - row.bottom, row.w, row.h, row.label);
    button->labelsize(11);
    button->labelcolor(fl_contrast(FL_WHITE, background));
    button->color(Fl_Color(39));
    button->down_box(FL_DOWN_BOX);
    button->type(FL_TOGGLE_BUTTON);
    button->value(row.on);
    button->tooltip(row.tooltip);
    gToolbarButtons[row.index] = button;
  }

  gProgressBar = new Fl_Progress(W - 1022, H - 20, 100, 20);
  gProgressBar->minimum(0);
  gProgressBar->maximum(1);
  gProgressBar->color(FL_FOREGROUND_COLOR);
  gProgressBar->selection_color(background);

  gMenuBar = new MainMenuBar(0, 0, W - kMaximizeWidth, kMenuHeight);
  gMenuBar->box(FL_GTK_DOWN_BOX);
  gMenuBar->textfont(FL_HELVETICA);
  gMenuBar->textsize(13);
  gMenuBar->selection_color(Fl_Color(138));
  gMenuBar->color(fl_rgb_color(240));
  installMainMenu(gMenuBar);
  platform::keepMenusOnScreen();
  setExitInputs(gMainWindow, kExitShortcut, gMenuBar);

  gMaximizeButton = new Fl_Check_Button(W - kMaximizeWidth, 0, kMaximizeWidth, kMenuHeight, "Maximize");
  // It continues the menu bar's look beside it.
  gMaximizeButton->box(FL_GTK_DOWN_BOX);
  gMaximizeButton->color(fl_rgb_color(240));
  gMaximizeButton->down_box(FL_DOWN_BOX);
  gMaximizeButton->labelfont(FL_HELVETICA);
  gMaximizeButton->labelsize(11);
  gMaximizeButton->value(0);
  gMaximizeButton->callback(maximizeToggleCb);
  gMaximizeButton->tooltip("Maximize the window.");

  loadSettings();
  applyTheme();

  gMainWindow->begin();
  if (gInstallDropReceiverHook) gInstallDropReceiverHook(0, 0, W, H - 15);

  int index = 1;
  Fl::args(argc, argv, index, acceptSwitchArgument);

  gMainWindow->end();
  // The window is on screen first; the view inside it follows at once (choosing its
  // display mode loads the GL driver, which takes longer than everything before it).
  gMainWindow->show(argc, argv);
  gMainWindow->begin();
  gViewWidth = W;
  gViewHeight = H - 45;
  createViewWindow(0, kMenuHeight, gViewWidth, gViewHeight);
  gMainWindow->end();

  applyWindowSizePreset(startupWindowSizePreset());
  platform::removeMaximizeBox(gMainWindow);
}

namespace {
// The picture reader is started ahead of the first picture, a second after the window is up
// and once no command runs (an import of the command line's file may still be running): the
// first picture then does not wait for the reader's start, nor the window for it.
constexpr double kReaderStartDelaySeconds = 1.0;
void startPictureReaderWhenIdle(void*) {
  if (commandRunning()) {
    Fl::repeat_timeout(kReaderStartDelaySeconds, startPictureReaderWhenIdle);
    return;
  }
  startPictureReaderAhead();
}
}  // namespace

int runMainWindow(const char* path, int argc, char** argv) {
  buildMainWindow(argc, argv);
  if (path) openMeshAndRemember(path);
  Fl::add_timeout(kReaderStartDelaySeconds, startPictureReaderWhenIdle);
  return Fl::run();
}
