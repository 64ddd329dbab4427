// The smoothing dialogs: each is a row of a table (title, spinners, switches, callbacks)
// built by one function; Apply reads the widgets at the moment it is pressed.
#include "app/smoothing_dialogs.h"

#include "core/app_state.h"
#include "core/winding.h"
#include "editing/backup.h"
#include "editing/smoothing_filters.h"
#include "editing/smoothing_frame.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>


// Builds, reads and closes twelve FLTK dialogs that start mesh smoothing filters. A constant row
// per dialog ties its widget list to a window pointer, a widget record and its callbacks. Showing
// a dialog fills the pointer and the record, Apply reads the record and hands the values to a
// filter, and closing clears both, so a non-null window pointer means the dialog exists. Spinners
// and switches are found by slot number, in the order the row lists them, so reordering a row's
// items means changing its Apply callback too.
Fl_Double_Window* gLaplacianDialog = nullptr;
Fl_Double_Window* gWeightedAngleDialog = nullptr;
Fl_Double_Window* gLaplacianHcDialog = nullptr;
Fl_Double_Window* gTaubinDialog = nullptr;
Fl_Double_Window* gFujiwaraDialog = nullptr;
Fl_Double_Window* gBorderDialog = nullptr;
Fl_Double_Window* gMeanFilterDialog = nullptr;
Fl_Double_Window* gMedianFilterDialog = nullptr;
Fl_Double_Window* gFaceNormalDialog = nullptr;
Fl_Double_Window* gBelyaevDialog = nullptr;
Fl_Double_Window* gSusanDialog = nullptr;
Fl_Double_Window* gSurfaceOptimizationDialog = nullptr;
// These records hold plain pointers to widgets that belong to the dialog window and die with it.
// They are reset on close so that no Apply can reach a deleted widget.
SmoothingDialogWidgets gLaplacianWidgets;
SmoothingDialogWidgets gWeightedAngleWidgets;
SmoothingDialogWidgets gLaplacianHcWidgets;
SmoothingDialogWidgets gTaubinWidgets;
SmoothingDialogWidgets gFujiwaraWidgets;
SmoothingDialogWidgets gBorderWidgets;
SmoothingDialogWidgets gMeanFilterWidgets;
SmoothingDialogWidgets gMedianFilterWidgets;
SmoothingDialogWidgets gFaceNormalWidgets;
SmoothingDialogWidgets gBelyaevWidgets;
SmoothingDialogWidgets gSusanWidgets;
SmoothingDialogWidgets gSurfaceOptimizationWidgets;

