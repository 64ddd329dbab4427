// Definitions of the main window's shared widgets and sizes.
#include "core/window_state.h"

const char* const kProgramTitle = "KELMAR by TORVIK (v1.8.0)";
const char* const kIconLabel = "TORVIK";

Fl_Double_Window* gMainWindow = nullptr;
Fl_Progress* gProgressBar = nullptr;
Fl_Menu_Bar* gMenuBar = nullptr;
int gMainWindowWidth = 1024;
int gMainWindowHeight = 768;
int gViewWidth = 1024;
int gViewHeight = 768 - 45;
