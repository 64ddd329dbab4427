// A connection of a test's own to the X server DISPLAY names. A server that is there may
// refuse a connection for a moment (its clients' queue full while a busy core runs other
// tests' windows): the open is tried again until a deadline, so only a missing DISPLAY
// makes a test skip, and a server that never answers fails it. Include it after the
// project's headers: X11's macros clash with their names.
#pragma once

#include "tests/support/wait.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

// The connection, or null: at once where DISPLAY is not set, else once `seconds` passed
// without the server taking one.
inline Display* openDisplayWithin(double seconds = kWaitSeconds) {
  if (!std::getenv("DISPLAY")) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testsupport

// In a test or its SetUp: skips where no display is named, fails where the one named cannot
// be opened before the deadline.
#define KELMAR_OPEN_TEST_DISPLAY(display, what)                                                                 \
  do {                                                                                                          \
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << (what) << " needs an X display (set DISPLAY, e.g. an Xvfb)";   \
    (display) = testsupport::openDisplayWithin();                                                               \
    ASSERT_NE((display), nullptr) << "the X server " << std::getenv("DISPLAY") << " took no connection within " \
                                  << testsupport::kWaitSeconds << " s";                                         \
  } while (0)
