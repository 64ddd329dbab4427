// The "Mesh Decimation" dialog under a display: opened from Data Reduction, its widgets and
// start values, the method choice switching which spinners are active, the choice lasting
// across dialogs, Apply decimating the current mesh, and the refusal while scanning.
#include "app/mesh_tools_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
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

using testsupport::SpinnerCase;

const SpinnerCase kSpinners[] = {
    {&gDecimationReductionSpinner, {"Reduction %age", 20, 30, 70, 0, 100, 0.1, "%.*f",
     "Specify the reduction percentage. For example: 70% reduction means if there was 100 triangles, now there "
     "will be 30."}},
    {&gDecimationFeatureAngleSpinner, {"Feature Angle", 20, 70, 45, 0, 180, 0.1, "%.*f",
     "Specify the mesh feature angle."}},
    {&gDecimationXDivisionSpinner, {"X - Division", 20, 110, 95, 0, 100, 1, "%.0f",
     "Specify the number of division along X-axis."}},
    {&gDecimationYDivisionSpinner, {"Y - Division", 20, 150, 95, 0, 100, 1, "%.0f",
     "Specify the number of division along Y-axis."}},
    {&gDecimationZDivisionSpinner, {"Z - Division", 20, 190, 95, 0, 100, 1, "%.0f",
     "RSpecify the number of division along Z-axis."}},
};

// Which spinners are active, in the order above.
std::vector<bool> activeSpinners() {
  std::vector<bool> active;
  for (const SpinnerCase& c : kSpinners) active.push_back(*c.spinner && (*c.spinner)->active());
  return active;
}

class DecimationDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the decimation dialog needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
    pickMethod(3);  // quadric decimation, as at start
  }
  void TearDown() override {
    if (!std::getenv("DISPLAY")) return;
    if (gDecimationDialog) closeDecimationCb(gDecimationDialog, nullptr);
    Fl::check();
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  static void open() {
    const Fl_Menu_Item* item = submenuItem("&Data Reduction", "Mesh Decimation (Advanced Version)");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  // Picks an item of the method choice as a person would (radio marks and callback).
  static void pickMethod(int index) {
    if (gDecimationMethodChoice) {
      gDecimationMethodChoice->picked(&gDecimationMethodMenu[index]);
      return;
    }
    // Without a dialog the marks and flags are set as the last dialog left them.
    open();
    gDecimationMethodChoice->picked(&gDecimationMethodMenu[index]);
    closeDecimationCb(gDecimationDialog, nullptr);
  }
  static void pressApply() {
    Fl_Widget* apply = childLabelled(gDecimationDialog, "Apply");
    ASSERT_NE(apply, nullptr);
    apply->do_callback();
  }
};

TEST_F(DecimationDialogTest, WidgetsAndStartValuesAndOneWindowAtATime) {
  open();
  Fl_Double_Window* first = gDecimationDialog;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->label()), "Mesh Decimation");
  EXPECT_TRUE(first->shown());
  EXPECT_EQ(first->w(), 260);  // wider than the other tool dialogs for its method choice
  EXPECT_EQ(first->h(), 360);
  for (const SpinnerCase& c : kSpinners) testsupport::expectSpinner(*c.spinner, first, c.shows, 12);
  // Only the reduction is active for the quadric decimation.
  EXPECT_EQ(activeSpinners(), (std::vector<bool>{true, false, false, false, false}));
  ASSERT_NE(gDecimationMethodChoice, nullptr);
  EXPECT_EQ(std::string(gDecimationMethodChoice->text()), "Select Mesh Decimation Method");
  EXPECT_EQ(gDecimationMethodChoice->x(), 20);
  EXPECT_EQ(gDecimationMethodChoice->y(), 230);
  EXPECT_EQ(gDecimationMethodChoice->w(), 225);
  Fl_Widget* apply = childLabelled(first, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->x(), 150);  // at the wider window's right, as in the other tool dialogs
  EXPECT_EQ(apply->y(), 320);

  // A second request keeps the window and its values; closing forgets them.
  gDecimationReductionSpinner->value(12);
  open();
  EXPECT_EQ(gDecimationDialog, first);
  EXPECT_DOUBLE_EQ(gDecimationReductionSpinner->value(), 12);
  first->do_callback();  // the window's close
  EXPECT_EQ(gDecimationDialog, nullptr);
  open();
  ASSERT_NE(gDecimationDialog, nullptr);
  EXPECT_DOUBLE_EQ(gDecimationReductionSpinner->value(), 70);
}

