// Rendering > Data Reduction > "Overlap Points Removal/Merger": the "Overlap Removal" window
// (radius, merge switch, Apply) over the worker removeOverlapBetweenParts. Every request
// opens a further window; the globals name the newest window's widgets.
#pragma once

class Fl_Widget;
class Fl_Spinner;
class Fl_Light_Button;

extern Fl_Spinner* gOverlapRadiusSpinner;
extern Fl_Light_Button* gOverlapMergeButton;

void showOverlapRemovalDialog(Fl_Widget* widget, void* data);
// Apply: the worker with the radius and merge switch of the window the button belongs to.
void applyOverlapRemovalCb(Fl_Widget* widget, void* data);
