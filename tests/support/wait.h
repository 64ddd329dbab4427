// Waiting in a test for what happens outside its own thread: a capture or worker thread, a
// timer, a child process, the X server showing or drawing a window. The toolkit is pumped
// until the condition holds or a wall-clock deadline passes; how fast the machine spins the
// loop does not matter, so a quiet machine and a loaded one wait alike.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Generous on purpose: a sanitizer build on two loaded cores takes many times what a quiet
// machine takes. A wait returns as soon as its condition holds, so the limit costs nothing
// when all is well.
constexpr double kWaitSeconds = 60;

// Pumps events until `done` holds or `seconds` pass. The failure names what was awaited:
//   ASSERT_TRUE(testsupport::waitFor("the reconstructed phase", [] { return !gObjectPhase.empty(); }));
inline ::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& done,
                                          double seconds = kWaitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Returns at once when events or idle work are pending, else within 10 ms.
    Fl::wait(0.01);
  }
  if (done()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gave up after " << seconds << " s waiting for " << what;
}

// Pumps events for a span of wall-clock time, for tests that check that nothing happens
// while the program is left alone (no frame drawn, no timer firing).
inline void pumpFor(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.01);
}

// Handles what is pending now (callbacks queued, redraws asked for) without waiting for
// anything more. A timer that keeps firing cannot hold it past a few seconds.
inline void flushEvents() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do Fl::check();
  while (Fl::ready() && std::chrono::steady_clock::now() < end);
}

// Waits until the X server has mapped the window and the toolkit has handled its first
// expose event (its contents can be drawn and read back).
::testing::AssertionResult waitShown(Fl_Window* window, const std::string& what);

}  // namespace testsupport