namespace {

// End has to stay first: its value is zero, so the entries a row leaves out of its items array are
// zero-initialised to End and close the list by themselves.
enum class WidgetKind { End, Count, Real, Switch };

// One widget of a dialog: a spinner (Count: whole numbers, Real: as many decimals as its
// step) or a light switch; kind End closes the list.
struct WidgetRow {
  WidgetKind kind;
  // FLTK keeps the pointer to a label or tooltip instead of copying the text, so these must be
  // strings that outlive the dialog, such as literals.
  const char* label;
  // Pixels inside the 230 x 360 dialog window.
  int x, y, w, h;
  // Start value, range and step of a spinner. A switch uses value alone, where non-zero means lit.
  double value, minimum, maximum, step;
  const char* tooltip;
  int labelSize;
  bool active;        // false: shown greyed out (its value stays the default)
  bool holdsBorders;  // the "Disable Border Smoothing" switch
};

// A whole-number spinner, centred in the window: 60 + 110 + 60 = 230. Its label is drawn above the
// box, so y has to leave room for a line of text over it.
constexpr WidgetRow count(const char* label, int y, double value, double minimum, double maximum,
                          const char* tooltip) {
  return {WidgetKind::Count, label, 60, y, 110, 24, value, minimum, maximum, 1, tooltip, 12, true, false};
}
// Like count, but with an explicit step, which also sets how many decimals are shown.
constexpr WidgetRow real(const char* label, int y, double value, double minimum, double maximum, double step,
                         const char* tooltip) {
  return {WidgetKind::Real, label, 60, y, 110, 24, value, minimum, maximum, step, tooltip, 12, true, false};
}
// Works on its own copy of the row, so it can wrap another helper inside a constant table.
constexpr WidgetRow greyed(WidgetRow row) {
  row.active = false;
  return row;
}
// Moves a widget and changes its width, so that two can share a line. The Susan dialog uses it for
// spinners at 20 to 110 and 118 to 208, 8 pixels apart.
constexpr WidgetRow at(WidgetRow row, int x, int w) {
  row.x = x;
  row.w = w;
  return row;
}
// A switch centred in the window (20 + 190 + 20 = 230). The range and step of 0, 1 and 1 merely
// fill the fields.
constexpr WidgetRow lightSwitch(const char* label, int y, int h, bool on, const char* tooltip, int labelSize = 12) {
  return {WidgetKind::Switch, label, 20, y, 190, h, on ? 1.0 : 0.0, 0, 1, 1, tooltip, labelSize, true, false};
}

constexpr const char* kBorderSwitchLabel = "Disable Border Smoothing";
constexpr const char* kBorderSwitchTip = "If it is checked, borders will not be considered for smoothing.";
// Starts lit, so borders are held unless the user turns it off. The holdsBorders mark lets the
// Apply code find this switch through the record's holdBorders pointer, whatever its position
// among the switches.
constexpr WidgetRow borderSwitch(int y, int h = 40, int labelSize = 12) {
  WidgetRow row = lightSwitch(kBorderSwitchLabel, y, h, true, kBorderSwitchTip, labelSize);
  row.holdsBorders = true;
  return row;
}

// The Susan row fills all eight entries and so has no End entry; a ninth widget in any row needs a
// larger value here.
constexpr int kMaxWidgets = 8;

// One dialog as data. The rows are const, yet window and widgets point at the globals above, which
// is how opening and closing a dialog can change its state. Initialisation goes by position, so a
// new field belongs at the end with a default value.
struct SmoothingDialogRow {
  const char* title;
  const char* frameLabel;
  Fl_Double_Window** window;
  SmoothingDialogWidgets* widgets;
  Fl_Callback* apply;
  Fl_Callback* close;
  WidgetRow items[kMaxWidgets];
  // The default Reset button starts at 260, below a border switch that ends at 210 + 40 = 250. A
  // row whose widgets reach lower has to set its own position.
  int resetY = 260;
  int resetH = 40;
  // Caption of the box that refuses an Apply while scanning.
  const char* scanningCaption = "Warning";
};

constexpr const char* kResetTip = "Reset model to its original shape.";
constexpr const char* kParametersLabel = "Smoothing Parameters";
// Applied on both sides of zero for most real parameters, since some need negative values, such as
// Mu at -0.53.
constexpr double kRealLimit = 100000;
// Gives four decimals in the spinner: 0.9 is shown as 0.9000.
constexpr double kRealStep = 0.0001;
constexpr double kCountLimit = 100000;

// Joins adjacent string literals at compile time, so name must itself be a literal and not a
// pointer constant.
#define ITERATIONS_TIP(name)                                                                                   \
  "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for " \
  name "."

// With a single spinner, slots 1 and 2 stay null and applyFromDialog leaves both filter parameters
// at their UmbrellaParams defaults. Iterations stop at 1000 here, against 100000 in the other
// dialogs.
const SmoothingDialogRow kLaplacianRow = {
    "LapLacian Smoothing", kParametersLabel, &gLaplacianDialog, &gLaplacianWidgets,
    applyLaplacianSmoothingCb, closeLaplacianDialogCb,
    {count("Smoothing Iterations", 70, 2, 1, 1000, ITERATIONS_TIP("LapLacian Smoothing")), borderSwitch(210)}};

// Delta takes spinner slot 1 and is passed on as the filter's first parameter; the second keeps
// its default.
const SmoothingDialogRow kWeightedAngleRow = {
    "Weighted Angle Smoothing", kParametersLabel, &gWeightedAngleDialog, &gWeightedAngleWidgets,
    applyWeightedAngleSmoothingCb, closeWeightedAngleDialogCb,
    {count("Smoothing Iterations", 70, 5, 1, kCountLimit, ITERATIONS_TIP("LapLacian Weighted Angle Smoothing")),
     real("Delta", 120, 0.9, -kRealLimit, kRealLimit, kRealStep, "Enter the value of Delta."), borderSwitch(210)}};

// Alpha sits in slot 1 and Beta in slot 2, which applyFromDialog passes as first and second.
// Swapping the two lines would swap the parameters without any compile error.
const SmoothingDialogRow kLaplacianHcRow = {
    "Laplacian-HC Smoothing", kParametersLabel, &gLaplacianHcDialog, &gLaplacianHcWidgets,
    applyLaplacianHcSmoothingCb, closeLaplacianHcDialogCb,
    {count("Smoothing Iterations", 70, 5, 1, kCountLimit, ITERATIONS_TIP("Laplacian-HC Smoothing")),
     real("Alpha", 120, 1.0, -kRealLimit, kRealLimit, kRealStep, "Enter the value of Alpha."),
     real("Beta", 170, 0.5, -kRealLimit, kRealLimit, kRealStep, "Enter the value of Beta."), borderSwitch(210)}};

// Lambda becomes the first parameter and Mu the second. Taubin's method follows a shrinking step
// with a slightly stronger step of opposite sign, hence the defaults 0.5 and -0.53.
const SmoothingDialogRow kTaubinRow = {
    "Taubin Smoothing", kParametersLabel, &gTaubinDialog, &gTaubinWidgets,
    applyTaubinSmoothingCb, closeTaubinDialogCb,
    {count("Smoothing Iterations", 70, 30, 1, kCountLimit, ITERATIONS_TIP("Taubin Smoothing")),
     real("Lambda", 120, 0.5, -kRealLimit, kRealLimit, kRealStep, "Enter the value of lambda."),
     real("Mu", 170, -0.53, -kRealLimit, kRealLimit, kRealStep, "Enter the value of mu."), borderSwitch(210)}};

// This switch has the opposite sense of borderSwitch: lit means borders are smoothed. It is
// therefore a plain lightSwitch, read from switch slot 0, and holdBorders stays null for this
// dialog.
const SmoothingDialogRow kFujiwaraRow = {
    "Fujiwara Smoothing", kParametersLabel, &gFujiwaraDialog, &gFujiwaraWidgets,
    applyFujiwaraSmoothingCb, closeFujiwaraDialogCb,
    {count("Smoothing Iterations", 70, 3, 1, kCountLimit, ITERATIONS_TIP("Fujiwara Smoothing")),
     real("Delta", 120, 0.8, -kRealLimit, kRealLimit, kRealStep, "Enter the value of lambda."),
     lightSwitch("Enable Border Smoothing", 210, 40, true, "If it is checked, borders will be considered for smoothing.")}};

// Its iteration tooltip names the Fujiwara filter: the two share their step normalisation.
const SmoothingDialogRow kBorderRow = {
    "Borders Smoothing", kParametersLabel, &gBorderDialog, &gBorderWidgets,
    applyBorderSmoothingCb, closeBorderDialogCb,
    {count("Smoothing Iterations", 70, 6, 1, kCountLimit, ITERATIONS_TIP("Fujiwara Smoothing")),
     real("Delta", 120, 0.7, -kRealLimit, kRealLimit, kRealStep, "Enter the value of lambda."),
     lightSwitch("Enable Border Smoothing", 210, 40, true, "If it is checked, only borders will be smoothed.")}};

// The mean and median filters scale their vertex displacement by Delta; the dialogs show it
// greyed out at 1, the full displacement.
constexpr const char* kFixedDeltaTip = "Delta should be one for this algorithm. It could be less than one.";

// The greyed Delta still occupies spinner slot 1 and is still read on Apply, so the filter
// receives its fixed 1.0.
const SmoothingDialogRow kMeanFilterRow = {
    "Mean Smoothing", kParametersLabel, &gMeanFilterDialog, &gMeanFilterWidgets,
    applyMeanFilterCb, closeMeanFilterDialogCb,
    {count("Smoothing Iterations", 70, 3, 1, kCountLimit, ITERATIONS_TIP("Mesh Mean Smoothing")),
     greyed(real("Delta", 120, 1.0, 0, 1, 0.1, kFixedDeltaTip)), borderSwitch(210)}};

const SmoothingDialogRow kMedianFilterRow = {
    "Median Smoothing", kParametersLabel, &gMedianFilterDialog, &gMedianFilterWidgets,
    applyMedianFilterCb, closeMedianFilterDialogCb,
    {count("Smoothing Iterations", 70, 10, 1, kCountLimit, ITERATIONS_TIP("Mesh Median Smoothing")),
     greyed(real("Delta", 120, 1.0, 0, 1, 0.1, kFixedDeltaTip)), borderSwitch(210)}};

// Spinners and switches are numbered separately, so the switch between them takes no spinner slot:
// Weight A is spinner 1 and Weight B spinner 2. The minimum of 0.00001 keeps both weights above
// zero. There is no border switch.
const SmoothingDialogRow kFaceNormalRow = {
    "Face Normals Smoothing", kParametersLabel, &gFaceNormalDialog, &gFaceNormalWidgets,
    applyFaceNormalSmoothingCb, closeFaceNormalDialogCb,
    {count("Smoothing Iterations", 70, 3, 1, kCountLimit, ITERATIONS_TIP("Face Normals Smoothing")),
     lightSwitch("Enhance Features?", 110, 40, false,
                 "If it is checked, sharp features of the model will be enhanced. Increase smoothing iterations for "
                 "better result i.e. 50"),
     real("Weight A", 175, 0.3, 0.00001, kRealLimit, 0.1, "Specify the weight for enhancing features."),
     real("Weight B", 220, 5.0, 0.00001, kRealLimit, 0.1, "Specify the weight for original normals.")}};

// Four spinners at 40-pixel spacing push the border switch down to 230; its height of 25 ends it
// at 255, just above the Reset button at 260.
const SmoothingDialogRow kBelyaevRow = {
    "Belyaev Smoothing", kParametersLabel, &gBelyaevDialog, &gBelyaevWidgets,
    applyBelyaevSmoothingCb, closeBelyaevDialogCb,
    {count("Smoothing Iterations", 70, 3, 1, kCountLimit,
           ITERATIONS_TIP("Feature Preserved based Belyaev Smoothing")),
     count("Avg Normals Iterations", 110, 20, 1, kCountLimit,
           "Specify how many times do you want to run the Averaging Face Normals loop? This is the number of total "
           "iterations for Weighted Angle based Averaging Face Normals."),
     count("Mesh Fitting Iterations", 150, 3, 1, kCountLimit,
           "Specify how many times do you want to run the Mesh Fitting loop? This is the number of total "
           "iterations for Fitting Mesh to Modified Normals."),
     real("Delta", 190, 10.0, 0, 90, 0.1,
          "Specify the angle threshold. It will preserve the sharp edges and it could be from 0 to 90 degree."),
     borderSwitch(230, 25)}};

// Spinner slots run 0 N Iterations, 1 Smoothing Iterations, 2 Sigma C, 3 Sigma S, 4 N Closest
// Points, 5 Weight. The border switch ends at 250 + 18 = 268, so Reset moves to 270 with height 30
// and still ends at 300, inside the frame. The frame has no caption because the first spinner's
// label is drawn near the top, at y 30.
const SmoothingDialogRow kSusanRow = {
    "Susan Smoothing", "", &gSusanDialog, &gSusanWidgets,
    applySusanSmoothingCb, closeSusanDialogCb,
    {count("N Iterations", 30, 3, 1, kCountLimit, "Specify how many times do you want to run the smoothing iterations?"),
     count("Smoothing Iterations", 70, 2, 0, kCountLimit,
           "Specify how many times do you want to run the Susan smoothing loop? Smoothing loop will be performed "
           "(N Iterations x Smoothing Iterations) times."),
     at(real("Sigma C", 110, 10.0, 0, kRealLimit, 0.1,
             "Specify the value of Sigma C constant. It is the coefficient of average edge length. A higher value "
             "will increase the smoothness."),
        20, 90),
     at(real("Sigma S", 110, 10.0, 0, kRealLimit, 0.1,
             "Specify the value of Sigma S constant. It is the coefficient of average angle between the vertex "
             "normals. A higher value will increase the smoothness."),
        118, 90),
     lightSwitch("Optimization On/Off", 140, 24, true,
                 "If it is checked, optimization will be performed after each N iteration using the following two "
                 "parameters."),
     count("N Closest Points", 180, 10, 0, 1000,
           "How many closest points you want to include for optimization. A higher value will increase the "
           "smoothness."),
     real("Weight", 220, 0.3, 0, 5, 0.1,
          "Specify the weight value for each vertex.  A higher value will increase the speed of vertex to the "
          "averaged one."),
     borderSwitch(250, 18, 11)},
    270, 30};

// The 260 and 40 repeat the Reset defaults because positional initialisation has to pass them to
// reach the caption after them.
const SmoothingDialogRow kSurfaceOptimizationRow = {
    "Surface Optimization", "", &gSurfaceOptimizationDialog, &gSurfaceOptimizationWidgets,
    applySurfaceOptimizationCb, closeSurfaceOptimizationDialogCb,
    {count("N Iterations", 70, 5, 1, kCountLimit, "Specify how many times do you want to run the optimization loop?"),
     count("N Closest Points", 120, 6, 0, 1000,
           "How many closest points you want to include for optimization? A higher value will increase the "
           "smoothness."),
     real("Weight", 170, 0.5, 0, 5, 0.1, "Specify the weight value for each vertex."), borderSwitch(210)},
    260, 40, "Information"};

#undef ITERATIONS_TIP

// Creates the window and its widgets from a row and records them for Apply. If the dialog is
// already open, the call does nothing, so values the user has entered are kept and the record is
// not overwritten.
void showSmoothingDialog(const SmoothingDialogRow& row) {
  if (*row.window) return;
  // A new window becomes FLTK's current group, so each widget built before w->end() becomes its
  // child and is deleted together with it.
  auto* w = new Fl_Double_Window(230, 360, row.title);
  w->color(fl_rgb_color(240, 240, 240));
  auto* apply = new Fl_Button(65, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  apply->callback(row.apply);
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, row.frameLabel);
  frame->color(fl_rgb_color(235, 235, 235));
  frame->labelfont(FL_BOLD);
  frame->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  *row.widgets = SmoothingDialogWidgets();
  // Separate counters give each kind its own slot numbers, which the Apply callbacks rely on.
  int spinnerCount = 0, switchCount = 0;
  for (const WidgetRow& item : row.items) {
    if (item.kind == WidgetKind::End) break;
    if (item.kind == WidgetKind::Switch) {
      auto* button = new Fl_Light_Button(item.x, item.y, item.w, item.h, item.label);
      button->box(FL_DOWN_BOX);
      button->labelsize(item.labelSize);
      button->labelfont(FL_HELVETICA);
      button->value(item.value != 0 ? 1 : 0);
      button->tooltip(item.tooltip);
      // A switch beyond the record's capacity would still be shown, but would get no slot to be
      // read from.
      if (switchCount < SmoothingDialogWidgets::kMaxSwitches) row.widgets->switches[switchCount++] = button;
      if (item.holdsBorders) row.widgets->holdBorders = button;
      continue;
    }
    const bool integer = item.kind == WidgetKind::Count;
    auto* spinner = new Fl_Spinner(item.x, item.y, item.w, item.h, item.label);
    spinner->type(integer ? FL_INT_INPUT : FL_FLOAT_INPUT);
    // With "%.*f" the spinner derives the number of decimals from its step: 0.1 shows one, 0.0001
    // shows four.
    spinner->format(integer ? "%.0f" : "%.*f");
    spinner->range(item.minimum, item.maximum);
    spinner->step(item.step);
    spinner->value(item.value);
    spinner->align(FL_ALIGN_TOP);
    spinner->labelsize(item.labelSize);
    spinner->tooltip(item.tooltip);
    // Greying out blocks input, but value() still returns the start value.
    if (!item.active) spinner->deactivate();
    if (spinnerCount < SmoothingDialogWidgets::kMaxSpinners) row.widgets->spinners[spinnerCount++] = spinner;
  }
  // Reset needs nothing from the row but its place: every dialog shares the callback that reverts
  // to the backup.
  auto* reset = new Fl_Button(20, row.resetY, 190, row.resetH, "Reset");
  reset->color(fl_rgb_color(235, 235, 235));
  reset->tooltip(kResetTip);
  reset->callback(revertToBackupCb);
  // Without this, widgets created later elsewhere would be added to this dialog.
  w->end();
  // Lets the user resize the window, with the widgets scaling along.
  w->resizable(w);
  // Closing from the title bar must run the row's close callback. FLTK's default would just hide
  // the window, leaving the pointer set, and the check at the top would then refuse to show the
  // dialog again.
  w->callback(row.close);
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  // Centres the window in the work area; 115 and 180 are half of 230 and 360. A work area of 1920
  // x 1040 at the origin gives 845, 340.
  w->position(sx + sw / 2 - 115, sy + sh / 2 - 180);
  // Keeps the dialog above the main window without blocking it, so the model can be handled
  // between two Applies. It has to be set before show().
  w->set_non_modal();
  *row.window = w;
  w->show();
}

// Hides the window and forgets it; the next request builds a fresh one with the defaults.
void closeSmoothingDialog(const SmoothingDialogRow& row) {
  Fl_Double_Window* w = *row.window;
  if (!w) return;
  w->hide();
  // The close callback runs from the window's own event handling, so deleting it at once would
  // destroy an object still in use. FLTK delays this deletion until it is back in the event loop.
  Fl::delete_widget(w);
  *row.window = nullptr;
  *row.widgets = SmoothingDialogWidgets();
}

// The filter with the values the dialog shows now.
void applyFromDialog(const SmoothingDialogRow& row, UmbrellaFilter filter) {
  const SmoothingDialogWidgets& w = *row.widgets;
  if (!*row.window || !w.spinners[0]) return;
  UmbrellaParams params;
  params.filter = filter;
  params.iterations = static_cast<int>(w.spinners[0]->value());
  // A null slot means the dialog has no such parameter, and the default in UmbrellaParams stays.
  // Weighted Angle sets the first alone, Laplacian-HC and Taubin set both.
  if (w.spinners[1]) params.first = static_cast<float>(w.spinners[1]->value());
  if (w.spinners[2]) params.second = static_cast<float>(w.spinners[2]->value());
  const bool hold = w.holdBorders && w.holdBorders->value();
  applyUmbrellaSmoothing(params, hold);
}

// The Surface Optimization dialog refuses while scanning with its own caption; the
// others refuse in the Apply frame.
bool refusedWhileScanning(const SmoothingDialogRow& row) {
  if (!gScanningOn) return false;
  platform::showMessage(row.scanningCaption, kScanningWarning, platform::MessageIcon::Information);
  // True tells the caller to stop; the user has already seen the message.
  return true;
}

// The dialog's widgets when it is open, else null.
const SmoothingDialogWidgets* openWidgets(const SmoothingDialogRow& row) {
  // Every row begins with a count, so a filled first spinner slot shows that the widgets have been
  // built. The returned record is valid until the dialog closes.
  if (!*row.window || !row.widgets->spinners[0]) return nullptr;
  return row.widgets;
}

// A missing spinner reads as 0, and the cast drops any fraction.
int countValue(const Fl_Spinner* s) { return s ? static_cast<int>(s->value()) : 0; }
float realValue(const Fl_Spinner* s) { return s ? static_cast<float>(s->value()) : 0.0f; }
// A missing switch counts as off.
bool switchOn(const Fl_Light_Button* b) { return b && b->value(); }

}  // namespace

