// The dialogs of the VTK mesh tools under Rendering: "Mesh Decimation" (reduction, feature
// angle, clustering divisions and the method choice; Apply decimates the current mesh in
// place). One window per tool at a time; closing it forgets its values, except the chosen
// decimation method, which lasts for the whole run of the program.
#pragma once

#include <FL/Fl_Widget.H>

class Fl_Widget;
class Fl_Button;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Choice;
struct Fl_Menu_Item;

// The frame every mesh-tool dialog shares: beginToolDialog opens the 230 x 360 window (or
// as wide as `width`) with
// its light background and engraved box as the current group; the caller adds its widgets
// and the Apply button (at x, y 320), then showToolDialog ends the window, keeps it in
// `global`, centres it on the screen's work area and shows it non-modal.
Fl_Double_Window* beginToolDialog(const char* title, int width = 230);
Fl_Button* addApplyButton(int x, void (*apply)(Fl_Widget*, void*), const char* tooltip);
void showToolDialog(Fl_Double_Window* w, Fl_Double_Window*& global, void (*close)(Fl_Widget*, void*));

extern Fl_Double_Window* gDecimationDialog;
extern Fl_Spinner* gDecimationReductionSpinner;
extern Fl_Spinner* gDecimationFeatureAngleSpinner;
extern Fl_Spinner* gDecimationXDivisionSpinner;
extern Fl_Spinner* gDecimationYDivisionSpinner;
extern Fl_Spinner* gDecimationZDivisionSpinner;
extern Fl_Choice* gDecimationMethodChoice;
// The method choice's items (the radio marks are kept in place between dialogs).
extern Fl_Menu_Item gDecimationMethodMenu[];

// The chosen method: exactly one is 1 (quadric decimation at start).
extern int gDecimateProSelected;
extern int gQuadricClusteringSelected;
extern int gQuadricDecimationSelected;

void showDecimationDialog(Fl_Widget* widget, void* data);
void selectDecimationMethodCb(Fl_Widget* widget, void* data);
void applyDecimationCb(Fl_Widget* widget, void* data);
void closeDecimationCb(Fl_Widget* widget, void* data);
