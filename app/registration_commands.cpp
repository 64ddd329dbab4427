// The registration dialogs: spinner rows in the mesh tools' dialog pattern; Apply reads the
// spinners when pressed and runs the worker inside the busy bracket.
#include "app/registration_commands.h"

#include "app/batch_reports.h"
#include "app/mesh_tools_dialogs.h"
#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/prompts.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/batch_registration.h"
#include "reconstruction/mesh_tool_frame.h"
#include "view/dialog_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <exception>

// Registers the meshes of the object list, with a detailed and a fast dialog that share one
// pattern. Opening builds the spinners from a row table, which sets the pointers; Apply reads
// them, and closing clears them. Apply takes the model guard, runs its worker inside the busy
// bracket and lets the worker fill a report. The report goes to one summary function used by both
// dialogs, while exceptions go to the mesh tools' reporter.
Fl_Double_Window* gRegisterMeshesDialog = nullptr;
Fl_Spinner* gRegisterIterationsSpinner = nullptr;
Fl_Spinner* gRegisterRadiusSpinner = nullptr;
Fl_Spinner* gRegisterThresholdSpinner = nullptr;
Fl_Spinner* gRegisterToleranceSpinner = nullptr;
Fl_Spinner* gRegisterDeltaSpinner = nullptr;

Fl_Double_Window* gFastRegisterMeshesDialog = nullptr;
Fl_Spinner* gFastRegisterLandmarksSpinner = nullptr;
Fl_Spinner* gFastRegisterIterationsSpinner = nullptr;
Fl_Spinner* gFastRegisterDistanceSpinner = nullptr;

