// The "Merge Meshes" and "Voxelize a Mesh" dialogs under a display: opened from Rendering >
// Tools, their spinners with start values (the merge's divisions shown inactive), one window
// at a time with values forgotten on close, Apply rebuilding the current mesh, a failed Apply
// keeping it, and the refusal while scanning.
#include "app/merge_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::childLabelled;
using testsupport::submenuItem;

// One row of expected values for a spinner. It holds the address of the global spinner pointer,
// not the pointer itself, because the table is built while no dialog is open and the pointer
// changes whenever a dialog opens or closes.
struct SpinnerCase {
  Fl_Spinner** spinner;
  const char* label;
  int y;
  double value, minimum, maximum, step;
  const char* format;
  // Whether the spinner accepts input when the dialog opens. The merge's three division rows
  // expect false, and all voxelize rows expect true.
  bool active;
  const char* tooltip;
};

// Row 0 has to be a spinner whose range admits 0.3 and whose start value is not 0.3, because the
// one-window test writes 0.3 into it.
const SpinnerCase kMergeSpinners[] = {
    {&gMergeVoxelsRatioSpinner, "Voxels Ratio", 30, 0.4, 0.05, 1, 0.01, "%.*f", true,
     "Specify a particular contour value."},
    {&gMergeMaxDistanceSpinner, "Maximum Distance", 70, 1.0, 0.09, 1, 0.1, "%.*f", true,
     "Specify the distance away from surface of input geometry to sample. Smaller values make large increases in "
     "performance."},
    {&gMergeXDivisionSpinner, "X - Division", 110, 100, 0, 300, 1, "%.0f", false,
     "Specify the number of division along X-axis."},
    {&gMergeYDivisionSpinner, "Y - Division", 150, 100, 0, 300, 1, "%.0f", false,
     "Specify the number of division along Y-axis."},
    {&gMergeZDivisionSpinner, "Z - Division", 190, 100, 0, 300, 1, "%.0f", false,
     "RSpecify the number of division along Z-axis."},
};

const SpinnerCase kVoxelizeSpinners[] = {
    {&gVoxelSpaceSpinner, "Voxel Space", 30, 0.5, 0, 10000, 0.01, "%.*f", true, "Specify the voxel space size."},
    {&gVoxelMaxDistanceSpinner, "Max Distance", 70, 0.01, 0, 10000, 0.01, "%.*f", true,
     "Specify the maximum distance value."},
    {&gVoxelXDimensionSpinner, "X - Dimension", 110, 50, 0, 300, 1, "%.0f", true,
     "Specify the number of division along X-axis."},
    {&gVoxelYDimensionSpinner, "Y - Dimension", 150, 50, 0, 300, 1, "%.0f", true,
     "Specify the number of division along Y-axis."},
    {&gVoxelZDimensionSpinner, "Z - Dimension", 190, 50, 0, 300, 1, "%.0f", true,
     "RSpecify the number of division along Z-axis."},
};

// One dialog as the tests drive it.
struct DialogCase {
  // The menu row's label, used to find the item to run. It can differ from the window title:
  // "Voxelize Mesh" opens "Voxelize a Mesh".
  const char* menuLabel;
  const char* title;
  // Address of the dialog's global window pointer, which is null while the dialog is closed. It
  // also serves as the dialog's identity where a test needs settings for just one of them.
  Fl_Double_Window** window;
  // First of exactly five rows. The array's length is lost here, so the loop over the rows relies
  // on that count.
  const SpinnerCase* spinners;
  int* busy;
  void (*close)(Fl_Widget*, void*);
};

// The order matters: the failed-Apply test takes the merge dialog as entry 0 and the voxelize
// dialog as entry 1.
const DialogCase kDialogs[] = {
    {"Merge Meshes", "Merge Meshes", &gMergeMeshesDialog, kMergeSpinners, &gBusyMerging, closeMergeMeshesCb},
    {"Voxelize Mesh", "Voxelize a Mesh", &gVoxelizeDialog, kVoxelizeSpinners, &gBusyVoxelizing, closeVoxelizeCb},
};

class MergeDialogsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the merge dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  // GoogleTest runs TearDown even after SetUp skipped, so the display check is repeated here to
  // avoid undoing a base SetUp that never ran.
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    // Closes whatever a test left open, also after a failed assertion, so the next test starts
    // with no dialog and default values.
    for (const DialogCase& d : kDialogs)
      if (*d.window) d.close(*d.window, nullptr);
    Fl::check();
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  // Runs the menu item's callback directly, with a null widget and the item's own user data. A
  // failed ASSERT leaves only this helper, and a refused request leaves the window null, so
  // callers check the window themselves.
  static void open(const DialogCase& d) {
    const Fl_Menu_Item* item = submenuItem("&Tools\t\t\t\t", d.menuLabel);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  static void pressApply(const DialogCase& d) {
    Fl_Widget* apply = childLabelled(*d.window, "Apply");
    ASSERT_NE(apply, nullptr);
    apply->do_callback();
  }
};

TEST_F(MergeDialogsTest, WidgetsAndStartValuesAndOneWindowAtATime) {
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.title);
    open(d);
    Fl_Double_Window* first = *d.window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->label()), d.title);
    EXPECT_TRUE(first->shown());
    EXPECT_EQ(first->w(), 230);
    EXPECT_EQ(first->h(), 360);
    for (int i = 0; i < 5; ++i) {
      const SpinnerCase& c = d.spinners[i];
      testsupport::expectSpinner(*c.spinner, first,
                                 {c.label, 20, c.y, c.value, c.minimum, c.maximum, c.step, c.format, c.tooltip}, 12);
      // A missing spinner must not be dereferenced here, so the loop can go on to report the
      // remaining rows.
      if (*c.spinner) {
        EXPECT_EQ((*c.spinner)->active() != 0, c.active) << c.label;
      }
    }
    Fl_Widget* apply = childLabelled(first, "Apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->x(), 120);
    EXPECT_EQ(apply->y(), 320);
    EXPECT_EQ(apply->w(), 100);
    EXPECT_EQ(apply->h(), 30);

    // A second request keeps the window and its values; closing forgets them.
    (*d.spinners[0].spinner)->value(0.3);
    open(d);
    EXPECT_EQ(*d.window, first);
    // 0.3 differs from both start values, 0.4 for the merge and 0.5 for the voxelizer, so a dialog
    // rebuilt by the second request would show here.
    EXPECT_DOUBLE_EQ((*d.spinners[0].spinner)->value(), 0.3);
    first->do_callback();  // the window's close
    EXPECT_EQ(*d.window, nullptr);
    EXPECT_EQ(*d.spinners[0].spinner, nullptr);
    open(d);
    ASSERT_NE(*d.window, nullptr);
    EXPECT_DOUBLE_EQ((*d.spinners[0].spinner)->value(), d.spinners[0].value);
  }
}

