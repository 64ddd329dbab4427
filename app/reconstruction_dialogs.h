// The "Generate Mesh" dialogs and prompt of Rendering > Triangulate that run the VTK
// reconstruction methods on the model's points: "2D" (Delaunay in the x-y plane), "3D - Slow"
// (Delaunay tetrahedra, largest boundary piece), "Gaussian Splat", and the "Unorganized
// Points" and "PowerCrust Mesh" prompts. One window per command at a time; closing it
// forgets its values. Apply reads the spinners when pressed and leaves the window open.
#pragma once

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
