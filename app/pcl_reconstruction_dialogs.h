// Rendering > Triangulate > "Poisson Reconstruction" (the "Generate Mesh" dialog: normal
// neighbours, tree depth, solver and iso divides) and "Marching Cube" (a prompt for the grid
// resolution). Both replace the model by the surface PCL makes of its points; see
// reconstruction/pcl_reconstruction.h for what a failed run leaves.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gPoissonDialog;
extern Fl_Spinner* gPoissonKSearchSpinner;
extern Fl_Spinner* gPoissonDepthSpinner;
extern Fl_Spinner* gPoissonSolverDivideSpinner;
extern Fl_Spinner* gPoissonIsoDivideSpinner;

void showPoissonDialog(Fl_Widget* widget, void* data);
void applyPoissonCb(Fl_Widget* widget, void* data);
void closePoissonDialogCb(Fl_Widget* widget, void* data);

// Asks "Enter the grid resolution value." (default "50"); Cancel does nothing, an answer
// that is not a positive number runs with 50 after its message.
void triangulateMarchingCubesCb(Fl_Widget* widget, void* data);
