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
// "Run Scan": switching on again; in patch mode it stops after one sequence.
void runScanCb(Fl_Widget* widget, void* data);
// "Rmv Last Patch".
void removeLastPatchCb(Fl_Widget* widget, void* data);
// "Multi-Patches": patch mode on (needs the camera open and patterns loaded; a live point
// cloud is triangulated first, switching waits for "Run Scan") or off (the patches go, the
// model becomes an empty mesh of the scan grid and switching runs on).
void scanPatchesToggleCb(Fl_Widget* widget, void* data);
// "Align Patches", "Optimized Align" and the radius and iterations spinners.
void alignPatchesToggleCb(Fl_Widget* widget, void* data);
void optimizedAlignToggleCb(Fl_Widget* widget, void* data);
void alignRadiusCb(Fl_Widget* widget, void* data);
void alignIterationsCb(Fl_Widget* widget, void* data);
// The real-time phase-shift choice's import: asks for one file of the reference sequence
// and wraps and unwraps it for `steps` steps; the scan grid becomes the images' size.
void importReferenceImagesFromDialog(int steps, float modulationThreshold, float rangeThreshold);
extern const char* const kNoScanPatchText;
// The patch step after a processed sequence: in patch mode a scan of more than 10
// triangles becomes a patch, aligned when asked, and the union is shown.
void addCapturedScanPatch();
// Shows the picture on show and processes a waiting sequence (after Fl::awake).
void servicePatternSwitching();
