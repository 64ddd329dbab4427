// The event gate that keeps a second command from starting inside a running one.
#include "core/command_gate.h"

#include "core/console.h"

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <vector>

const char* const kWaitForCommandText = "Please wait until the running operation has finished.";

namespace {

// One handler or command in progress. The innermost one decides what a new event may reach:
// a modal box, or a menu holding the pointer grab, that appeared after it started belongs
// to it (its question, its chooser, its popup); everything else is another person's input.
struct Level {
  int event;            // the input being handled; 0 for a CommandScope
  Fl_Window* modal;     // Fl::modal() when it started
  Fl_Window* grab;      // Fl::grab() when it started
  unsigned long pumps;  // event-loop rounds seen when it started
  bool shortcutPending; // a key press still may be offered to the shortcuts
};

std::vector<Level> gLevels;
unsigned long gPumps = 0;
Fl_Event_Dispatch gInner = nullptr;
bool gInstalled = false;
bool gNoticeRaised = false;
long gHeldCount = 0;
long gNoticeCount = 0;
Fl_Window* gExitWindow = nullptr;
Fl_Widget* gExitMenuBar = nullptr;
int gExitShortcut = 0;
int gExitAllowed = 0;

// Counts the rounds of the event loop: a round between a handler's start and a new event
// means the handler let the toolkit wait for input.
void countPump(void*) { ++gPumps; }

// The inputs the gate holds back, and which of them a person means as a request (a pointer
// move or a key release is not one; a request raises the notice).
struct InputKind {
  int event;
  bool request;
};
const InputKind kInputs[] = {
    {FL_PUSH, true},      {FL_RELEASE, false},   {FL_DRAG, false},     {FL_MOVE, false},
    {FL_MOUSEWHEEL, true}, {FL_KEYDOWN, true},    {FL_KEYUP, false},    {FL_SHORTCUT, true},
    {FL_DND_ENTER, false}, {FL_DND_DRAG, false},  {FL_DND_LEAVE, false}, {FL_DND_RELEASE, true},
    {FL_PASTE, true},      {FL_CLOSE, true},
};

const InputKind* inputKind(int event) {
  for (const InputKind& k : kInputs)
    if (k.event == event) return &k;
  return nullptr;
}

bool isInputEvent(int event) { return inputKind(event) != nullptr; }
bool isRequest(int event) {
  const InputKind* k = inputKind(event);
  return k && k->request;
}

Level startLevel(int event) {
  return Level{event, Fl::modal(), Fl::grab(), gPumps, event == FL_KEYDOWN};
}

void pushLevel(const Level& level) { gLevels.push_back(level); }

void popLevel() {
  if (!gLevels.empty()) gLevels.pop_back();
  if (gLevels.empty()) gNoticeRaised = false;
}

// The key press being handled is offered to the shortcuts by the toolkit itself, in the
// same round: that is the same input, not a new one.
bool sameInput(int event) {
  Level& top = gLevels.back();
  if (event == FL_SHORTCUT && top.shortcutPending && top.pumps == gPumps) {
    top.shortcutPending = false;
    return true;
  }
  return false;
}

bool isKey(int event) { return event == FL_KEYDOWN || event == FL_KEYUP || event == FL_SHORTCUT; }

// A modal box or chooser that appeared after the innermost command started: its question.
Fl_Window* runningCommandsBox() {
  Fl_Window* modal = Fl::modal();
  return modal && modal != gLevels.back().modal ? modal : nullptr;
}

bool ownedByRunningCommand(int event, Fl_Window* window) {
  const Level& top = gLevels.back();
  // A menu or popup opened inside the command: the toolkit sends it everything anyway.
  if (Fl::grab() && Fl::grab() != top.grab) return true;
  Fl_Window* box = runningCommandsBox();
  if (!box) return false;
  // Keys belong to the box whatever window the pointer is over (where the keyboard follows
  // the pointer, a key names the window under it): the toolkit keeps the keyboard focus
  // in the modal window, so they cannot reach another one.
  if (isKey(event)) return true;
  return window && (window == box || window->top_window() == box);
}

bool isAllowedExit(int event, Fl_Window* window) {
  if (gExitAllowed == 0) return false;
  if (event == FL_CLOSE) return window && window == gExitWindow;
  if (event == FL_PUSH)
    return gExitMenuBar && window && window == gExitMenuBar->window() && Fl::event_inside(gExitMenuBar);
  return (event == FL_KEYDOWN || event == FL_SHORTCUT) && gExitShortcut && Fl::test_shortcut(gExitShortcut);
}

void holdBack(int event) {
  ++gHeldCount;
  if (!isRequest(event) || gNoticeRaised) return;
  gNoticeRaised = true;
  ++gNoticeCount;
  consoleLine("%s", kWaitForCommandText);
  // The status line shows the notice on the next frame.
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->redraw();
}

int passOn(int event, Fl_Window* window) {
  return gInner ? gInner(event, window) : Fl::handle_(event, window);
}

int gateDispatch(int event, Fl_Window* window) {
  if (!isInputEvent(event)) return passOn(event, window);
  if (!gLevels.empty() && !sameInput(event)) {
    if (!ownedByRunningCommand(event, window) && !isAllowedExit(event, window)) {
      holdBack(event);
      // A refused drop tells the dragging program so; other inputs are simply used up.
      return (event == FL_DND_ENTER || event == FL_DND_DRAG) ? 0 : 1;
    }
    // A key for the command's box is the box's, as if it had been pressed over it.
    if (isKey(event))
      if (Fl_Window* box = runningCommandsBox()) window = box;
  }
  pushLevel(startLevel(event));
  struct Pop {
    ~Pop() { popLevel(); }
  } pop;
  return passOn(event, window);
}

}  // namespace

bool commandRunning() { return !gLevels.empty(); }

void beginCommand() { pushLevel(startLevel(0)); }
void endCommand() { popLevel(); }
CommandScope::CommandScope() { beginCommand(); }
CommandScope::~CommandScope() { endCommand(); }

void setExitInputs(Fl_Window* mainWindow, int shortcut, Fl_Widget* exitMenuBar) {
  gExitWindow = mainWindow;
  gExitShortcut = shortcut;
  gExitMenuBar = exitMenuBar;
}
bool onlyExitAllowed() { return gExitAllowed > 0 && !gLevels.empty(); }
void holdBackRequest() { holdBack(FL_PUSH); }
ExitAllowedScope::ExitAllowedScope() { ++gExitAllowed; }
ExitAllowedScope::~ExitAllowedScope() { --gExitAllowed; }

void installCommandGate() {
  if (gInstalled) return;
  gInstalled = true;
  Fl::add_check(countPump);
  Fl::event_dispatch(gateDispatch);
}

bool commandGateInstalled() { return gInstalled && Fl::event_dispatch() == gateDispatch; }

void setInnerEventDispatch(Fl_Event_Dispatch dispatch) {
  gInner = dispatch;
  installCommandGate();
}

void noteHeldInput(int event) { holdBack(event); }

const char* heldInputNotice() { return gNoticeRaised && commandRunning() ? kWaitForCommandText : nullptr; }
long heldInputCount() { return gHeldCount; }
long heldInputNoticeCount() { return gNoticeCount; }
