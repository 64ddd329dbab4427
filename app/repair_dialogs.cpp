// The hole filling and VTK smoothing dialogs: built in the mesh tools' frame; Apply reads
// the widgets at the moment it is pressed and runs the worker in the busy bracket.
#include "app/repair_dialogs.h"

#include "app/mesh_tools_dialogs.h"
#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/prompts.h"
#include "editing/backup.h"
#include "reconstruction/advanced_smoothing.h"
#include "reconstruction/hole_filling.h"
#include "reconstruction/mesh_tool_frame.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <exception>

// Opens, applies and closes three mesh tool dialogs: one for hole filling and two for smoothing
// that share the same code. Each public smoothing callback passes a constant row to a shared
// function, and the row's pointers say which window, widgets and callbacks to use. The window
// pointer marks a dialog as open, so a second show does nothing. Apply turns widget values into
// plain settings for the worker, and close resets the widget pointers, after which the readers
// fall back to defaults.
Fl_Double_Window* gFillHolesDialog = nullptr;
Fl_Spinner* gFillHolesSizeSpinner = nullptr;
Fl_Double_Window* gLaplacianSmoothDialog = nullptr;
Fl_Double_Window* gTaubinSmoothDialog = nullptr;
VtkSmoothingWidgets gLaplacianSmoothWidgets;
VtkSmoothingWidgets gTaubinSmoothWidgets;

