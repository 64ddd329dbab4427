// Every window of the program, each opened by its own command, for the tests that look at
// all of them (layout, menu rows). The windows that work on a model expect one loaded.
#pragma once

#include <FL/Fl_Window.H>

#include <functional>
#include <vector>

namespace testsupport {

struct WindowCase {
  const char* name;
  std::function<void()> open;
};

// Every window of the program with the command that opens it.
std::vector<WindowCase> programWindows();

// Opens each window of the program in turn, hands every window it opened to `check` and
// closes them again as the user closes them.
void forEachProgramWindow(const std::function<void(Fl_Window*)>& check);

}  // namespace testsupport
