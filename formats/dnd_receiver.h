// Files dropped on the main window: an invisible box over the window accepts the drop,
// turns the dropped text (X11 file:// URIs, %-encoded, or plain paths, one per line)
// into paths and opens them like File > Import: one file replaces the model (centred),
// several are combined (the first opened, the others appended).
#pragma once

#include <FL/Fl_Box.H>

#include <string>
#include <vector>

class DnDReceiver : public Fl_Box {
 public:
  // The main window builds it at (0, 0) with its own width and its height less 15.
  DnDReceiver(int x, int y, int w, int h);
  ~DnDReceiver() override;
  int handle(int event) override;
};

// Builds the receiver in the group being built (the main window); the value for
// gInstallDropReceiverHook of app/startup.h.
void installDropReceiver(int x, int y, int w, int h);

// The dropped text as paths: split at line breaks (CR LF or LF; a last line without a
// break counts, an empty text gives none), "file://" URIs (an optional host such as
// localhost) decoded to paths with their %XX escapes; other lines are kept as they are.
// Comment lines of a URI list ("#...") are left out.
std::vector<std::string> droppedPaths(const std::string& text);

// Decodes %XX escapes; a malformed escape or one that would give a NUL stays as written.
std::string percentDecode(const std::string& text);

// Opens what was dropped: nothing when there is no path or the first one is empty.
void openDroppedText(const std::string& text);
