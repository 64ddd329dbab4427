// The smoothing dialogs under a display: opened from the Mesh Smoothing menu, one window
// per filter, defaults on reopening, Apply with the values the widgets show, and the
// refusal while scanning.
#include "app/main_menu.h"
#include "app/smoothing_dialogs.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One row of what a smoothing dialog must look like and do. The tests loop over the kDialogs
// table, open each dialog through its real menu item, and compare the live widgets and the effect
// of Apply with the row, so a new dialog is covered by adding a row.
struct DialogCase {
  const char* menuLabel;
  const char* title;
  const char* frameLabel;
  // The address of the global window pointer, not its value: the pointer is null when the table is
  // built, and it changes each time the dialog opens or closes. Readers dereference it at the
  // moment of use.
  Fl_Double_Window** window;
  SmoothingDialogWidgets* widgets;
  Fl_Callback* close;
  // The length counts too: slots of the widgets' spinner array past the end of this list must be
  // null. The same holds for the switches.
  std::vector<double> defaults;  // spinner values in order
  std::vector<int> switches;     // light switch states in order
  bool holdsBorders;             // has the "Disable Border Smoothing" switch
  bool movesVertices;            // Apply moves vertices (false: changes the shading only)
  const char* scanningCaption;
  // Expected top and height of the Reset button. Both layouts end at the same y: 260 + 40 and 270
  // + 30 are 300.
  int resetY, resetH;
};

constexpr const char* kParams = "Smoothing Parameters";

// The order of the rows matters: one test picks Laplacian as row 0 and Taubin as row 3, and the
// scanning test matches the n-th recorded message with the n-th row.
const DialogCase kDialogs[] = {
    {"Laplacian Smooth", "LapLacian Smoothing", kParams, &gLaplacianDialog, &gLaplacianWidgets,
     closeLaplacianDialogCb, {2}, {1}, true, true, "Warning", 260, 40},
    {"Laplacian using Weighted Angle", "Weighted Angle Smoothing", kParams, &gWeightedAngleDialog,
     &gWeightedAngleWidgets, closeWeightedAngleDialogCb, {5, 0.9}, {1}, true, true, "Warning", 260, 40},
    {"Laplacian HC-Smooth", "Laplacian-HC Smoothing", kParams, &gLaplacianHcDialog, &gLaplacianHcWidgets,
     closeLaplacianHcDialogCb, {5, 1.0, 0.5}, {1}, true, true, "Warning", 260, 40},
    {"Taubin Smooth", "Taubin Smoothing", kParams, &gTaubinDialog, &gTaubinWidgets, closeTaubinDialogCb,
     {30, 0.5, -0.53}, {1}, true, true, "Warning", 260, 40},
    {"Fujiwara Smooth", "Fujiwara Smoothing", kParams, &gFujiwaraDialog, &gFujiwaraWidgets, closeFujiwaraDialogCb,
     {3, 0.8}, {1}, false, true, "Warning", 260, 40},
    {"Borders or Edges Smoothing", "Borders Smoothing", kParams, &gBorderDialog, &gBorderWidgets,
     closeBorderDialogCb, {6, 0.7}, {1}, false, true, "Warning", 260, 40},
    {"Mesh Mean Filter", "Mean Smoothing", kParams, &gMeanFilterDialog, &gMeanFilterWidgets,
     closeMeanFilterDialogCb, {3, 1.0}, {1}, true, true, "Warning", 260, 40},
    {"Mesh Median Filter", "Median Smoothing", kParams, &gMedianFilterDialog, &gMedianFilterWidgets,
     closeMedianFilterDialogCb, {10, 1.0}, {1}, true, true, "Warning", 260, 40},
    {"Smooth Face Normals", "Face Normals Smoothing", kParams, &gFaceNormalDialog, &gFaceNormalWidgets,
     closeFaceNormalDialogCb, {3, 0.3, 5.0}, {0}, false, false, "Warning", 260, 40},
    {"Feature Preserving Belyaev Smooth", "Belyaev Smoothing", kParams, &gBelyaevDialog, &gBelyaevWidgets,
     closeBelyaevDialogCb, {3, 20, 3, 10.0}, {1}, true, true, "Warning", 260, 40},
    {"Susan Smooth", "Susan Smoothing", "", &gSusanDialog, &gSusanWidgets, closeSusanDialogCb,
     {3, 2, 10.0, 10.0, 10, 0.3}, {1, 1}, true, true, "Warning", 270, 30},
    {"Optimized Smooth PointCloud/Mesh", "Surface Optimization", "", &gSurfaceOptimizationDialog,
     &gSurfaceOptimizationWidgets, closeSurfaceOptimizationDialogCb, {5, 6, 0.5}, {1}, true, true, "Information",
     260, 40},
};

