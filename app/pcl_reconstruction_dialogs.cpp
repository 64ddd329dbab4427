// The Poisson dialog and the marching-cubes prompt; the work runs in the reconstruction
// commands' frame (busy text, exceptions reported).
#include "app/pcl_reconstruction_dialogs.h"

#include "app/reconstruction_dialogs.h"
#include "app/spinner_rows.h"
#include "core/mesh_model.h"
#include "core/prompts.h"
#include "platform/platform.h"
#include "reconstruction/pcl_reconstruction.h"
#include "reconstruction/surface_reconstruction.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <climits>
#include <iterator>
#include <optional>
#include <string>

// Runs two surface reconstructions on the model's points: Poisson from a spinner window, marching
// cubes from a one-question prompt. The row table ties the Poisson spinner pointers to their
// limits and defaults; the shared window code takes it on opening and again on closing, so both
// calls must get the same table. Each command first skips a model of fewer than two points, then
// turns its input into plain numbers and hands a lambda to runGeneratingCommand.
Fl_Double_Window* gPoissonDialog = nullptr;
Fl_Spinner* gPoissonKSearchSpinner = nullptr;
Fl_Spinner* gPoissonDepthSpinner = nullptr;
Fl_Spinner* gPoissonSolverDivideSpinner = nullptr;
Fl_Spinner* gPoissonIsoDivideSpinner = nullptr;

namespace {

// After the label come the y position, minimum, maximum, step and initial value. The table keeps
// the addresses of the spinner pointers, so it can be built at start-up, before a spinner exists.
const SpinnerRow kPoissonRows[] = {
    generateMeshRow(&gPoissonKSearchSpinner, "K Search", 30, 1, 10000, 1, 100, SpinnerInput::Integer,
               "Specify the number of neighborhoods for normal estimation."),
    generateMeshRow(&gPoissonDepthSpinner, "Depth", 70, 0, 100, 0.1, 8, SpinnerInput::Decimal,
               "Specify the depth of the tree that will be used for triangulation."),
    generateMeshRow(&gPoissonSolverDivideSpinner, "Solver Divide", 110, 0, 100, 0.1, 8, SpinnerInput::Decimal,
               "Specify the value for solver divide."),
    generateMeshRow(&gPoissonIsoDivideSpinner, "ISO Divide", 150, 0, 100, 0.1, 8, SpinnerInput::Decimal,
               "Specify the depth at which a block iso-surface extractor should be used to extract the "
               "iso-surface."),
};

constexpr int kDefaultResolution = 50;

// The whole part of an accepted answer (digits with points), saturating at INT_MAX.
int wholePart(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c == '.') break;
    if (c < '0' || c > '9') continue;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value within INT_MAX before the next multiplication, so the
    // long long cannot overflow however long the answer is. "64.9" gives 64.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

}  // namespace

void showPoissonDialog(Fl_Widget*, void*) {
  showGenerateMeshWindow(gPoissonDialog, "Generate Mesh", kPoissonRows, std::size(kPoissonRows), applyPoissonCb,
                         closePoissonDialogCb);
}

void applyPoissonCb(Fl_Widget*, void*) {
  if (gVertexCount < 2) return;
  const int k = truncatedInt(spinnerValue(gPoissonKSearchSpinner));
  const auto depth = static_cast<float>(spinnerValue(gPoissonDepthSpinner));
  const auto solverDivide = static_cast<float>(spinnerValue(gPoissonSolverDivideSpinner));
  const auto isoDivide = static_cast<float>(spinnerValue(gPoissonIsoDivideSpinner));
  // The values are captured by copy, so the run does not depend on the spinners or on this
  // function's locals.
  runGeneratingCommand([=] { poissonFromModelPoints(k, depth, solverDivide, isoDivide); });
}

void closePoissonDialogCb(Fl_Widget*, void*) {
  closeGenerateMeshWindow(gPoissonDialog, kPoissonRows, std::size(kPoissonRows));
}

void triangulateMarchingCubesCb(Fl_Widget*, void*) {
  if (gVertexCount < 2) return;
  const std::optional<std::string> answer = platform::askText("Enter the grid resolution value.", "50");
  // No value means the prompt was cancelled, which differs from an unusable answer: that one still
  // runs, with the default.
  if (!answer) return;
  const int resolution = isPositiveNumber(answer->c_str()) ? wholePart(*answer) : kDefaultResolution;
  runGeneratingCommand([=] { marchingCubesFromModelPoints(resolution); });
}
