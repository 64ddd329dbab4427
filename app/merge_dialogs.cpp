// "Merge Meshes" and "Voxelize a Mesh": built from spinner rows in the mesh tools' dialog
// frame; Apply reads the spinners when it is pressed and runs the worker in the busy bracket.
#include "app/merge_dialogs.h"

#include "app/mesh_tools_dialogs.h"
#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/prompts.h"
#include "reconstruction/merge_meshes.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/voxelize.h"
#include "view/dialog_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <exception>

// Builds two tool windows from tables of spinner rows and passes their values to the mesh workers.
// Opening a window fills the global spinner pointers, Apply reads them on each press and leaves
// the window open, and closing sets them back to null. The dialog pointer doubles as the sign that
// a window is already open. Both Apply callbacks run their work through one shared wrapper, which
// takes the model guard first and the busy flag second.
Fl_Double_Window* gMergeMeshesDialog = nullptr;
Fl_Spinner* gMergeVoxelsRatioSpinner = nullptr;
Fl_Spinner* gMergeMaxDistanceSpinner = nullptr;
Fl_Spinner* gMergeXDivisionSpinner = nullptr;
Fl_Spinner* gMergeYDivisionSpinner = nullptr;
Fl_Spinner* gMergeZDivisionSpinner = nullptr;

// Separate pointers from the merge dialog's, so both windows can be open together without sharing
// a spinner.
Fl_Double_Window* gVoxelizeDialog = nullptr;
Fl_Spinner* gVoxelSpaceSpinner = nullptr;
Fl_Spinner* gVoxelMaxDistanceSpinner = nullptr;
Fl_Spinner* gVoxelXDimensionSpinner = nullptr;
Fl_Spinner* gVoxelYDimensionSpinner = nullptr;
Fl_Spinner* gVoxelZDimensionSpinner = nullptr;

