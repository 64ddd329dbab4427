// The "CNC Cutting Simulation Module" window: sixteen spinners for the cutting parameters
// and tool locations, the tool choice, view presets, tool-path recording, export, import
// and replay, graph buttons, rendering switches, resets and the simulation switch. Every
// control but the four with callbacks of their own goes through cncModuleCb, which acts on
// the label of the control that fired. Reads and writes the state of cnc/cnc_state.h.
#pragma once

class Fl_Double_Window;
class Fl_Widget;
class Fl_Spinner;

// The window while it is open (null otherwise).
extern Fl_Double_Window* gCncWindow;

// Builds and shows the window (nothing while it is open; refused while scanning).
void showCncSimulationDialog();
void showCncSimulationDialogCb(Fl_Widget* widget, void* data);
void cncModuleCb(Fl_Widget* widget, void* data);
void closeCncSimulationDialogCb(Fl_Widget* widget, void* data);

// The spinner with this label ("C1 Radius" .. "Model length"), null before the window was
// first built. Kept after the window is hidden.
Fl_Spinner* cncSpinner(const char* label);
// The control with this label in the current (or last) window, null when there is none.
Fl_Widget* cncControl(const char* label);