using testsupport::childLabelled;

// The text a spinner shows.
std::string shown(Fl_Spinner* s) { return static_cast<Fl_Input*>(s->child(0))->value(); }

// The Mesh Smoothing item whose label starts with the text (the first is padded).
const Fl_Menu_Item* meshSmoothingItem(const std::string& label) {
  return testsupport::submenuItem("&Mesh Smoothing", label);
}

class SmoothingDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    // The skip returns before ModelTest::SetUp, so no model fixture exists in that case.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the smoothing dialogs need a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip in SetUp. The same condition must be tested here,
    // or the base class would tear down what it never set up.
    if (!std::getenv("DISPLAY")) return;
    // Tests leave their dialogs open, and the windows are globals that outlive the fixture.
    // Closing them here gives the next test fresh dialogs with their default values.
    for (const DialogCase& c : kDialogs)
      if (*c.window) c.close(*c.window, nullptr);
    Fl::check();
    ModelTest::TearDown();
  }
  // Runs the menu item's own callback with its user data, as a pick from the menu would, so the
  // wiring of the menu is tested as well. A failed ASSERT leaves only this helper, not the calling
  // test, which is why a caller that needs the window checks the pointer again.
  static void open(const DialogCase& c) {
    const Fl_Menu_Item* item = meshSmoothingItem(c.menuLabel);
    ASSERT_NE(item, nullptr) << c.menuLabel;
    ASSERT_NE(item->callback_, nullptr) << c.menuLabel;
    item->callback_(nullptr, item->user_data_);
    Fl::check();
  }
  static void pressApply(const DialogCase& c) {
    // The button is found by its label and its callback is called directly, so no mouse events or
    // window focus are needed.
    Fl_Widget* apply = childLabelled(*c.window, "Apply");
    ASSERT_NE(apply, nullptr) << "no Apply button in " << c.title;
    apply->do_callback();
  }
};

// Grid 4 x 4 with its centre vertex raised by 1.
meshgen::Mesh bump() {
  // A 4 x 4 grid of cells has 5 x 5 vertices; index 12 = 2 * 5 + 2 is the one at (2, 2), two cells
  // away from every border.
  meshgen::Mesh m = meshgen::grid(4, 4);
  m.vertices[12].z = 1.0f;
  return m;
}

// Height of the model's vertex at (x, y) (the first Apply renumbers the points by first
// use); NaN when there is none.
float heightAt(float x, float y) {
  // Exact comparison works because the grid has whole coordinates and the neighbours of an inner
  // vertex lie evenly around it, so averaging them gives the same x and y back. If a filter did
  // shift the vertex sideways, the NaN below would fail the caller's expectation.
  for (int i = 0; i < gVertexCount; ++i)
    if (gVertices[i].x == x && gVertices[i].y == y) return gVertices[i].z;
  return std::nanf("");
}

