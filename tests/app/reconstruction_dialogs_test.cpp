// The "Generate Mesh" dialogs of Rendering > Triangulate under a display: their menu rows,
// widgets and start values, one window at a time and a fresh one after closing, the refusal
// while scanning, Apply reconstructing the model's points, and the answers of the
// "Unorganized Points" and "PowerCrust Mesh" prompts.
#include "app/reconstruction_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "app/main_menu.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "reconstruction/implicit_surface_methods.h"
#include "reconstruction/surface_reconstruction.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using platform::testing::messages;
using platform::testing::questions;
using platform::testing::script;

namespace {

using testsupport::childLabelled;

using testsupport::triangulateItem;

// What one spinner must show. `spinner` is the address of the program's global pointer, not the
// widget itself, because the widget exists only while its dialog is open and the tests have to
// read the pointer afresh after each opening. The x position and the minimum are not fields: they
// are the same for all rows and are written at the expectSpinner call.
struct SpinnerCase {
  Fl_Spinner** spinner;
  const char* label;
  int y;
  double value, maximum, step;
  const char* format;
  const char* tooltip;
};

// One dialog as the tests see it. `window` points to the global that holds the open window or
// null, and `show` is the function the menu row must be wired to, which open() compares before
// calling it.
struct DialogCase {
  const char* menuLabel;
  Fl_Double_Window** window;
  void (*show)(Fl_Widget*, void*);
  std::vector<SpinnerCase> spinners;
};

const char* const kAlphaTip = "Specify the alpha or distance value to control output.";
const char* const kToleranceTip = "Specify the tolerance value to control output.";

// The position of the rows counts: the splat test takes its dialog as kDialogs[2]. The first
// spinner of each row is the one changed to 3 in the start value test, so its start value must
// differ from 3; here they are 1.0, 0.7 and 0.05.
const DialogCase kDialogs[] = {
    {"2D",
     &gDelaunay2DDialog,
     showDelaunay2DDialog,
     {{&gDelaunay2DAlphaSpinner, "Alpha", 70, 1.0, 100000, 0.1, "%.*f", kAlphaTip},
      {&gDelaunay2DToleranceSpinner, "Tolerance", 110, 0.0, 100000, 0.1, "%.*f", kToleranceTip}}},
    {"3D - Slow",
     &gDelaunay3DDialog,
     showDelaunay3DDialog,
     {{&gDelaunay3DAlphaSpinner, "Alpha", 70, 0.7, 100000, 0.1, "%.*f", kAlphaTip},
      {&gDelaunay3DToleranceSpinner, "Tolerance", 110, 0.01, 100000, 0.01, "%.*f", kToleranceTip}}},
    {"Gaussian Splat",
     &gGaussianSplatDialog,
     showGaussianSplatDialog,
     {{&gSplatRadiusSpinner, "Radius", 30, 0.05, 100000, 0.01, "%.*f",
       "Specify the radius of propagation of the splat."},
      {&gSplatContourSpinner, "Contour", 70, 0.01, 10000, 0.01, "%.*f", "Specify the contour value."},
      {&gSplatDimensionXSpinner, "Sample Dimension X", 110, 50, 100, 1, "%.0f",
       "Specify the number of division along X-axis."},
      {&gSplatDimensionYSpinner, "Sample Dimension Y", 150, 50, 100, 1, "%.0f",
       "Specify the number of division along Y-axis."},
      {&gSplatDimensionZSpinner, "Sample Dimension Z", 190, 50, 100, 1, "%.0f",
       "RSpecify the number of division along Z-axis."}}},
};

// A wavy height field: a surface for every method here.
std::vector<Vector3f> heightField(int n) {
  // Gives n * n points, row by row, so n = 8 makes 64. The sine and cosine shift each point by at
  // most a tenth of the 0.25 spacing, which breaks the regular grid but keeps neighbours along a
  // row at least 0.2 apart in x. The height depends on i alone. The first point, i = j = 0, is (0,
  // 0.025, 0).
  std::vector<Vector3f> v;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      v.emplace_back(0.25f * (i + 0.1f * std::sin(3.0f * j + i)), 0.25f * (j + 0.1f * std::cos(2.0f * i)),
                     0.2f * std::sin(0.8f * i));
  return v;
}

class ReconstructionDialogsTest : public testsupport::ModelTest {
 protected:
  // Without a display the test is skipped before the base class sets anything up.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the Generate Mesh dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped SetUp, so the same condition is tested again:
    // the base class was never set up and must not be torn down.
    if (!std::getenv("DISPLAY")) return;
    // Closing through the window's own callback resets the global pointers, so the next test
    // starts with no dialog open. A null pointer means that dialog was not opened or is already
    // closed.
    for (const DialogCase& d : kDialogs)
      if (*d.window) (*d.window)->do_callback();
    Fl::check();
    // Cleared here rather than in the test that sets it, so that a fatal assertion there cannot
    // leave later tests in scanning mode.
    gScanningOn = 0;
    ModelTest::TearDown();
  }
  // Goes through the menu row instead of calling the dialog function directly, which also proves
  // that the row is wired to it. The assertions return only from this helper, so callers still
  // have to check *d.window.
  static void open(const DialogCase& d) {
    const Fl_Menu_Item* item = triangulateItem(d.menuLabel);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->callback_, d.show);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
};

