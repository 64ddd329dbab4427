// The "Smooth Point Clouds" window under a display: opened from Batch Process, its spinners
// and start values, one window at a time, Apply smoothing the object list's clouds into the
// model, and closing.
#include "app/point_cloud_commands.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::childLabelled;
using testsupport::submenuItem;

// The window, its spinners and the object list are globals, so each test hands them back closed
// and freed for the next one.
class SmoothPointCloudsDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the smoothing window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp has skipped, so the same check keeps it from
    // undoing a set-up that was not done.
    if (!std::getenv("DISPLAY")) return;
    if (gSmoothPointCloudsDialog) closeSmoothPointCloudsCb(gSmoothPointCloudsDialog, nullptr);
    Fl::check();
    freeObjectPipelines();
    // The count is reset together with the free, so that the next test does not find a length
    // without a list.
    gObjectPipelineCount = 0;
    ModelTest::TearDown();
  }
  static void open() {
    const Fl_Menu_Item* item = submenuItem("&Batch Process", "Optimized Smooth PointClouds");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    // Runs the row's own callback with its own user data, as the menu would, so the tests also
    // cover the wiring of the row.
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

// A 5 x 5 grid whose points alternate 0.04 above and below z = 0, shown as the model's points.
std::vector<Vector3f> zigzagPlane() {
  std::vector<Vector3f> pts;
  // Point (i, j) lands at index i * 5 + j, which the tests rely on. Index 6 is i = 1, j = 1: the
  // sum 2 is even, so z is -0.04; its neighbour 7 has z = 0.04.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) pts.emplace_back(0.1f * i, 0.1f * j, (i + j) % 2 ? 0.04f : -0.04f);
  return pts;
}

// The object list holds one point cloud: these points.
void setOneCloudList(const std::vector<Vector3f>& pts) {
  // The pointer is overwritten, so a list still held must be freed before the call. TearDown frees
  // this one.
  gObjectPipelines = new ObjectPipeline[1];
  gObjectPipelineCount = 1;
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : pts) points->InsertNextPoint(p.x, p.y, p.z);
  // The surface gets points and no cells, which makes it a bare cloud.
  gObjectPipelines[0].surface->SetPoints(points);
}

TEST_F(SmoothPointCloudsDialogTest, SpinnersStartValuesAndOneWindowAtATime) {
  testsupport::setModel(zigzagPlane(), {});
  open();
  Fl_Double_Window* first = gSmoothPointCloudsDialog;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->label()), "Smooth Point Clouds");
  EXPECT_TRUE(first->shown());
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 360);
  struct Case {
    Fl_Spinner** spinner;
    const char* label;
    int y;
    double value, minimum, maximum, step;
    // With "%.*f" Fl_Spinner works out the decimals from the step: 0.1 shows one, 1 shows none.
    const char* format;
  } cases[] = {
      {&gSmoothIterationsSpinner, "Iterations", 70, 5, 1, 100000, 1, "%.0f"},
      {&gSmoothNeighboursSpinner, "N Closest Points", 120, 6, 0, 24, 1, "%.*f"},
      {&gSmoothWeightSpinner, "Weight", 170, 0.3, 0, 10000, 0.1, "%.*f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fl_Spinner* s = *c.spinner;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->window(), first);
    EXPECT_EQ(std::string(s->label()), c.label);
    EXPECT_EQ(s->x(), 60);
    EXPECT_EQ(s->y(), c.y);
    EXPECT_EQ(s->w(), 110);
    EXPECT_DOUBLE_EQ(s->value(), c.value);
    EXPECT_DOUBLE_EQ(s->minimum(), c.minimum);
    EXPECT_DOUBLE_EQ(s->maximum(), c.maximum);
    EXPECT_DOUBLE_EQ(s->step(), c.step);
    EXPECT_EQ(std::string(s->format()), c.format);
  }
  Fl_Widget* apply = childLabelled(first, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 65);
  EXPECT_EQ(apply->y(), 320);

  // 9 differs from the start value 5, so a second window, or one filled anew, would show up below.
  gSmoothIterationsSpinner->value(9);
  open();
  EXPECT_EQ(gSmoothPointCloudsDialog, first);
  EXPECT_DOUBLE_EQ(gSmoothIterationsSpinner->value(), 9);
  closeSmoothPointCloudsCb(first, nullptr);
  EXPECT_EQ(gSmoothPointCloudsDialog, nullptr);
}

