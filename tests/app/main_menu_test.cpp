// The main menu: the whole tree against the written-down menu layout, activation, and the
// dispatcher of items without a callback of their own.
#include "app/main_menu.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/window_state.h"
#include "app/settings.h"
#include "tests/support/test_support.h"
#include "tests/support/open_display.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <cstring>
#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One line per record: '>' per submenu level, the label (a tab as "\t", trailing blanks
// as "{N}"), then " | shortcut" and " | flags" when present. Recent-file items show as
// "[recent N]" since their labels are the stored paths.
std::string shortcutText(int s) {
  // A zero shortcut means the item has none. Otherwise the modifier bits are spelled out first,
  // Alt before Shift, and the low 16 bits hold the key, so FL_ALT + 'n' becomes "Alt+n". Other
  // modifiers such as Ctrl are not written, so an item using one would need a new branch here
  // before the layout text could show it.
  if (!s) return "";
  std::string t;
  if (s & FL_ALT) t += "Alt+";
  if (s & FL_SHIFT) t += "Shift+";
  t += char(s & 0xFFFF);
  return t;
}

// Makes invisible padding comparable. Trailing blanks are counted and cut before tabs are escaped,
// so a label of "Sphere", two tabs and 21 blanks comes out as Sphere\t\t{21}. Tabs do not count as
// trailing blanks, so a label ending in tabs gets no brace part.
std::string labelText(const char* label) {
  std::string s = label;
  size_t end = s.find_last_not_of(' ');
  // A label made of blanks alone has no last non-blank character, so its whole length counts as
  // trailing and the result is just the brace part. For "ab" plus two blanks, size 4 and last
  // position 1 give 4 - 1 - 1 = 2.
  size_t trailing = end == std::string::npos ? s.size() : s.size() - end - 1;
  s.resize(s.size() - trailing);
  std::string out;
  for (char c : s) out += c == '\t' ? std::string("\\t") : std::string(1, c);
  if (trailing) out += "{" + std::to_string(trailing) + "}";
  return out;
}

// Walks the flat FLTK item array, where the children of a submenu follow its title directly and a
// record with null text closes the level. The output must stay in step with kExpectedTree
// character for character, including the order in which flags are written.
std::string dumpMenu(const Fl_Menu_Item* items) {
  std::ostringstream out;
  int depth = 0;
  for (const Fl_Menu_Item* m = items;; ++m) {
    if (!m->text) {
      // A null text at depth 0 is the end of the whole menu; at any deeper level it closes just
      // the current submenu. An array without that last terminator would be read past its end.
      if (depth == 0) break;
      --depth;
      continue;
    }
    out << std::string(depth, '>') << (depth ? " " : "");
    // Asked before the label is used, because the text of a recent-file item depends on the stored
    // list and would make the dump differ from one machine to the next.
    int recent = recentFileMenuIndex(*m);
    if (recent >= 0)
      out << "[recent " << recent << "]";
    else
      out << labelText(m->text);
    if (m->shortcut_) out << " | " << shortcutText(m->shortcut_);
    std::vector<std::string> flags;
    // The order of these checks fixes the order of words in a dumped line: sub, toggle, radio, on,
    // div, data. "on" is the current check mark rather than a fixed property, so a test that
    // leaves a toggle flipped changes this dump.
    if (m->flags & FL_SUBMENU) flags.push_back("sub");
    if (m->flags & FL_MENU_TOGGLE) flags.push_back("toggle");
    if (m->flags & FL_MENU_RADIO) flags.push_back("radio");
    if (m->flags & FL_MENU_VALUE) flags.push_back("on");
    if (m->flags & FL_MENU_DIVIDER) flags.push_back("div");
    // Small integers travel in the user data pointer, so the pointer value itself is printed, as
    // in data=7. An item whose data is zero prints nothing and looks the same as one without data.
    if (m->user_data_) flags.push_back("data=" + std::to_string(reinterpret_cast<long>(m->user_data_)));
    if (!flags.empty()) {
      out << " |";
      for (const std::string& f : flags) out << ' ' << f;
    }
    out << '\n';
    // Raised after the title line is written, so the title keeps the depth of its parent and its
    // children get one more '>'.
    if (m->flags & FL_SUBMENU) ++depth;
  }
  return out.str();
}

