// The smoothing dialogs: each is a row of a table (title, spinners, border switch,
// callbacks) built by one function; Apply reads the widgets at the moment it is pressed.
#include "app/smoothing_dialogs.h"

#include "editing/backup.h"
#include "editing/smoothing_frame.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

Fl_Double_Window* gLaplacianDialog = nullptr;
Fl_Double_Window* gWeightedAngleDialog = nullptr;
Fl_Double_Window* gLaplacianHcDialog = nullptr;
Fl_Double_Window* gTaubinDialog = nullptr;
SmoothingDialogWidgets gLaplacianWidgets;
SmoothingDialogWidgets gWeightedAngleWidgets;
SmoothingDialogWidgets gLaplacianHcWidgets;
SmoothingDialogWidgets gTaubinWidgets;

namespace {

struct SpinnerRow {
  const char* label;  // null ends the list
  int y;
  double value, minimum, maximum, step;
  bool integer;
  const char* tooltip;
};

struct SmoothingDialogRow {
  const char* title;
  const char* frameLabel;
  Fl_Double_Window** window;
  SmoothingDialogWidgets* widgets;
  Fl_Callback* apply;
  Fl_Callback* close;
  SpinnerRow spinners[3];
  bool borderSwitch;
};

constexpr const char* kBorderSwitchLabel = "Disable Border Smoothing";
constexpr const char* kBorderSwitchTip = "If it is checked, borders will not be considered for smoothing.";
constexpr const char* kResetTip = "Reset model to its original shape.";
constexpr double kRealLimit = 100000;
constexpr double kRealStep = 0.0001;

const SmoothingDialogRow kLaplacianRow = {
    "LapLacian Smoothing", "Smoothing Parameters", &gLaplacianDialog, &gLaplacianWidgets,
    applyLaplacianSmoothingCb, closeLaplacianDialogCb,
    {{"Smoothing Iterations", 70, 2, 1, 1000, 1, true,
      "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
      "LapLacian Smoothing."}},
    true};

const SmoothingDialogRow kWeightedAngleRow = {
    "Weighted Angle Smoothing", "Smoothing Parameters", &gWeightedAngleDialog, &gWeightedAngleWidgets,
    applyWeightedAngleSmoothingCb, closeWeightedAngleDialogCb,
    {{"Smoothing Iterations", 70, 5, 1, 100000, 1, true,
      "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
      "LapLacian Weighted Angle Smoothing."},
     {"Delta", 120, 0.9, -kRealLimit, kRealLimit, kRealStep, false, "Enter the value of Delta."}},
    true};

const SmoothingDialogRow kLaplacianHcRow = {
    "Laplacian-HC Smoothing", "Smoothing Parameters", &gLaplacianHcDialog, &gLaplacianHcWidgets,
    applyLaplacianHcSmoothingCb, closeLaplacianHcDialogCb,
    {{"Smoothing Iterations", 70, 5, 1, 100000, 1, true,
      "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
      "Laplacian-HC Smoothing."},
     {"Alpha", 120, 1.0, -kRealLimit, kRealLimit, kRealStep, false, "Enter the value of Alpha."},
     {"Beta", 170, 0.5, -kRealLimit, kRealLimit, kRealStep, false, "Enter the value of Beta."}},
    true};

const SmoothingDialogRow kTaubinRow = {
    "Taubin Smoothing", "Smoothing Parameters", &gTaubinDialog, &gTaubinWidgets,
    applyTaubinSmoothingCb, closeTaubinDialogCb,
    {{"Smoothing Iterations", 70, 30, 1, 100000, 1, true,
      "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
      "Taubin Smoothing."},
     {"Lambda", 120, 0.5, -kRealLimit, kRealLimit, kRealStep, false, "Enter the value of lambda."},
     {"Mu", 170, -0.53, -kRealLimit, kRealLimit, kRealStep, false, "Enter the value of mu."}},
    true};

void showSmoothingDialog(const SmoothingDialogRow& row) {
  if (*row.window) return;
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
  for (int k = 0; k < 3 && row.spinners[k].label; ++k) {
    const SpinnerRow& s = row.spinners[k];
    auto* spinner = new Fl_Spinner(60, s.y, 110, 24, s.label);
    spinner->type(s.integer ? FL_INT_INPUT : FL_FLOAT_INPUT);
    spinner->format(s.integer ? "%.0f" : "%.*f");
    spinner->range(s.minimum, s.maximum);
    spinner->step(s.step);
    spinner->value(s.value);
    spinner->align(FL_ALIGN_TOP);
    spinner->labelsize(12);
    spinner->tooltip(s.tooltip);
    row.widgets->spinners[k] = spinner;
  }
  if (row.borderSwitch) {
    auto* hold = new Fl_Light_Button(20, 210, 190, 40, kBorderSwitchLabel);
    hold->box(FL_DOWN_BOX);
    hold->labelsize(12);
    hold->labelfont(FL_HELVETICA);
    hold->value(1);
    hold->tooltip(kBorderSwitchTip);
    row.widgets->holdBorders = hold;
  }
  auto* reset = new Fl_Button(20, 260, 190, 40, "Reset");
  reset->color(fl_rgb_color(235, 235, 235));
  reset->tooltip(kResetTip);
  reset->callback(revertToBackupCb);
  w->end();
  w->resizable(w);
  w->callback(row.close);
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  w->position(sx + sw / 2 - 115, sy + sh / 2 - 180);
  w->set_non_modal();
  *row.window = w;
  w->show();
}

// Hides the window and forgets it; the next request builds a fresh one with the defaults.
void closeSmoothingDialog(const SmoothingDialogRow& row) {
  Fl_Double_Window* w = *row.window;
  if (!w) return;
  w->hide();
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
  if (w.spinners[1]) params.first = static_cast<float>(w.spinners[1]->value());
  if (w.spinners[2]) params.second = static_cast<float>(w.spinners[2]->value());
  const bool hold = w.holdBorders && w.holdBorders->value();
  applyUmbrellaSmoothing(params, hold);
}

}  // namespace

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
