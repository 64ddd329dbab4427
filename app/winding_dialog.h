// The "Triangle Winding Correction" window (Normals > "Fix Triangle Winding and Normals"):
// non-modal, centred on the screen's work area, one button per repair of core/winding.h.
// Refused with a message while scanning runs.
#pragma once

class Fl_Widget;
class Fl_Double_Window;

extern Fl_Double_Window* gWindingDialog;

void showWindingCorrectionDialog(Fl_Widget* widget, void* data);
void closeWindingDialogCb(Fl_Widget* widget, void* data);