// The menu layout as written down for this program, menu by menu.
const char* const kExpectedTree = R"(&File | sub
> &New Project | Alt+n
> &Import | Alt+i
> &Import without Barycenter{16} | Alt+o
> &Append | Alt+a
> &Reload | Alt+r
> &Recent Files | sub div
>> [recent 0]
>> [recent 1]
>> [recent 2]
>> [recent 3]
>> [recent 4]
>> [recent 5]
>> [recent 6]
>> [recent 7]
>> [recent 8]
>> [recent 9]
> &Export | Alt+x | div
> Save Screenshot{12} | Alt+s | div
> &Exit | Alt+q
&View | sub
> Controls{33} | div
> Reset View | 0 | radio data=1
> Top | 1 | radio data=2
> Bottom | 2 | radio data=3
> Front | 3 | radio data=4
> Back | 4 | radio data=5
> Right | 5 | radio data=6
> Left | 6 | radio div data=7
> &Set Current Window Size | sub div
>> Maximum | Alt+f | radio data=1
>> 1024 x 768 - Default{13} | Alt+f | radio data=2
>> 256 x 256 | radio data=3
>> 320 x 240 | radio data=4
>> 352 x 288 | radio data=5
>> 300 x 300 | radio data=6
>> 400 x 400 | radio data=7
>> 512 x 512 | radio data=8
>> 640 x 360 | radio data=9
>> 640 x 480 | radio data=10
>> 800 x 600 | radio data=11
>> 832 x 608 | radio data=12
>> 1152 x 864 | radio data=13
>> 1280 x 720 | radio data=14
>> 1280 x 800 | radio data=15
>> 1280 x 1024 | radio data=16
>> 1400 x 900 | radio data=17
>> 1600 x 900 | radio data=18
>> 1680 x 1050 | radio data=19
>> 1920 x 1080 | radio data=20
> Perspective/Parallel View | o | toggle on data=1
> Make Window Always On Top | toggle data=1
&2D | sub
> &Smoothing | sub
>> Bilateral\t\t{15}
>> Gaussian\t\t{15}
>> Median
>> Blur
> &Filters | sub
>> Contrast{17}
>> Brightness | div
>> Equalize RGB
>> Equalize GRAY | div
>> RGB to GRAY
>> Split RED
>> Split GREEN
>> Split BLUE | div
>> Resize | div
>> Open
>> Close | div
>> Erode
>> Dilate | div
>> Basic Erode
>> Basic Dilate | div
> &Effects | sub
>> Dot Patterns{8}
>> Negative Image | div
>> Light Sharpness
>> Hard Sharpness | div
>> Light Emboss
>> Hard Emboss
>> Gray Emboss
> &Edge Detection | sub
>> Gradient
>> Black Hat
>> Top Hat | div
>> Boundary Extraction{12}
>> Sobel Edge Detection
>> Laplacian Edge Detection
>> Canny Edge Detection
>> Extract Contours
>> Adaptive Threshold
>> Border
> &Flip | sub div
>> Horizontal{5}
>> Vertical
> Revert to Original Image | Shift+z
> Save Image with Applied Filter | Alt+9 | div
> Set Current Image As Background | Alt+b
> Set Current Screen As Background | Shift+v
> Unload Background Image | Alt+u | div
> Set Current Screen As Desktop Wallpaper{9} | Alt+w
&Create | sub
> Sphere\t\t{21}
> Torus
> Cylinder
> Rectangle
&Rendering | sub
> &Texturing | sub
>> Apply Default UV Texture | div
>> Apply System Generated Linear UV Texture
>> Apply System Generated Linear UV Texture on Flat Surfaces
>> Apply Texture Projection | div
>> Unload Texture | div
>> Load/Unload Image As Background | toggle data=1
> &Shaders | sub div
>> Module | div
>> Transparent
>> Color Gradient
>> Normal Gradient
>> Dots
>> Glass
>> Kill
>> Default
>> Toon
>> Wood
>> Gold
>> Shiny Surface | div
>> Disable Shaders
> &Render | sub
>> Recompute Border Edges | div
>> Colors | toggle on data=1
>> Transparency | toggle div data=1
>> Triangle IDs | toggle data=1
>> Points | p | toggle data=1
>> Dots | t | toggle data=1
>> Wireframe | l | toggle data=1
>> Hidden Lines | h | toggle on data=1
>> Silhouette Edges | toggle data=1
>> Border Edges | e | toggle data=1
>> Bounding Box Dimensions | toggle data=1
>> Bounding Box | b | toggle data=1
>> 3D Axis | Alt+3 | toggle on data=1
>> Flat/Smooth Shade | toggle on data=1
>> Vertex Normal | toggle data=1
>> Face Normal | toggle data=1
>> Mesh | m | toggle data=1
>> Animation | Shift+r | toggle data=1
>> Grids | g | toggle data=1
>> Cube | c | toggle on data=1
> &Translate, Rotate, Scale | sub
>> Translate{22}
>> Rotate
>> Scale
>> Compute Barycenter
>> Fit Mesh in a Unit Box
> &Mirror | sub
>> Plane YZ{23}
>> Plane XZ
>> Plane XY
> &Scene Animation | sub div
>> Animation | toggle data=1
>> Animation Direction - Right/Left | toggle on data=1
> &Batch Process | sub
>> Import PointClouds
>> Import Meshes | div
>> Mesh/PointCloud Filters
>> Merge PointClouds
>> Optimized Smooth PointClouds
>> Refine Smooth PointClouds/Meshes{4}
>> Register PointClouds
>> &Triangulate\t\t\t | sub
>>>   2D{3}
>>>   3D{3}
>> Fast Mesh Filter
>> Register Meshes
>> Fast Register Meshes | div
>> Export PointClouds
>> Export Meshes
> &Triangulate\t\t\t | sub
>> 2D
>> 3D - Fast
>> 3D - Slow
>> Poisson Reconstruction
>> Marching Cube
>> Unorganized Points
>> Gaussian Splat
>> PowerCrust Mesh
> &Register\t\t\t\t | sub
>> Landmark - Source to Target
>> Landmark - Target to Source
>> ICP - Source to Target
>> ICP - Target to Source
> &Tools\t\t\t\t | sub div
>> Merge Meshes
>> Fill Holes
>> Voxelize Mesh
> &Mesh Smoothing | sub
>> Laplacian Smooth{20}
>> Laplacian Smooth (Advanced)
>> Laplacian using Weighted Angle
>> Laplacian HC-Smooth
>> Taubin Smooth
>> Taubin Smooth (Advanced)
>> Fujiwara Smooth
>> Borders or Edges Smoothing
>> Mesh Mean Filter
>> Mesh Median Filter
>> Smooth Face Normals
>> Feature Preserving Belyaev Smooth
>> Susan Smooth | div
>> Optimized Smooth PointCloud/Mesh
>> Refine Smooth PointCloud/Mesh
> &Subdivision | sub
>> Loop
>> Loop (Modified)
>> Butterfly
>> Butterfly (Modified)
>> Linear
>> Sqrt(3){29}
>> CatmullClark{24}
>> 3-Split
>> Bi-tri
> &Data Reduction | sub div
>> Mesh Decimation (Advanced Version)
>> Using Cutting Planes | div
>> Overlap Points Removal/Merger | div
>> Remove Unused Points from Mesh
>> Mesh/PointCloud Filters
>> Fast Mesh Filter | div
>> Remove Duplicate Points/Vertices
>> Remove Duplicate Triangles | div
>> Remove Selected Points
>> Remove Selected Triangles | div
>> Remove Triangles based on Face Orientation
>> Remove Triangles based on Area
>> Remove Triangles based on Edge Length
>> Remove a Triangle based on Index ID
> &Normals | sub div
>> Recompute Vertex Normals - Angle Weighted
>> Recompute Vertex Normals - Nelson Max
>> Recompute Vertex Normals with Feature Angle
>> Recompute Face Normals
>> Flip Mesh with Normals
>> Fix Triangle Winding and Normals
> &Material | sub
>> Apply Random Materials (Objects > 1) | div
>> Add Optimized Shines | div
>> 0.   My Mat
>> 1.   Diffused
>> 2.   Aluminium
>> 3.   Brass
>> 4.   Bronze
>> 5.   Polished Bronze
>> 6.   Chrome
>> 7.   Copper
>> 8.   Polished Copper
>> 9.   Gold
>> 10.  Polished Gold
>> 11.  Pewter
>> 12.  Silver
>> 13.  Polished Silver
>> 14.  Emerald
>> 15.  Jade
>> 16.  Pearl
>> 17.  Ruby
>> 18.  Turquoise
>> 19.  Black_Plastic
>> 20.  Black_Rubber
>> 22.  NoNe
> &Colorize | sub
>> Module | div
>> Change Contrast
>> Change Brightness
>> RGB to GRAY
>> Invert Color
>> Gamma Correction
>> Change Color Intensity | div
>> Selected Color to Mesh
>> Selected Color to Appended Mesh/PointCloud | div
>> Gradient XYZ to RGB
>> Gradient From Min to Max | div data=1
>> Gradient From -X to X | data=2
>> Gradient From -Y to Y | data=3
>> Gradient From -Z to Z | div data=4
>> 2 Colors Gradient From -X to X | data=8
>> 2 Colors Gradient From -Y to Y | data=9
>> 2 Colors Gradient From -Z to Z | div data=10
>> Rainbow Gradient From -X to X | data=5
>> Rainbow Gradient From -Y to Y | data=6
>> Rainbow Gradient From -Z to Z | div data=7
>> Reset to Original Color | div
> Lighting | div
> Graphs
> Sectioning
&CNC | sub
> Open Simulation Module{15}
> Generate Offset Surface | div
> Show/Hide Offset Surface | toggle data=1
&3D Scanning | sub
> Camera Module
> Camera Calibration
> Generate Sinusoidal Patterns | div
> Real-Time 3D Scanning Module
> Real-Time Virtual 3D Scanner | div
> Triangulate Scanned Point Cloud{10}
&Tools | sub
> &Theme | sub
>> GTK\t\t{2}
>> Red Hat
>> Aqua
> &Backup | sub div
>> Create Internal Backup for Revert
>> Revert | div
>> Release Backup
>> Release Additional Memory + Backup{3}
> Change Background | div
> Save Settings | Shift+s
> Options{33} | Alt+p
&Help | sub
> Keyboard Shortcuts
> Mouse Controls
> System Properties\t\t\t{5} | div
> Documentation
> Disclaimer
> Development History | div
> Captured Images
> Captured Videos
> Sample Files | div
> Home Page
> Video Tutorials
> Help Forum | div
> Check for Updates... | div
> About
)";

