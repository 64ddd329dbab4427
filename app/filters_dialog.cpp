// The "Mesh/PointCloud Filters" dialog, built from tables: the filter buttons with the
// parameters each one activates, the spinners, the axis buttons.
#include "app/filters_dialog.h"

#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/alloc_errors.h"
#include "reconstruction/filters_command.h"
#include "reconstruction/mesh_tool_frame.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <cmath>
#include <exception>
#include <initializer_list>

// Builds the filter dialog from three tables and turns its widgets into the settings of one filter
// run. Opening creates the widgets and stores them in these globals; the filter buttons then go
// through selectFilter, which keeps one filter on and only its parameters active. Apply collects
// the values and runs the filter command under a guard. Closing walks the same tables to clear the
// pointers, so a null gPointFiltersDialog means that the other pointers must not be used.
Fl_Double_Window* gPointFiltersDialog = nullptr;
Fl_Light_Button* gPassThroughFilterButton = nullptr;
Fl_Light_Button* gStatisticalFilterButton = nullptr;
Fl_Light_Button* gRadiusOutlierFilterButton = nullptr;
Fl_Light_Button* gVoxelGridFilterButton = nullptr;
Fl_Light_Button* gDownsamplingFilterButton = nullptr;
Fl_Light_Button* gOutlierRemovalFilterButton = nullptr;
Fl_Light_Button* gFilterXAxisButton = nullptr;
Fl_Light_Button* gFilterYAxisButton = nullptr;
Fl_Light_Button* gFilterZAxisButton = nullptr;
Fl_Spinner* gFilterMinimumSpinner = nullptr;
Fl_Spinner* gFilterMaximumSpinner = nullptr;
Fl_Spinner* gFilterMeanKSpinner = nullptr;
Fl_Spinner* gFilterThresholdSpinner = nullptr;
Fl_Spinner* gFilterRadiusSpinner = nullptr;
Fl_Spinner* gFilterMinNeighborsSpinner = nullptr;
Fl_Spinner* gFilterToleranceSpinner = nullptr;
Fl_Spinner* gFilterPercentSpinner = nullptr;
Fl_Spinner* gFilterLeafSizeSpinner = nullptr;

