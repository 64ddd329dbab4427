// Looking at other processes from a test: the ones a process started, and whether one has
// ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// What a forked child wrote back, and how it ended.
struct ChildRun {
  bool ended = false;  // false: still running at the deadline, and killed
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // what work returned (as far as it was written)
};
// Runs work in a forked child and gives back the text it returns. The deadline is a
// generous wall-clock limit that only a child that hangs reaches; the child is then killed.
ChildRun runInForkedChild(const std::function<std::string()>& work, double seconds);

// The processes the process started that have not been reaped (of every thread of it).
std::vector<pid_t> childProcessesOf(pid_t pid);
// True when the process is gone, or has ended and waits to be reaped.
bool processEnded(pid_t pid);

}  // namespace testsupport