TEST_F(SmoothPointCloudsDialogTest, ApplyFlattensTheObjectsCloudIntoTheModel) {
  const std::vector<Vector3f> pts = zigzagPlane();
  testsupport::setModel(pts, {});
  // The list and the model hold the same points in the same order, so each vertex after Apply can
  // be compared with pts at the same index.
  setOneCloudList(pts);

  open();
  gSmoothIterationsSpinner->value(3);
  gSmoothNeighboursSpinner->value(5);
  gSmoothWeightSpinner->value(0.5);
  Fl_Widget* apply = childLabelled(gSmoothPointCloudsDialog, "Apply");
  ASSERT_NE(apply, nullptr);
  apply->do_callback();

  // Both checks below go by index. The height check takes i and j from 1 to 3, leaving out the
  // grid's rim, and asks for less than half of the starting 0.04.
  ASSERT_EQ(gVertexCount, 25);
  // The inner points see two neighbours of each sign and themselves: their height shrinks.
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) EXPECT_LT(std::fabs(gVertices[i * 5 + j].z), 0.02f) << i << "," << j;
  EXPECT_EQ(gBusySmoothingPoints, 0);
  // The box says what was smoothed and how far the points moved against the cloud's size.
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Done");
  // The figures are worked out again from the vertices themselves, so the box is held to what
  // really happened to the model.
  double sum = 0, largest = 0;
  for (int i = 0; i < 25; ++i) {
    const Vector3f& a = pts[static_cast<std::size_t>(i)];
    const double d = std::sqrt(std::pow(gVertices[i].x - a.x, 2) + std::pow(gVertices[i].y - a.y, 2) +
                               std::pow(gVertices[i].z - a.z, 2));
    sum += d;
    largest = std::max(largest, d);
  }
  // Four steps of 0.1 give 0.4 in x and y, and z spans -0.04 to 0.04, so the diagonal is about
  // 0.571. A point moved by 0.02 would count as 3.5 % of it.
  const double size = std::sqrt(0.4 * 0.4 + 0.4 * 0.4 + 0.08 * 0.08);  // the grid's box diagonal
  char want[256];
  std::snprintf(
      want, sizeof want,
      "Smoothed 25 points of 1 point cloud in 3 passes.\nThe points moved %.3g (%.3g %% of the clouds' size) "
      "on average and %.3g (%.3g %% of the clouds' size) at most.",
      sum / 25, 100 * sum / 25 / size, largest, 100 * largest / size);
  EXPECT_EQ(platform::testing::messages()[0].text, want);
}

// Inputs it cannot or need not work on: the box says why, the model stays.
TEST_F(SmoothPointCloudsDialogTest, ApplyThatChangesNothingSaysWhy) {
  const std::vector<Vector3f> pts = zigzagPlane();
  // The case with triangles has a list too, so only the triangles can be the reason for its
  // refusal.
  struct Case {
    const char* what;
    bool list;
    bool triangles;
    double weight;
    std::string message;
  } cases[] = {
      {"no object list", false, false, 0.5,
       "There are no point clouds to smooth: import them first with Batch Process > Import PointClouds. Nothing "
       "was changed."},
      {"a model with triangles", true, true, 0.5,
       "Optimized Smooth PointClouds smooths point clouds, and the model has triangles: nothing was changed."},
      {"weight 0", true, false, 0,
       "Smoothed 25 points of 1 point cloud in 5 passes.\nNo point moved: a weight of 0, or fewer than 2 closest "
       "points, leaves every point where it is."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::setModel(pts, c.triangles ? std::vector<int>{0, 1, 5} : std::vector<int>{});
    // The list of the case before goes first, since setOneCloudList overwrites the pointer.
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    if (c.list) setOneCloudList(pts);
    open();
    // A window still open from the case before keeps its values, so the weight is set each time.
    // The iterations are left at their start value, hence the 5 passes in the last message.
    gSmoothWeightSpinner->value(c.weight);
    // Cleared just before Apply, so the one box counted below is Apply's.
    platform::testing::clearRecords();
    Fl_Widget* apply = childLabelled(gSmoothPointCloudsDialog, "Apply");
    ASSERT_NE(apply, nullptr);
    apply->do_callback();
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].text, c.message);
    // Compared exactly, without a tolerance: even the run with weight 0, which makes its passes,
    // must give back the same heights.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(gVertices[i].z, pts[static_cast<std::size_t>(i)].z) << i;
  }
}

}  // namespace
