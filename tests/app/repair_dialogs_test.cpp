// The "Hole Filling", "Laplacian Smoothing" and "Taubin Smoothing" dialogs and the VTK
// subdivision rows under a display: opened from their menus, their widgets and start
// values, one window at a time, Apply changing the current mesh, refusals while scanning.
#include "app/repair_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "editing/backup.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/model_fixtures.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::childLabelled;
using testsupport::expectSpinner;
using testsupport::submenuItem;
using meshfix::bumpySphere;
using meshfix::openCube;

// Both refusal tests compare this whole string with the box's text, so its wording, quotes and
// spaces must match what the dialogs show.
constexpr const char* kScanningText =
    "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
    "PointCloud.";

void setMesh(const meshgen::Mesh& m) { testsupport::setModel(m.vertices, m.triangles); }

// Calls the item's own callback with its user data and a null widget, so no click is simulated.
// The asserts return only from this helper: after a failed lookup the calling test runs on. The
// check at the end lets FLTK handle pending events, such as showing a new window.
void runMenuItem(const char* submenu, const char* label) {
  const Fl_Menu_Item* item = submenuItem(submenu, label);
  ASSERT_NE(item, nullptr) << label;
  ASSERT_NE(item->callback_, nullptr) << label;
  item->callback_(nullptr, item->user_data_);
  Fl::check();
}

class RepairDialogsTest : public testsupport::ModelTest {
 protected:
  // Without a display the skip returns before the base class is set up. GoogleTest still calls
  // TearDown for a skipped test, which is why the same condition stands there.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the repair dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    // The dialog globals are null while no window is open, so only open dialogs are closed and the
    // next test starts without windows.
    if (gFillHolesDialog) closeFillHolesCb(gFillHolesDialog, nullptr);
    if (gLaplacianSmoothDialog) closeLaplacianSmoothCb(gLaplacianSmoothDialog, nullptr);
    if (gTaubinSmoothDialog) closeTaubinSmoothCb(gTaubinSmoothDialog, nullptr);
    Fl::check();
    // A test that stops at a failed assert may leave this at 1, and later tests would then be
    // refused their dialogs.
    gScanningOn = 0;
    ModelTest::TearDown();
  }
};

// ---- Hole Filling -------------------------------------------------------------------------

void openFillHoles() { runMenuItem("&Tools\t\t\t\t", "Fill Holes"); }

TEST_F(RepairDialogsTest, FillHolesDialogWidgetsAndOneWindowAtATime) {
  openFillHoles();
  Fl_Double_Window* first = gFillHolesDialog;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->label()), "Hole Filling");
  EXPECT_TRUE(first->shown());
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 360);
  // The numbers are x 20, y 70, start value 70, minimum 0, maximum 1000000 and step 0.1; the
  // second 70 is the value a fresh dialog shows.
  expectSpinner(gFillHolesSizeSpinner, first,
                {"Hole Size", 20, 70, 70, 0, 1000000, 0.1, "%.*f", "Specify the maximum hole size to fill."}, 12);
  Fl_Widget* apply = childLabelled(first, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 120);
  EXPECT_EQ(apply->y(), 320);

  // A value other than the start value tells a kept dialog (3) from a rebuilt one (70).
  gFillHolesSizeSpinner->value(3);
  openFillHoles();
  EXPECT_EQ(gFillHolesDialog, first);
  EXPECT_DOUBLE_EQ(gFillHolesSizeSpinner->value(), 3);
  first->do_callback();  // the window's close
  EXPECT_EQ(gFillHolesDialog, nullptr);
  openFillHoles();
  ASSERT_NE(gFillHolesDialog, nullptr);
  EXPECT_DOUBLE_EQ(gFillHolesSizeSpinner->value(), 70);
}

