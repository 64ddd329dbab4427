// One command at a time. A command may let the toolkit handle events in the middle of its
// work (its progress bar, a question it asks); the gate sits in the toolkit's event dispatch
// and holds back every user input that could start a second command until the first one
// has finished: clicks, keys, drops, pastes and window closes. What the running command
// itself needs still reaches it: its own message boxes and choosers, menus it pops up,
// redraws and exposes.
//
// A command is "running" while the handler of a user input runs (the gate counts the
// nesting itself, so a new menu entry or dialog button needs nothing of its own), or while
// a CommandScope is alive (work started from a timer or a message of another process).
// Timers and idle duties that change the model ask commandRunning() and wait.
#pragma once

#include <FL/Fl.H>

class Fl_Widget;
class Fl_Window;

// The text shown, once per command, when an input was held back.
extern const char* const kWaitForCommandText;

// True while a command runs (an input's handler or a CommandScope).
bool commandRunning();

// Marks a command that was not started by an input event (a timer, another process's
// hand-over) as running for the scope's lifetime. Scopes nest.
class CommandScope {
 public:
  CommandScope();
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
};

// The same mark without a scope object: the model-command guard holds it for its lifetime.
// Every beginCommand is followed by one endCommand, innermost first.
void beginCommand();
void endCommand();

// The inputs that end the program: a close of its main window, its exit shortcut, and a
// click on the menu bar that holds the exit command (the menu then offers only that one).
void setExitInputs(Fl_Window* mainWindow, int shortcut, Fl_Widget* exitMenuBar = nullptr);
// True while a command waits inside an ExitAllowedScope: of the menu bar's commands only
// the exit may run.
bool onlyExitAllowed();
// A request the running command does not take (a menu command picked while only the exit
// may run): counted as held back, and the wait notice raised as for any such input.
void holdBackRequest();
// While a scope is alive, the exit inputs pass the gate: the running command waits on work
// it can drop unfinished (an import library's child process), which is no reason to keep
// the program from ending.
class ExitAllowedScope {
 public:
  ExitAllowedScope();
  ~ExitAllowedScope();
  ExitAllowedScope(const ExitAllowedScope&) = delete;
  ExitAllowedScope& operator=(const ExitAllowedScope&) = delete;
};

// Puts the gate in the toolkit's event dispatch (once; later calls do nothing).
void installCommandGate();
bool commandGateInstalled();
// The dispatch the gate hands the events it lets through to (the toolkit's own when none).
// Code that needs its own dispatch step sets it here instead of replacing the gate.
void setInnerEventDispatch(Fl_Event_Dispatch dispatch);

// For inputs the toolkit hands to a widget directly (a drop's text): counts the input as
// held back and raises the notice, as the gate does.
void noteHeldInput(int event);

// The wait notice while an input was held back during the running command, else null.
// The view shows it in its status line.
const char* heldInputNotice();
// Counters for the curious (and the tests): inputs held back, and notices raised (one per
// command that had inputs held back).
long heldInputCount();
long heldInputNoticeCount();