// Calls f(item, titles of the submenus holding it) for every record with a label.
template <class F>
void forEachItem(F f) {
  // Acts as a stack of the open submenu titles. It follows the same walk as dumpMenu: null text
  // pops one title, or ends the walk when no submenu is open.
  std::vector<std::string> titles;
  for (Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (titles.empty()) return;
      titles.pop_back();
      continue;
    }
    f(*m, titles);
    // Pushed after the call, so f sees a submenu title together with its parents only, not with
    // itself. The stack holds copies of the titles as they read during this walk.
    if (m->flags & FL_SUBMENU) titles.push_back(m->text);
  }
}

// Gives each test a fresh menu bar over the shared gMainMenuItems array. The bar is new but the
// items are not: check marks and labels changed by one test stay changed for the next, so tests
// have to put them back.
class MainMenuTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Saved for every test, even those that never call makeToolbar, so that TearDown can restore
    // the pointers without asking which kind of test ran.
    std::copy(std::begin(gToolbarButtons), std::end(gToolbarButtons), std::begin(savedButtons_));
    bar_ = std::make_unique<Fl_Menu_Bar>(0, 0, 400, 25);
    installMainMenu(bar_.get());
  }
  void TearDown() override {
    // The fixture owns these buttons while gToolbarButtons merely points at them. After this loop
    // the global pointers dangle until the copy below replaces them, so nothing that reads the
    // switches may be put in between.
    for (auto& b : buttons_) b.reset();
    // The main window's own switches (when an earlier test built it) come back.
    std::copy(std::begin(savedButtons_), std::end(savedButtons_), std::begin(gToolbarButtons));
    bar_.reset();
    ModelTest::TearDown();
  }
  // Toolbar switches for the dispatcher to set (the main window builds them in the program).
  void makeToolbar() {
    // Call this before picking an item whose handler writes a toolbar switch. The globals get raw
    // pointers that stay valid until TearDown.
    for (int i = 0; i < kToolbarSwitchCount; ++i) {
      buttons_[i] = std::make_unique<Fl_Check_Button>(0, 0, 10, 10);
      gToolbarButtons[i] = buttons_[i].get();
    }
  }
  // Finds the item by its submenu titles and label, e.g. {"&Rendering", "&Render", "Dots"}.
  Fl_Menu_Item* item(const std::vector<std::string>& path) {
    // Compares raw texts over the full path, so '&' marks, tabs and trailing blanks must be given
    // exactly as stored: "Options" alone would not find the entry padded with 33 blanks. The first
    // match wins, and a path that matches nothing gives nullptr.
    Fl_Menu_Item* found = nullptr;
    forEachItem([&](Fl_Menu_Item& m, const std::vector<std::string>& titles) {
      std::vector<std::string> full = titles;
      full.push_back(m.text);
      if (!found && full == path) found = &m;
    });
    return found;
  }
  // Plays a user's choice of an item. The ASSERT macros leave this helper only, so after a failed
  // pick the calling test still runs its next lines.
  void pick(std::vector<std::string> path) {
    Fl_Menu_Item* m = item(path);
    ASSERT_NE(m, nullptr) << path.back();
    ASSERT_TRUE(m->active()) << path.back() << " is not active";
    // FLTK flips the check mark of a toggle item first and then runs the item's own callback, or
    // the callback of the bar if the item has none. Handlers therefore see the new state of the
    // mark.
    bar_->picked(m);
  }
  std::unique_ptr<Fl_Menu_Bar> bar_;
  std::unique_ptr<Fl_Check_Button> buttons_[kToolbarSwitchCount];
  Fl_Check_Button* savedButtons_[kToolbarSwitchCount] = {};
};