TEST_F(SmoothingDialogTest, OneWindowPerFilterAndDefaultsOnReopening) {
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.title);
    open(c);
    Fl_Double_Window* first = *c.window;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->label()), c.title);
    EXPECT_TRUE(first->shown());
    EXPECT_EQ(first->w(), 230);
    EXPECT_EQ(first->h(), 360);
    // The framed box is the first box after Apply; its label heads the parameters.
    ASSERT_GE(first->children(), 2);
    // A missing label counts as an empty one, since std::string must not be built from a null
    // pointer.
    EXPECT_EQ(std::string(first->child(1)->label() ? first->child(1)->label() : ""), c.frameLabel);
    // Goes over all slots rather than just the expected ones, so a spinner too many fails as
    // surely as one too few.
    for (int k = 0; k < SmoothingDialogWidgets::kMaxSpinners; ++k) {
      if (k < static_cast<int>(c.defaults.size())) {
        ASSERT_NE(c.widgets->spinners[k], nullptr) << "spinner " << k;
        EXPECT_DOUBLE_EQ(c.widgets->spinners[k]->value(), c.defaults[k]) << "spinner " << k;
        EXPECT_NE(c.widgets->spinners[k]->tooltip(), nullptr) << "spinner " << k;
      } else {
        EXPECT_EQ(c.widgets->spinners[k], nullptr) << "spinner " << k;
      }
    }
    for (int k = 0; k < SmoothingDialogWidgets::kMaxSwitches; ++k) {
      if (k < static_cast<int>(c.switches.size())) {
        ASSERT_NE(c.widgets->switches[k], nullptr) << "switch " << k;
        EXPECT_EQ(c.widgets->switches[k]->value(), c.switches[k]) << "switch " << k;
      } else {
        EXPECT_EQ(c.widgets->switches[k], nullptr) << "switch " << k;
      }
    }
    // The pointer itself tells whether the dialog has the switch: it must be null in the Fujiwara,
    // border and face normal dialogs.
    EXPECT_EQ(c.widgets->holdBorders != nullptr, c.holdsBorders);
    if (c.widgets->holdBorders) {
      EXPECT_EQ(std::string(c.widgets->holdBorders->label()), "Disable Border Smoothing");
      EXPECT_EQ(c.widgets->holdBorders->value(), 1);
    }
    Fl_Widget* reset = childLabelled(first, "Reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->y(), c.resetY);
    EXPECT_EQ(reset->h(), c.resetH);
    EXPECT_EQ(std::string(reset->tooltip()), "Reset model to its original shape.");

    // A second request keeps the window and what was typed or switched in it.
    c.widgets->spinners[0]->value(7);
    // Both new values differ from the defaults: 7 is no row's first default, and the switch is
    // inverted. Otherwise the checks after reopening could pass without proving anything.
    c.widgets->switches[0]->value(!c.switches[0]);
    open(c);
    EXPECT_EQ(*c.window, first);
    EXPECT_DOUBLE_EQ(c.widgets->spinners[0]->value(), 7);
    EXPECT_EQ(c.widgets->switches[0]->value(), !c.switches[0]);

    // Closing forgets the values: the next window shows the defaults.
    c.close(first, nullptr);
    // The close callback must clear the global pointer, as that is how the next request knows to
    // build a new window. From here on the pointer in first must not be used.
    EXPECT_EQ(*c.window, nullptr);
    Fl::check();
    open(c);
    ASSERT_NE(*c.window, nullptr);
    EXPECT_DOUBLE_EQ(c.widgets->spinners[0]->value(), c.defaults[0]);
    EXPECT_EQ(c.widgets->switches[0]->value(), c.switches[0]);
  }
  // Several dialogs may be open at once.
  for (const DialogCase& c : kDialogs) EXPECT_NE(*c.window, nullptr) << c.title;
}

