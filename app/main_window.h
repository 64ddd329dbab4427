// The main window: building and running it, its sizes, themes and start-up size presets.
// The widgets and sizes the rest of the program reads are in core/window_state.h.
#pragma once

#include "core/window_state.h"

class Fl_Check_Button;

// ---- The window itself: building, running, sizes and themes --------------------------
class Fl_Widget;
class Fl_Window;
class MyValueSlider;

extern Fl_Check_Button* gMaximizeButton;
// Start-up size preset (0..19; 100 = none chosen) and theme (0 "none", 1 "gtk+",
// 2 "plastic"); kept in the settings file.
extern int gStartupWindowSize;
extern int gTheme;
constexpr int kNoStartupSize = 100;
constexpr int kStartupSizePresetCount = 20;

// Builds the main window with all its children and the 3D view, shows it and applies the
// theme and the start-up size (everything the event loop needs, without a file opened).
void buildMainWindow(int argc, char** argv);
// buildMainWindow, then opens the path (when given) and runs the event loop.
int runMainWindow(const char* path, int argc, char** argv);

// The 3D view child of the main window (null before it exists).
Fl_Window* mainViewWindow();

void maximizeMainWindow();
void restoreDefaultWindowSize();
void setMainWindowSize(int width, int height, int viewY, int viewMargin);
void maximizeToggleCb(Fl_Widget* widget, void* data);
// The size call of a preset (0..19); other values do nothing. View > Set Current Window
// Size uses it directly, the start-up size through applyStartupWindowSize.
void applyWindowSizePreset(int preset);
void applyStartupWindowSize();
// The preset the next start opens at: the stored one, else the default size, or the
// maximised window on a screen too low for it.
int startupWindowSizePreset();
// The k-th callback stores k in gStartupWindowSize.
using StartupSizePresetCallback = void (*)(Fl_Widget*, void*);
extern const StartupSizePresetCallback kStartupSizePresetCallbacks[kStartupSizePresetCount];
// Option handler for Fl::args: consumes "-switch" without effect.
int acceptSwitchArgument(int argc, char** argv, int& index);
// Applies gTheme as at start-up (any other value applies no scheme).
void applyTheme();
void setThemeNoneCb(Fl_Widget* widget, void* data);
void setThemeGtkCb(Fl_Widget* widget, void* data);
void setThemePlasticCb(Fl_Widget* widget, void* data);
// The screen size the window commands use.
int screenWidth();
int screenHeight();