// The open cube has 10 triangles, two short of a closed cube's 6 sides of 2. Size 70 lets the hole
// be filled, giving 12; size 0.3 is below the hole's size, so 10 remain. The vertex count stays 8
// either way, because the new triangles use the rim's corners.
TEST_F(RepairDialogsTest, FillHolesApplyClosesTheCubeUnlessTheHoleIsTooLarge) {
  struct Case {
    double size;
    int triangles;
  } cases[] = {{70, 12}, {0.3, 10}};
  openFillHoles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Laid out anew for each size; otherwise the second round would start from the cube the first
    // had already closed.
    setMesh(openCube());
    gFillHolesSizeSpinner->value(c.size);
    // Takes away the changes noted by setting the mesh, so that the flag checked below comes from
    // Apply.
    takeModelChanges();
    childLabelled(gFillHolesDialog, "Apply")->do_callback();
    EXPECT_EQ(gTriangleCount, c.triangles);
    EXPECT_EQ(gVertexCount, 8);
    // Expected in both rounds, even when the hole was too large and the triangle count did not
    // change.
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_EQ(gBusyFillingHoles, 0);
  }
  EXPECT_TRUE(messages().empty());
}

// The scanning check sits at the opening of this dialog. A dialog opened before the scan still
// fills the hole on Apply, unlike the smoothing dialogs, which refuse at Apply.
TEST_F(RepairDialogsTest, FillHolesRefusedWhileScanningButApplyDoesNotAsk) {
  gScanningOn = 1;
  openFillHoles();
  EXPECT_EQ(gFillHolesDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text, kScanningText);
  gScanningOn = 0;
  openFillHoles();
  setMesh(openCube());
  gScanningOn = 1;
  childLabelled(gFillHolesDialog, "Apply")->do_callback();
  EXPECT_EQ(gTriangleCount, 12);
  // Still the one box from the refused opening; Apply added none.
  EXPECT_EQ(messages().size(), 1u);
}

// ---- Laplacian and Taubin smoothing --------------------------------------------------------

constexpr const char* kIterationsTip =
    "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
    "Laplacian Smoothing.";
// The rows of both smoothing dialogs are checked against this same text.
constexpr const char* kFactorTip =
    "Specify the relaxation factor for laplacian smoothing. In general, small relaxation factors and large numbers "
    "of iterations are more stable than larger relaxation factors and smaller numbers of iterations.";

// Holds the addresses of the dialog globals rather than their values, since the table is built
// before any window exists. Follow them only after the menu item has run.
struct SmoothingDialogCase {
  const char* menuLabel;
  const char* title;
  Fl_Double_Window** window;
  VtkSmoothingWidgets* widgets;
  double iterations, factor, factorMaximum;
};

// The last three numbers are the starting iterations, the starting factor and the factor's
// maximum: 3, 1.0 and 100 for Laplacian, 20, 0.01 and 2 for Taubin. The test below expects all
// other widget values to be the same in both dialogs.
const SmoothingDialogCase kSmoothingDialogs[] = {
    {"Laplacian Smooth (Advanced)", "Laplacian Smoothing", &gLaplacianSmoothDialog, &gLaplacianSmoothWidgets, 3,
     1.0, 100},
    {"Taubin Smooth (Advanced)", "Taubin Smoothing", &gTaubinSmoothDialog, &gTaubinSmoothWidgets, 20, 0.01, 2},
};