// Compares line by line instead of as one string, so a failure names the first line that differs.
// The test stops there, since one added or missing item would shift all the lines after it.
TEST_F(MainMenuTest, TreeMatchesTheMenuLayout) {
  std::string actual = dumpMenu(gMainMenuItems);
  std::istringstream a(actual), e(kExpectedTree);
  std::string la, le;
  int line = 0;
  while (true) {
    // Both streams are read on every pass, even when one has run out. The shorter text then shows
    // as "<end>" against the first extra line of the longer one.
    bool ga = bool(std::getline(a, la)), ge = bool(std::getline(e, le));
    ++line;
    if (!ga && !ge) break;
    ASSERT_EQ(ga ? la : "<end>", ge ? le : "<end>") << "menu line " << line;
  }
  // The bar must use the global array itself and not a copy, because the other tests find items in
  // gMainMenuItems and expect picks on the bar to change them.
  EXPECT_EQ(bar_->menu(), gMainMenuItems);
}

TEST_F(MainMenuTest, OnlyItemsWithACommandAreActive) {
  int active = 0, inactive = 0;
  forEachItem([&](Fl_Menu_Item& m, const std::vector<std::string>&) {
    // Submenu titles carry no command, and recent-file items are active or greyed depending on
    // their stored path, so neither kind fits the rule checked below.
    if ((m.flags & FL_SUBMENU) || recentFileMenuIndex(m) >= 0) return;
    // Checks the flag in both directions: an active item without a command fails, and so does a
    // greyed item that has one.
    EXPECT_EQ(m.active() != 0, menuItemHasCommand(m)) << m.text;
    (m.active() ? active : inactive)++;
  });
  EXPECT_GT(active, 0);
  // Every command of the menu is built: no item is left greyed.
  EXPECT_EQ(inactive, 0);
  // Commands present in the core today.
  EXPECT_TRUE(item({"&File", "&New Project"})->active());
  EXPECT_TRUE(item({"&Tools", "Save Settings"})->active());
  EXPECT_TRUE(item({"&Rendering", "&Normals", "Recompute Face Normals"})->active());
  // Same label, different menus: the render switch acts, the shader waits for its command.
  EXPECT_TRUE(item({"&Rendering", "&Render", "Dots"})->active());
  // The shader item is tied to having a callback of its own, while the render switch of the same
  // label is served by the dispatcher. Looking either up by label alone would mix them up.
  EXPECT_EQ(item({"&Rendering", "&Shaders", "Dots"})->active() != 0,
            item({"&Rendering", "&Shaders", "Dots"})->callback_ != nullptr);
}

