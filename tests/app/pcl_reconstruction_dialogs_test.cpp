// The "Poisson Reconstruction" dialog and the "Marching Cube" prompt under a display: menu
// rows, widgets and start values, one window at a time, the refusal while scanning, Apply
// reconstructing the model's points with the spinners' values, and the prompt's answers.
#include "app/pcl_reconstruction_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "app/main_menu.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "reconstruction/pcl_reconstruction.h"
#include "reconstruction/surface_reconstruction.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using platform::testing::messages;
using platform::testing::questions;
using platform::testing::script;

namespace {

using testsupport::childLabelled;
using testsupport::expectSpinner;
using testsupport::triangulateItem;

// 642 points on a sphere of radius 5 round the origin.
std::vector<Vector3f> spherePoints() {
  // Three subdivisions of an icosahedron give 10 x 4^3 + 2 = 642 vertices; the factor 5 sets the
  // radius.
  std::vector<Vector3f> v;
  for (const Vector3f& p : meshgen::icosphere(3).vertices) v.emplace_back(5 * p.x, 5 * p.y, 5 * p.z);
  return v;
}

// A copy of the model's arrays that outlives later changes to the globals. Equality is exact and
// depends on order, so two runs match only if they give the same vertices and indices in the same
// sequence.
struct ModelSnapshot {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  bool operator==(const ModelSnapshot& o) const {
    return vertices == o.vertices && triangles == o.triangles;
  }
};
ModelSnapshot snapshot() {
  // gTriangles is a flat array with three vertex indices per triangle, hence the 3 *
  // gTriangleCount end.
  return {std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
          std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount)};
}

// What the command's work gives on the sphere's points, run without the dialog.
template <typename Work>
ModelSnapshot directly(Work work) {
  // This replaces the global model and leaves the result in it, so a test must set its points
  // again before it runs the dialog or the prompt.
  testsupport::setModel(spherePoints(), {});
  EXPECT_TRUE(work());
  return snapshot();
}

class PclReconstructionDialogsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the Generate Mesh dialog needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped. The same check keeps the base class
    // from tearing down what it never set up.
    if (!std::getenv("DISPLAY")) return;
    // Closes a dialog the test left open through its own callback, which also clears
    // gPoissonDialog, so the next test starts without a window.
    if (gPoissonDialog) gPoissonDialog->do_callback();
    Fl::check();
    // The refusal test leaves this flag at 1, which would make later tests' requests be refused
    // too.
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  // Opens the dialog through its menu row, so the row's wiring is checked as well. A failed ASSERT
  // here returns only from this helper, not from the calling test, so callers check gPoissonDialog
  // or a spinner themselves.
  static void openPoisson() {
    const Fl_Menu_Item* item = triangulateItem("Poisson Reconstruction");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->callback_, showPoissonDialog);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

TEST_F(PclReconstructionDialogsTest, PoissonWidgetsStartValuesAndOneWindowAtATime) {
  openPoisson();
  Fl_Double_Window* w = gPoissonDialog;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w->label()), "Generate Mesh");
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(w->w(), 230);
  EXPECT_EQ(w->h(), 360);
  // The table copies the spinner globals, so it has to be built while the dialog is open.
  struct Row {
    Fl_Spinner* spinner;
    testsupport::SpinnerExpectation expected;
  } rows[] = {
      {gPoissonKSearchSpinner,
       {"K Search", 20, 30, 100, 1, 10000, 1, "%.0f", "Specify the number of neighborhoods for normal estimation."}},
      {gPoissonDepthSpinner,
       {"Depth", 20, 70, 8, 0, 100, 0.1, "%.*f", "Specify the depth of the tree that will be used for triangulation."}},
      {gPoissonSolverDivideSpinner,
       {"Solver Divide", 20, 110, 8, 0, 100, 0.1, "%.*f", "Specify the value for solver divide."}},
      {gPoissonIsoDivideSpinner,
       {"ISO Divide", 20, 150, 8, 0, 100, 0.1, "%.*f",
        "Specify the depth at which a block iso-surface extractor should be used to extract the iso-surface."}},
  };
  for (const Row& r : rows) expectSpinner(r.spinner, w, r.expected, 12);
  Fl_Widget* apply = childLabelled(w, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 120);
  EXPECT_EQ(apply->y(), 320);

  // A second request keeps the window and its values; closing forgets them.
  gPoissonDepthSpinner->value(5);
  // The depth was just set to 5, away from its start value 8, so a dialog that had been rebuilt
  // would show here.
  openPoisson();
  EXPECT_EQ(gPoissonDialog, w);
  EXPECT_DOUBLE_EQ(gPoissonDepthSpinner->value(), 5);
  w->do_callback();
  EXPECT_EQ(gPoissonDialog, nullptr);
  EXPECT_EQ(gPoissonDepthSpinner, nullptr);
  // After closing, a new request builds a fresh dialog: depth is 8 again, not the 5 typed earlier.
  openPoisson();
  ASSERT_NE(gPoissonDepthSpinner, nullptr);
  EXPECT_DOUBLE_EQ(gPoissonDepthSpinner->value(), 8);
  EXPECT_TRUE(messages().empty());
}

