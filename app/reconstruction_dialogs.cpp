// The reconstruction dialogs: each is a row table of spinners in the common "Generate Mesh"
// window; Apply runs generateMeshFromModelPoints in the reconstruction commands' frame.
#include "app/reconstruction_dialogs.h"

#include "app/spinner_rows.h"
#include "core/prompts.h"
#include "platform/platform.h"
#include "reconstruction/implicit_surface_methods.h"
#include "reconstruction/power_crust_method.h"
#include "reconstruction/surface_reconstruction.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <climits>

// Supplies the window, row and number helpers for the "Generate Mesh" dialogs, and builds the
// Gaussian splat and the two Delaunay dialogs on them. A dialog here is a row table with three
// callbacks: show passes the table to the window builder, Apply reads the spinners and calls
// generate, and close clears the pointers named in the same table. The neighbour prompt needs no
// window and goes straight to generate. There a method constant selects the reconstruction, and
// parameters it has no value for are passed as 0.
Fl_Double_Window* gGaussianSplatDialog = nullptr;
Fl_Double_Window* gDelaunay2DDialog = nullptr;
Fl_Double_Window* gDelaunay3DDialog = nullptr;

Fl_Spinner* gSplatRadiusSpinner = nullptr;
Fl_Spinner* gSplatContourSpinner = nullptr;
Fl_Spinner* gSplatDimensionXSpinner = nullptr;
Fl_Spinner* gSplatDimensionYSpinner = nullptr;
Fl_Spinner* gSplatDimensionZSpinner = nullptr;
Fl_Spinner* gDelaunay2DAlphaSpinner = nullptr;
Fl_Spinner* gDelaunay2DToleranceSpinner = nullptr;
Fl_Spinner* gDelaunay3DAlphaSpinner = nullptr;
Fl_Spinner* gDelaunay3DToleranceSpinner = nullptr;

namespace {

constexpr int kDialogW = 230;
constexpr int kDialogH = 360;
constexpr const char* kAlphaTip = "Specify the alpha or distance value to control output.";
constexpr const char* kToleranceTip = "Specify the tolerance value to control output.";

// Fixes the minimum at 0 and the input to decimals, so a table line gives only the maximum, step
// and initial value.
SpinnerRow decimalRow(Fl_Spinner** global, const char* label, int y, double maximum, double step, double initial,
                      const char* tip) {
  return generateMeshRow(global, label, y, 0, maximum, step, initial, SpinnerInput::Decimal, tip);
}
SpinnerRow integerRow(Fl_Spinner** global, const char* label, int y, const char* tip) {
  return generateMeshRow(global, label, y, 0, 100, 1, 50, SpinnerInput::Integer, tip);
}

// The rows hold the addresses of the spinner pointers, not the pointers' values. That lets the
// tables be built at start-up while the pointers are still null, and lets opening and closing
// change the pointers later.
const SpinnerRow kSplatRows[] = {
    decimalRow(&gSplatRadiusSpinner, "Radius", 30, 100000, 0.01, 0.05,
               "Specify the radius of propagation of the splat."),
    decimalRow(&gSplatContourSpinner, "Contour", 70, 10000, 0.01, 0.01, "Specify the contour value."),
    integerRow(&gSplatDimensionXSpinner, "Sample Dimension X", 110, "Specify the number of division along X-axis."),
    integerRow(&gSplatDimensionYSpinner, "Sample Dimension Y", 150, "Specify the number of division along Y-axis."),
    integerRow(&gSplatDimensionZSpinner, "Sample Dimension Z", 190, "RSpecify the number of division along Z-axis."),
};
const SpinnerRow kDelaunay2DRows[] = {
    decimalRow(&gDelaunay2DAlphaSpinner, "Alpha", 70, 100000, 0.1, 1.0, kAlphaTip),
    decimalRow(&gDelaunay2DToleranceSpinner, "Tolerance", 110, 100000, 0.1, 0.0, kToleranceTip),
};
const SpinnerRow kDelaunay3DRows[] = {
    decimalRow(&gDelaunay3DAlphaSpinner, "Alpha", 70, 100000, 0.1, 0.7, kAlphaTip),
    decimalRow(&gDelaunay3DToleranceSpinner, "Tolerance", 110, 100000, 0.01, 0.01, kToleranceTip),
};

// The array reference lets the compiler deduce the row count, so the count cannot drift from the
// table when a row is added or removed.
template <std::size_t N>
void showGenerateMeshDialog(Fl_Double_Window*& global, const SpinnerRow (&rows)[N], Fl_Callback* apply,
                            Fl_Callback* close) {
  showGenerateMeshWindow(global, "Generate Mesh", rows, N, apply, close);
}

template <std::size_t N>
void closeGenerateMeshDialog(Fl_Double_Window*& global, const SpinnerRow (&rows)[N]) {
  closeGenerateMeshWindow(global, rows, N);
}


// The meaning of a slot depends on the method: Delaunay puts alpha in p1 and tolerance in p2, the
// splat puts radius in p3 and contour in p4, and the unorganized-points method puts the neighbour
// count in p1. The first three are narrowed to float, while p4 stays double. Copy capture keeps
// the values independent of the caller.
void generate(int method, double p1, double p2, double p3, double p4, int dimX, int dimY, int dimZ) {
  runGeneratingCommand([=] {
    generateMeshFromModelPoints(method, static_cast<float>(p1), static_cast<float>(p2), static_cast<float>(p3), p4,
                                dimX, dimY, dimZ);
  });
}

}  // namespace

