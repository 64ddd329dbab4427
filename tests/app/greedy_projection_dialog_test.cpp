// The fast reconstruction dialog and the batch 2D triangulation dialog under a display: the
// menu rows that open them, widgets and start values, one shared window, a fresh one after
// closing, the refusal while scanning, and Apply meshing the model's points or the list.
#include "app/batch_triangulation_dialog.h"
#include "app/greedy_projection_dialog.h"
#include "tests/app/dialog_lookup.h"

#include "app/main_menu.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::childLabelled;

// The first item anywhere in the menu with exactly this label.
const Fl_Menu_Item* itemLabelled(const std::string& label) {
  // Submenus lie inline in the FLTK array, each closed by an item with null text, just as the
  // whole menu is. A submenu title raises the depth and a null text lowers it, so the end of the
  // array is the null that takes it to -1. Submenu titles themselves are never compared with the
  // label.
  int depth = 0;
  for (const Fl_Menu_Item* m = gMainMenuItems;; ++m) {
    if (!m->text) {
      if (--depth < 0) return nullptr;
    } else if (m->flags & FL_SUBMENU) {
      ++depth;
    } else if (label == m->text) {
      return m;
    }
  }
}

// Holds the address of the dialog's global pointer, not the spinner, because the widget exists
// only while the window is open. The pointer is read when the check runs, so one table serves each
// opening.
struct SpinnerCase {
  Fl_Spinner** spinner;
  testsupport::SpinnerExpectation expected;
};

// The expected state of a freshly opened window. Values changed by a person do not outlast the
// window, so a reopened dialog has to match these rows again.
const SpinnerCase kGreedySpinners[] = {
    {&gGreedyKSearchSpinner, {"K Search", 20, 30, 20, 1, 100000, 1, "%.0f",
     "Specify the number of neighborhoods for normal estimation."}},
    {&gGreedyRadiusSpinner, {"Radius", 20, 70, 10, 0, 10000, 0.1, "%.*f",
     "Specify the radius around each point to determine the neighborhood."}},
    {&gGreedyMuSpinner, {"Mu", 20, 110, 1.3, 0, 100, 0.1, "%.*f",
     "Specify the multiplier of the nearest neighbor distance to obtain the final search radius."}},
    {&gGreedyNeighborsSpinner, {"N Neighbors", 20, 150, 20, 0, 10000, 1, "%.0f",
     "Specify the number Neighbors you want to use for the search."}},
    {&gGreedyMaxSurfaceAngleSpinner, {"Max Surface Angle", 20, 190, 45, -360, 360, 0.1, "%.*f",
     "Specify the Max Surface Angle."}},
    {&gGreedyMinAngleSpinner, {"Min Angle", 20, 230, 10, -360, 360, 0.1, "%.*f", "Specify the Min Surface Angle."}},
    {&gGreedyMaxAngleSpinner, {"Max Angle", 20, 270, 120, -360, 360, 0.1, "%.*f", "Specify the Max Angle."}},
};

const SpinnerCase kBatchSpinners[] = {
    {&gBatchAlphaSpinner, {"Alpha", 20, 70, 1.0, 0, 100000, 0.1, "%.*f",
     "Specify the alpha or distance value to control output."}},
    {&gBatchToleranceSpinner, {"Tolerance", 20, 110, 0.0, 0, 100000, 0.1, "%.*f",
     "Specify the tolerance value to control output."}},
};

// The array length is deduced from the table, so rows can be added without keeping a count. Call
// it only with the window open, since it dereferences the global spinner pointers.
template <std::size_t N>
void expectSpinners(Fl_Double_Window* w, const SpinnerCase (&cases)[N]) {
  for (const SpinnerCase& c : cases) testsupport::expectSpinner(*c.spinner, w, c.expected, 12);
}

// A height field of n x n points, moved along x.
std::vector<Vector3f> heightField(int n, float dx) {
  // Points come row by row with i running fastest, about 0.25 apart. The sine and cosine terms
  // shift them off a regular grid, yet repeat exactly on each run. With n = 8 and dx = 0, x ends
  // near 1.8, so a second field at dx = 5 lies well clear of the first.
  std::vector<Vector3f> v;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      v.emplace_back(dx + 0.25f * (i + 0.1f * std::sin(3.0f * j + i)), 0.25f * (j + 0.1f * std::cos(2.0f * i)),
                     0.2f * std::sin(0.8f * i));
  return v;
}

