// The dialogs of the VTK repair and smoothing tools under Rendering: "Hole Filling" (Tools >
// Fill Holes) and "Laplacian Smoothing" / "Taubin Smoothing" (Mesh Smoothing > ...
// (Advanced)). One window per tool at a time; closing it forgets its values.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Light_Button;

extern Fl_Double_Window* gFillHolesDialog;
extern Fl_Spinner* gFillHolesSizeSpinner;

// The widgets of one VTK smoothing dialog, read by its Apply.
struct VtkSmoothingWidgets {
  Fl_Spinner* iterations = nullptr;
  Fl_Spinner* featureAngle = nullptr;
  Fl_Spinner* edgeAngle = nullptr;
  Fl_Spinner* factor = nullptr;
  Fl_Light_Button* borderSmoothing = nullptr;
  Fl_Light_Button* featureEdgeSmoothing = nullptr;
};

extern Fl_Double_Window* gLaplacianSmoothDialog;
extern Fl_Double_Window* gTaubinSmoothDialog;
extern VtkSmoothingWidgets gLaplacianSmoothWidgets;
extern VtkSmoothingWidgets gTaubinSmoothWidgets;

void showFillHolesDialog(Fl_Widget* widget, void* data);
void applyFillHolesCb(Fl_Widget* widget, void* data);
void closeFillHolesCb(Fl_Widget* widget, void* data);

void showLaplacianSmoothDialog(Fl_Widget* widget, void* data);
void applyLaplacianSmoothCb(Fl_Widget* widget, void* data);
void closeLaplacianSmoothCb(Fl_Widget* widget, void* data);

void showTaubinSmoothDialog(Fl_Widget* widget, void* data);
void applyTaubinSmoothCb(Fl_Widget* widget, void* data);
void closeTaubinSmoothCb(Fl_Widget* widget, void* data);
