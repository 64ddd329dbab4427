// The main window's widgets and sizes that other parts of the program use.
#pragma once

class Fl_Double_Window;
class Fl_Progress;
class Fl_Menu_Bar;
class Fl_Check_Button;

// "KELMAR by TORVIK (v1.8.0)": starts every title of the main window.
extern const char* const kProgramTitle;
// Icon label of the main window.
extern const char* const kIconLabel;

extern Fl_Double_Window* gMainWindow;
extern Fl_Progress* gProgressBar;
extern Fl_Menu_Bar* gMenuBar;
extern int gMainWindowWidth;
extern int gMainWindowHeight;
extern int gViewWidth;
extern int gViewHeight;
