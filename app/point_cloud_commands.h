// The point-cloud commands of "Batch Process": "Optimized Smooth PointClouds" opens the
// "Smooth Point Clouds" window (iterations, closest points, weight); its Apply smooths
// the clouds of the object list and writes them over the model's points. While it runs the
// status line says "Smoothing point clouds (Please wait...)"; then a box says what changed
// (points, passes, how far they moved) or why nothing did.
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gSmoothPointCloudsDialog;
extern Fl_Spinner* gSmoothIterationsSpinner;
extern Fl_Spinner* gSmoothNeighboursSpinner;
extern Fl_Spinner* gSmoothWeightSpinner;

void showSmoothPointCloudsDialog(Fl_Widget* widget, void* data);
void applySmoothPointCloudsCb(Fl_Widget* widget, void* data);
void closeSmoothPointCloudsCb(Fl_Widget* widget, void* data);