TEST_F(ReconstructionDialogsTest, WidgetsStartValuesAndOneWindowAtATime) {
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.menuLabel);
    open(d);
    Fl_Double_Window* first = *d.window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->label()), "Generate Mesh");
    EXPECT_TRUE(first->shown());
    EXPECT_EQ(first->w(), 230);
    EXPECT_EQ(first->h(), 360);
    for (const SpinnerCase& c : d.spinners) {
      // The literal 20 is the x position and the literal 0 the minimum, shared by all spinners of
      // these dialogs.
      testsupport::expectSpinner(*c.spinner, first,
                                 {c.label, 20, c.y, c.value, 0, c.maximum, c.step, c.format, c.tooltip}, 12);
    }
    Fl_Widget* apply = childLabelled(first, "Apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->x(), 120);
    EXPECT_EQ(apply->y(), 320);

    // A second request keeps the window and its values; closing forgets them.
    Fl_Spinner* firstSpinner = *d.spinners[0].spinner;
    // 3 is no dialog's start value here, so finding it after the second request proves that the
    // window was kept, and finding the start value after closing proves that a new one was built.
    firstSpinner->value(3);
    open(d);
    EXPECT_EQ(*d.window, first);
    EXPECT_DOUBLE_EQ(firstSpinner->value(), 3);
    // From here on `first` and `firstSpinner` must not be used; the lines below read the globals
    // again through the table.
    first->do_callback();
    EXPECT_EQ(*d.window, nullptr);
    EXPECT_EQ(*d.spinners[0].spinner, nullptr);
    open(d);
    ASSERT_NE(*d.window, nullptr);
    EXPECT_DOUBLE_EQ((*d.spinners[0].spinner)->value(), d.spinners[0].value);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(ReconstructionDialogsTest, RefusedWhileScanning) {
  gScanningOn = 1;
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.menuLabel);
    // Records are cleared for each dialog, so the count of one message below belongs to this
    // dialog alone.
    platform::testing::clearRecords();
    open(d);
    EXPECT_EQ(*d.window, nullptr);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Warning");
    EXPECT_EQ(messages()[0].text,
              "Stop scanning first by pressing 'OFF Scanning' button OR go to Menu->3D Scanning->Triangulate "
              "Scanned PointCloud.");
  }
}

TEST_F(ReconstructionDialogsTest, ApplyReconstructsTheModelPointsAndLeavesTheWindowOpen) {
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.menuLabel);
    // Set again for each dialog because the Apply before it replaced the model. The triangle list
    // is empty, so the triangles counted after Apply come from the reconstruction.
    testsupport::setModel(heightField(8), {});
    open(d);
    // The splat gets a wider radius and a coarser grid than its start values: 20 x 20 x 20 is
    // 8,000 samples, against 125,000 for 50 in each direction.
    if (d.window == &gGaussianSplatDialog) {
      gSplatRadiusSpinner->value(0.2);
      gSplatContourSpinner->value(0.1);
      for (Fl_Spinner* s : {gSplatDimensionXSpinner, gSplatDimensionYSpinner, gSplatDimensionZSpinner}) s->value(20);
    }
    childLabelled(*d.window, "Apply")->do_callback();
    EXPECT_GT(gTriangleCount, 10);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_EQ(gBusyGenerating, 0);
    ASSERT_NE(*d.window, nullptr);
    EXPECT_TRUE((*d.window)->shown());
    EXPECT_TRUE(messages().empty());
  }
}

