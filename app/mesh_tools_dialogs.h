// The dialogs of the VTK mesh tools under Rendering: "Mesh Decimation" (reduction, feature
// angle, clustering divisions and the method choice; Apply decimates the current mesh in
// place). One window per tool at a time; closing it forgets its values, except the chosen
// decimation method, which lasts for the whole run of the program.
#pragma once

class Fl_Widget;
class Fl_Button;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Choice;
struct Fl_Menu_Item;

// The mesh tools' dialog pattern, 230 x 360: the window with its title, light background and
// engraved box (open as the current group: add the widgets), the "Apply" button at (x, 320),
// and the finish: ended, closed through `close`, centred on the work area, non-modal, shown,
// and kept in `global`.
Fl_Double_Window* beginToolDialog(const char* title);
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