TEST_F(MainMenuTest, RecentFileItemsShowTheStoredPaths) {
  // The list is global, so the test works on the defaults and puts the earlier list back at the
  // end, followed by a refresh that brings the labels in line again.
  RecentFileList saved = gRecentFiles;
  gRecentFiles = defaultRecentFiles();
  gRecentFiles[2] = "/models/a&b.ply";
  gRecentFiles[3] = "";
  refreshRecentFileMenu();
  // In the flat array the first child directly follows the submenu title, so + 1 lands on entry 0.
  // The pointer stays usable across refreshes because the items are updated in place.
  Fl_Menu_Item* recent = item({"&File", "&Recent Files"}) + 1;
  EXPECT_EQ(std::string(recent[0].text), gRecentFiles[0]);
  // FLTK reads a single '&' in a label as the mark for an underlined letter, so a path containing
  // one has to be doubled in the item text.
  EXPECT_EQ(std::string(recent[2].text), "/models/a&&b.ply");  // shown with one '&'
  EXPECT_FALSE(recent[3].active());                           // an empty entry opens nothing
  // The new path goes to the front and pushes the others down one: the path from slot 2 moves to
  // slot 3, which was greyed a moment ago and must become active. No refresh is called here, so
  // addRecentFile has to update the menu itself.
  addRecentFile("/models/new.off");
  EXPECT_EQ(std::string(recent[0].text), "/models/new.off");
  EXPECT_EQ(std::string(recent[3].text), "/models/a&&b.ply");
  EXPECT_TRUE(recent[3].active());
  gRecentFiles = saved;
  refreshRecentFileMenu();
}

