// The smoothing dialogs of Rendering > "&Mesh Smoothing": small non-modal windows, one per
// filter, each with its parameter spinners, a border switch, "Apply" (the filter in the
// Apply frame of editing/smoothing_frame.h on the current mesh) and "Reset" (back to the
// internal backup). One window per filter at a time; closing it forgets its values.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Light_Button;

// The parameter widgets of one open dialog (null while it is closed): spinners and
// switches each in the order the dialog shows them (iterations first); holdBorders is the
// "Disable Border Smoothing" switch of the dialogs that have one.
struct SmoothingDialogWidgets {
  static constexpr int kMaxSpinners = 6;
  static constexpr int kMaxSwitches = 2;
  Fl_Spinner* spinners[kMaxSpinners] = {};
  Fl_Light_Button* switches[kMaxSwitches] = {};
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

// The edge-length, normal and point-neighbourhood filters' dialogs.
extern Fl_Double_Window* gFujiwaraDialog;
extern Fl_Double_Window* gBorderDialog;
extern Fl_Double_Window* gMeanFilterDialog;
extern Fl_Double_Window* gMedianFilterDialog;
extern Fl_Double_Window* gFaceNormalDialog;
extern Fl_Double_Window* gBelyaevDialog;
extern Fl_Double_Window* gSusanDialog;
extern Fl_Double_Window* gSurfaceOptimizationDialog;
extern SmoothingDialogWidgets gFujiwaraWidgets;
extern SmoothingDialogWidgets gBorderWidgets;
extern SmoothingDialogWidgets gMeanFilterWidgets;
extern SmoothingDialogWidgets gMedianFilterWidgets;
extern SmoothingDialogWidgets gFaceNormalWidgets;
extern SmoothingDialogWidgets gBelyaevWidgets;
extern SmoothingDialogWidgets gSusanWidgets;
extern SmoothingDialogWidgets gSurfaceOptimizationWidgets;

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

void showFujiwaraDialogCb(Fl_Widget* widget, void* data);
void applyFujiwaraSmoothingCb(Fl_Widget* widget, void* data);
void closeFujiwaraDialogCb(Fl_Widget* widget, void* data);

void showBorderDialogCb(Fl_Widget* widget, void* data);
void applyBorderSmoothingCb(Fl_Widget* widget, void* data);
void closeBorderDialogCb(Fl_Widget* widget, void* data);

void showMeanFilterDialogCb(Fl_Widget* widget, void* data);
void applyMeanFilterCb(Fl_Widget* widget, void* data);
void closeMeanFilterDialogCb(Fl_Widget* widget, void* data);

void showMedianFilterDialogCb(Fl_Widget* widget, void* data);
void applyMedianFilterCb(Fl_Widget* widget, void* data);
void closeMedianFilterDialogCb(Fl_Widget* widget, void* data);

void showFaceNormalDialogCb(Fl_Widget* widget, void* data);
void applyFaceNormalSmoothingCb(Fl_Widget* widget, void* data);
void closeFaceNormalDialogCb(Fl_Widget* widget, void* data);

void showBelyaevDialogCb(Fl_Widget* widget, void* data);
void applyBelyaevSmoothingCb(Fl_Widget* widget, void* data);
void closeBelyaevDialogCb(Fl_Widget* widget, void* data);

void showSusanDialogCb(Fl_Widget* widget, void* data);
void applySusanSmoothingCb(Fl_Widget* widget, void* data);
void closeSusanDialogCb(Fl_Widget* widget, void* data);

void showSurfaceOptimizationDialogCb(Fl_Widget* widget, void* data);
void applySurfaceOptimizationCb(Fl_Widget* widget, void* data);
void closeSurfaceOptimizationDialogCb(Fl_Widget* widget, void* data);
