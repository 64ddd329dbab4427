// The "Real-time Virtual 3D Scanner" window: sliders for the camera, projector and model
// positions and the light, the steps menu (patterns, scanner view, model import), the
// set-up spinners, the phase model, unwrapping and viewpoint choices, the "Scaling"
// dialog and the scan switches. Writes gVirtualSetup and gVirtualParams
// (scanning/virtual_scanner.h); the scanner view is view/virtual_scanner_view.h.
#pragma once

#include <string>

class Fl_Double_Window;
class Fl_Widget;

extern Fl_Double_Window* gVirtualScannerWindow;

void showVirtualScannerWindowCb(Fl_Widget*, void*);
void closeVirtualScannerCb(Fl_Widget*, void*);

// Steps menu items (Step-1 is the pattern dialog, app/pattern_dialog.h). Step-2 takes
// the generated patterns with the dialog's width, height and pitch; it does nothing
// without fresh patterns and refuses patterns the dialog's values no longer match.
void createVirtualScanningWindowCb(Fl_Widget*, void*);
void importVirtualScanModelCb(Fl_Widget*, void*);
// Step-3 with a path instead of the dialog: reads the model; a refused file shows its
// message (caption "Error") and keeps the model.
bool importVirtualScanModel(const std::string& path);

// The phase model and viewpoint choices by item text; false when the text names none.
bool selectVirtualPhaseModel(const char* text);
bool selectVirtualViewpoint(const char* text);

// The "Scaling" dialog and its Apply with the given values.
void showVirtualModelScalingCb(Fl_Widget*, void*);
void applyVirtualModelScaling(float factor, float degreesX, float degreesY, float degreesZ);

// The control with this label in the current (or last) window, null when there is none.
Fl_Widget* virtualScannerControl(const char* label);
