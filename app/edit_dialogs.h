// The dialogs of the transforms (Translate, Rotate, Scale) and of the Create menu
// (Cylinder, Sphere, Rectangle, Torus): small non-modal windows whose "Apply" reads the
// widgets and calls the editing functions of editing/transforms.h and editing/primitives.h.
#pragma once

class Fl_Widget;
class Fl_Double_Window;

extern Fl_Double_Window* gTranslateWindow;
extern Fl_Double_Window* gRotateWindow;
extern Fl_Double_Window* gScaleWindow;
extern Fl_Double_Window* gCylinderWindow;
extern Fl_Double_Window* gSphereWindow;
extern Fl_Double_Window* gRectangleWindow;
extern Fl_Double_Window* gTorusWindow;

void showTranslateDialog(Fl_Widget* widget, void* data);
void showRotateDialog(Fl_Widget* widget, void* data);
void showScaleDialog(Fl_Widget* widget, void* data);
void showCylinderDialog(Fl_Widget* widget, void* data);
void showSphereDialog(Fl_Widget* widget, void* data);
void showRectangleDialog(Fl_Widget* widget, void* data);
void showTorusDialog(Fl_Widget* widget, void* data);
