/*
 * Runs two point-cloud commands: registering the cloud objects with settings from a dialog, and
 * refining the points within a radius the user types. The dialog's widgets live in globals that
 * the show callback fills, the apply callback reads through registrationSettingsFromDialog and the
 * close callback clears. Both commands take a ModelCommandGuard before they start work and give up
 * when it refuses.
 */
#include "app/cloud_batch_commands.h"

#include "app/mesh_tools_dialogs.h"
#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/prompts.h"
#include "reconstruction/cloud_registration.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/mls_refinement.h"
#include "view/dialog_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <exception>

Fl_Double_Window* gRegisterPointCloudsDialog = nullptr;
Fl_Spinner* gRegisterCloudsIterationsSpinner = nullptr;
Fl_Spinner* gRegisterRansacSpinner = nullptr;
Fl_Spinner* gRegisterDistanceSpinner = nullptr;
Fl_Spinner* gRegisterFitnessSpinner = nullptr;
Fl_Light_Button* gRegisterIncrementalButton = nullptr;

namespace {

// The rows hold addresses of the spinner globals, because the spinners do not exist yet when this
// table is set up. A new row also needs a line in registrationSettingsFromDialog and in the close
// callback.
const SpinnerRow kRegisterSpinners[] = {
    {&gRegisterCloudsIterationsSpinner, "Iterations", 20, 30, 150, 24, 1, 10000, 1, 100, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr, "Specify the number of iterations you want to run."},
    {&gRegisterRansacSpinner, "Iterations for Optimization", 20, 70, 150, 24, 0, 10000, 1, 100,
     SpinnerInput::Integer, 11, FL_ALIGN_TOP, nullptr, "Specify the number of iterations for internal optimization."},
    {&gRegisterDistanceSpinner, "Max Corresponding Distance", 20, 110, 150, 24, 0, 10000, 0.1, 1.0,
     SpinnerInput::Decimal, 11, FL_ALIGN_TOP, nullptr, "Specify the maximum corresponding distance."},
    {&gRegisterFitnessSpinner, "Fitness Epsilon", 20, 150, 150, 24, 0, 10000, 0.0001, 0.0001, SpinnerInput::Decimal,
     11, FL_ALIGN_TOP, nullptr, "Specify the the fitness epsilon."},
};

constexpr const char* kIncrementalTooltip =
    "If checked, it means the registration will be performed incrementally. (For example: "
    "0pc_&_1pc->then->1pc_&_2pc->then->2pc_&_3pc and so on. If not checked, then It means registration will be "
    "performed using the previous registration step. (For example: "
    "0pc_&_1pc->then->both(0pc+1pc)_&_2pc->then->all_previous(0pc+1pc+2pc)_&_3pc and so on.)";

CloudRegistrationSettings registrationSettingsFromDialog() {
  // Starts from the defaults of CloudRegistrationSettings; a widget that is null leaves its
  // default standing. The two iteration counts are cut to whole numbers.
  CloudRegistrationSettings s;
  if (gRegisterIncrementalButton) s.incremental = gRegisterIncrementalButton->value() != 0;
  if (gRegisterCloudsIterationsSpinner) s.maxIterations = static_cast<int>(gRegisterCloudsIterationsSpinner->value());
  if (gRegisterRansacSpinner) s.ransacIterations = static_cast<int>(gRegisterRansacSpinner->value());
  if (gRegisterDistanceSpinner) s.maxCorrespondenceDistance = gRegisterDistanceSpinner->value();
  if (gRegisterFitnessSpinner) s.fitnessEpsilon = gRegisterFitnessSpinner->value();
  return s;
}

}  // namespace

void showRegisterPointCloudsDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  // The window pointer doubles as the open marker, so a second call cannot build a second set of
  // widgets over the same globals.
  if (gRegisterPointCloudsDialog) return;
  Fl_Double_Window* w = beginToolDialog("Register Point Clouds");
  makeSpinners(kRegisterSpinners);
  auto* incremental = new Fl_Light_Button(20, 190, 150, 40, "Last Inc. Registration");
  incremental->labelsize(11);
  incremental->value(0);
  incremental->tooltip(kIncrementalTooltip);
  gRegisterIncrementalButton = incremental;
  addApplyButton(120, applyRegisterPointCloudsCb, nullptr);
  showToolDialog(w, gRegisterPointCloudsDialog, closeRegisterPointCloudsCb);
}

void applyRegisterPointCloudsCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  // The guard lives until the function returns and so covers the whole registration. Standard
  // exceptions are reported here instead of escaping into the FLTK event loop.
  try {
    registerPointCloudObjects(registrationSettingsFromDialog());
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeRegisterPointCloudsCb(Fl_Widget*, void*) {
  closeToolWindow(gRegisterPointCloudsDialog);
  // Cleared along with the window, so that a later read falls back to the defaults instead of
  // reaching closed widgets.
  gRegisterCloudsIterationsSpinner = gRegisterRansacSpinner = nullptr;
  gRegisterDistanceSpinner = gRegisterFitnessSpinner = nullptr;
  gRegisterIncrementalButton = nullptr;
}

void refineSmoothPointsCb(Fl_Widget*, void*) {
  // Triangles are not required, so a bare point cloud qualifies.
  if (!gVertices || gVertexCount < 3) return;
  const std::optional<double> radius =
      askPositiveNumberOrNothing("Specify the radius around a point for nearest neighbors.", "5");
  // A cancelled prompt ends the command before the guard is taken, so the guard is not held while
  // the user is typing.
  if (!radius) return;
  ModelCommandGuard guard;
  if (!guard) return;
  refineSmoothPoints(static_cast<float>(*radius));
}
