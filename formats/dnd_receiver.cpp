// Drag-and-drop of files on the main window.
#include "formats/dnd_receiver.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/messages.h"
#include "formats/import_commands.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <vector>

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<DnDReceiver*> gReceivers;

// A child window over the receiver (the GL view) takes the drag for itself without
// accepting it, and so hides the receiver below it: a drag that no widget accepted goes
// to the receiver of its window when the pointer is over it.
int dispatchDrops(int event, Fl_Window* window) {
  const int used = Fl::handle_(event, window);
  if (used || (event != FL_DND_ENTER && event != FL_DND_DRAG) || !window) return used;
  for (DnDReceiver* receiver : gReceivers) {
    if (receiver->window() != window || !receiver->visible_r() || !Fl::event_inside(receiver)) continue;
    Fl::belowmouse(receiver);
    return receiver->handle(event);
  }
  return 0;
}

std::string uriToPath(const std::string& line) {
  std::string rest = line.substr(7);  // after "file://"
  // "file:///p" has an empty host; "file://localhost/p" names this machine.
  const size_t slash = rest.find('/');
  rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  return percentDecode(rest);
}
}  // namespace

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> droppedPaths(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end == std::string::npos ? text.size() : end + 1;
    if (startsWith(line, "#")) continue;
    if (startsWith(line, "file://")) line = uriToPath(line);
    lines.push_back(line);
  }
  return lines;
}

void openDroppedText(const std::string& text) {
  const std::vector<std::string> paths = droppedPaths(text);
  if (paths.empty() || paths.front().empty()) return;
  ModelCommandGuard guard;
  if (!guard) return;
  if (paths.size() == 1) {
    openFileAndRemember(paths.front(), true);
    endProgress();
    return;
  }
  openFilesAsOneModel(paths, false);
}

DnDReceiver::DnDReceiver(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {
  box(FL_NO_BOX);
  gReceivers.push_back(this);
  // The command gate owns the toolkit's dispatch; drops pass through it first.
  setInnerEventDispatch(dispatchDrops);
}

DnDReceiver::~DnDReceiver() {
  gReceivers.erase(std::remove(gReceivers.begin(), gReceivers.end(), this), gReceivers.end());
}

void installDropReceiver(int x, int y, int w, int h) { new DnDReceiver(x, y, w, h); }

int DnDReceiver::handle(int event) {
  const int result = Fl_Box::handle(event);
  switch (event) {
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE:
      return 1;
    case FL_PASTE:
      // The dropped text is handed to the receiver directly, past the event gate: a drop
      // that arrives while a command runs is held back here.
      if (commandRunning()) {
        noteHeldInput(FL_PASTE);
        return 1;
      }
      openDroppedText(std::string(Fl::event_text() ? Fl::event_text() : "", static_cast<size_t>(Fl::event_length())));
      return 1;
    default:
      return result;
  }
}