TEST_F(MainMenuTest, DispatcherSetsRenderSwitchesFromTheCheckMarks) {
  // The render items report their state through toolbar switches, which have to exist before the
  // first pick.
  makeToolbar();
  // Pairs each label with the switch it must drive. Several labels are close to each other, such
  // as "Bounding Box" and "Bounding Box Dimensions", so a swapped pair would show up here.
  struct Case {
    const char* label;
    int index;
  } cases[] = {{"Points", kSwitchPoints},        {"Dots", kSwitchDots},
               {"Wireframe", kSwitchWireframe},  {"Hidden Lines", kSwitchHiddenLines},
               {"Border Edges", kSwitchEdges},   {"Bounding Box Dimensions", kSwitchBBoxDimensions},
               {"Bounding Box", kSwitchBoundingBox}, {"3D Axis", kSwitch3DAxis},
               {"Mesh", kSwitchMesh},            {"Grids", kSwitchGrids},
               {"Cube", kSwitchCube}};
  for (const Case& c : cases) {
    Fl_Menu_Item* m = item({"&Rendering", "&Render", c.label});
    ASSERT_NE(m, nullptr) << c.label;
    // Read before the pick, since the starting state differs by item. In the layout "Points"
    // starts off and goes 0, 1, 0, while "Hidden Lines" starts on and goes 1, 0, 1.
    int before = m->value() ? 1 : 0;
    pick({"&Rendering", "&Render", c.label});
    EXPECT_EQ(toolbarSwitchOn(c.index), 1 - before) << c.label;
    // The second pick tests the way back and also returns the shared check mark to its starting
    // state, which TreeMatchesTheMenuLayout relies on.
    pick({"&Rendering", "&Render", c.label});
    EXPECT_EQ(toolbarSwitchOn(c.index), before) << c.label;
  }
  // Checked "Flat/Smooth Shade" means flat: the Smooth switch goes the other way.
  Fl_Menu_Item* shade = item({"&Rendering", "&Render", "Flat/Smooth Shade"});
  pick({"&Rendering", "&Render", "Flat/Smooth Shade"});
  // The mark is read after the pick, so it is the new state. Starting checked, the first pick
  // clears it and Smooth must be 1; the second sets it again and Smooth must be 0.
  EXPECT_EQ(toolbarSwitchOn(kSwitchSmooth), shade->value() ? 0 : 1);
  pick({"&Rendering", "&Render", "Flat/Smooth Shade"});
  EXPECT_EQ(toolbarSwitchOn(kSwitchSmooth), shade->value() ? 0 : 1);

  Fl_Menu_Item* perspective = item({"&View", "Perspective/Parallel View"});
  pick({"&View", "Perspective/Parallel View"});
  EXPECT_EQ(gParallelProjection, perspective->value() ? 0 : 1);
  // The line above checks only that variable and mark are opposite. This one pins the direction:
  // the item starts checked for perspective, so the first pick must switch to parallel.
  EXPECT_EQ(gParallelProjection, 1);
  pick({"&View", "Perspective/Parallel View"});
  EXPECT_EQ(gParallelProjection, 0);

  // This item starts unchecked and follows its mark directly, without the inversion of the two
  // items before it: 1 after the first pick, 0 after the second.
  pick({"&CNC", "Show/Hide Offset Surface"});
  EXPECT_EQ(gShowOffsetSurface, 1);
  pick({"&CNC", "Show/Hide Offset Surface"});
  EXPECT_EQ(gShowOffsetSurface, 0);
}

