// Waiting for another thread where there is no toolkit to pump (the thread-checked
// programs): the calling thread yields until the condition holds or a wall-clock deadline
// passes, so a loaded machine waits as long as it needs and a quiet one no longer.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True once `done` holds; false when `seconds` passed first.
template <class Condition>
bool yieldUntil(Condition done, double seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testsupport
