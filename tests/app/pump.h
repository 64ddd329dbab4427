// Pumps the toolkit until a condition holds (the camera windows' tests wait for frames the
// capture thread hands over). No clock: a generous number of rounds.
#pragma once

#include <FL/Fl.H>

#include <functional>

namespace testsupport {
inline bool pumpUntil(const std::function<bool()>& done, int rounds = 400000) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    Fl::check();
  }
  return false;
}
}  // namespace testsupport
