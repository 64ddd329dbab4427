// The "Controls" window of View > Controls: zoom and pan sliders, three rotation dials and
// a "Reset" button that set the camera globals of view/view_state.h directly.
#pragma once

class Fl_Double_Window;
class Fl_Widget;

extern Fl_Double_Window* gControlsDialog;

// Builds and shows the window; does nothing while it exists.
void showControlsDialog();
// Menu callback form of showControlsDialog (View > Controls).
void showControlsDialogCb(Fl_Widget* widget, void* data);
void closeControlsDialogCb(Fl_Widget* widget, void* data);

void controlsZoomCb(Fl_Widget* widget, void* data);
void controlsPanXCb(Fl_Widget* widget, void* data);
void controlsPanYCb(Fl_Widget* widget, void* data);
void controlsRotXCb(Fl_Widget* widget, void* data);
void controlsRotYCb(Fl_Widget* widget, void* data);
void controlsRotZCb(Fl_Widget* widget, void* data);
void controlsResetCb(Fl_Widget* widget, void* data);
