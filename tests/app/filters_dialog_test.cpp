// The "Mesh/PointCloud Filters" dialog under a display: opened from both menu items (one
// window), its widgets and start values, the six filter buttons as one exclusive choice
// that activates only the chosen filter's parameters, the settings read from the widgets,
// and Apply on a small point cloud and on unusable values.
#include "app/filters_dialog.h"
#include "tests/app/dialog_lookup.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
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

// Checks the filters dialog against tables of expected widgets, then drives it through its
// callbacks. The tables hold addresses of the dialog's widget globals, which are filled when a
// menu item opens the window and read null again once it closes, so they may be dereferenced only
// while it is open. openFrom must therefore run first in each test; click then imitates a user
// toggling a filter button. The last tests follow values from the widgets into the settings and on
// through Apply to the global point cloud.
struct SpinnerCase {
  Fl_Spinner** spinner;
  const char* label;
  int x, y;
  double value, minimum, maximum, step;
  const char* format;
  bool active;
  const char* tooltip;
};
// Only "N Points" and "Threshold" start active, because the statistical filter is the one switched
// on at opening. The two tables have to agree on this.
const SpinnerCase kSpinners[] = {
    {&gFilterMinimumSpinner, "Minimum", 20, 152, 0, -100000, 100000, 0.01, "%.*f", false, "Specify the minimum value."},
    {&gFilterMaximumSpinner, "Maximum", 118, 152, 100, -100000, 100000, 0.01, "%.*f", false,
     "Specify the maximum value."},
    {&gFilterMeanKSpinner, "N Points", 20, 207, 10, 0, 100000, 1, "%.0f", true,
     "How many closest points you want to include for filtering?"},
    {&gFilterThresholdSpinner, "Threshold", 118, 207, 0.9, 0, 10000, 0.1, "%.*f", true, "Specify the Threshold value."},
    {&gFilterRadiusSpinner, "Radius", 20, 239, 1.0, 0, 100000, 0.1, "%.*f", false,
     "Specify the radius around the point for filtering."},
    {&gFilterMinNeighborsSpinner, "Min Neighbors", 118, 239, 6, 0, 10000, 1, "%.0f", false,
     "How many closest points you want to include for filtering?"},
    {&gFilterToleranceSpinner, "Tolerance", 20, 271, 0.001, 0, 1, 0.001, "%.*f", false,
     "Specify the Tolerance value. The minimum distance between two points."},
    {&gFilterPercentSpinner, "% To Remove", 118, 271, 0.1, 0, 1, 0.1, "%.*f", false,
     "Specify the percentage value for filtering."},
    {&gFilterLeafSizeSpinner, "Voxel Lead Size", 20, 304, 0.3, 0, 10000, 0.01, "%.*f", false,
     "Specify the voxel grid leaf size. The value will be considered in X, Y, and Z direction."},
};

// activates lists the labels of the parameters that become usable when this filter is chosen;
// tooltipEnd is compared with the end of the tooltip only.
struct FilterButtonCase {
  Fl_Light_Button** button;
  const char* label;
  int y;
  bool on;
  const char* tooltipEnd;
  std::vector<const char*> activates;
};
// The activates lists together name each of the twelve parameter labels exactly once, so no
// parameter is shared between filters.
const FilterButtonCase kFilterButtons[] = {
    {&gPassThroughFilterButton, "PassThrough Filter", 20, false,
     "In case of a mesh, all shared triangles will also be removed along with the filtered points.",
     {"Minimum", "Maximum", "X-axis", "Y-axis", "Z-axis"}},
    {&gStatisticalFilterButton, "Statistical Removal Filter", 40, true,
     "In case of a mesh, all shared triangles will also be removed along with the filtered points.",
     {"N Points", "Threshold"}},
    {&gRadiusOutlierFilterButton, "RadiusOutlier Removal Filter", 60, false,
     "In case of a mesh, all shared triangles will also be removed along with the filtered points.",
     {"Radius", "Min Neighbors"}},
    {&gVoxelGridFilterButton, "Voxel Grid Filter", 80, false, "This filter is applicable only on Point Clouds.",
     {"Voxel Lead Size"}},
    {&gDownsamplingFilterButton, "Downsampling Filter", 100, false, "This filter is applicable only on Point Clouds.",
     {"Tolerance"}},
    {&gOutlierRemovalFilterButton, "Outlier Removal Filter", 120, false,
     "This filter is applicable only on Point Clouds.", {"% To Remove"}},
};

