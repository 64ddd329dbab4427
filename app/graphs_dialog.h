// The "Graphs Module" dialog and its chart windows: six rows, each with a Show button
// that opens a 500 x 400 line chart of that cross-section of the current mesh, and Save,
// which writes the profile the chosen file type names as two-column text.
#pragma once

#include "editing/cross_sections.h"

class Fl_Double_Window;
class Fl_Widget;
class Fl_Window;

extern Fl_Double_Window* gGraphsWindow;

// Opens the dialog (nothing while it is open). Menu "Graphs" and the CNC window's graph
// buttons.
void showGraphsModuleDialog(Fl_Widget* = nullptr, void* = nullptr);
void closeGraphsModuleDialogCb(Fl_Widget*, void*);
void saveGraphCb(Fl_Widget*, void*);
// Opens a new chart window of the profile (every call opens another) and returns it.
Fl_Window* showGraph(SectionGraph graph, int n, float offset);