TEST_F(PclReconstructionDialogsTest, PoissonRefusedWhileScanning) {
  gScanningOn = 1;
  openPoisson();
  // A refusal creates no window and gives exactly one message.
  EXPECT_EQ(gPoissonDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text,
            "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate "
            "Scanned PointCloud.");
}

TEST_F(PclReconstructionDialogsTest, PoissonApplyUsesTheSpinnersAndLeavesTheWindowOpen) {
  // The arguments follow the order K search, depth, solver divide, ISO divide. They differ from
  // the start values 100, 8, 8 and 8 and from one another, so that a spinner Apply ignored or
  // mixed up can show in the mesh.
  const ModelSnapshot expected = directly([] { return poissonFromModelPoints(12, 5.7f, 6, 7); });
  // More than 300 indices means more than 100 triangles, so the comparison below cannot pass on
  // two empty meshes.
  ASSERT_GT(expected.triangles.size(), 300u);

  // directly() left the finished mesh in the model; Apply has to start from the bare points.
  testsupport::setModel(spherePoints(), {});
  openPoisson();
  gPoissonKSearchSpinner->value(12);
  gPoissonDepthSpinner->value(5.7);
  gPoissonSolverDivideSpinner->value(6);
  gPoissonIsoDivideSpinner->value(7);
  childLabelled(gPoissonDialog, "Apply")->do_callback();
  // Exact equality relies on the reconstruction giving the same output for the same points and
  // values.
  EXPECT_TRUE(snapshot() == expected);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gBusyGenerating, 0);
  ASSERT_NE(gPoissonDialog, nullptr);
  EXPECT_TRUE(gPoissonDialog->shown());
  EXPECT_TRUE(messages().empty());

  // One point: nothing happens.
  testsupport::setModel({{1, 2, 3}}, {});
  // Set by hand so that the check after Apply can tell that the flag was left alone.
  gModelLoaded = 1;
  childLabelled(gPoissonDialog, "Apply")->do_callback();
  EXPECT_EQ(gVertexCount, 1);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(PclReconstructionDialogsTest, MarchingCubePromptAnswers) {
  const Fl_Menu_Item* item = triangulateItem("Marching Cube");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->callback_, triangulateMarchingCubesCb);
  const ModelSnapshot at12 = directly([] { return marchingCubesFromModelPoints(12); });
  const ModelSnapshot at50 = directly([] { return marchingCubesFromModelPoints(50); });
  // If both resolutions gave the same mesh, the cases below could not tell a typed 12 from the
  // fallback 50.
  ASSERT_FALSE(at12 == at50);
  // The untouched input, which is what a cancelled prompt must leave.
  const ModelSnapshot points{spherePoints(), {}};
  struct Case {
    const char* name;
    std::vector<Vector3f> model;
    // nullopt stands for Cancel, while an empty string is an accepted but blank answer: the first
    // leaves the points alone, the second runs with 50.
    std::optional<std::string> answer;
    bool asked;
    bool rejected;  // "Why don't you ..." before running with 50
    // Null where no mesh is compared; then only the single vertex is checked.
    const ModelSnapshot* result;
  } cases[] = {
      {"typed 12", spherePoints(), std::string("12"), true, false, &at12},
      {"typed 12.9: the whole part", spherePoints(), std::string("12.9"), true, false, &at12},
      {"letters: runs with 50", spherePoints(), std::string("ten"), true, true, &at50},
      {"empty: runs with 50", spherePoints(), std::string(""), true, true, &at50},
      {"cancelled: nothing", spherePoints(), std::nullopt, true, false, &points},
      {"one point: no prompt", {{1, 2, 3}}, std::string("12"), false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have turned the points into a mesh, so every case sets its own model
    // first.
    testsupport::setModel(c.model, {});
    platform::testing::clearRecords();
    // The answer must be in place before the callback asks. Assigning replaces the whole list, so
    // an unused answer does not carry over into the next case.
    script().textAnswers = {c.answer};
    item->callback_(nullptr, nullptr);
    // An ASSERT, because the next check reads questions()[0].
    ASSERT_EQ(questions().size(), c.asked ? 1u : 0u);
    if (c.asked) { EXPECT_NE(questions()[0].find("Enter the grid resolution value."), std::string::npos); }
    // The busy flag must be down after every outcome, including a cancelled prompt and a model too
    // small to ask about.
    EXPECT_EQ(gBusyGenerating, 0);
    if (c.result) {
      EXPECT_TRUE(snapshot() == *c.result);
    } else {
      EXPECT_EQ(gVertexCount, 1);
    }
    ASSERT_EQ(messages().size(), c.rejected ? 1u : 0u);
    if (c.rejected) { EXPECT_EQ(messages()[0].text, "Why don't you insert a positive numerical number?"); }
  }
}

}  // namespace