// Every label here is checked for each filter, including those that must be inactive. A parameter
// missing from this list would go unchecked even if a filter wrongly activated it.
const char* const kParameterLabels[] = {"Minimum", "Maximum",   "X-axis",    "Y-axis",      "Z-axis",
                                        "N Points", "Threshold", "Radius",    "Min Neighbors", "Tolerance",
                                        "% To Remove", "Voxel Lead Size"};

// The size test comes first because the sizes are unsigned: a 3-character text with a 5-character
// end would otherwise wrap to a huge start position and make compare throw.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class PointFiltersDialogTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the point filters dialog needs a display (set DISPLAY, e.g. an Xvfb)";
    ModelTest::SetUp();
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, and then there is neither a dialog nor a base setup
    // to undo.
    if (!std::getenv("DISPLAY")) return;
    // Tests leave the dialog open, except where they close it themselves and the global is already
    // null.
    if (gPointFiltersDialog) closePointFiltersCb(gPointFiltersDialog, nullptr);
    Fl::check();
    ModelTest::TearDown();
  }
  // Runs the menu item's callback with its own user data. A failed ASSERT returns from this helper
  // only, so the caller would still continue.
  static void openFrom(const char* submenu) {
    const Fl_Menu_Item* item = submenuItem(submenu, "Mesh/PointCloud Filters");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->callback_, nullptr);
    item->callback_(nullptr, item->user_data_);
    Fl::check();
    ASSERT_NE(gPointFiltersDialog, nullptr);
  }
  // The dialog must be open, as childLabelled dereferences the window without a check.
  static Fl_Widget* widget(const char* label) { return childLabelled(gPointFiltersDialog, label); }
  static void click(Fl_Light_Button* b) {
    // For a button that is already on this writes 0, and it is then up to the dialog's callback to
    // switch it on again.
    b->value(!b->value());  // as a click toggles it before its callback
    b->do_callback();
    Fl::check();
  }
};

TEST_F(PointFiltersDialogTest, BothMenuItemsOpenTheOneCentredWindow) {
  openFrom("&Batch Process");
  Fl_Double_Window* first = gPointFiltersDialog;
  EXPECT_STREQ(first->label(), "Mesh/PointCloud Filters");
  EXPECT_EQ(first->w(), 230);
  EXPECT_EQ(first->h(), 370);
  EXPECT_TRUE(first->shown());
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh);
  // 115 and 185 are half the window's 230 x 370, so the window's centre falls on the centre of the
  // screen area.
  EXPECT_EQ(first->x(), sx + sw / 2 - 115);
  EXPECT_EQ(first->y(), sy + sh / 2 - 185);

  openFrom("&Data Reduction");
  EXPECT_EQ(gPointFiltersDialog, first);  // nothing new while it is open

  closePointFiltersCb(first, nullptr);
  EXPECT_EQ(gPointFiltersDialog, nullptr);
  // Closing must also null the widget globals, or the tables above would lead to stale widgets.
  EXPECT_EQ(gStatisticalFilterButton, nullptr);
  EXPECT_EQ(gFilterMeanKSpinner, nullptr);
}

