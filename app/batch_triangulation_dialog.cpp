// The batch 2D triangulation dialog: two spinners in the common reconstruction window.
#include "app/batch_triangulation_dialog.h"

#include "app/reconstruction_dialogs.h"
#include "app/spinner_rows.h"
#include "reconstruction/batch_triangulation.h"
#include "reconstruction/surface_reconstruction.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

// Shows a window with an alpha and a tolerance spinner and runs the 2D triangulation of the batch
// objects with their values. kRows hands the addresses of the spinner pointers to the shared
// functions that show and close the window, while applying only reads them.
Fl_Double_Window* gBatchDelaunay2DDialog = nullptr;
Fl_Spinner* gBatchAlphaSpinner = nullptr;
Fl_Spinner* gBatchToleranceSpinner = nullptr;

namespace {

const SpinnerRow kRows[] = {
    {&gBatchAlphaSpinner, "Alpha", 20, 70, 110, 24, 0, 100000, 0.1, 1.0, SpinnerInput::Decimal, 12, FL_ALIGN_TOP,
     nullptr, "Specify the alpha or distance value to control output."},
    {&gBatchToleranceSpinner, "Tolerance", 20, 110, 110, 24, 0, 100000, 0.1, 0.0, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the tolerance value to control output."},
};

}  // namespace

void showBatchDelaunay2DDialog(Fl_Widget*, void*) {
  showGenerateMeshWindow(gBatchDelaunay2DDialog, "Delaunay2D Mesh", kRows, sizeof kRows / sizeof kRows[0],
                         applyBatchDelaunay2DCb, closeBatchDelaunay2DCb);
}

void applyBatchDelaunay2DCb(Fl_Widget*, void*) {
  // A spinner that does not exist counts as 0.
  const float alpha = static_cast<float>(gBatchAlphaSpinner ? gBatchAlphaSpinner->value() : 0.0);
  const float tolerance = static_cast<float>(gBatchToleranceSpinner ? gBatchToleranceSpinner->value() : 0.0);
  // The lambda captures both numbers by copy, so the command works with what the spinners held
  // when Apply was pressed, whatever happens to them later.
  runGeneratingCommand([=] { triangulateObjects(kReconstructDelaunay2D, alpha, tolerance, 0.0f, 0, 0, 0, 0.0); });
}

void closeBatchDelaunay2DCb(Fl_Widget*, void*) {
  closeGenerateMeshWindow(gBatchDelaunay2DDialog, kRows, sizeof kRows / sizeof kRows[0]);
}