void showGenerateMeshWindow(Fl_Double_Window*& global, const char* title, const SpinnerRow* rows, std::size_t count,
                            Fl_Callback* apply, Fl_Callback* close, void (*addExtras)()) {
  // This test comes before the one for an open window, so the refusal is given even when the
  // window is already showing.
  if (refuseWhileScanning()) return;
  if (global) return;
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  // The work area's own origin is added so that the window centres on the usable part of the
  // screen. A 1920 x 1040 area at 0, 0 puts its corner at 845, 340.
  auto* w = new Fl_Double_Window(sx + sw / 2 - kDialogW / 2, sy + sh / 2 - kDialogH / 2, kDialogW, kDialogH, title);
  w->color(fl_rgb_color(240, 240, 240));
  new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, "");
  // FLTK adds new widgets to the window under construction until end() is called, so the rows, the
  // extras and the button must be created before that.
  for (std::size_t i = 0; i < count; ++i) makeSpinner(rows[i]);
  if (addExtras) addExtras();
  auto* button = new Fl_Button(120, 320, 100, 30, "Apply");
  button->color(fl_rgb_color(230, 230, 230));
  button->callback(apply);
  w->end();
  w->callback(close);
  w->set_non_modal();
  // Storing the window is what makes a second call return early; the close callback has to reset
  // it before the dialog can open again.
  global = w;
  w->show();
}

void closeGenerateMeshWindow(Fl_Double_Window*& global, const SpinnerRow* rows, std::size_t count) {
  closeToolWindow(global);
  // Goes through the stored addresses to null the callers' own pointers. The rows must therefore
  // be the ones the window was opened with, or other dialogs' spinners would be forgotten.
  for (std::size_t i = 0; i < count; ++i) *rows[i].global = nullptr;
}

SpinnerRow generateMeshRow(Fl_Spinner** global, const char* label, int y, double minimum, double maximum, double step,
                           double initial, SpinnerInput input, const char* tip) {
  // The field order is position and size, minimum, maximum, step, initial value, input kind, label
  // size and label alignment. Only y varies the placement, so callers space the rows themselves,
  // 40 apart in the tables here.
  return {global, label, 20, y, 110, 24, minimum, maximum, step, initial, input, 12, FL_ALIGN_TOP, nullptr, tip};
}

int truncatedInt(double v) {
  // The comparison is negated so that NaN, which fails every ordered comparison, also enters this
  // branch; v != v then picks it out. Bounding first matters because casting an out-of-range
  // double to int is undefined: 3e9 gives INT_MAX, and -2.7 gives -2.
  if (!(v > INT_MIN)) return v != v ? 0 : INT_MIN;
  if (!(v < INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

void triangulateUnorganizedPointsCb(Fl_Widget*, void*) {
  const double n = askPositiveNumber("Specify the number of neighbors each point has.", "20", 20);
  // The count is cut to a whole number before it travels in p1, so an answer of 20.9 runs with 20.
  generate(kReconstructUnorganizedPoints, truncatedInt(n), 0, 0, 0, 0, 0, 0);
}

void triangulatePowerCrustCb(Fl_Widget*, void*) { runPowerCrustCommand(); }

void showGaussianSplatDialog(Fl_Widget*, void*) {
  showGenerateMeshDialog(gGaussianSplatDialog, kSplatRows, applyGaussianSplatCb, closeGaussianSplatDialogCb);
}

void applyGaussianSplatCb(Fl_Widget*, void*) {
  const int dimX = truncatedInt(spinnerValue(gSplatDimensionXSpinner));
  const int dimY = truncatedInt(spinnerValue(gSplatDimensionYSpinner));
  const int dimZ = truncatedInt(spinnerValue(gSplatDimensionZSpinner));
  // The three dimensions are checked together before anything runs. On refusal the window stays
  // open with its values, so the user can correct them and press Apply again.
  if (!splatDimensionsUsable(dimX, dimY, dimZ)) {
    platform::showMessage("Error", kSplatDimensionsText, platform::MessageIcon::Error);
    return;
  }
  // Radius and contour go into the third and fourth slots; the first two are unused by this method
  // and get 0.
  generate(kReconstructGaussianSplat, 0, 0, spinnerValue(gSplatRadiusSpinner), spinnerValue(gSplatContourSpinner),
           dimX, dimY, dimZ);
}

void closeGaussianSplatDialogCb(Fl_Widget*, void*) { closeGenerateMeshDialog(gGaussianSplatDialog, kSplatRows); }

void showDelaunay2DDialog(Fl_Widget*, void*) {
  showGenerateMeshDialog(gDelaunay2DDialog, kDelaunay2DRows, applyDelaunay2DCb, closeDelaunay2DDialogCb);
}

void applyDelaunay2DCb(Fl_Widget*, void*) {
  // Alpha and tolerance fill the first two slots, the same layout as the 3D variant; only the
  // method constant and the spinners differ.
  generate(kReconstructDelaunay2D, spinnerValue(gDelaunay2DAlphaSpinner), spinnerValue(gDelaunay2DToleranceSpinner),
           0, 0, 0, 0, 0);
}

void closeDelaunay2DDialogCb(Fl_Widget*, void*) { closeGenerateMeshDialog(gDelaunay2DDialog, kDelaunay2DRows); }

void showDelaunay3DDialog(Fl_Widget*, void*) {
  showGenerateMeshDialog(gDelaunay3DDialog, kDelaunay3DRows, applyDelaunay3DCb, closeDelaunay3DDialogCb);
}

void applyDelaunay3DCb(Fl_Widget*, void*) {
  generate(kReconstructDelaunay3D, spinnerValue(gDelaunay3DAlphaSpinner), spinnerValue(gDelaunay3DToleranceSpinner),
           0, 0, 0, 0, 0);
}

void closeDelaunay3DDialogCb(Fl_Widget*, void*) { closeGenerateMeshDialog(gDelaunay3DDialog, kDelaunay3DRows); }