// Each dialog has the same trio of callbacks: show and close hand its row to the shared functions,
// and Apply picks the filter. The row in turn names the Apply and close callbacks, so both sides
// must refer to the same dialog.
void showLaplacianDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kLaplacianRow); }
void applyLaplacianSmoothingCb(Fl_Widget*, void*) { applyFromDialog(kLaplacianRow, UmbrellaFilter::Laplacian); }
void closeLaplacianDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kLaplacianRow); }

void showWeightedAngleDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kWeightedAngleRow); }
void applyWeightedAngleSmoothingCb(Fl_Widget*, void*) {
  applyFromDialog(kWeightedAngleRow, UmbrellaFilter::WeightedAngle);
}
void closeWeightedAngleDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kWeightedAngleRow); }

void showLaplacianHcDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kLaplacianHcRow); }
void applyLaplacianHcSmoothingCb(Fl_Widget*, void*) {
  applyFromDialog(kLaplacianHcRow, UmbrellaFilter::LaplacianHc);
}
void closeLaplacianHcDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kLaplacianHcRow); }

void showTaubinDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kTaubinRow); }
void applyTaubinSmoothingCb(Fl_Widget*, void*) { applyFromDialog(kTaubinRow, UmbrellaFilter::Taubin); }
void closeTaubinDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kTaubinRow); }

void showFujiwaraDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kFujiwaraRow); }
// Lit means smooth the borders, so the switch state is passed from slot 0 and not through
// holdBorders.
void applyFujiwaraSmoothingCb(Fl_Widget*, void*) { if (auto* w = openWidgets(kFujiwaraRow))
    applyFujiwaraSmoothing(countValue(w->spinners[0]), realValue(w->spinners[1]), switchOn(w->switches[0]));
}
void closeFujiwaraDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kFujiwaraRow); }

void showBorderDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kBorderRow); }
void applyBorderSmoothingCb(Fl_Widget*, void*) { if (auto* w = openWidgets(kBorderRow))
    applyBorderSmoothing(countValue(w->spinners[0]), realValue(w->spinners[1]), switchOn(w->switches[0]));
}
void closeBorderDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kBorderRow); }

void showMeanFilterDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kMeanFilterRow); }
// Mean and Median share applyNormalFilter and differ in the enum value alone. Here the switch
// means hold the borders.
void applyMeanFilterCb(Fl_Widget*, void*) { if (auto* w = openWidgets(kMeanFilterRow))
    applyNormalFilter(NormalFilter::Mean, countValue(w->spinners[0]), realValue(w->spinners[1]),
                      switchOn(w->holdBorders));
}
void closeMeanFilterDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kMeanFilterRow); }

void showMedianFilterDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kMedianFilterRow); }
void applyMedianFilterCb(Fl_Widget*, void*) { if (auto* w = openWidgets(kMedianFilterRow))
    applyNormalFilter(NormalFilter::Median, countValue(w->spinners[0]), realValue(w->spinners[1]),
                      switchOn(w->holdBorders));
}
void closeMedianFilterDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kMedianFilterRow); }

void showFaceNormalDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kFaceNormalRow); }
// The switch goes between the iteration count and the two weights, an argument order that differs
// from the order of the slots.
void applyFaceNormalSmoothingCb(Fl_Widget*, void*) { if (auto* w = openWidgets(kFaceNormalRow))
    applyFaceNormalSmoothing(countValue(w->spinners[0]), switchOn(w->switches[0]), realValue(w->spinners[1]),
                             realValue(w->spinners[2]));
}
void closeFaceNormalDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kFaceNormalRow); }

void showBelyaevDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kBelyaevRow); }
// Copies the slots into named fields in the order of kBelyaevRow. Delta is handed over in degrees,
// as typed.
void applyBelyaevSmoothingCb(Fl_Widget*, void*) { const SmoothingDialogWidgets* w = openWidgets(kBelyaevRow);
  if (!w) return;
  BelyaevParams params;
  params.iterations = countValue(w->spinners[0]);
  params.averagingIterations = countValue(w->spinners[1]);
  params.fittingIterations = countValue(w->spinners[2]);
  params.deltaDegrees = realValue(w->spinners[3]);
  applyBelyaevSmoothing(params, switchOn(w->holdBorders));
}
void closeBelyaevDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kBelyaevRow); }

void showSusanDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kSusanRow); }
// The first four spinners and the first switch set the smoothing itself; spinners 4 and 5 and the
// border switch fill the nested pull parameters of the optimisation.
void applySusanSmoothingCb(Fl_Widget*, void*) { const SmoothingDialogWidgets* w = openWidgets(kSusanRow);
  if (!w) return;
  SusanParams params;
  params.iterations = countValue(w->spinners[0]);
  params.smoothingIterations = countValue(w->spinners[1]);
  params.sigmaC = realValue(w->spinners[2]);
  params.sigmaS = realValue(w->spinners[3]);
  params.optimize = switchOn(w->switches[0]);
  params.pull.closest = countValue(w->spinners[4]);
  params.pull.weight = realValue(w->spinners[5]);
  params.pull.holdBorders = switchOn(w->holdBorders);
  applySusanSmoothing(params);
}
void closeSusanDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kSusanRow); }

void showSurfaceOptimizationDialogCb(Fl_Widget*, void*) { showSmoothingDialog(kSurfaceOptimizationRow); }
void applySurfaceOptimizationCb(Fl_Widget*, void*) { const SmoothingDialogWidgets* w = openWidgets(kSurfaceOptimizationRow);
  // The order matters: with no open dialog the function returns before refusedWhileScanning can
  // show its message box.
  if (!w || refusedWhileScanning(kSurfaceOptimizationRow)) return;
  ClosestPointParams params;
  params.iterations = countValue(w->spinners[0]);
  params.closest = countValue(w->spinners[1]);
  params.weight = realValue(w->spinners[2]);
  params.holdBorders = switchOn(w->holdBorders);
  applySurfaceOptimization(params);
}
void closeSurfaceOptimizationDialogCb(Fl_Widget*, void*) { closeSmoothingDialog(kSurfaceOptimizationRow); }
