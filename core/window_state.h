// The main window's shared widgets and sizes: the application shell builds the widgets and
// keeps the sizes current; the model's helpers, the commands and the view read them (the
// progress bar, the window title, the view's size for picking and overlays).
#pragma once

class Fl_Double_Window;
class Fl_Progress;
class Fl_Menu_Bar;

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