TEST_F(SmoothingDialogTest, WhatTheWidgetsShow) {
  // All dialogs must be open before the tables below are built, because these copy the widget
  // pointers as they are at that moment.
  for (const DialogCase& c : kDialogs) open(c);
  // Whole iterations; reals with as many decimals as their step.
  const struct {
    Fl_Spinner* spinner;
    const char* text;
  } kShown[] = {
      {gTaubinWidgets.spinners[0], "30"},          {gTaubinWidgets.spinners[2], "-0.5300"},
      {gWeightedAngleWidgets.spinners[1], "0.9000"}, {gFujiwaraWidgets.spinners[1], "0.8000"},
      {gBorderWidgets.spinners[0], "6"},            {gMeanFilterWidgets.spinners[1], "1.0"},
      {gFaceNormalWidgets.spinners[1], "0.3"},      {gFaceNormalWidgets.spinners[2], "5.0"},
      {gBelyaevWidgets.spinners[1], "20"},          {gBelyaevWidgets.spinners[3], "10.0"},
      {gSusanWidgets.spinners[2], "10.0"},          {gSusanWidgets.spinners[5], "0.3"},
      {gSurfaceOptimizationWidgets.spinners[1], "6"}, {gSurfaceOptimizationWidgets.spinners[2], "0.5"},
  };
  for (const auto& row : kShown) {
    ASSERT_NE(row.spinner, nullptr) << row.text;
    EXPECT_EQ(shown(row.spinner), row.text) << row.spinner->label();
  }
  // The fixed Delta of the mean and median filters is greyed out; every other spinner takes input.
  for (const DialogCase& c : kDialogs)
    for (std::size_t k = 0; k < c.defaults.size(); ++k) {
      // In the mean and median dialogs spinner 1 is the Delta; it shows 1.0 but cannot be edited.
      const bool fixedDelta = (c.window == &gMeanFilterDialog || c.window == &gMedianFilterDialog) && k == 1;
      EXPECT_EQ(c.widgets->spinners[k]->active() != 0, !fixedDelta) << c.title << " spinner " << k;
    }
  // The switches read as their filters mean them.
  const struct {
    Fl_Light_Button* button;
    const char* label;
    const char* tooltip;
  } kSwitches[] = {
      {gFujiwaraWidgets.switches[0], "Enable Border Smoothing",
       "If it is checked, borders will be considered for smoothing."},
      {gBorderWidgets.switches[0], "Enable Border Smoothing", "If it is checked, only borders will be smoothed."},
      {gFaceNormalWidgets.switches[0], "Enhance Features?",
       "If it is checked, sharp features of the model will be enhanced. Increase smoothing iterations for better "
       "result i.e. 50"},
      {gSusanWidgets.switches[0], "Optimization On/Off",
       "If it is checked, optimization will be performed after each N iteration using the following two "
       "parameters."},
  };
  for (const auto& row : kSwitches) {
    ASSERT_NE(row.button, nullptr) << row.label;
    EXPECT_EQ(std::string(row.button->label()), row.label);
    EXPECT_EQ(std::string(row.button->tooltip()), row.tooltip);
  }
  // The Susan dialog's narrower layout: the two sigmas side by side, a thin border switch.
  EXPECT_EQ(gSusanWidgets.spinners[2]->x(), 20);
  EXPECT_EQ(gSusanWidgets.spinners[3]->x(), 118);
  // The right sigma spans x 118 to 208, which fits into the window's width of 230.
  EXPECT_EQ(gSusanWidgets.spinners[3]->w(), 90);
  EXPECT_EQ(gSusanWidgets.holdBorders->h(), 18);
  EXPECT_EQ(gSusanWidgets.holdBorders->labelsize(), 11);
  EXPECT_EQ(gBelyaevWidgets.holdBorders->h(), 25);
  EXPECT_NE(std::string(gSusanWidgets.spinners[5]->tooltip()).find("vertex.  A higher"), std::string::npos);
}

// Positions in lexicographic order: an Apply's ring build may renumber the vertices.
std::vector<Vector3f> sortedPositions(std::vector<Vector3f> v) {
  // Compares x first, then y on equal x, then z, so two vertex lists holding the same points sort
  // to the same sequence.
  std::sort(v.begin(), v.end(), [](const Vector3f& a, const Vector3f& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  });
  return v;
}