namespace {


// A filter button, where it sits, and the parameter widgets it activates.
struct FilterRow {
  // The address of the global, not the widget itself: the table is filled before any widget exists
  // and serves every opening of the dialog.
  Fl_Light_Button** button;
  const char* label;
  int y;
  Fl_Callback* select;
  const char* tooltip;
  // Whether the filter is chosen when the dialog opens. Just one row sets it, as the buttons are
  // exclusive.
  bool on;
  // An initializer_list only refers to its elements. They last as long as the table because the
  // rows are initialised in place; a row assembled inside a function and copied out would be left
  // pointing at dead storage.
  std::initializer_list<Fl_Widget**> parameters;
};

Fl_Widget** asWidget(Fl_Spinner** s) { return reinterpret_cast<Fl_Widget**>(s); }
Fl_Widget** asWidget(Fl_Light_Button** b) { return reinterpret_cast<Fl_Widget**>(b); }

// The position of a row matters: the select callbacks name their filter by index, 0 for
// PassThrough up to 5 for Outlier Removal. Moving or inserting a row means changing those numbers
// too.
const FilterRow kFilterRows[] = {
    {&gPassThroughFilterButton, "PassThrough Filter", 20, selectPassThroughFilterCb,
     "(PassThrough filter discards the out of range points from the point cloud. The range can be defined in any "
     "axis using minimum and maximum values. This filter is applicable on both Mesh and Point Cloud. In case of a "
     "mesh, all shared triangles will also be removed along with the filtered points.",
     false,
     {asWidget(&gFilterMinimumSpinner), asWidget(&gFilterMaximumSpinner), asWidget(&gFilterXAxisButton),
      asWidget(&gFilterYAxisButton), asWidget(&gFilterZAxisButton)}},
    {&gStatisticalFilterButton, "Statistical Removal Filter", 40, selectStatisticalFilterCb,
     "Statistical Removal Filter filters points based on spherical density criterion. This filter is applicable on "
     "both Mesh and Point Cloud. In case of a mesh, all shared triangles will also be removed along with the "
     "filtered points.",
     true,
     {asWidget(&gFilterMeanKSpinner), asWidget(&gFilterThresholdSpinner)}},
    {&gRadiusOutlierFilterButton, "RadiusOutlier Removal Filter", 60, selectRadiusOutlierFilterCb,
     "RadiusOutlier Removal Filter filters points based on the number of neighbors they have. The point will be "
     "discarded if it has less than the defined neighbors. This filter is applicable on both Mesh and Point Cloud. "
     "In case of a mesh, all shared triangles will also be removed along with the filtered points.",
     false,
     {asWidget(&gFilterRadiusSpinner), asWidget(&gFilterMinNeighborsSpinner)}},
    {&gVoxelGridFilterButton, "Voxel Grid Filter", 80, selectVoxelGridFilterCb,
     "Voxel Grid Filter creates a local 3D grid over a given PointCloud, and downsamples + filters the data. This "
     "filter is applicable only on Point Clouds.",
     false,
     {asWidget(&gFilterLeafSizeSpinner)}},
    {&gDownsamplingFilterButton, "Downsampling Filter", 100, selectDownsamplingFilterCb,
     "Downsampling Filter downsamples the data using average method. This filter is applicable only on Point Clouds.",
     false,
     {asWidget(&gFilterToleranceSpinner)}},
    {&gOutlierRemovalFilterButton, "Outlier Removal Filter", 120, selectOutlierRemovalFilterCb,
     "Outlier Removal Filter removes outliers from a pointset. This filter is applicable only on Point Clouds.", false,
     {asWidget(&gFilterPercentSpinner)}},
};

constexpr int kSpinnerW = 90, kSpinnerH = 20, kSpinnerLabelSize = 9;
// Most rows stand in pairs at x = 20 and x = 118: the first spinner ends at 20 + 90 = 110, which
// leaves a gap of 8 pixels. The labels are drawn above the spinners, so the vertical spacing has
// to leave room for them.
const SpinnerRow kSpinnerRows[] = {
    {&gFilterMinimumSpinner, "Minimum", 20, 152, kSpinnerW, kSpinnerH, -100000, 100000, 0.01, 0,
     SpinnerInput::Decimal, kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "Specify the minimum value."},
    {&gFilterMaximumSpinner, "Maximum", 118, 152, kSpinnerW, kSpinnerH, -100000, 100000, 0.01, 100,
     SpinnerInput::Decimal, kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "Specify the maximum value."},
    {&gFilterMeanKSpinner, "N Points", 20, 207, kSpinnerW, kSpinnerH, 0, 100000, 1, 10, SpinnerInput::Integer,
     kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "How many closest points you want to include for filtering?"},
    {&gFilterThresholdSpinner, "Threshold", 118, 207, kSpinnerW, kSpinnerH, 0, 10000, 0.1, 0.9,
     SpinnerInput::Decimal, kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "Specify the Threshold value."},
    {&gFilterRadiusSpinner, "Radius", 20, 239, kSpinnerW, kSpinnerH, 0, 100000, 0.1, 1.0, SpinnerInput::Decimal,
     kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "Specify the radius around the point for filtering."},
    {&gFilterMinNeighborsSpinner, "Min Neighbors", 118, 239, kSpinnerW, kSpinnerH, 0, 10000, 1, 6,
     SpinnerInput::Integer, kSpinnerLabelSize, FL_ALIGN_TOP, nullptr,
     "How many closest points you want to include for filtering?"},
    {&gFilterToleranceSpinner, "Tolerance", 20, 271, kSpinnerW, kSpinnerH, 0, 1, 0.001, 0.001, SpinnerInput::Decimal,
     kSpinnerLabelSize, FL_ALIGN_TOP, nullptr,
     "Specify the Tolerance value. The minimum distance between two points."},
    {&gFilterPercentSpinner, "% To Remove", 118, 271, kSpinnerW, kSpinnerH, 0, 1, 0.1, 0.1, SpinnerInput::Decimal,
     kSpinnerLabelSize, FL_ALIGN_TOP, nullptr, "Specify the percentage value for filtering."},
    {&gFilterLeafSizeSpinner, "Voxel Lead Size", 20, 304, kSpinnerW, kSpinnerH, 0, 10000, 0.01, 0.3,
     SpinnerInput::Decimal, kSpinnerLabelSize, FL_ALIGN_TOP, nullptr,
     "Specify the voxel grid leaf size. The value will be considered in X, Y, and Z direction."},
};

// The axis buttons, in the order the field name is taken from.
struct AxisRow {
  Fl_Light_Button** button;
  const char* label;
  int x;
  const char* tooltip;
  bool on;
  // The name copied into the settings when this axis is used.
  const char* field;
};
const AxisRow kAxisRows[] = {
    {&gFilterXAxisButton, "X-axis", 20, "If it is checked, X-axis will be considered for the filtering.", true, "x"},
    {&gFilterYAxisButton, "Y-axis", 85, "If it is checked, Y-axis will be considered for the filtering.", false, "y"},
    {&gFilterZAxisButton, "Z-axis", 150, "If it is checked, Z-axis will be considered for the filtering.", false, "z"},
};

// The new button joins FLTK's current group, so this must be called between making the window and
// ending it.
Fl_Light_Button* makeLightButton(int x, int y, int w, const char* label, const char* tooltip, bool on) {
  auto* b = new Fl_Light_Button(x, y, w, 20, label);
  b->labelsize(10);
  b->tooltip(tooltip);
  b->value(on ? 1 : 0);
  return b;
}

// Every parameter widget off, then the chosen filter's button on and its parameters active.
void selectFilter(const FilterRow& chosen) {
  // While no dialog is open the button pointers are null, and the loop below uses them without a
  // test.
  if (!gPointFiltersDialog) return;
  // The chosen row is recognised by its address, so callers must pass an element of kFilterRows
  // and not a copy. Setting the value outright also switches a button back on when the user clicks
  // the one already lit, so one filter stays chosen.
  for (const FilterRow& row : kFilterRows) {
    (*row.button)->value(&row == &chosen ? 1 : 0);
    for (Fl_Widget** parameter : row.parameters)
      if (*parameter) (*parameter)->deactivate();
  }
  // Done after the whole loop above, so that a parameter listed by two filters would still end up
  // active.
  for (Fl_Widget** parameter : chosen.parameters)
    if (*parameter) (*parameter)->activate();
}

void selectFilterAt(int index) { selectFilter(kFilterRows[index]); }

}  // namespace