namespace {

// The row stores the address of gFillHolesSizeSpinner, not its value, so makeSpinners can fill the
// pointer later. The starting size of 70 is repeated as the fallback in applyFillHolesCb; keep the
// two equal.
const SpinnerRow kFillHolesSpinners[] = {
    {&gFillHolesSizeSpinner, "Hole Size", 20, 70, 110, 24, 0, 1000000, 0.1, 70, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the maximum hole size to fill."},
};

// ---- VTK smoothing ----------------------------------------------------------------------

constexpr const char* kIterationsTip =
    "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
    "Laplacian Smoothing.";
constexpr const char* kFactorTip =
    "Specify the relaxation factor for laplacian smoothing. In general, small relaxation factors and large numbers "
    "of iterations are more stable than larger relaxation factors and smaller numbers of iterations.";

// What differs between the two smoothing dialogs.
struct VtkSmoothingDialogRow {
  const char* title;
  int laplacian;  // the worker's flag
  // Pointers to the globals rather than copies: the rows are constant, while the window and
  // widgets behind them change with each opening and closing.
  Fl_Double_Window** window;
  VtkSmoothingWidgets* widgets;
  Fl_Callback* apply;
  Fl_Callback* close;
  double iterations;
  double factor, factorMaximum;
};

const VtkSmoothingDialogRow kLaplacianSmoothRow = {
    "Laplacian Smoothing", 1, &gLaplacianSmoothDialog, &gLaplacianSmoothWidgets, applyLaplacianSmoothCb,
    closeLaplacianSmoothCb, 3, 1.0, 100};
const VtkSmoothingDialogRow kTaubinSmoothRow = {
    "Taubin Smoothing", 0, &gTaubinSmoothDialog, &gTaubinSmoothWidgets, applyTaubinSmoothCb, closeTaubinSmoothCb,
    20, 0.01, 2};

Fl_Light_Button* addSwitch(int y, const char* label, bool on, const char* tooltip) {
  auto* button = new Fl_Light_Button(12, y, 206, 24, label);
  button->box(FL_DOWN_BOX);
  button->labelfont(FL_HELVETICA);
  button->labelsize(11);
  button->value(on ? 1 : 0);
  button->tooltip(tooltip);
  return button;
}

void showVtkSmoothingDialog(const VtkSmoothingDialogRow& row) {
  if (refuseWhileScanning()) return;
  if (*row.window) return;
  Fl_Double_Window* w = beginToolDialog(row.title);
  VtkSmoothingWidgets& widgets = *row.widgets;
  // Cleared before the spinner table takes the addresses of its fields; makeSpinners and the two
  // switches then fill it for the new window.
  widgets = VtkSmoothingWidgets();
  const SpinnerRow spinners[] = {
      {&widgets.iterations, "Smoothing Iterations", 60, 30, 110, 24, 1, 10000, 1, row.iterations,
       SpinnerInput::Integer, 11, FL_ALIGN_TOP, nullptr, kIterationsTip},
      {&widgets.featureAngle, "Feature Angle", 60, 70, 110, 24, 0, 180, 0.1, 30, SpinnerInput::Decimal, 11,
       FL_ALIGN_TOP, nullptr, "Specify the feature angle for sharp edges."},
      {&widgets.edgeAngle, "Edge Angle", 60, 110, 110, 24, 0, 180, 0.1, 90, SpinnerInput::Decimal, 11,
       FL_ALIGN_TOP, nullptr, "Specify the edge angle to control edge smoothing."},
      {&widgets.factor, "Smoothing Factor", 60, 150, 110, 24, 0, row.factorMaximum, 0.1, row.factor,
       SpinnerInput::Decimal, 11, FL_ALIGN_TOP, nullptr, kFactorTip},
  };
  // The table may be local because the addresses in it lead to the global widget set, and its
  // texts are string literals.
  makeSpinners(spinners);
  widgets.borderSmoothing = addSwitch(200, "On/Off Border Smoothing", true,
                                      "If it is checked, borders will be considered for smoothing.");
  widgets.featureEdgeSmoothing = addSwitch(230, "On/Off Feature Edge Smoothing", false,
                                           "If it is checked, Edges will be considered for smoothing.");
  addResetButton(260, 40, "Reset model to its original shape.", revertToBackupCb);
  addApplyButton(65, row.apply, nullptr);
  showToolDialog(w, *row.window, row.close);
}

// A missing spinner leaves the default that VtkSmoothingSettings gives that field, whereas a
// missing switch counts as off. No widget is touched afterwards, so the worker gets plain values.
VtkSmoothingSettings smoothingSettingsFromDialog(const VtkSmoothingWidgets& w) {
  VtkSmoothingSettings s;
  if (w.iterations) s.iterations = w.iterations->value();
  if (w.featureAngle) s.featureAngle = w.featureAngle->value();
  if (w.edgeAngle) s.edgeAngle = w.edgeAngle->value();
  if (w.factor) s.factor = w.factor->value();
  s.borderSmoothing = w.borderSmoothing && w.borderSmoothing->value();
  s.featureEdgeSmoothing = w.featureEdgeSmoothing && w.featureEdgeSmoothing->value();
  return s;
}

void applyVtkSmoothing(const VtkSmoothingDialogRow& row) {
  // Held outside the try block, so it still stands while an exception is reported. The busy
  // bracket sits inside and is therefore already ended by unwinding when the handler runs.
  ModelCommandGuard guard;
  if (!guard) return;
  try {
    BusyBracket busy(gBusySmoothing);
    smoothMeshVtk(row.laplacian, smoothingSettingsFromDialog(*row.widgets));
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeVtkSmoothingDialog(const VtkSmoothingDialogRow& row) {
  // The widget pointers are reset along with the window, so that smoothingSettingsFromDialog
  // cannot read widgets of a closed dialog.
  closeToolWindow(*row.window);
  *row.widgets = VtkSmoothingWidgets();
}

}  // namespace

void showFillHolesDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (gFillHolesDialog) return;
  Fl_Double_Window* w = beginToolDialog("Hole Filling");
  makeSpinners(kFillHolesSpinners);
  addApplyButton(120, applyFillHolesCb, nullptr);
  showToolDialog(w, gFillHolesDialog, closeFillHolesCb);
}

void applyFillHolesCb(Fl_Widget*, void*) {
  // A command picked from the menu while the busy text is drawn must not free the arrays.
  ModelCommandGuard guard;
  if (!guard) return;
  // Checked under the guard and before the busy bracket, so a model without triangles never shows
  // the busy state.
  if (!meshToolHasTriangles()) return;
  try {
    BusyBracket busy(gBusyFillingHoles);
    fillHoles(gFillHolesSizeSpinner ? gFillHolesSizeSpinner->value() : 70.0);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeFillHolesCb(Fl_Widget*, void*) {
  closeToolWindow(gFillHolesDialog);
  // Null makes a later applyFillHolesCb use 70.0 instead of a spinner that went with its window.
  gFillHolesSizeSpinner = nullptr;
}

void showLaplacianSmoothDialog(Fl_Widget*, void*) { showVtkSmoothingDialog(kLaplacianSmoothRow); }
void applyLaplacianSmoothCb(Fl_Widget*, void*) { applyVtkSmoothing(kLaplacianSmoothRow); }
void closeLaplacianSmoothCb(Fl_Widget*, void*) { closeVtkSmoothingDialog(kLaplacianSmoothRow); }

void showTaubinSmoothDialog(Fl_Widget*, void*) { showVtkSmoothingDialog(kTaubinSmoothRow); }
void applyTaubinSmoothCb(Fl_Widget*, void*) { applyVtkSmoothing(kTaubinSmoothRow); }
void closeTaubinSmoothCb(Fl_Widget*, void*) { closeVtkSmoothingDialog(kTaubinSmoothRow); }