TEST_F(DecimationDialogTest, MethodChoiceSwitchesFlagsAndActiveSpinners) {
  struct Case {
    int item;
    std::vector<int> flags;    // pro, clustering, quadric
    std::vector<bool> active;  // reduction, angle, x, y, z
  } cases[] = {
      {1, {1, 0, 0}, {true, true, false, false, false}},
      {2, {0, 1, 0}, {false, false, true, true, true}},
      {3, {0, 0, 1}, {true, false, false, false, false}},
      // The heading changes nothing.
      {0, {0, 0, 1}, {true, false, false, false, false}},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    pickMethod(c.item);
    EXPECT_EQ((std::vector<int>{gDecimateProSelected, gQuadricClusteringSelected, gQuadricDecimationSelected}),
              c.flags);
    EXPECT_EQ(activeSpinners(), c.active);
  }
}

TEST_F(DecimationDialogTest, ApplyDecimatesWithTheChosenMethodEvenAfterReopening) {
  const meshgen::Mesh sphere = meshgen::icosphere(3);  // 1280 triangles
  testsupport::setModel(sphere.vertices, sphere.triangles);
  open();
  pickMethod(2);  // clustering
  closeDecimationCb(gDecimationDialog, nullptr);
  open();
  // The reopened dialog shows the quadric decimation's widgets, but Apply clusters.
  EXPECT_EQ(activeSpinners(), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(gQuadricClusteringSelected, 1);
  EXPECT_TRUE(gDecimationMethodMenu[2].value());
  gDecimationXDivisionSpinner->value(8);
  gDecimationYDivisionSpinner->value(8);
  gDecimationZDivisionSpinner->value(8);
  gDecimationReductionSpinner->value(10);  // a quadric decimation would keep 1152 triangles
  takeModelChanges();
  pressApply();
  // An 8 x 8 x 8 grid over a sphere keeps at most one point per occupied cell.
  EXPECT_GT(gTriangleCount, 0);
  EXPECT_LT(gVertexCount, 8 * 8 * 8);
  EXPECT_LT(gTriangleCount, 600);
  EXPECT_TRUE(pendingModelChanges() & kChangedTriangles);
  EXPECT_EQ(gBusyDecimating, 0);
  EXPECT_TRUE(messages().empty());

  // Back to the quadric decimation at 50 %.
  testsupport::setModel(sphere.vertices, sphere.triangles);
  pickMethod(3);
  gDecimationReductionSpinner->value(50);
  pressApply();
  EXPECT_NEAR(gTriangleCount, 640, 26);
  EXPECT_EQ(gBusyDecimating, 0);
}

TEST_F(DecimationDialogTest, ApplyThatDecimatesNothingKeepsTheModel) {
  // The points gather in one cell of a 2 x 2 x 2 grid but one far away: no triangle is left.
  meshgen::Mesh m = meshgen::grid(3, 3, 0.1f);
  m.vertices.back() = Vector3f(10, 10, 10);
  testsupport::setModel(m.vertices, m.triangles);
  gModelLoaded = 1;
  open();
  pickMethod(2);
  for (Fl_Spinner* s : {gDecimationXDivisionSpinner, gDecimationYDivisionSpinner, gDecimationZDivisionSpinner})
    s->value(2);
  pressApply();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Information");
  EXPECT_EQ(messages()[0].text, "Something went wrong and nothing was decimated.");
  EXPECT_EQ(gVertexCount, 16);
  EXPECT_EQ(gTriangleCount, 18);
  EXPECT_EQ(gBusyDecimating, 0);
  EXPECT_EQ(gModelLoaded, 1);
}

TEST_F(DecimationDialogTest, RefusedWhileScanningButApplyDoesNotAsk) {
  gScanningOn = 1;
  open();
  EXPECT_EQ(gDecimationDialog, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text,
            "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate Scanned "
            "PointCloud.");
  // A dialog opened before scanning started still decimates.
  gScanningOn = 0;
  open();
  const meshgen::Mesh sphere = meshgen::icosphere(2);  // 320 triangles
  testsupport::setModel(sphere.vertices, sphere.triangles);
  gScanningOn = 1;
  pressApply();
  EXPECT_LT(gTriangleCount, 320);
}

}  // namespace