void selectPassThroughFilterCb(Fl_Widget*, void*) { selectFilterAt(0); }
void selectStatisticalFilterCb(Fl_Widget*, void*) { selectFilterAt(1); }
void selectRadiusOutlierFilterCb(Fl_Widget*, void*) { selectFilterAt(2); }
void selectVoxelGridFilterCb(Fl_Widget*, void*) { selectFilterAt(3); }
void selectDownsamplingFilterCb(Fl_Widget*, void*) { selectFilterAt(4); }
void selectOutlierRemovalFilterCb(Fl_Widget*, void*) { selectFilterAt(5); }

// Reads every parameter, including the inactive spinners, so values of filters that are not chosen
// travel along with their flags false.
PointFilterSettings pointFilterSettingsFromDialog() {
  PointFilterSettings s;
  s.passThrough = gPassThroughFilterButton->value() != 0;
  s.statistical = gStatisticalFilterButton->value() != 0;
  s.radiusOutlier = gRadiusOutlierFilterButton->value() != 0;
  s.downsampling = gDownsamplingFilterButton->value() != 0;
  s.outlierRemoval = gOutlierRemovalFilterButton->value() != 0;
  s.voxelGrid = gVoxelGridFilterButton->value() != 0;
  s.minimum = static_cast<float>(gFilterMinimumSpinner->value());
  s.maximum = static_cast<float>(gFilterMaximumSpinner->value());
  // The axis buttons switch independently, so several can be lit; the first in X, Y, Z order wins.
  // With Y and Z lit the field is "y". With none lit, fieldName keeps the default of
  // PointFilterSettings.
  for (const AxisRow& axis : kAxisRows) {
    if ((*axis.button)->value()) {
      s.fieldName = axis.field;
      break;
    }
  }
  // Spinners hold doubles, so a count is cut to a whole number: 10.9 becomes 10.
  s.meanK = static_cast<int>(std::trunc(gFilterMeanKSpinner->value()));
  s.deviationMultiplier = static_cast<float>(gFilterThresholdSpinner->value());
  s.searchRadius = static_cast<float>(gFilterRadiusSpinner->value());
  s.minimumNeighbours = static_cast<int>(std::trunc(gFilterMinNeighborsSpinner->value()));
  s.tolerance = gFilterToleranceSpinner->value();
  s.percentageToRemove = gFilterPercentSpinner->value();
  s.leafSize = static_cast<float>(gFilterLeafSizeSpinner->value());
  return s;
}