TEST_F(MainMenuTest, NormalsItemsWorkOnTheModelAndIgnoreAnEmptyOne) {
  // Empty model: nothing happens, nothing crashes.
  for (const char* label : {"Recompute Vertex Normals - Angle Weighted", "Recompute Vertex Normals - Nelson Max",
                            "Recompute Face Normals", "Flip Mesh with Normals"}) {
    Fl_Menu_Item* m = item({"&Rendering", "&Normals", label});
    // Uses picked directly instead of pick(), which would fail the test on a greyed item; here an
    // inactive item is simply passed over.
    if (m->active()) bar_->picked(m);
    EXPECT_EQ(gTriangleCount, 0);
  }
  testsupport::setUnitCubeModel();
  // The flip turns every face normal around.
  Vector3f before = gFaceNormals[0];
  // The values in "before" are a copy, so they survive the flip and serve as the reference for the
  // rest of the test.
  pick({"&Rendering", "&Normals", "Flip Mesh with Normals"});
  EXPECT_NEAR(gFaceNormals[0].x, -before.x, 1e-6);
  EXPECT_NEAR(gFaceNormals[0].y, -before.y, 1e-6);
  EXPECT_NEAR(gFaceNormals[0].z, -before.z, 1e-6);
  // Face normals recomputed from scratch after being spoiled.
  pick({"&Rendering", "&Normals", "Flip Mesh with Normals"});
  // The second flip has already turned the model back, so its triangles have their first
  // orientation again. Zeroing one normal then proves that the recomputation derives it from the
  // geometry, and the result must equal "before".
  gFaceNormals[0] = Vector3f{0, 0, 0};
  pick({"&Rendering", "&Normals", "Recompute Face Normals"});
  EXPECT_NEAR(gFaceNormals[0].x, before.x, 1e-6);
  EXPECT_NEAR(gFaceNormals[0].y, before.y, 1e-6);
  EXPECT_NEAR(gFaceNormals[0].z, before.z, 1e-6);
}

TEST_F(MainMenuTest, ItemWithItsOwnCallbackRunsIt) {
  testsupport::setUnitCubeModel();  // centroid at (0.5, 0.5, 0.5)
  // Capturing keeps whatever the command prints out of the test log; the text itself is not
  // checked.
  testing::internal::CaptureStdout();
  pick({"&Rendering", "&Translate, Rotate, Scale", "Compute Barycenter"});
  testing::internal::GetCapturedStdout();
  // After centring, the coordinates must add up to zero on each axis. Left untouched, n vertices
  // around 0.5 would give n * 0.5, far outside the tolerance. The sum is tested without dividing
  // by n, which is stricter than testing the mean.
  float sum[3] = {};
  for (int i = 0; i < gVertexCount; ++i) {
    sum[0] += gVertices[i].x, sum[1] += gVertices[i].y, sum[2] += gVertices[i].z;
  }
  for (float s : sum) EXPECT_NEAR(s, 0, 1e-5);
}

