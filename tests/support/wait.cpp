// The wait for a window to be on screen: the toolkit's own note of the first expose event.
#define FL_INTERNALS
#include "tests/support/wait.h"

#include <FL/x.H>

namespace testsupport {

::testing::AssertionResult waitShown(Fl_Window* window, const std::string& what) {
  if (!window) return ::testing::AssertionFailure() << "no window for " << what;
  return waitFor(what + " shown on screen", [window] {
    Fl_X* x = window->shown() ? Fl_X::i(window) : nullptr;
    return x && !x->wait_for_expose;
  });
}

}  // namespace testsupport
