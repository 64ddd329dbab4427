// The camera's pattern switching in the window: the "Enable RT Scanning (Switch Patterns)"
// switch, the 3/4/5-step loaders, "Delay", "Save PS Images", "Destroy Patterns", the
// "Switching PS Patterns" picture window, and the processing of each captured sequence
// on the user-interface thread. The switching itself: scanning/pattern_switching.h.
#pragma once

class Fl_Widget;
class Fl_Double_Window;

extern Fl_Double_Window* gPatternWindow;

void switchPatternsToggleCb(Fl_Widget* widget, void* data);
// data: the step count (3, 4, 5) of the phase-step choice's item.
void loadPatternsCb(Fl_Widget* widget, void* data);
// Loads the numbered pictures of `steps` patterns named after picked (pattern 0); returns
// false after saying why.
bool loadPatternFiles(const char* picked, int steps, bool png);
void patternDelayCb(Fl_Widget* widget, void* data);
void savePsImagesCb(Fl_Widget* widget, void* data);
void destroyPatternWindowCb(Fl_Widget* widget, void* data);
// The patch step after a processed sequence: in patch mode a scan of more than 10
// triangles becomes a patch, aligned when asked, and the union is shown.
void addCapturedScanPatch();
// Shows the picture on show and processes a waiting sequence (after Fl::awake).
void servicePatternSwitching();