TEST_F(PointFiltersDialogTest, WidgetsShowTheirLabelsAndStartValues) {
  openFrom("&Data Reduction");
  for (const SpinnerCase& c : kSpinners) {
    SCOPED_TRACE(c.label);
    Fl_Spinner* s = *c.spinner;
    ASSERT_NE(s, nullptr);
    // Ties the global to the widget that carries the label, so a swapped pair of globals is
    // noticed.
    EXPECT_EQ(widget(c.label), s);
    // These spinners are 90 x 20 with label size 9, so the helper's 110 x 24 default is overridden
    // at the end of the initializer.
    testsupport::expectSpinner(s, gPointFiltersDialog,
                               {c.label, c.x, c.y, c.value, c.minimum, c.maximum, c.step, c.format, c.tooltip, 90, 20}, 9);
    // Masks out the other alignment bits, since only the label's place above the field matters.
    EXPECT_EQ(s->align() & FL_ALIGN_TOP, FL_ALIGN_TOP);
    EXPECT_EQ(s->active() != 0, c.active);
  }
  for (const FilterButtonCase& c : kFilterButtons) {
    SCOPED_TRACE(c.label);
    Fl_Light_Button* b = *c.button;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(widget(c.label), b);
    EXPECT_EQ(b->x(), 20);
    EXPECT_EQ(b->y(), c.y);
    EXPECT_EQ(b->w(), 190);
    EXPECT_EQ(b->labelsize(), 10);
    EXPECT_EQ(b->value() != 0, c.on);
    EXPECT_TRUE(endsWith(b->tooltip(), c.tooltipEnd)) << b->tooltip();
  }
  struct AxisCase {
    Fl_Light_Button** button;
    const char* label;
    int x;
    bool on;
  };
  // X-axis starts switched on yet inactive like the others: its value is ready for when the
  // pass-through filter is chosen.
  for (const AxisCase& c : {AxisCase{&gFilterXAxisButton, "X-axis", 20, true},
                            AxisCase{&gFilterYAxisButton, "Y-axis", 85, false},
                            AxisCase{&gFilterZAxisButton, "Z-axis", 150, false}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(widget(c.label), *c.button);
    EXPECT_EQ((*c.button)->x(), c.x);
    EXPECT_EQ((*c.button)->y(), 175);
    EXPECT_EQ((*c.button)->value() != 0, c.on);
    EXPECT_FALSE((*c.button)->active());
  }
  Fl_Widget* apply = widget("Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->y(), 340);
  EXPECT_EQ(apply->w(), 190);
}

TEST_F(PointFiltersDialogTest, EachFilterButtonIsTheOnlyOneOnAndActivatesOnlyItsParameters) {
  openFrom("&Batch Process");
  for (const FilterButtonCase& chosen : kFilterButtons) {
    SCOPED_TRACE(chosen.label);
    // The first click takes a button from off to on. The second toggles it to off before the
    // callback, which has to restore it, so the dialog never ends up with no filter chosen.
    for (int clicks = 0; clicks < 2; ++clicks) {  // a second click keeps it on
      click(*chosen.button);
      // Both loops take references into the same array, so comparing addresses identifies the
      // chosen entry; copies would break the check.
      for (const FilterButtonCase& other : kFilterButtons)
        EXPECT_EQ((*other.button)->value() != 0, &other == &chosen) << other.label;
      for (const char* label : kParameterLabels) {
        bool expected = false;
        // A label is expected active if it matches any entry of the chosen filter's list.
        for (const char* active : chosen.activates) expected = expected || std::string(active) == label;
        ASSERT_NE(widget(label), nullptr) << label;
        EXPECT_EQ(widget(label)->active() != 0, expected) << label;
      }
    }
  }
}

TEST_F(PointFiltersDialogTest, SettingsAreReadFromTheWidgets) {
  openFrom("&Batch Process");
  // Read before anything is touched, so these are the start values as the filter code receives
  // them, not just as the widgets show them.
  PointFilterSettings start = pointFilterSettingsFromDialog();
  EXPECT_TRUE(start.statistical);
  EXPECT_FALSE(start.passThrough || start.radiusOutlier || start.voxelGrid || start.downsampling ||
               start.outlierRemoval);
  EXPECT_EQ(start.meanK, 10);
  EXPECT_FLOAT_EQ(start.deviationMultiplier, 0.9f);
  EXPECT_FLOAT_EQ(start.searchRadius, 1.0f);
  EXPECT_EQ(start.minimumNeighbours, 6);
  EXPECT_DOUBLE_EQ(start.tolerance, 0.001);
  EXPECT_DOUBLE_EQ(start.percentageToRemove, 0.1);
  EXPECT_FLOAT_EQ(start.leafSize, 0.3f);
  EXPECT_FLOAT_EQ(start.maximum, 100.0f);

  // The field name: the first axis button that is on, in the order x, y, z; none: empty.
  struct AxisCase {
    int x, y, z;
    const char* field;
  };
  for (const AxisCase& c : {AxisCase{1, 1, 1, "x"}, AxisCase{0, 1, 1, "y"}, AxisCase{0, 0, 1, "z"},
                            AxisCase{0, 0, 0, ""}}) {
    // value() does not fire the callbacks, which makes it possible to set several axes on at once,
    // or none, and test the order of precedence.
    gFilterXAxisButton->value(c.x);
    gFilterYAxisButton->value(c.y);
    gFilterZAxisButton->value(c.z);
    EXPECT_EQ(pointFilterSettingsFromDialog().fieldName, c.field);
  }
  // Whole-number settings are cut, not rounded: 7.9 gives 7 and 3.6 gives 3, where rounding would
  // give 8 and 4.
  gFilterMeanKSpinner->value(7.9);
  gFilterMinNeighborsSpinner->value(3.6);
  EXPECT_EQ(pointFilterSettingsFromDialog().meanK, 7);
  EXPECT_EQ(pointFilterSettingsFromDialog().minimumNeighbours, 3);
}

TEST_F(PointFiltersDialogTest, ApplyFiltersASmallCloudAndRefusesUnusableValues) {
  std::vector<Vector3f> cloud;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) cloud.emplace_back(float(i), float(j), 0.0f);
  // A flat 6 x 6 grid of 36 points with no triangles, so the model is a pure point cloud.
  testsupport::setModel(cloud, {});
  openFrom("&Data Reduction");

  // The axis is left at its start value X, so the limits below apply to x.
  click(gPassThroughFilterButton);
  gFilterMinimumSpinner->value(-0.5);
  gFilterMaximumSpinner->value(2.5);  // x = 0, 1, 2 stay
  // Takes the marks already pending, such as any from setting up the cloud, so the one seen after
  // Apply comes from the filter.
  takeModelChanges();
  widget("Apply")->do_callback();
  // Read before the toolkit runs again: an open main window takes the marks when it draws.
  EXPECT_TRUE(pendingModelChanges() & kChangedPositions);
  Fl::check();
  // Three of the six x values pass, with six points each: 3 * 6 = 18.
  EXPECT_EQ(gVertexCount, 18);
  for (int i = 0; i < gVertexCount; ++i) EXPECT_LE(gVertices[i].x, 2.0f);
  // The busy flag has to be back at 0 after a finished run and, further down, after a refused one.
  EXPECT_EQ(gBusyFiltering, 0);
  EXPECT_TRUE(messages().empty());

  click(gRadiusOutlierFilterButton);
  // 0 is the spinner's minimum, so a user can enter it, but the filter needs a radius above 0.
  gFilterRadiusSpinner->value(0);
  widget("Apply")->do_callback();
  Fl::check();
  // The list was empty after the successful run, so the single message belongs to this refusal.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(messages()[0].text, "The search radius must be greater than 0.");
  // The 18 points left by the first filter are untouched by the refused one.
  EXPECT_EQ(gVertexCount, 18);
  EXPECT_EQ(gBusyFiltering, 0);
}

}  // namespace