// Fixture for both dialogs. Besides the object list handled by the base class, it puts back the
// state these tests change: open windows, the scanning flag and the object pipelines.
class GreedyProjectionDialogTest : public testsupport::ObjectListTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the reconstruction dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ObjectListTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    // Running the window's own callback closes it just as its close button would. The list copies
    // both pointers first, so a callback that clears its global does not disturb the loop.
    for (Fl_Double_Window* w : {gGreedyProjectionDialog, gBatchDelaunay2DDialog})
      if (w) w->do_callback();
    Fl::check();
    gScanningOn = 0;
    // The pipelines are freed while gObjectPipelineCount still holds their number; only then is it
    // set to 0.
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    ObjectListTest::TearDown();
  }
  // Does what choosing the menu item would do, passing the item's own user data but no widget. A
  // failed ASSERT leaves only this helper, so the tests check the window pointer themselves after
  // calling it.
  static void open(const Fl_Menu_Item* item) {
    ASSERT_NE(item, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

TEST_F(GreedyProjectionDialogTest, OneSharedWindowWithItsStartValues) {
  const Fl_Menu_Item* fast = itemLabelled("3D - Fast");
  const Fl_Menu_Item* batch = testsupport::submenuItem("&Triangulate\t\t\t", "  3D");
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(batch, nullptr);
  // Both menu rows must lead to the same callback, which is what makes the one window shared
  // between them.
  EXPECT_EQ(fast->callback_, showGreedyProjectionDialog);
  EXPECT_EQ(batch->callback_, showGreedyProjectionDialog);

  open(fast);
  Fl_Double_Window* w = gGreedyProjectionDialog;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(std::string(w->label()), "Generate Mesh");
  EXPECT_EQ(w->w(), 230);
  EXPECT_EQ(w->h(), 360);
  expectSpinners(w, kGreedySpinners);
  struct ButtonCase {
    Fl_Light_Button** button;
    const char* label;
    int y;
    const char* tooltip;
  };
  const ButtonCase buttons[] = {
      {&gGreedyFixNormalsButton, "Fix Normals", 230,
       "if it is checked, normals will be consistented in the right direction."},
      {&gGreedyFixFacesButton, "Fix Faces", 270,
       "if it is checked, faces orientation will be consistented in the ccw direction."},
  };
  for (const ButtonCase& c : buttons) {
    SCOPED_TRACE(c.label);
    Fl_Light_Button* b = *c.button;
    ASSERT_NE(b, nullptr);
    // The global pointer and the child found by label must be the same widget. Otherwise the other
    // tests, which set values through the globals, would not be changing what is on screen.
    EXPECT_EQ(childLabelled(w, c.label), b);
    EXPECT_EQ(b->x(), 131);
    EXPECT_EQ(b->y(), c.y);
    EXPECT_EQ(b->w(), 87);
    EXPECT_EQ(b->h(), 24);
    EXPECT_EQ(b->value(), 1);
    EXPECT_EQ(b->selection_color(), fl_rgb_color(240, 0, 0));
    EXPECT_EQ(b->labelfont(), 0);
    EXPECT_EQ(b->labelsize(), 11);
    EXPECT_EQ(std::string(b->tooltip()), c.tooltip);
  }
  Fl_Widget* apply = childLabelled(w, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 120);
  EXPECT_EQ(apply->y(), 320);

  // -30 differs from the start value of 10 and lies within the spinner's range, so it shows
  // whether the second open keeps the window's state or builds it anew.
  gGreedyMinAngleSpinner->value(-30.0);
  // The batch item while the window is open keeps the one window and its values.
  gGreedyFixFacesButton->value(0);
  open(batch);
  EXPECT_EQ(gGreedyProjectionDialog, w);
  EXPECT_EQ(gGreedyFixFacesButton->value(), 0);
  EXPECT_DOUBLE_EQ(gGreedyMinAngleSpinner->value(), -30.0);
  // Closing forgets the values.
  w->do_callback();
  // The window and widget globals must all go back to null on closing. The show callback is then
  // expected to build new widgets, which the reopening below confirms through the start values 1
  // and 10.
  EXPECT_EQ(gGreedyProjectionDialog, nullptr);
  EXPECT_EQ(gGreedyFixFacesButton, nullptr);
  EXPECT_EQ(gGreedyKSearchSpinner, nullptr);
  open(batch);
  ASSERT_NE(gGreedyProjectionDialog, nullptr);
  EXPECT_EQ(gGreedyFixFacesButton->value(), 1);
  EXPECT_DOUBLE_EQ(gGreedyMinAngleSpinner->value(), 10.0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(GreedyProjectionDialogTest, ApplyMeshesTheModelPointsOrTheList) {
  const meshgen::Mesh sphere = meshgen::icosphere(2);
  // The model gets the sphere's points and an empty triangle list, so the triangles counted after
  // Apply can only come from the reconstruction.
  testsupport::setModel(sphere.vertices, {});
  showGreedyProjectionDialog(nullptr, nullptr);
  ASSERT_NE(gGreedyProjectionDialog, nullptr);
  childLabelled(gGreedyProjectionDialog, "Apply")->do_callback();
  EXPECT_GT(gTriangleCount, 200);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyGenerating, 0);
  // Apply leaves the dialog open, and the second half of the test presses the button again in the
  // same window.
  EXPECT_TRUE(gGreedyProjectionDialog->shown());

  // With a list, each object is meshed and the model shows them all.
  BatchListBuilder list(2);
  std::string why;
  const std::vector<Vector3f> a = heightField(8, 0), b = heightField(8, 5);
  ASSERT_TRUE(list.addPointCloud(a.data(), int(a.size()), nullptr, why)) << why;
  ASSERT_TRUE(list.addPointCloud(b.data(), int(b.size()), nullptr, why)) << why;
  // Both clouds are added before commit, and from then on Apply is expected to work on the list in
  // place of the single model.
  list.commit();
  // A radius of 1.0 spans several of the 0.25 point steps but stays well below the gap of about 3
  // between the two fields.
  gGreedyRadiusSpinner->value(1.0);
  childLabelled(gGreedyProjectionDialog, "Apply")->do_callback();
  EXPECT_EQ(gObjectPipelineCount, 2);
  // The shown model joins the objects, so its vertex count is the sum over both pipeline outputs
  // and not the size of the last one meshed.
  EXPECT_EQ(gVertexCount, gObjectPipelines[0].normals->GetOutput()->GetNumberOfPoints() +
                              gObjectPipelines[1].normals->GetOutput()->GetNumberOfPoints());
  // Looks at the second object, so an Apply that stopped after the first would fail. An 8 x 8
  // field has 49 cells, about 98 triangles when fully meshed.
  EXPECT_GT(gObjectPipelines[1].normals->GetOutput()->GetNumberOfPolys(), 50);
  EXPECT_NE(gVertexColors, nullptr);
  EXPECT_EQ(gBusyGenerating, 0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(GreedyProjectionDialogTest, BatchDelaunayWindowStartValuesAndApply) {
  const Fl_Menu_Item* item = testsupport::submenuItem("&Triangulate\t\t\t", "  2D");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->callback_, showBatchDelaunay2DDialog);
  open(item);
  Fl_Double_Window* w = gBatchDelaunay2DDialog;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w->label()), "Delaunay2D Mesh");
  EXPECT_EQ(w->w(), 230);
  EXPECT_EQ(w->h(), 360);
  expectSpinners(w, kBatchSpinners);
  // Changed from the start value of 1.0 to show that opening the item again keeps the window's
  // values. It is also the alpha in force when Apply is pressed below.
  gBatchAlphaSpinner->value(7.5);
  open(item);
  EXPECT_EQ(gBatchDelaunay2DDialog, w);
  EXPECT_DOUBLE_EQ(gBatchAlphaSpinner->value(), 7.5);

  BatchListBuilder list(2);
  std::string why;
  const std::vector<Vector3f> a = heightField(6, 0), b = heightField(5, 4);
  ASSERT_TRUE(list.addPointCloud(a.data(), int(a.size()), nullptr, why)) << why;
  ASSERT_TRUE(list.addPointCloud(b.data(), int(b.size()), nullptr, why)) << why;
  list.commit();
  childLabelled(w, "Apply")->do_callback();
  // The fields have 6 x 6 and 5 x 5 points, and triangulating must neither drop nor add any: 36 +
  // 25 = 61.
  EXPECT_EQ(gVertexCount, 36 + 25);
  // A 6 x 6 grid has 5 x 5 cells and a 5 x 5 grid 4 x 4, with two triangles per cell: 50 + 32 =
  // 82. This is a lower bound because the shifted border points can leave dents, which a
  // triangulation of the convex hull fills with extra triangles.
  EXPECT_GE(gTriangleCount, 2 * 25 + 2 * 16);
  EXPECT_EQ(gTriangleCount, gObjectPipelines[0].normals->GetOutput()->GetNumberOfPolys() +
                                gObjectPipelines[1].normals->GetOutput()->GetNumberOfPolys());
  EXPECT_EQ(gObjectPipelineCount, 2);
  EXPECT_EQ(gBusyGenerating, 0);

  w->do_callback();
  EXPECT_EQ(gBatchDelaunay2DDialog, nullptr);
  open(item);
  ASSERT_NE(gBatchDelaunay2DDialog, nullptr);
  // Closing discards the 7.5 set earlier, so the new window shows the table's start values again.
  EXPECT_DOUBLE_EQ(gBatchAlphaSpinner->value(), 1.0);
  EXPECT_DOUBLE_EQ(gBatchToleranceSpinner->value(), 0.0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(GreedyProjectionDialogTest, BothRefusedWhileScanning) {
  // Stands in for a running scan. TearDown sets the flag back to 0, so a failed assertion here
  // cannot make later tests meet the refusal.
  gScanningOn = 1;
  for (void (*show)(Fl_Widget*, void*) : {showGreedyProjectionDialog, showBatchDelaunay2DDialog}) {
    // Clears the recorded messages on each pass, so the count of 1 below belongs to the dialog
    // being tried and not to the one before it.
    platform::testing::clearRecords();
    show(nullptr, nullptr);
    EXPECT_EQ(gGreedyProjectionDialog, nullptr);
    EXPECT_EQ(gBatchDelaunay2DDialog, nullptr);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Warning");
  }
}

}  // namespace
