// The "Sinusoidal Fringe Pattern Generation" dialog: pitch, size, average intensity and
// modulation of the fringe patterns, the pattern set, and Apply / Display / Save. Writes
// the pattern set of scanning/fringe_patterns.h; the virtual scanner reads the pitch,
// width and height spinners (kept readable after the dialog is closed).
#pragma once

class Fl_Dial;
class Fl_Double_Window;
class Fl_Spinner;
class Fl_Widget;

extern Fl_Double_Window* gPatternDialog;  // null while the dialog is not open
extern Fl_Dial* gPitchDial;
extern Fl_Spinner* gPitchSpinner;
extern Fl_Spinner* gPatternWidthSpinner;
extern Fl_Spinner* gPatternHeightSpinner;
extern Fl_Spinner* gAverageIntensitySpinner;
extern Fl_Spinner* gIntensityModulationSpinner;

void showPatternDialogCb(Fl_Widget* widget, void* data);
void closePatternDialogCb(Fl_Widget* widget, void* data);
void applyPatternSettingsCb(Fl_Widget* widget, void* data);
void choosePatternTypeCb(Fl_Widget* widget, void* data);
void pitchDialCb(Fl_Widget* widget, void* data);
void displayPatternCb(Fl_Widget* widget, void* data);
void savePatternsCb(Fl_Widget* widget, void* data);
