// Looking at other processes from a test: the ones a process started, and whether one has
// ended.
#pragma once

#include "tests/support/child_limits.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// What a forked child wrote back, and how it ended.
struct ChildRun {
  bool ended = false;  // false: it used no processor time for kBlockedSeconds, and was killed
  int signal = 0;      // the signal that ended it (SIGXCPU: its processor time ran out), 0 when it exited
  std::string output;  // what work returned (as far as it was written)
};
// Runs work in a forked child and gives back the text it returns. The child is bounded as
// child_limits.h says: by `processorSeconds` of processor time (work that loops) and by
// kBlockedSeconds without any (work that waits for ever), never by the clock.
ChildRun runInForkedChild(const std::function<std::string()>& work, int processorSeconds);

// The processes the process started that have not been reaped (of every thread of it).
std::vector<pid_t> childProcessesOf(pid_t pid);
// True when the process is gone, or has ended and waits to be reaped.
bool processEnded(pid_t pid);

}  // namespace testsupport
