// The resident memory of this process as /proc/self/status gives it, and a fresh start of
// its peak: the rise of the peak over a piece of work is what that work held at most.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// A figure of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The peak (VmHWM) counts from now on: writing 5 to clear_refs resets it to what is resident.
inline bool resetResidentPeak() {
  const int refs = ::open("/proc/self/clear_refs", O_WRONLY);
  const bool reset = refs >= 0 && ::write(refs, "5", 1) == 1;
  if (refs >= 0) ::close(refs);
  return reset;
}

}  // namespace testsupport
