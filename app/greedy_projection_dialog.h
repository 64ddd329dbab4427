// The "Generate Mesh" dialog of the fast surface reconstruction (Rendering > Triangulate >
// "3D - Fast" and Rendering > Batch Process > Triangulate > "3D", one shared window): the
// normal-estimation and triangulation settings and the two orientation switches. Apply
// meshes the batch objects when the list holds any, else the model's points.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Light_Button;

extern Fl_Double_Window* gGreedyProjectionDialog;
extern Fl_Spinner* gGreedyKSearchSpinner;
extern Fl_Spinner* gGreedyRadiusSpinner;
extern Fl_Spinner* gGreedyMuSpinner;
extern Fl_Spinner* gGreedyNeighborsSpinner;
extern Fl_Spinner* gGreedyMaxSurfaceAngleSpinner;
extern Fl_Spinner* gGreedyMinAngleSpinner;
extern Fl_Spinner* gGreedyMaxAngleSpinner;
extern Fl_Light_Button* gGreedyFixNormalsButton;
extern Fl_Light_Button* gGreedyFixFacesButton;

void showGreedyProjectionDialog(Fl_Widget* widget, void* data);
void applyGreedyProjectionCb(Fl_Widget* widget, void* data);
void closeGreedyProjectionDialogCb(Fl_Widget* widget, void* data);
