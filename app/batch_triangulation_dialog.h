// The "Delaunay2D Mesh" dialog of Rendering > Batch Process > Triangulate > "2D": every object
// of the batch list triangulated in its own file plane and the meshes shown together.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gBatchDelaunay2DDialog;
extern Fl_Spinner* gBatchAlphaSpinner;
extern Fl_Spinner* gBatchToleranceSpinner;

void showBatchDelaunay2DDialog(Fl_Widget* widget, void* data);
void applyBatchDelaunay2DCb(Fl_Widget* widget, void* data);
void closeBatchDelaunay2DCb(Fl_Widget* widget, void* data);