void applyPointFiltersCb(Fl_Widget*, void*) {
  if (!gPointFiltersDialog) return;
  // A command picked from the menu while the busy text is drawn must not free the arrays.
  ModelCommandGuard guard;
  // If the guard does not take hold, Apply ends here, before any setting is read.
  if (!guard) return;
  try {
    // Declared inside the try block so that it is destroyed before the catch body runs; the error
    // is then reported after the busy state has ended.
    BusyBracket busy(gBusyFiltering);
    applyPointFilters(pointFilterSettingsFromDialog());
  } catch (const std::exception& e) {
    // The text goes through "%s" because an exception message may itself contain percent signs.
    consoleLine("%s", e.what());
    reportProcessingError(0);
  }
}

void closePointFiltersCb(Fl_Widget*, void*) {
  closeToolWindow(gPointFiltersDialog);
  // Clearing through the tables means that a row added to one of them is also covered here without
  // further edits.
  for (const FilterRow& row : kFilterRows) *row.button = nullptr;
  for (const SpinnerRow& row : kSpinnerRows) *row.global = nullptr;
  for (const AxisRow& axis : kAxisRows) *axis.button = nullptr;
}

void showPointFiltersDialog(Fl_Widget*, void*) {
  if (gPointFiltersDialog) return;
  Fl_Double_Window* w = makeCentredToolWindow(230, 370, "Mesh/PointCloud Filters");
  auto* apply = new Fl_Button(20, 340, 190, 20, "Apply");
  apply->color(fl_rgb_color(0xe6, 0xe6, 0xe6));
  apply->callback(applyPointFiltersCb);
  auto* frame = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 320, "");
  frame->color(fl_rgb_color(0xeb, 0xeb, 0xeb));
  // At this point the parameter globals are still null, since the spinners and axis buttons are
  // made further down. The initial selection therefore has to wait until all widgets exist.
  for (const FilterRow& row : kFilterRows) {
    *row.button = makeLightButton(20, row.y, 190, row.label, row.tooltip, row.on);
    (*row.button)->callback(row.select);
  }
  makeSpinners(kSpinnerRows);
  for (const AxisRow& axis : kAxisRows) *axis.button = makeLightButton(axis.x, 175, 60, axis.label, axis.tooltip, axis.on);
  // Ends the group before control returns, so that widgets made elsewhere do not land in this
  // window.
  w->end();
  w->callback(closePointFiltersCb);
  // Set before show, because FLTK applies it when the window is put on screen.
  w->set_non_modal();
  // Must precede the loop below: selectFilter does nothing while this pointer is null, and all
  // parameters would then start active. With it set, the Statistical row leaves only N Points and
  // Threshold active.
  gPointFiltersDialog = w;
  for (const FilterRow& row : kFilterRows)
    if (row.on) selectFilter(row);
  w->show();
}
