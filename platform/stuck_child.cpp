#include "platform/stuck_child.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <linux/futex.h>
#include <sys/syscall.h>

namespace platform {

namespace {

struct Sleep {
  bool read = false;
  long threads = 0;
  long voluntarySwitches = -1;
  char state = 0;
};

Sleep statusOf(const std::string& proc) {
  Sleep sleep;
  std::ifstream in(proc + "/status");
  std::string line;
  bool threads = false;
  bool switches = false;
  while (std::getline(in, line)) {
    if (line.rfind("State:", 0) == 0) {
      std::istringstream(line.substr(6)) >> sleep.state;
    } else if (line.rfind("Threads:", 0) == 0) {
      threads = static_cast<bool>(std::istringstream(line.substr(8)) >> sleep.threads);
    } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      switches = static_cast<bool>(std::istringstream(line.substr(24)) >> sleep.voluntarySwitches);
    }
  }
  sleep.read = threads && switches && sleep.state != 0;
  return sleep;
}

// The system call the process sleeps in: a futex wait on memory of its own (private), with
// no time limit. Waits on a lock shared with other processes (a process-shared mutex in
// shared memory) are not: another process may let that lock go.
bool inPrivateWaitWithoutEnd(const std::string& proc) {
  std::ifstream in(proc + "/syscall");
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream fields(line);
  long number = -1;
  if (!(fields >> number) || number != SYS_futex) return false;
  std::string word[6];
  for (std::string& w : word)
    if (!(fields >> w)) return false;
  const unsigned long long op = std::strtoull(word[1].c_str(), nullptr, 16);
  const unsigned long long timeout = std::strtoull(word[3].c_str(), nullptr, 16);
  if (!(op & FUTEX_PRIVATE_FLAG) || timeout != 0) return false;
  const unsigned long long command = op & FUTEX_CMD_MASK;
  return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI ||
         command == FUTEX_LOCK_PI2 || command == FUTEX_WAIT_REQUEUE_PI;
}

}  // namespace

bool waitsForGood(const std::string& proc) {
  // Two looks at the process with the wait between them: one thread both times (a thread
  // asleep makes none) and no sleep begun in between, so the one thread slept in that wait
  // all along, with nobody to end it.
  const Sleep before = statusOf(proc);
  if (!before.read || before.threads != 1 || before.state != 'S') return false;
  if (!inPrivateWaitWithoutEnd(proc)) return false;
  const Sleep after = statusOf(proc);
  return after.read && after.threads == 1 && after.state == 'S' &&
         after.voluntarySwitches == before.voluntarySwitches;
}

bool waitsForGood(pid_t pid) { return pid > 0 && waitsForGood("/proc/" + std::to_string(pid)); }

}  // namespace platform