// Sample dimensions below 2 give the splat no volume: Apply says so in one box and the
// model stays as it was; 2 in each is used.
TEST_F(ReconstructionDialogsTest, GaussianSplatWithDimensionsItCannotUseSaysSo) {
  // Each axis is 0 once with the others at 50, then all are 0, then 1 stands on the first and on
  // the last axis. 2 x 2 x 2 is the smallest size that must be accepted.
  struct Case {
    int x, y, z;
    bool usable;
  } cases[] = {{0, 50, 50, false}, {50, 0, 50, false}, {50, 50, 0, false}, {0, 0, 0, false},
               {1, 50, 50, false}, {50, 50, 1, false}, {2, 2, 2, true}};
  const std::vector<Vector3f> points = heightField(8);
  const DialogCase& splat = kDialogs[2];
  // Guards the index above: if the rows of kDialogs are reordered, the test stops here instead of
  // testing another dialog.
  ASSERT_EQ(splat.window, &gGaussianSplatDialog);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y) + " x " + std::to_string(c.z));
    testsupport::setModel(points, {});
    const int vertices = gVertexCount;
    // After the first case the dialog is still open, so this keeps the same window and the three
    // values are overwritten below.
    open(splat);
    ASSERT_NE(gGaussianSplatDialog, nullptr);
    gSplatDimensionXSpinner->value(c.x);
    gSplatDimensionYSpinner->value(c.y);
    gSplatDimensionZSpinner->value(c.z);
    platform::testing::clearRecords();
    childLabelled(gGaussianSplatDialog, "Apply")->do_callback();
    EXPECT_EQ(gBusyGenerating, 0);
    // For usable dimensions only the refusal text is ruled out; other messages are allowed, and
    // the unchanged model checks are skipped because Apply may replace the model.
    if (c.usable) {
      for (const auto& m : messages()) EXPECT_NE(m.text, kSplatDimensionsText);
      continue;
    }
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text, kSplatDimensionsText);
    EXPECT_EQ(gVertexCount, vertices);
    EXPECT_EQ(gTriangleCount, 0);
    // Exact float equality is meant: a refused Apply must not touch the points at all.
    for (int i = 0; i < vertices; ++i) {
      ASSERT_EQ(gVertices[i].x, points[i].x) << i;
      ASSERT_EQ(gVertices[i].y, points[i].y) << i;
      ASSERT_EQ(gVertices[i].z, points[i].z) << i;
    }
    EXPECT_TRUE(gGaussianSplatDialog->shown()) << "the dialog stays open for another try";
  }
}

TEST_F(ReconstructionDialogsTest, UnorganizedPointsPromptAnswers) {
  const Fl_Menu_Item* item = triangulateItem("Unorganized Points");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->callback_, triangulateUnorganizedPointsCb);
  // `answer` is what the scripted prompt returns, with nullopt standing for Cancel. Cancel and
  // letters both still triangulate; only letters bring a message first.
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool rejected;  // "Why don't you ..." before running with 20
  } cases[] = {
      {"typed 12", std::string("12"), false},
      {"cancelled: runs with 20", std::nullopt, false},
      {"letters: runs with 20", std::string("ten"), true},
  };
  const meshgen::Mesh sphere = meshgen::icosphere(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(sphere.vertices, {});
    platform::testing::clearRecords();
    // One answer is queued for one prompt. The question count below also shows that after letters
    // the command does not ask a second time.
    script().textAnswers = {c.answer};
    item->callback_(nullptr, nullptr);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_NE(questions()[0].find("Specify the number of neighbors each point has."), std::string::npos);
    EXPECT_GT(gTriangleCount, 100);
    EXPECT_EQ(gBusyGenerating, 0);
    ASSERT_EQ(messages().size(), c.rejected ? 1u : 0u);
    if (c.rejected) { EXPECT_EQ(messages()[0].text, "Why don't you insert a positive numerical number?"); }
  }
}

TEST_F(ReconstructionDialogsTest, PowerCrustPromptAnswers) {
  const Fl_Menu_Item* item = triangulateItem("PowerCrust Mesh");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->callback_, triangulatePowerCrustCb);
  EXPECT_TRUE(item->active());
  // An icosphere's vertices lie on one sphere: a closed crust around them.
  const std::vector<Vector3f> points = meshgen::icosphere(3).vertices;
  // Unlike the neighbours prompt, Cancel here ends the command: `replaced` is false and the model
  // must keep its points and have no triangles.
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool replaced;
  } cases[] = {{"the default answer", std::string("0.6"), true}, {"cancelled: nothing happens", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(points, {});
    platform::testing::clearRecords();
    script().textAnswers = {c.answer};
    item->callback_(nullptr, item->user_data_);
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_NE(questions()[0].find("Specify tolerance value. Be careful, large value can make crash."),
              std::string::npos);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(gBusyGenerating, 0);
    if (c.replaced) {
      EXPECT_GT(gTriangleCount, 500);
    } else {
      EXPECT_EQ(gTriangleCount, 0);
      // Copies the model's vertex array into a vector so that the count and every point are
      // compared in one step.
      EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), points);
    }
  }
}

}  // namespace
