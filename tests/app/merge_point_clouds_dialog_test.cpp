// The "Overlap Points Removal/Merging" window under a display: opened from Batch Process >
// "Merge PointClouds", its radius spinner and merging-method button with their start values,
// one window at a time and the defaults back after closing, Apply merging the object list's
// clouds into the model (averaging or removal), Apply without a list, and the refusal while
// scanning.
#include "app/merge_point_clouds_dialog.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstdlib>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::childLabelled;
using testsupport::submenuItem;

class MergePointCloudsDialogTest : public testsupport::ObjectListTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the merging window needs a display (set DISPLAY, e.g. an Xvfb)";
    ObjectListTest::SetUp();
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gMergePointCloudsDialog) closeMergePointCloudsCb(gMergePointCloudsDialog, nullptr);
    Fl::check();
    gScanningOn = 0;
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    ObjectListTest::TearDown();
  }
  static void open() {
    const Fl_Menu_Item* item = submenuItem("&Batch Process", "Merge PointClouds");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  static void pressApply() {
    ASSERT_NE(gMergePointCloudsDialog, nullptr);
    Fl_Widget* apply = childLabelled(gMergePointCloudsDialog, "Apply");
    ASSERT_NE(apply, nullptr);
    apply->do_callback();
  }
};

// Twelve points on a unit grid at height z.
std::vector<Vector3f> grid(float z) {
  std::vector<Vector3f> points;
  for (int i = 0; i < 12; ++i) points.emplace_back(static_cast<float>(i % 4), static_cast<float>(i / 4), z);
  return points;
}

void makeList(const std::vector<std::vector<Vector3f>>& clouds) {
  BatchListBuilder list(static_cast<int>(clouds.size()));
  std::string why;
  for (const auto& c : clouds) ASSERT_TRUE(list.addPointCloud(c.data(), static_cast<int>(c.size()), nullptr, why)) << why;
  list.commit();
}

TEST_F(MergePointCloudsDialogTest, WidgetsStartValuesAndOneWindowAtATime) {
  open();
  Fl_Double_Window* first = gMergePointCloudsDialog;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->label()), "Overlap Points Removal/Merging");
  EXPECT_TRUE(first->shown());
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 360);

  ASSERT_NE(gMergeRadiusSpinner, nullptr);
  EXPECT_EQ(gMergeRadiusSpinner->window(), first);
  EXPECT_EQ(std::string(gMergeRadiusSpinner->label()), "Radius for Closest Points");
  EXPECT_EQ(gMergeRadiusSpinner->x(), 40);
  EXPECT_EQ(gMergeRadiusSpinner->y(), 30);
  EXPECT_EQ(gMergeRadiusSpinner->w(), 140);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->value(), 1.0);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->minimum(), 0);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->maximum(), 1000000);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->step(), 0.1);
  EXPECT_EQ(std::string(gMergeRadiusSpinner->format()), "%.*f");
  EXPECT_EQ(gMergeRadiusSpinner->labelsize(), 11);

  ASSERT_NE(gMergeAveragingButton, nullptr);
  EXPECT_EQ(gMergeAveragingButton->window(), first);
  EXPECT_EQ(std::string(gMergeAveragingButton->label()), "Merging Method");
  EXPECT_EQ(gMergeAveragingButton->x(), 20);
  EXPECT_EQ(gMergeAveragingButton->y(), 70);
  EXPECT_EQ(gMergeAveragingButton->w(), 190);
  EXPECT_EQ(gMergeAveragingButton->h(), 40);
  EXPECT_EQ(gMergeAveragingButton->value(), 1);
  EXPECT_EQ(gMergeAveragingButton->selection_color(), fl_rgb_color(0, 235, 0));
  EXPECT_EQ(gMergeAveragingButton->labelsize(), 11);
  ASSERT_NE(gMergeAveragingButton->tooltip(), nullptr);
  EXPECT_EQ(std::string(gMergeAveragingButton->tooltip()).rfind("If it is checked, points will be merged", 0), 0u);

  Fl_Widget* apply = childLabelled(first, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 65);
  EXPECT_EQ(apply->y(), 320);

  // A second request keeps the open window and its values; closing forgets them.
  gMergeRadiusSpinner->value(7);
  gMergeAveragingButton->value(0);
  open();
  EXPECT_EQ(gMergePointCloudsDialog, first);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->value(), 7);
  closeMergePointCloudsCb(first, nullptr);
  EXPECT_EQ(gMergePointCloudsDialog, nullptr);
  EXPECT_EQ(gMergeRadiusSpinner, nullptr);
  open();
  ASSERT_NE(gMergePointCloudsDialog, nullptr);
  EXPECT_DOUBLE_EQ(gMergeRadiusSpinner->value(), 1.0);
  EXPECT_EQ(gMergeAveragingButton->value(), 1);
}

TEST_F(MergePointCloudsDialogTest, ApplyMergesTheListIntoTheModelByTheChosenMethod) {
  struct Case {
    const char* name;
    int averaging;
    float keptHeight;  // where the one copy of the overlapped grid ends up
  } cases[] = {
      {"averaging", 1, 0.1f},
      {"closest points", 0, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Object 0 and object 1 overlap (0.2 apart); object 2 lies far away.
    makeList({grid(0.0f), grid(0.2f), grid(50.0f)});
    open();
    gMergeRadiusSpinner->value(0.5);
    gMergeAveragingButton->value(c.averaging);
    pressApply();
    EXPECT_TRUE(messages().empty());
    // The emptied object 0 left the list; the model holds one copy of the grid and object 2.
    EXPECT_EQ(gObjectPipelineCount, 2);
    ASSERT_EQ(gVertexCount, 24);
    EXPECT_EQ(gTriangleCount, 0);
    int atKeptHeight = 0, far = 0;
    for (int i = 0; i < gVertexCount; ++i) {
      if (gVertices[i].z == c.keptHeight) ++atKeptHeight;
      if (gVertices[i].z == 50.0f) ++far;
    }
    EXPECT_EQ(atKeptHeight, 12);
    EXPECT_EQ(far, 12);
    closeMergePointCloudsCb(gMergePointCloudsDialog, nullptr);
  }
}

TEST_F(MergePointCloudsDialogTest, ApplyWithoutTwoObjectsAndWhileScanning) {
  testsupport::setModel(grid(3.0f), {});
  open();
  // One object: Apply does nothing and says nothing.
  makeList({grid(0.0f)});
  pressApply();
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(gVertexCount, 12);
  EXPECT_EQ(gVertices[0].z, 3.0f);
  closeMergePointCloudsCb(gMergePointCloudsDialog, nullptr);

  gScanningOn = 1;
  open();
  EXPECT_EQ(gMergePointCloudsDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text.rfind("Stop scanning first", 0), 0u);
}

}  // namespace
