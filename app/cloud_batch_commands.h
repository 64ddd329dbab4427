// The point-cloud commands of the batch object list under Rendering: "Register PointClouds"
// (its dialog: iterations, optimisation iterations, corresponding distance, fitness epsilon
// and the incremental switch) and "Refine Smooth PointCloud/Mesh" with its batch twin.
#pragma once

#include <FL/Fl_Widget.H>

class Fl_Double_Window;
class Fl_Light_Button;
class Fl_Spinner;

extern Fl_Double_Window* gRegisterPointCloudsDialog;
extern Fl_Spinner* gRegisterCloudsIterationsSpinner;
extern Fl_Spinner* gRegisterRansacSpinner;
extern Fl_Spinner* gRegisterDistanceSpinner;
extern Fl_Spinner* gRegisterFitnessSpinner;
extern Fl_Light_Button* gRegisterIncrementalButton;

void showRegisterPointCloudsDialog(Fl_Widget* widget, void* data);
void applyRegisterPointCloudsCb(Fl_Widget* widget, void* data);
void closeRegisterPointCloudsCb(Fl_Widget* widget, void* data);

// Asks for the neighbourhood radius (default 5) and refines the points.
void refineSmoothPointsCb(Fl_Widget* widget, void* data);
