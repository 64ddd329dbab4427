// The "Generate Mesh" dialogs and prompt of Rendering > Triangulate that run the VTK
// reconstruction methods on the model's points: "2D" (Delaunay in the x-y plane), "3D - Slow"
// (Delaunay tetrahedra, largest boundary piece), "Gaussian Splat", and the "Unorganized
// Points" and "PowerCrust Mesh" prompts. One window per command at a time; closing it
// forgets its values. Apply reads the spinners when pressed and leaves the window open.
#pragma once

#include "app/spinner_rows.h"

#include <FL/Fl_Widget.H>

#include <cstddef>

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gGaussianSplatDialog;
extern Fl_Double_Window* gDelaunay2DDialog;
extern Fl_Double_Window* gDelaunay3DDialog;

extern Fl_Spinner* gSplatRadiusSpinner;
extern Fl_Spinner* gSplatContourSpinner;
extern Fl_Spinner* gSplatDimensionXSpinner;
extern Fl_Spinner* gSplatDimensionYSpinner;
extern Fl_Spinner* gSplatDimensionZSpinner;
extern Fl_Spinner* gDelaunay2DAlphaSpinner;
extern Fl_Spinner* gDelaunay2DToleranceSpinner;
extern Fl_Spinner* gDelaunay3DAlphaSpinner;
extern Fl_Spinner* gDelaunay3DToleranceSpinner;

// The common window of the reconstruction dialogs (230 x 360, centred on the work area): an
// engraved box, the rows' spinners, what addExtras (may be null) adds, and "Apply". Nothing
// while scanning runs (the refusal's message) or while global already holds the window.
void showGenerateMeshWindow(Fl_Double_Window*& global, const char* title, const SpinnerRow* rows, std::size_t count,
                            Fl_Callback* apply, Fl_Callback* close, void (*addExtras)() = nullptr);
// Hides and forgets the window and the rows' spinners; the next one starts at the defaults.
void closeGenerateMeshWindow(Fl_Double_Window*& global, const SpinnerRow* rows, std::size_t count);
// A spinner row of that window: at x 20, 110 x 24, label size 12 above it.
SpinnerRow generateMeshRow(Fl_Spinner** global, const char* label, int y, double minimum, double maximum, double step,
                           double initial, SpinnerInput input, const char* tip);
// A spinner value truncated toward zero, bounded to the int range (NaN gives 0).
int truncatedInt(double v);

void triangulateUnorganizedPointsCb(Fl_Widget* widget, void* data);
void triangulatePowerCrustCb(Fl_Widget* widget, void* data);

void showGaussianSplatDialog(Fl_Widget* widget, void* data);
void applyGaussianSplatCb(Fl_Widget* widget, void* data);
void closeGaussianSplatDialogCb(Fl_Widget* widget, void* data);

void showDelaunay2DDialog(Fl_Widget* widget, void* data);
void applyDelaunay2DCb(Fl_Widget* widget, void* data);
void closeDelaunay2DDialogCb(Fl_Widget* widget, void* data);

void showDelaunay3DDialog(Fl_Widget* widget, void* data);
void applyDelaunay3DCb(Fl_Widget* widget, void* data);
void closeDelaunay3DDialogCb(Fl_Widget* widget, void* data);