TEST_F(MergeDialogsTest, ApplyRebuildsTheCurrentMeshWithoutColours) {
  // Two overlapping unit spheres.
  meshgen::Mesh m = meshgen::icosphere(2);
  // Taken before the second sphere is appended: it bounds the copy loop, which would otherwise
  // chase the growing vector, and is the index offset of the copied triangles.
  const int base = static_cast<int>(m.vertices.size());
  for (int i = 0; i < base; ++i) m.vertices.push_back(Vector3f(m.vertices[i].x + 1.0f, m.vertices[i].y, m.vertices[i].z));
  // A copy is walked because appending to the vector being iterated could invalidate the loop's
  // iterators. With 162 vertices in one sphere, index 5 becomes 167 in the second.
  const std::vector<int> first = m.triangles;
  for (int i : first) m.triangles.push_back(i + base);
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.title);
    testsupport::setModel(m.vertices, m.triangles);
    // Colours are given to the model first, so that the null check after Apply proves they were
    // dropped.
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0, 1, 0, 1);
    open(d);
    // Each dialog gets its own setting before Apply: a ratio of 0.1 for the merge, and 24
    // divisions a side instead of 50 for the voxelizer.
    if (d.window == &gMergeMeshesDialog) gMergeVoxelsRatioSpinner->value(0.1);
    else for (Fl_Spinner* s : {gVoxelXDimensionSpinner, gVoxelYDimensionSpinner, gVoxelZDimensionSpinner}) s->value(24);
    pressApply(d);
    // (A main window left by another test may already have taken the change marks.)
    EXPECT_TRUE(messages().empty());
    // The input has two spheres of base vertices each, so an unchanged count would mean the mesh
    // was not rebuilt.
    EXPECT_NE(gVertexCount, 2 * base);
    EXPECT_GT(gTriangleCount, 100);
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_EQ(*d.busy, 0);
    EXPECT_EQ(gModelLoaded, 1);
    // The new surface wraps both spheres.
    EXPECT_LT(gBoundingBoxMin[0], -0.8f);
    // The input spans x from -1 to 2. The limits -0.8 and 1.8 allow 0.2 of sampling error at each
    // end, while a surface around the first sphere alone would end near 1.
    EXPECT_GT(gBoundingBoxMax[0], 1.8f);
  }
}

TEST_F(MergeDialogsTest, ApplyWithoutSurfaceShowsTheErrorAndKeepsTheModel) {
  struct Case {
    const DialogCase& dialog;
    Fl_Spinner** spinner;
    double value;
    const char* text;
  } cases[] = {
      // 0.05 over a 2000-unit sphere: 40000 samples a side, more than any grid holds.
      {kDialogs[0], &gMergeVoxelsRatioSpinner, 0.05,
       "Something went wrong. KELMAR v1.8.0 could not perform this operation."},
      // Every voxel value is 0 or 1: an iso value of 2 meets none.
      {kDialogs[1], &gVoxelSpaceSpinner, 2, "Could not perform voxelization."},
  };
  meshgen::Mesh m = meshgen::icosphere(1);
  // Scaling the unit sphere by 1000 gives the 2000-unit width that the merge case's sample count
  // depends on.
  for (Vector3f& v : m.vertices) v = Vector3f(v.x * 1000, v.y * 1000, v.z * 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog.title);
    // Messages from the previous case are dropped, so the count of one below belongs to this Apply
    // alone.
    platform::testing::clearRecords();
    testsupport::setModel(m.vertices, m.triangles);
    gModelLoaded = 1;
    // The dialog is opened before the value is set, since the spinner pointer is null until then.
    open(c.dialog);
    (*c.spinner)->value(c.value);
    pressApply(c.dialog);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text, c.text);
    EXPECT_EQ(gVertexCount, 42);
    EXPECT_EQ(gTriangleCount, 80);
    // Positions are compared as well as counts, so a mesh replaced by another of the same size
    // would still fail.
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
    EXPECT_EQ(*c.dialog.busy, 0);
    EXPECT_EQ(gModelLoaded, 1);
  }
}

TEST_F(MergeDialogsTest, RefusedWhileScanningButApplyDoesNotAsk) {
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.title);
    platform::testing::clearRecords();
    gScanningOn = 1;
    open(d);
    EXPECT_EQ(*d.window, nullptr);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Warning");
    gScanningOn = 0;
    open(d);
    ASSERT_NE(*d.window, nullptr);
    const meshgen::Mesh sphere = meshgen::icosphere(1);
    testsupport::setModel(sphere.vertices, sphere.triangles);
    if (d.window == &gMergeMeshesDialog) gMergeVoxelsRatioSpinner->value(0.2);
    // Scanning is switched on only after the dialog is open, because opening is what gets refused.
    // Apply then runs with the flag set.
    gScanningOn = 1;
    pressApply(d);
    // The sphere set above has 42 vertices, so any other count shows that Apply replaced it
    // despite the scan.
    EXPECT_NE(gVertexCount, 42);
    EXPECT_EQ(gVertexColors, nullptr);
    gScanningOn = 0;
  }
}

}  // namespace