namespace {

// After the label come x, y, width, height, minimum, maximum, step and initial value. The initial
// values are repeated as fallbacks in applyRegisterMeshesCb, so a changed default must be changed
// in both places.
const SpinnerRow kRegisterSpinners[] = {
    {&gRegisterIterationsSpinner, "Iterations", 20, 30, 110, 24, 1, 100000, 1, 100, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of iterations you want to run."},
    {&gRegisterRadiusSpinner, "Overlap Radius", 20, 70, 110, 24, 0, 10000, 0.1, 1, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr,
     "Specify the radius around a point for optimization. If the minimum distance between two patches is more "
     "than this value, then alignment may not occur. This value must be bigger than the minimum distance between "
     "two patches."},
    {&gRegisterThresholdSpinner, "Threshold", 20, 110, 110, 24, 0, 10000, 0.1, 0.5, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the curvature threshold value. Lower value increases the accuracy."},
    {&gRegisterToleranceSpinner, "Tolerance", 20, 150, 110, 24, 0, 10000, 0.0001, 0.0001, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the tolerance value."},
    {&gRegisterDeltaSpinner, "Delta", 20, 190, 110, 24, 0, 10000, 0.1, 0.8, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "RSpecify the delta value."},
};

// The initial values 200, 200 and 0.0001 are repeated as fallbacks in applyFastRegisterMeshesCb
// and must be kept in step with it.
const SpinnerRow kFastRegisterSpinners[] = {
    {&gFastRegisterLandmarksSpinner, "N Iterations", 60, 70, 110, 24, 1, 100000, 1, 200, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify how many times do you want to run the optimization loop?"},
    {&gFastRegisterIterationsSpinner, "Optimization Iterations", 60, 120, 110, 24, 0, 100000, 1, 200,
     SpinnerInput::Integer, 12, FL_ALIGN_TOP, nullptr,
     "Specify how many times do you want to run the optimization loop?"},
    {&gFastRegisterDistanceSpinner, "Maximum Distant", 60, 170, 110, 24, 0, 1, 0.0001, 0.0001, SpinnerInput::Decimal,
     12, FL_ALIGN_TOP, nullptr, "Specify the maximum mean distance value for loop stopping criteria."},
};

// A run counts as a change if the model was replaced or at least one object moved. Only the title
// depends on this; the text comes from the report, so a run that changed nothing still gets a box,
// titled "Information".
void showRegistrationSummary(const ListRegistrationReport& report) {
  const bool changed = report.modelReplaced || !report.moved.empty();
  platform::showMessage(changed ? "Done" : "Information", listRegistrationSummary(report, gObjectPipelineCount),
                        platform::MessageIcon::Information);
}

}  // namespace

void showRegisterMeshesDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  // Only one window can exist at a time, since its spinners are reached through single global
  // pointers that a second window would overwrite.
  if (gRegisterMeshesDialog) return;
  Fl_Double_Window* w = beginToolDialog("Register Meshes");
  makeSpinners(kRegisterSpinners);
  addApplyButton(120, applyRegisterMeshesCb, nullptr);
  showToolDialog(w, gRegisterMeshesDialog, closeRegisterMeshesCb);
}

void applyRegisterMeshesCb(Fl_Widget*, void*) {
  // Declared outside the try block, so the guard is still held while the summary or an exception
  // is reported.
  ModelCommandGuard guard;
  if (!guard) return;
  try {
    // The second argument is the fallback value and equals the row's initial value. The cast drops
    // any fraction, and the row's range of 1 to 100000 fits an int.
    const int iterations = static_cast<int>(spinnerValue(gRegisterIterationsSpinner, 100));
    const double radius = spinnerValue(gRegisterRadiusSpinner, 1);
    const double threshold = spinnerValue(gRegisterThresholdSpinner, 0.5);
    const double tolerance = spinnerValue(gRegisterToleranceSpinner, 0.0001);
    const double delta = spinnerValue(gRegisterDeltaSpinner, 0.8);
    ListRegistrationReport report;
    {
      // The bracket closes before the summary box opens. If the worker throws, unwinding ends the
      // bracket before the catch block runs, so the error is not reported under the busy state.
      BusyBracket busy(gBusyRegistering);
      registerMeshesCommand(iterations, radius, threshold, tolerance, delta, &report);
    }
    // Reached only when the worker returned normally; an exception skips the summary, so a
    // half-filled report is not shown.
    showRegistrationSummary(report);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeRegisterMeshesCb(Fl_Widget*, void*) {
  closeToolWindow(gRegisterMeshesDialog);
  // The pointers are reset along with the window, so later code cannot take them for live
  // spinners. A spinner added to the table needs its pointer cleared here too.
  gRegisterIterationsSpinner = gRegisterRadiusSpinner = gRegisterThresholdSpinner = nullptr;
  gRegisterToleranceSpinner = gRegisterDeltaSpinner = nullptr;
}

void showFastRegisterMeshesDialog(Fl_Widget*, void*) {
  if (gFastRegisterMeshesDialog) return;
  Fl_Double_Window* w = beginToolDialog("Mesh Registration");
  makeSpinners(kFastRegisterSpinners);
  addApplyButton(65, applyFastRegisterMeshesCb, nullptr);
  showToolDialog(w, gFastRegisterMeshesDialog, closeFastRegisterMeshesCb);
}

void applyFastRegisterMeshesCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  try {
    ListRegistrationReport report;
    {
      // The spinners are read inside the bracket here, but the scope serves the same end: the busy
      // state is over before a summary or error appears.
      BusyBracket busy(gBusyRegistering);
      const int landmarks = static_cast<int>(spinnerValue(gFastRegisterLandmarksSpinner, 200));
      const int iterations = static_cast<int>(spinnerValue(gFastRegisterIterationsSpinner, 200));
      const double distance = spinnerValue(gFastRegisterDistanceSpinner, 0.0001);
      // Fills the same report type as the detailed command, which is why one summary function
      // serves both.
      fastRegisterAllObjects(landmarks, iterations, distance, &report);
    }
    showRegistrationSummary(report);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeFastRegisterMeshesCb(Fl_Widget*, void*) {
  closeToolWindow(gFastRegisterMeshesDialog);
  // These pointers are listed by hand, not taken from the row table, so this line must follow any
  // change to the table's spinners.
  gFastRegisterLandmarksSpinner = gFastRegisterIterationsSpinner = gFastRegisterDistanceSpinner = nullptr;
}
