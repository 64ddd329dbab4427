// Looking at other processes from a test: the ones a process started, and whether one has
// ended.
#pragma once

#include <sys/types.h>

#include <vector>

namespace testsupport {

// The processes the process started that have not been reaped (of every thread of it).
std::vector<pid_t> childProcessesOf(pid_t pid);
// True when the process is gone, or has ended and waits to be reaped.
bool processEnded(pid_t pid);

}  // namespace testsupport