TEST_F(MainMenuTest, DispatcherWithoutPickedItemPrintsNull) {
  // A bar on which nothing was picked has no current item. The dispatcher is called by hand here,
  // because a real pick would always supply one.
  Fl_Menu_Bar empty(0, 0, 10, 10);
  testing::internal::CaptureStdout();
  menuBarCb(&empty, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL\n");
}

TEST_F(MainMenuTest, AltFIsTheShortcutOfMaximum) {
  // The toolkit gives a shortcut to the first item that carries it.
  const Fl_Menu_Item* first = nullptr;
  forEachItem([&](Fl_Menu_Item& m, const std::vector<std::string>&) {
    // Two items carry Alt+f in the layout, "Maximum" and the 1024 x 768 entry after it. The walk
    // keeps the first in array order, so reordering the window sizes could move the shortcut to
    // the other one.
    if (!first && m.shortcut_ == FL_ALT + 'f') first = &m;
  });
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->text, "Maximum");
}

// The check mark asks the window manager (whoever listens on the root window) to add or to
// remove the "above" state of the main window.
TEST_F(MainMenuTest, AlwaysOnTopAsksTheWindowManagerForTheAboveState) {
  // A connection of its own, separate from the toolkit's fl_display, so the test sees the requests
  // as another X client would.
  Display* watcher = nullptr;
  KELMAR_OPEN_TEST_DISPLAY(watcher, "watching the window manager's requests");
  Fl_Double_Window* savedMain = gMainWindow;
  Fl_Double_Window window(120, 90, "always on top");
  window.show();
  Fl::check();
  // The window needs an X id before its messages can be matched. The check stands before
  // gMainWindow is replaced, so an early exit leaves that global untouched.
  ASSERT_TRUE(window.shown());
  gMainWindow = &window;
  // Client messages sent to the root window reach those clients that selected the matching event
  // mask there. The XSync below makes sure the server has processed the selection before the first
  // pick; otherwise the first request could be missed.
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  XSync(watcher, False);
  // Atoms belong to the X server and not to a connection, so the values obtained through the
  // watcher equal those the program sends. False creates the atom if the server does not know it
  // yet.
  const Atom state = XInternAtom(watcher, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(watcher, "_NET_WM_STATE_ABOVE", False);
  // The requests for the window that reached the root since the last call: action, state.
  auto requests = [&] {
    // The order matters: the first sync pushes the toolkit's pending requests through the server,
    // and the second brings the resulting events into the watcher's queue. Swapped, the queue
    // could still be empty when it is read.
    XSync(fl_display, False);
    XSync(watcher, False);
    std::vector<std::pair<long, long>> seen;
    XEvent event;
    // Takes matching events off the queue without waiting, so each call reports just what arrived
    // since the one before. Messages for other windows or of other types are dropped by the test
    // below.
    while (XCheckTypedEvent(watcher, ClientMessage, &event))
      if (event.xclient.window == fl_xid(&window) && event.xclient.message_type == state)
        seen.emplace_back(event.xclient.data.l[0], event.xclient.data.l[1]);
    return seen;
  };
  using Requests = std::vector<std::pair<long, long>>;
  pick({"&View", "Make Window Always On Top"});
  EXPECT_TRUE(item({"&View", "Make Window Always On Top"})->value());
  // In the window manager protocol action 1 adds a state and 0 removes it. Comparing the whole
  // list also fails if the request is sent twice or not at all.
  EXPECT_EQ(requests(), (Requests{{1, long(above)}})) << "add";
  // Besides testing removal, this leaves the shared check mark off again, as the layout test
  // expects.
  pick({"&View", "Make Window Always On Top"});
  EXPECT_FALSE(item({"&View", "Make Window Always On Top"})->value());
  EXPECT_EQ(requests(), (Requests{{0, long(above)}})) << "remove";
  // The window is a local object, so the global must stop pointing at it before the test returns.
  gMainWindow = savedMain;
  window.hide();
  XCloseDisplay(watcher);
}

}  // namespace
