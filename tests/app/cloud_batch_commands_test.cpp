// The point-cloud batch commands under a display: the "Register Point Clouds" dialog (its
// widgets and start values, one window at a time, the refusal while scanning, Apply
// registering the list with the values shown) and "Refine Smooth PointCloud/Mesh" (the
// radius prompt: its question and default, a cancelled or rejected answer changing nothing).
#include "app/cloud_batch_commands.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;
using platform::testing::questions;
using platform::testing::script;

namespace {

using testsupport::childLabelled;
using testsupport::submenuItem;

// The spinner is held as a pointer to the global pointer because the dialog makes its widgets only
// when it opens: the table can be built at program start, and the global is read at the moment of
// the check.
struct SpinnerCase {
  Fl_Spinner** spinner;
  const char* label;
  int y;
  double value, minimum, maximum, step;
  const char* format;
  const char* tooltip;
};
const SpinnerCase kSpinners[] = {
    {&gRegisterCloudsIterationsSpinner, "Iterations", 30, 100, 1, 10000, 1, "%.0f",
     "Specify the number of iterations you want to run."},
    {&gRegisterRansacSpinner, "Iterations for Optimization", 70, 100, 0, 10000, 1, "%.0f",
     "Specify the number of iterations for internal optimization."},
    {&gRegisterDistanceSpinner, "Max Corresponding Distance", 110, 1.0, 0, 10000, 0.1, "%.*f",
     "Specify the maximum corresponding distance."},
    {&gRegisterFitnessSpinner, "Fitness Epsilon", 150, 0.0001, 0, 10000, 0.0001, "%.*f",
     "Specify the the fitness epsilon."},
};

// A curved sheet of points, shifted along x.
std::vector<Vector3f> sheet(float dx) {
  // The inner loop runs over j, so point (i, j) has index 10 * i + j and a sheet has 120 points.
  // The triangle numbers and the noise pattern in the tests below depend on this order.
  std::vector<Vector3f> points;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 10; ++j) {
      const float x = 0.25f * i + 0.01f * j * j, y = 0.3f * j;
      // The height is computed from the unshifted x, so sheet(0.1f) is sheet(0) moved rigidly by
      // 0.1 and a pure translation brings the two together exactly.
      points.push_back({x + dx, y, 0.4f * std::sin(1.3f * x) * std::cos(0.9f * y) + 0.05f * x * y});
    }
  return points;
}

class CloudBatchCommandsTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp has run.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the batch dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skip in SetUp, so the same condition is repeated here
    // to keep the base TearDown paired with its SetUp.
    if (!std::getenv("DISPLAY")) return;
    if (gRegisterPointCloudsDialog) closeRegisterPointCloudsCb(gRegisterPointCloudsDialog, nullptr);
    Fl::check();
    // A failed ASSERT in the scanning test returns while the flag is still 1, and later tests
    // would then be refused the dialog.
    gScanningOn = 0;
    // The registration of a mesh batch turns the points switch on; later tests expect it off.
    setToolbarSwitch(kSwitchPoints, 0);
    // Releases the array made by setList while the count still matches it; the count is cleared
    // afterwards.
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    ModelTest::TearDown();
  }
  // Calls the menu item's callback directly, with a null widget and the item's own user data. A
  // failed ASSERT here leaves only this helper, not the calling test, so callers check the outcome
  // themselves.
  static void run(const char* submenu, const char* label) {
    const Fl_Menu_Item* item = submenuItem(submenu, label);
    ASSERT_NE(item, nullptr) << label;
    ASSERT_NE(item->callback_, nullptr) << label;
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  static void openRegister() { run("&Batch Process", "Register PointClouds"); }
  // Expects no list to be held yet: the new array replaces the global pointer, and TearDown
  // releases it. Entries receive points only, so in the mesh test the triangles are in the model
  // alone.
  static void setList(const std::vector<std::vector<Vector3f>>& clouds) {
    gObjectPipelines = new ObjectPipeline[clouds.size()];
    gObjectPipelineCount = static_cast<int>(clouds.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
      auto pts = vtkSmartPointer<vtkPoints>::New();
      for (const Vector3f& p : clouds[i]) pts->InsertNextPoint(p.x, p.y, p.z);
      gObjectPipelines[i].surface->SetPoints(pts);
    }
  }
};