TEST_F(RepairDialogsTest, SmoothingDialogsWidgetsAndStartValues) {
  for (const SmoothingDialogCase& c : kSmoothingDialogs) {
    SCOPED_TRACE(c.title);
    runMenuItem("&Mesh Smoothing", c.menuLabel);
    Fl_Double_Window* w = *c.window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w->label()), c.title);
    EXPECT_EQ(w->w(), 230);
    EXPECT_EQ(w->h(), 360);
    const VtkSmoothingWidgets& ws = *c.widgets;
    expectSpinner(ws.iterations, w, {"Smoothing Iterations", 60, 30, c.iterations, 1, 10000, 1, "%.0f", kIterationsTip},
                  11);
    expectSpinner(ws.featureAngle, w,
                  {"Feature Angle", 60, 70, 30, 0, 180, 0.1, "%.*f", "Specify the feature angle for sharp edges."}, 11);
    expectSpinner(ws.edgeAngle, w,
                  {"Edge Angle", 60, 110, 90, 0, 180, 0.1, "%.*f", "Specify the edge angle to control edge smoothing."},
                  11);
    expectSpinner(ws.factor, w, {"Smoothing Factor", 60, 150, c.factor, 0, c.factorMaximum, 0.1, "%.*f", kFactorTip},
                  11);
    // The number after y is the expected start state: border smoothing starts on, feature edge
    // smoothing off.
    struct SwitchCase {
      Fl_Light_Button* button;
      const char* label;
      int y, on;
      const char* tooltip;
    } switches[] = {
        {ws.borderSmoothing, "On/Off Border Smoothing", 200, 1,
         "If it is checked, borders will be considered for smoothing."},
        {ws.featureEdgeSmoothing, "On/Off Feature Edge Smoothing", 230, 0,
         "If it is checked, Edges will be considered for smoothing."},
    };
    for (const SwitchCase& s : switches) {
      SCOPED_TRACE(s.label);
      ASSERT_NE(s.button, nullptr);
      EXPECT_EQ(std::string(s.button->label()), s.label);
      EXPECT_EQ(s.button->x(), 12);
      EXPECT_EQ(s.button->y(), s.y);
      EXPECT_EQ(s.button->w(), 206);
      EXPECT_EQ(s.button->value(), s.on);
      EXPECT_EQ(s.button->labelsize(), 11);
      EXPECT_EQ(std::string(s.button->tooltip()), s.tooltip);
    }
    Fl_Widget* reset = childLabelled(w, "Reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->y(), 260);
    EXPECT_EQ(reset->h(), 40);
    EXPECT_EQ(std::string(reset->tooltip()), "Reset model to its original shape.");
    Fl_Widget* apply = childLabelled(w, "Apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->x(), 65);
    EXPECT_EQ(apply->y(), 320);

    // One window at a time; reopening after closing shows the defaults again.
    ws.iterations->value(9);
    // The menu item run again must keep the same window and the 9 just entered; only closing and
    // reopening brings back 3 or 20.
    runMenuItem("&Mesh Smoothing", c.menuLabel);
    EXPECT_EQ(*c.window, w);
    EXPECT_DOUBLE_EQ(c.widgets->iterations->value(), 9);
    w->do_callback();
    EXPECT_EQ(*c.window, nullptr);
    runMenuItem("&Mesh Smoothing", c.menuLabel);
    ASSERT_NE(*c.window, nullptr);
    EXPECT_DOUBLE_EQ(c.widgets->iterations->value(), c.iterations);
  }
  // The two dialogs are open side by side.
  EXPECT_NE(gLaplacianSmoothDialog, nullptr);
  // Holds because each round of the loop ends with its dialog reopened and not closed.
  EXPECT_NE(gTaubinSmoothDialog, nullptr);
}

