// The "Smooth Point Clouds" window under a display: opened from Batch Process, its spinners
// and start values, one window at a time, Apply smoothing the object list's clouds into the
// model, and closing.
#include "app/point_cloud_commands.h"
#include "tests/app/dialog_lookup.h"

#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::childLabelled;
using testsupport::submenuItem;

class SmoothPointCloudsDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the smoothing window needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gSmoothPointCloudsDialog) closeSmoothPointCloudsCb(gSmoothPointCloudsDialog, nullptr);
    Fl::check();
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    ModelTest::TearDown();
  }
  static void open() {
    const Fl_Menu_Item* item = submenuItem("&Batch Process", "Optimized Smooth PointClouds");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

// A 5 x 5 grid whose points alternate 0.04 above and below z = 0, shown as the model's points.
std::vector<Vector3f> zigzagPlane() {
  std::vector<Vector3f> pts;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) pts.emplace_back(0.1f * i, 0.1f * j, (i + j) % 2 ? 0.04f : -0.04f);
  return pts;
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
  gObjectPipelines = new ObjectPipeline[1];
  gObjectPipelineCount = 1;
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : pts) points->InsertNextPoint(p.x, p.y, p.z);
  gObjectPipelines[0].surface->SetPoints(points);

  open();
  gSmoothIterationsSpinner->value(3);
  gSmoothNeighboursSpinner->value(5);
  gSmoothWeightSpinner->value(0.5);
  Fl_Widget* apply = childLabelled(gSmoothPointCloudsDialog, "Apply");
  ASSERT_NE(apply, nullptr);
  apply->do_callback();

  ASSERT_EQ(gVertexCount, 25);
  // The inner points see two neighbours of each sign and themselves: their height shrinks.
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) EXPECT_LT(std::fabs(gVertices[i * 5 + j].z), 0.02f) << i << "," << j;
  EXPECT_TRUE(platform::testing::messages().empty());
}

}  // namespace
