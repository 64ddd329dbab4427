// The fast reconstruction dialog: a row table of spinners and two light buttons in the
// common "Generate Mesh" window; Apply runs in the reconstruction commands' frame.
#include "app/greedy_projection_dialog.h"

#include "app/reconstruction_dialogs.h"
#include "app/spinner_rows.h"
#include "reconstruction/greedy_projection.h"
#include "reconstruction/surface_reconstruction.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

// Lets the user set the values of a greedy projection run and starts it. The row table ties each
// spinner's global pointer to its label, numbers and tip, and the same table is handed over on
// showing and on closing. The two light buttons stand outside the table, so they are made and
// forgotten separately. On Apply the widgets are read through the globals into one settings value,
// which the meshing command then works from.
Fl_Double_Window* gGreedyProjectionDialog = nullptr;
Fl_Spinner* gGreedyKSearchSpinner = nullptr;
Fl_Spinner* gGreedyRadiusSpinner = nullptr;
Fl_Spinner* gGreedyMuSpinner = nullptr;
Fl_Spinner* gGreedyNeighborsSpinner = nullptr;
Fl_Spinner* gGreedyMaxSurfaceAngleSpinner = nullptr;
Fl_Spinner* gGreedyMinAngleSpinner = nullptr;
Fl_Spinner* gGreedyMaxAngleSpinner = nullptr;
Fl_Light_Button* gGreedyFixNormalsButton = nullptr;
Fl_Light_Button* gGreedyFixFacesButton = nullptr;

namespace {

// Each row holds the address of a global, not its value, because the pointers are still null when
// this table is initialised.
const SpinnerRow kRows[] = {
    generateMeshRow(&gGreedyKSearchSpinner, "K Search", 30, 1, 100000, 1, 20, SpinnerInput::Integer,
        "Specify the number of neighborhoods for normal estimation."),
    generateMeshRow(&gGreedyRadiusSpinner, "Radius", 70, 0, 10000, 0.1, 10, SpinnerInput::Decimal,
        "Specify the radius around each point to determine the neighborhood."),
    generateMeshRow(&gGreedyMuSpinner, "Mu", 110, 0, 100, 0.1, 1.3, SpinnerInput::Decimal,
        "Specify the multiplier of the nearest neighbor distance to obtain the final search radius."),
    generateMeshRow(&gGreedyNeighborsSpinner, "N Neighbors", 150, 0, 10000, 1, 20, SpinnerInput::Integer,
        "Specify the number Neighbors you want to use for the search."),
    generateMeshRow(&gGreedyMaxSurfaceAngleSpinner, "Max Surface Angle", 190, -360, 360, 0.1, 45, SpinnerInput::Decimal,
        "Specify the Max Surface Angle."),
    generateMeshRow(&gGreedyMinAngleSpinner, "Min Angle", 230, -360, 360, 0.1, 10, SpinnerInput::Decimal,
        "Specify the Min Surface Angle."),
    generateMeshRow(&gGreedyMaxAngleSpinner, "Max Angle", 270, -360, 360, 0.1, 120, SpinnerInput::Decimal,
        "Specify the Max Angle."),
};

// FLTK adds a new widget to the group that is open, so this has to run while the dialog's window
// is being built. Label and tip are kept as pointers, not copied: pass literals or text that
// outlives the button.
Fl_Light_Button* switchButton(int y, const char* label, const char* tip) {
  auto* b = new Fl_Light_Button(131, y, 87, 24, label);
  b->selection_color(fl_rgb_color(240, 0, 0));
  b->labelfont(0);
  b->labelsize(11);
  b->tooltip(tip);
  // Both switches start out on.
  b->value(1);
  return b;
}

void addSwitches() {
  gGreedyFixNormalsButton = switchButton(230, "Fix Normals",
                                         "if it is checked, normals will be consistented in the right direction.");
  gGreedyFixFacesButton = switchButton(
      270, "Fix Faces", "if it is checked, faces orientation will be consistented in the ccw direction.");
}

// The two counts go through truncatedInt because the settings take them as integers; the other
// spinner values are passed on unconverted.
GreedyProjectionSettings dialogSettings() {
  GreedyProjectionSettings s;
  s.kSearch = truncatedInt(spinnerValue(gGreedyKSearchSpinner));
  s.searchRadius = spinnerValue(gGreedyRadiusSpinner);
  s.mu = spinnerValue(gGreedyMuSpinner);
  s.maxNearestNeighbors = truncatedInt(spinnerValue(gGreedyNeighborsSpinner));
  s.maxSurfaceAngle = spinnerValue(gGreedyMaxSurfaceAngleSpinner);
  s.minAngle = spinnerValue(gGreedyMinAngleSpinner);
  s.maxAngle = spinnerValue(gGreedyMaxAngleSpinner);
  // A button that does not exist counts as off.
  s.fixNormals = gGreedyFixNormalsButton && gGreedyFixNormalsButton->value();
  s.fixFaces = gGreedyFixFacesButton && gGreedyFixFacesButton->value();
  return s;
}

}  // namespace

void showGreedyProjectionDialog(Fl_Widget*, void*) {
  // The division gives the number of rows, now 7, and follows the table when a row is added.
  showGenerateMeshWindow(gGreedyProjectionDialog, "Generate Mesh", kRows, sizeof kRows / sizeof kRows[0],
                         applyGreedyProjectionCb, closeGreedyProjectionDialogCb, addSwitches);
}

void applyGreedyProjectionCb(Fl_Widget*, void*) {
  const GreedyProjectionSettings settings = dialogSettings();
  // The lambda holds a reference to the local settings, so it must run before this callback
  // returns.
  runGeneratingCommand([&] { applyGreedyProjection(settings); });
}

void closeGreedyProjectionDialogCb(Fl_Widget*, void*) {
  closeGenerateMeshWindow(gGreedyProjectionDialog, kRows, sizeof kRows / sizeof kRows[0]);
  // The table knows only the spinners. Left set, these two pointers would still pass the null
  // tests in dialogSettings.
  gGreedyFixNormalsButton = nullptr;
  gGreedyFixFacesButton = nullptr;
}