TEST_F(RepairDialogsTest, SmoothingApplyMovesPointsAndRefusesWhileScanning) {
  for (const SmoothingDialogCase& c : kSmoothingDialogs) {
    SCOPED_TRACE(c.title);
    runMenuItem("&Mesh Smoothing", c.menuLabel);
    // Set in each round, so Taubin starts from the bumpy sphere and not from Laplacian's result.
    setMesh(bumpySphere());
    // A copy of the points, because gVertices is the model's live array and Apply changes what it
    // holds.
    const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
    const int vertices = gVertexCount, triangles = gTriangleCount;

    // Set only after the dialog is open, so the refusal tested is the one made by Apply itself.
    gScanningOn = 1;
    childLabelled(*c.window, "Apply")->do_callback();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Warning");
    EXPECT_EQ(messages()[0].text, kScanningText);
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), before);
    gScanningOn = 0;
    // Drops the refusal's box; otherwise the empty check below would fail, as would the count of
    // one in the next round.
    platform::testing::clearRecords();

    childLabelled(*c.window, "Apply")->do_callback();
    EXPECT_EQ(gVertexCount, vertices);
    EXPECT_EQ(gTriangleCount, triangles);
    EXPECT_NE(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), before);
    EXPECT_EQ(gBusySmoothing, 0);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(RepairDialogsTest, SmoothingSwitchesAreReadAtApplyAndResetRestoresTheBackup) {
  // A jittered open grid: with border smoothing off its border points stay where they are.
  meshgen::Mesh grid = meshgen::grid(5, 5);
  // The sine of the index gives uneven but repeatable heights within 0.2, so smoothing has
  // something to move. Only z changes, which keeps x and y exact for the border test.
  for (size_t i = 0; i < grid.vertices.size(); ++i) grid.vertices[i].z = 0.2f * std::sin(float(i) * 2.1f);
  // Exact comparison works because it is given the untouched grid's points, whose outer
  // coordinates are 0 and 5, never the smoothed ones.
  auto onBorder = [](const Vector3f& v) { return v.x == 0 || v.y == 0 || v.x == 5 || v.y == 5; };
  struct Case {
    int border;
    bool bordersMove;
  } cases[] = {{0, false}, {1, true}};
  runMenuItem("&Mesh Smoothing", "Laplacian Smooth (Advanced)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.border);
    setMesh(grid);
    // The dialog stays open across both cases, so the second result can differ only if Apply reads
    // the switch when pressed.
    gLaplacianSmoothWidgets.borderSmoothing->value(c.border);
    childLabelled(gLaplacianSmoothDialog, "Apply")->do_callback();
    int bordersMoved = 0, insideMoved = 0;
    for (size_t i = 0; i < grid.vertices.size(); ++i) {
      // Compares by index, which relies on smoothing keeping the number and order of the vertices.
      const bool moved = gVertices[i] != grid.vertices[i];
      (onBorder(grid.vertices[i]) ? bordersMoved : insideMoved) += moved;
    }
    // Shows that smoothing really ran; without it the case with borders off would also pass if
    // Apply did nothing.
    EXPECT_GT(insideMoved, 0);
    EXPECT_EQ(bordersMoved > 0, c.bordersMove);
  }

  // Reset puts back the backup, also after several Apply presses.
  setMesh(grid);
  // The backup must be taken after the grid is set and before the first Apply, as it is the state
  // Reset is expected to return to.
  createBackupCb(nullptr, nullptr);
  const std::vector<Vector3f> backedUp(gVertices, gVertices + gVertexCount);
  // Three presses, so a Reset that undid only the last one would leave points that differ from the
  // backup.
  for (int i = 0; i < 3; ++i) childLabelled(gLaplacianSmoothDialog, "Apply")->do_callback();
  EXPECT_NE(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), backedUp);
  childLabelled(gLaplacianSmoothDialog, "Reset")->do_callback();
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), backedUp);
  EXPECT_TRUE(messages().empty());
}

// ---- Subdivision rows ---------------------------------------------------------------------

TEST_F(RepairDialogsTest, SubdivisionRowsRefineTheIcosahedronOnce) {
  // The icosahedron has 20 triangles. Linear, Loop and Butterfly split each into 4, giving 80;
  // Sqrt(3) gives 3 for each, so 60; Catmull-Clark makes 3 quads of each, 60 in all, counted as
  // 120 triangles.
  struct Case {
    const char* label;
    int triangles;
  } cases[] = {
      {"Linear", 80}, {"Loop", 80}, {"Butterfly", 80}, {"Sqrt(3)", 60}, {"CatmullClark", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh icosahedron for every row, since refining the previous result would multiply the
    // counts: Loop after Linear would give 320, not 80.
    setMesh(meshgen::icosphere(0));
    runMenuItem("&Subdivision", c.label);
    EXPECT_EQ(gTriangleCount, c.triangles);
    EXPECT_EQ(gBusySubdividing, 0);
  }
  EXPECT_TRUE(messages().empty());
}

}  // namespace