namespace {

// Each row begins with the address of the global that receives its spinner, so the table has to
// follow those definitions. The starting values 0.4 and 1.0 are repeated as second arguments in
// applyMergeMeshesCb; change them together. Rows are 40 pixels apart and 24 high, which leaves 16
// for the label drawn above the next one.
const SpinnerRow kMergeSpinners[] = {
    {&gMergeVoxelsRatioSpinner, "Voxels Ratio", 20, 30, 110, 24, 0.05, 1, 0.01, 0.4, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify a particular contour value."},
    {&gMergeMaxDistanceSpinner, "Maximum Distance", 20, 70, 110, 24, 0.09, 1, 0.1, 1.0, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr,
     "Specify the distance away from surface of input geometry to sample. Smaller values make large increases in "
     "performance."},
    {&gMergeXDivisionSpinner, "X - Division", 20, 110, 110, 24, 0, 300, 1, 100, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along X-axis."},
    {&gMergeYDivisionSpinner, "Y - Division", 20, 150, 110, 24, 0, 300, 1, 100, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along Y-axis."},
    {&gMergeZDivisionSpinner, "Z - Division", 20, 190, 110, 24, 0, 300, 1, 100, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "RSpecify the number of division along Z-axis."},
};

// Same layout as the merge table, but all five values are read by applyVoxelizeCb. The integer
// rows start at 50 and accept 0 to 300.
const SpinnerRow kVoxelizeSpinners[] = {
    {&gVoxelSpaceSpinner, "Voxel Space", 20, 30, 110, 24, 0, 10000, 0.01, 0.5, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the voxel space size."},
    {&gVoxelMaxDistanceSpinner, "Max Distance", 20, 70, 110, 24, 0, 10000, 0.01, 0.01, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the maximum distance value."},
    {&gVoxelXDimensionSpinner, "X - Dimension", 20, 110, 110, 24, 0, 300, 1, 50, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along X-axis."},
    {&gVoxelYDimensionSpinner, "Y - Dimension", 20, 150, 110, 24, 0, 300, 1, 50, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along Y-axis."},
    {&gVoxelZDimensionSpinner, "Z - Dimension", 20, 190, 110, 24, 0, 300, 1, 50, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "RSpecify the number of division along Z-axis."},
};


// Apply's frame: no command while another one holds the model (a menu pick while the busy
// text is drawn must not free the arrays), the busy bracket, and the exception handler.
template <class Work>
void applyInBusyBracket(int& busyFlag, Work work) {
  // Taken outside the try block, so it is still held while an exception is being reported. A
  // refused guard returns before the busy flag is touched.
  ModelCommandGuard guard;
  if (!guard) return;
  try {
    // Scoped to the try block: if work throws, unwinding destroys this object before the handler
    // runs, so the bracket has already ended when the error is reported.
    BusyBracket busy(busyFlag);
    work();
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

}  // namespace

void showMergeMeshesDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (gMergeMeshesDialog) return;
  Fl_Double_Window* w = beginToolDialog("Merge Meshes");
  makeSpinners(kMergeSpinners);
  // Has to come after makeSpinners, which creates the spinners these pointers refer to.
  for (Fl_Spinner* s : {gMergeXDivisionSpinner, gMergeYDivisionSpinner, gMergeZDivisionSpinner}) s->deactivate();
  addApplyButton(120, applyMergeMeshesCb, nullptr);
  // The global is handed over only once the children exist. Its later non-null value is what makes
  // a second menu pick return early.
  showToolDialog(w, gMergeMeshesDialog, closeMergeMeshesCb);
}

// The spinners are read inside the lambda, so nothing is read when the guard refuses the command.
// Only the ratio and the distance are passed on.
void applyMergeMeshesCb(Fl_Widget*, void*) {
  applyInBusyBracket(gBusyMerging, [] {
    mergeModelIntoOneSurface(spinnerValue(gMergeVoxelsRatioSpinner, 0.4),
                             spinnerValue(gMergeMaxDistanceSpinner, 1.0));
  });
}

// The spinners belong to the window being closed, so their pointers are cleared with it and cannot
// be used afterwards. The dialog pointer is not reset here: reopening relies on closeToolWindow
// clearing it.
void closeMergeMeshesCb(Fl_Widget*, void*) {
  closeToolWindow(gMergeMeshesDialog);
  gMergeVoxelsRatioSpinner = gMergeMaxDistanceSpinner = nullptr;
  gMergeXDivisionSpinner = gMergeYDivisionSpinner = gMergeZDivisionSpinner = nullptr;
}

void showVoxelizeDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (gVoxelizeDialog) return;
  Fl_Double_Window* w = beginToolDialog("Voxelize a Mesh");
  makeSpinners(kVoxelizeSpinners);
  addApplyButton(120, applyVoxelizeCb, nullptr);
  showToolDialog(w, gVoxelizeDialog, closeVoxelizeCb);
}

// Starts from a default VoxelizeSettings and offers each member's own value as the second argument
// of spinnerValue, so the defaults are not repeated here.
void applyVoxelizeCb(Fl_Widget*, void*) {
  applyInBusyBracket(gBusyVoxelizing, [] {
    VoxelizeSettings s;
    // The spinner labelled "Voxel Space" supplies isoValue, not a cell size; the grid resolution
    // comes from the three dimensions.
    s.isoValue = spinnerValue(gVoxelSpaceSpinner, s.isoValue);
    s.maxDistance = spinnerValue(gVoxelMaxDistanceSpinner, s.maxDistance);
    // The order matters: X, Y and Z fill dimensions[0], [1] and [2].
    Fl_Spinner* const dimension[3] = {gVoxelXDimensionSpinner, gVoxelYDimensionSpinner, gVoxelZDimensionSpinner};
    for (int i = 0; i < 3; ++i) s.dimensions[i] = spinnerValue(dimension[i], s.dimensions[i]);
    voxelizeModel(s);
  });
}

// Clears all five spinner pointers for the same reason as closeMergeMeshesCb.
void closeVoxelizeCb(Fl_Widget*, void*) {
  closeToolWindow(gVoxelizeDialog);
  gVoxelSpaceSpinner = gVoxelMaxDistanceSpinner = nullptr;
  gVoxelXDimensionSpinner = gVoxelYDimensionSpinner = gVoxelZDimensionSpinner = nullptr;
}
