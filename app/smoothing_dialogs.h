// The smoothing dialogs of Rendering > "&Mesh Smoothing": small non-modal windows, one per
// filter, each with its parameter spinners, a border switch, "Apply" (the filter in the
// Apply frame of editing/smoothing_frame.h on the current mesh) and "Reset" (back to the
// internal backup). One window per filter at a time; closing it forgets its values.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Light_Button;

// The parameter widgets of one open dialog (null while it is closed): spinners in the
// order the dialog shows them (iterations first), then the border switch.
struct SmoothingDialogWidgets {
  Fl_Spinner* spinners[3] = {nullptr, nullptr, nullptr};
  Fl_Light_Button* holdBorders = nullptr;
};

extern Fl_Double_Window* gLaplacianDialog;
extern Fl_Double_Window* gWeightedAngleDialog;
extern Fl_Double_Window* gLaplacianHcDialog;
extern Fl_Double_Window* gTaubinDialog;
extern SmoothingDialogWidgets gLaplacianWidgets;
extern SmoothingDialogWidgets gWeightedAngleWidgets;
extern SmoothingDialogWidgets gLaplacianHcWidgets;
extern SmoothingDialogWidgets gTaubinWidgets;

void showLaplacianDialogCb(Fl_Widget* widget, void* data);
void applyLaplacianSmoothingCb(Fl_Widget* widget, void* data);
void closeLaplacianDialogCb(Fl_Widget* widget, void* data);

void showWeightedAngleDialogCb(Fl_Widget* widget, void* data);
void applyWeightedAngleSmoothingCb(Fl_Widget* widget, void* data);
void closeWeightedAngleDialogCb(Fl_Widget* widget, void* data);

void showLaplacianHcDialogCb(Fl_Widget* widget, void* data);
void applyLaplacianHcSmoothingCb(Fl_Widget* widget, void* data);
void closeLaplacianHcDialogCb(Fl_Widget* widget, void* data);

void showTaubinDialogCb(Fl_Widget* widget, void* data);
void applyTaubinSmoothingCb(Fl_Widget* widget, void* data);
void closeTaubinDialogCb(Fl_Widget* widget, void* data);