TEST_F(CloudBatchCommandsTest, RegisterDialogWidgetsStartValuesAndOneWindowAtATime) {
  openRegister();
  Fl_Double_Window* w = gRegisterPointCloudsDialog;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w->label()), "Register Point Clouds");
  EXPECT_TRUE(w->shown());
  EXPECT_EQ(w->w(), 230);
  EXPECT_EQ(w->h(), 360);
  for (const SpinnerCase& c : kSpinners) {
    testsupport::expectSpinner(
        *c.spinner, w, {c.label, 20, c.y, c.value, c.minimum, c.maximum, c.step, c.format, c.tooltip, 150}, 11);
  }
  ASSERT_NE(gRegisterIncrementalButton, nullptr);
  EXPECT_EQ(std::string(gRegisterIncrementalButton->label()), "Last Inc. Registration");
  EXPECT_EQ(gRegisterIncrementalButton->value(), 0);
  EXPECT_EQ(gRegisterIncrementalButton->y(), 190);
  EXPECT_EQ(gRegisterIncrementalButton->h(), 40);
  EXPECT_NE(std::string(gRegisterIncrementalButton->tooltip()).find("0pc_&_1pc->then->1pc_&_2pc"), std::string::npos);
  Fl_Widget* apply = childLabelled(w, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 120);
  EXPECT_EQ(apply->y(), 320);

  // A second request keeps the window and its values; closing forgets them.
  gRegisterCloudsIterationsSpinner->value(7);
  // The 7 set just before differs from the starting 100, so a rebuilt dialog would show up in the
  // value as well as in the pointer.
  openRegister();
  EXPECT_EQ(gRegisterPointCloudsDialog, w);
  EXPECT_DOUBLE_EQ(gRegisterCloudsIterationsSpinner->value(), 7);
  // Runs the window's own callback, the one FLTK calls when the user closes the window.
  w->do_callback();
  EXPECT_EQ(gRegisterPointCloudsDialog, nullptr);
  EXPECT_EQ(gRegisterCloudsIterationsSpinner, nullptr);
}

TEST_F(CloudBatchCommandsTest, RegisterRefusesWhileScanningAndApplyRegistersTheList) {
  gScanningOn = 1;
  openRegister();
  EXPECT_EQ(gRegisterPointCloudsDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  gScanningOn = 0;

  const std::vector<Vector3f> first = sheet(0), second = sheet(0.1f);
  std::vector<Vector3f> both = first;
  both.insert(both.end(), second.begin(), second.end());
  // The model holds the clouds joined in list order, so point i of the second cloud is vertex 120
  // + i. The check after Apply relies on that offset.
  testsupport::setModel(both, {});
  setList({first, second});
  openRegister();
  ASSERT_NE(gRegisterPointCloudsDialog, nullptr);
  childLabelled(gRegisterPointCloudsDialog, "Apply")->do_callback();
  // The second cloud lies on the first, in the list and in the model.
  ASSERT_EQ(gVertexCount, int(both.size()));
  // Before registration each x is 0.1 off, fifty times the tolerance of 0.002, so this fails if
  // the second cloud was not moved.
  for (size_t i = 0; i < first.size(); ++i) {
    const Vector3f& p = gVertices[first.size() + i];
    EXPECT_NEAR(p.x, first[i].x, 2e-3) << i;
    EXPECT_NEAR(p.z, first[i].z, 2e-3) << i;
  }
  EXPECT_EQ(gObjectPipelineCount, 2);
}

TEST_F(CloudBatchCommandsTest, RegisteringAMeshBatchTurnsThePointsSwitchOn) {
  testsupport::ensureMainWindow();
  // Switched off first, so that the 1 expected after Apply can only come from the registration.
  setToolbarSwitch(kSwitchPoints, 0);
  // Two strips of two triangles each; the model is both, the second renumbered.
  const std::vector<Vector3f> first = sheet(0), second = sheet(0.05f);
  std::vector<Vector3f> both = first;
  both.insert(both.end(), second.begin(), second.end());
  // Triangle 0, 10, 1 joins (i, j) = (0, 0), (1, 0) and (0, 1). The second half is the first plus
  // 120, the size of one sheet.
  const std::vector<int> triangles = {0, 10, 1, 1, 10, 11, 120, 130, 121, 121, 130, 131};
  testsupport::setModel(both, triangles);
  setList({first, second});
  openRegister();
  ASSERT_NE(gRegisterPointCloudsDialog, nullptr);
  childLabelled(gRegisterPointCloudsDialog, "Apply")->do_callback();
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 1);
  // Registration may move vertices but must keep the triangle list and its numbering.
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), triangles);
  EXPECT_EQ(gObjectPipelineCount, 2);
}

TEST_F(CloudBatchCommandsTest, RefineAsksForTheRadiusAndAnUnusableAnswerChangesNothing) {
  std::vector<Vector3f> noisy = sheet(0);
  // Since each row has 10 points, the parity of the index is that of j: points with even j go down
  // by 0.03 and those with odd j go up, in every row.
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i].z += (i % 2 ? 0.03f : -0.03f);
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool changes;
  } cases[] = {
      {"cancelled", std::nullopt, false},
      {"negative", std::string("-2"), false},
      {"not a number", std::string("abc"), false},
      {"a radius", std::string("1"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same noisy model and empty records, so neither a changed vertex
    // nor a question from the case before can count here.
    testsupport::setModel(noisy, {});
    platform::testing::clearRecords();
    script().textAnswers = {c.answer};
    run("&Mesh Smoothing", "Refine Smooth PointCloud/Mesh");
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_NE(questions()[0].find("Specify the radius around a point for nearest neighbors."), std::string::npos);
    // The comparison is exact and includes the vertex count, so even a tiny move counts as a
    // change.
    const bool changed = std::vector<Vector3f>(gVertices, gVertices + gVertexCount) != noisy;
    EXPECT_EQ(changed, c.changes);
  }

  // Fewer than three vertices: not even the question.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}}, {});
  // The last case left its question in the records, which would make the check for no questions
  // fail.
  platform::testing::clearRecords();
  run("&Mesh Smoothing", "Refine Smooth PointCloud/Mesh");
  EXPECT_TRUE(questions().empty());
  EXPECT_EQ(gVertexCount, 2);
}

}  // namespace