TEST_F(SmoothingDialogTest, EveryApplyRunsItsFilterWithTheDefaults) {
  // A wavy surface instead of a flat grid: on a flat one a filter could leave every height as it
  // was, and the test could not tell whether it ran.
  meshgen::Mesh m = meshgen::grid(6, 6);
  for (std::size_t i = 0; i < m.vertices.size(); ++i)
    m.vertices[i].z = 0.3f * std::sin(1.7f * m.vertices[i].x) * std::cos(1.3f * m.vertices[i].y);
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.title);
    // Each filter starts from the same mesh; without the reset it would work on the result of the
    // one before it.
    testsupport::setModel(m.vertices, m.triangles);
    // A copy, because Apply changes the global normals in place, and the face normal filter is
    // judged by the difference.
    const std::vector<Vector3f> normals(gFaceNormals, gFaceNormals + gTriangleCount);
    platform::testing::clearRecords();
    open(c);
    pressApply(c);
    EXPECT_TRUE(platform::testing::messages().empty());
    ASSERT_EQ(gTriangleCount, m.triangleCount());
    const std::vector<Vector3f> after = sortedPositions({gVertices, gVertices + gVertexCount});
    // The comparison is exact, so for the face normal filter not a single coordinate may change;
    // only the order of the vertices is free.
    const bool moved = after != sortedPositions(m.vertices);
    EXPECT_EQ(moved, c.movesVertices);
    for (const Vector3f& p : after) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    if (!c.movesVertices) {
      EXPECT_NE(std::vector<Vector3f>(gFaceNormals, gFaceNormals + gTriangleCount), normals);
    }
    // The dialog stays open for another try.
    EXPECT_NE(*c.window, nullptr);
  }
}

TEST_F(SmoothingDialogTest, ApplyUsesTheValuesShownNow) {
  const meshgen::Mesh m = bump();
  testsupport::setModel(m.vertices, m.triangles);
  // Chosen by its position in kDialogs, as is the Laplacian row below.
  const DialogCase& taubin = kDialogs[3];
  open(taubin);
  taubin.widgets->spinners[0]->value(1);
  pressApply(taubin);
  // One iteration with the defaults 0.5 and -0.53, each inner vertex having six neighbours. The
  // first pass halves the centre to 0.5 and lifts each neighbour to 0.5 * 1/6 = 0.083333. The
  // second pass gives 0.5 - 0.53 * (0.083333 - 0.5) = 0.720833. With the default of 30 iterations
  // the result would differ, so the typed 1 was used.
  EXPECT_NEAR(heightAt(2, 2), 0.720833f, 1e-6);

  testsupport::setModel(m.vertices, m.triangles);
  const DialogCase& laplacian = kDialogs[0];
  open(laplacian);
  laplacian.widgets->spinners[0]->value(1);
  pressApply(laplacian);
  // One pass puts each vertex at the mean of its neighbours. The centre's are all at 0, so it
  // drops to 0; the vertex at (2, 1) has the raised centre as one of six, which gives 1/6.
  EXPECT_FLOAT_EQ(heightAt(2, 2), 0.0f);
  EXPECT_FLOAT_EQ(heightAt(2, 1), 1.0f / 6.0f);
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(SmoothingDialogTest, ApplyWhileScanningWarnsAndLeavesTheMesh) {
  const meshgen::Mesh m = bump();
  testsupport::setModel(m.vertices, m.triangles);
  gScanningOn = 1;
  for (const DialogCase& c : kDialogs) {
    open(c);
    pressApply(c);
  }
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and would
  // otherwise keep the flag set for later tests.
  gScanningOn = 0;
  // No sorting here, unlike after a successful Apply: a refused one must not even renumber the
  // vertices.
  EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
  const auto& messages = platform::testing::messages();
  // Exactly one message per dialog. This has to be fatal because the loop below uses the message
  // index to look up the row in kDialogs.
  ASSERT_EQ(messages.size(), std::size(kDialogs));
  for (std::size_t k = 0; k < messages.size(); ++k) {
    EXPECT_EQ(messages[k].caption, kDialogs[k].scanningCaption) << kDialogs[k].title;
    // rfind with position 0 can match only at the start, so this checks the beginning of the text
    // and leaves the rest of the wording open.
    EXPECT_EQ(messages[k].text.rfind("Stop scanning first", 0), 0u) << kDialogs[k].title;
  }
}

}  // namespace
