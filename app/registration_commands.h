// The two registration dialogs of Rendering > Batch Process: "Register Meshes" (curvature
// features; refused while scanning) and "Mesh Registration" (the fast closest-point one,
// also while scanning). One window each at a time; closing forgets its values. Apply
// registers the batch object list and shows it as the current mesh; while it runs the
// status line says "Registering meshes (Please wait...)", then a box says how far each
// object moved, which were left out, and what the model shows (or that nothing changed).
#pragma once

class Fl_Widget;
class Fl_Double_Window;
class Fl_Spinner;

extern Fl_Double_Window* gRegisterMeshesDialog;
extern Fl_Spinner* gRegisterIterationsSpinner;
extern Fl_Spinner* gRegisterRadiusSpinner;
extern Fl_Spinner* gRegisterThresholdSpinner;
extern Fl_Spinner* gRegisterToleranceSpinner;
extern Fl_Spinner* gRegisterDeltaSpinner;

extern Fl_Double_Window* gFastRegisterMeshesDialog;
extern Fl_Spinner* gFastRegisterLandmarksSpinner;
extern Fl_Spinner* gFastRegisterIterationsSpinner;
extern Fl_Spinner* gFastRegisterDistanceSpinner;

void showRegisterMeshesDialog(Fl_Widget* widget, void* data);
void applyRegisterMeshesCb(Fl_Widget* widget, void* data);
void closeRegisterMeshesCb(Fl_Widget* widget, void* data);

void showFastRegisterMeshesDialog(Fl_Widget* widget, void* data);
void applyFastRegisterMeshesCb(Fl_Widget* widget, void* data);
void closeFastRegisterMeshesCb(Fl_Widget* widget, void* data);
