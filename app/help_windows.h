// The Help menu: About, the keyboard and mouse pictures, the report of the graphics driver
// and the memory state, the development history, the documentation and disclaimer texts,
// the folders of the installation, the web pages and the update check. Each window is
// built when asked for, kept in its pointer while open and forgotten when closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

class Fl_Double_Window;
class Fl_Widget;
struct GlDriverInfo;
namespace platform {
struct MemoryStatus;
}

extern Fl_Double_Window* gAboutWindow;
extern Fl_Double_Window* gKeyboardShortcutsWindow;
extern Fl_Double_Window* gMouseControlsWindow;
extern Fl_Double_Window* gCompatibilityWindow;
extern Fl_Double_Window* gDevelopmentHistoryWindow;
extern Fl_Double_Window* gDocumentationWindow;
extern Fl_Double_Window* gDisclaimerWindow;

// The web pages of the Help menu.
extern const char* const kHomePageUri;
extern const char* const kVideoTutorialsUri;
extern const char* const kHelpForumUri;

void showAboutCb(Fl_Widget* widget, void* data);
void showKeyboardShortcutsCb(Fl_Widget* widget, void* data);
void showMouseControlsCb(Fl_Widget* widget, void* data);
void showCompatibilityReportCb(Fl_Widget* widget, void* data);
void showDevelopmentHistoryCb(Fl_Widget* widget, void* data);
void showDocumentationCb(Fl_Widget* widget, void* data);
void showDisclaimerCb(Fl_Widget* widget, void* data);
void openCapturedImagesFolderCb(Fl_Widget* widget, void* data);
void openCapturedVideosFolderCb(Fl_Widget* widget, void* data);
void openSampleFilesFolderCb(Fl_Widget* widget, void* data);
void openHomePageCb(Fl_Widget* widget, void* data);
void openVideoTutorialsCb(Fl_Widget* widget, void* data);
void openHelpForumCb(Fl_Widget* widget, void* data);
// Help > "Check for Updates...".
void checkForUpdatesCb(Fl_Widget* widget, void* data);

Fl_Double_Window* buildAboutWindow();
Fl_Double_Window* buildKeyboardShortcutsWindow();
Fl_Double_Window* buildMouseControlsWindow();

void closeAboutCb(Fl_Widget* widget, void* data);
void closeKeyboardShortcutsCb(Fl_Widget* widget, void* data);
void closeMouseControlsCb(Fl_Widget* widget, void* data);
void closeCompatibilityReportCb(Fl_Widget* widget, void* data);
void closeDevelopmentHistoryCb(Fl_Widget* widget, void* data);
void closeDocumentationCb(Fl_Widget* widget, void* data);
void closeDisclaimerCb(Fl_Widget* widget, void* data);

// The twenty lines of the compatibility report (byte counts in whole MB).
std::vector<std::string> compatibilityReportLines(const GlDriverInfo& driver, const platform::MemoryStatus& memory);
// Where the report takes its lines from: the view's driver and the memory figures of the
// platform layer. Tests put a source here that throws, to see the failure path.
extern std::function<std::vector<std::string>()> gCompatibilityReportSource;

// The lines of a text file without their ends ("\n" or "\r\n"); none when it cannot be read.
// The documentation and disclaimer windows show these lines of their files.
std::vector<std::string> textFileLines(const std::string& path);

// The lines of Help > Development History.
const std::vector<std::string>& developmentHistoryLines();
