#include "platform/stuck_child.h"

#include <csignal>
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

struct Status {
  bool read = false;
  char state = 0;
  long threads = 0;
  long wakeUps = -1;
  std::uint64_t pending = 0, sharedPending = 0, blocked = 0, caught = 0;
};

std::uint64_t mask(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

Status statusOf(const std::string& proc) {
  Status status;
  std::ifstream in(proc + "/status");
  std::string line;
  bool threads = false, switches = false, masks = false;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::istringstream value(line.substr(colon + 1));
    std::string word;
    if (key == "State") {
      value >> status.state;
    } else if (key == "Threads") {
      threads = static_cast<bool>(value >> status.threads);
    } else if (key == "voluntary_ctxt_switches") {
      switches = static_cast<bool>(value >> status.wakeUps);
    } else if (key == "SigPnd" && value >> word) {
      status.pending = mask(word);
    } else if (key == "ShdPnd" && value >> word) {
      status.sharedPending = mask(word);
    } else if (key == "SigBlk" && value >> word) {
      status.blocked = mask(word);
    } else if (key == "SigCgt" && value >> word) {
      status.caught = mask(word);
      masks = true;
    }
  }
  status.read = threads && switches && masks && status.state != 0;
  return status;
}

std::uint64_t bit(int signal) { return std::uint64_t(1) << (signal - 1); }

// Signals that can still come to a process whose one thread sleeps: any it has a handler
// for and does not block, but those that only its own running code raises (a fault, or
// abort), which a sleeping thread does not run, and the two the C library keeps for its
// threads to signal each other (32 and 33, below SIGRTMIN), which no other thread is left
// to send. A pending one comes at once.
bool aSignalMayWakeIt(const Status& status) {
  const std::uint64_t raisedByItsOwnCode = bit(SIGSEGV) | bit(SIGBUS) | bit(SIGILL) | bit(SIGFPE) | bit(SIGTRAP) |
                                           bit(SIGSYS) | bit(SIGABRT) | bit(32) | bit(33);
  const std::uint64_t waking = status.caught & ~raisedByItsOwnCode & ~status.blocked;
  return waking != 0 || ((status.pending | status.sharedPending) & ~status.blocked) != 0;
}

// The system call the process sleeps in, when it is a futex wait on memory of its own
// (private) with no time limit: its line (the lock's address first). Waits on a lock shared
// with other processes (a process-shared mutex in shared memory) are not: another process
// may let that lock go.
std::string privateWaitWithoutEnd(const std::string& proc) {
  std::ifstream in(proc + "/syscall");
  std::string line;
  if (!std::getline(in, line)) return {};
  std::istringstream fields(line);
  long number = -1;
  if (!(fields >> number) || number != SYS_futex) return {};
  std::string word[6];
  for (std::string& w : word)
    if (!(fields >> w)) return {};
  const unsigned long long op = std::strtoull(word[1].c_str(), nullptr, 16);
  const unsigned long long timeout = std::strtoull(word[3].c_str(), nullptr, 16);
  if (!(op & FUTEX_PRIVATE_FLAG) || timeout != 0) return {};
  const unsigned long long command = op & FUTEX_CMD_MASK;
  const bool waits = command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI ||
                     command == FUTEX_LOCK_PI2 || command == FUTEX_WAIT_REQUEUE_PI;
  return waits ? line : std::string();
}

char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The state follows the command's name, which is in parentheses and may hold any byte.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

}  // namespace

WaitSeen lookAtWait(const std::string& proc) {
  WaitSeen seen;
  const Status before = statusOf(proc);
  if (!before.read || before.threads != 1 || before.state != 'S' || aSignalMayWakeIt(before)) return seen;
  seen.wait = privateWaitWithoutEnd(proc);
  if (seen.wait.empty()) return seen;
  // The status read again after the call: the one thread slept in that wait throughout.
  const Status after = statusOf(proc);
  if (!after.read || after.threads != 1 || after.state != 'S' || after.wakeUps != before.wakeUps ||
      aSignalMayWakeIt(after))
    return seen;
  seen.endless = true;
  seen.wakeUps = after.wakeUps;
  return seen;
}

bool StuckWatch::waitsForGood(const std::string& proc) {
  const WaitSeen now = lookAtWait(proc);
  const auto at = std::chrono::steady_clock::now();
  if (!now.endless) {
    seen_ = false;
    return false;
  }
  if (!seen_ || now.wait != first_.wait || now.wakeUps != first_.wakeUps) {
    // The first look at this wait: the next one, far enough from it, decides.
    seen_ = true;
    first_ = now;
    firstAt_ = at;
    return false;
  }
  return at - firstAt_ >= apart_;
}

bool StuckWatch::waitsForGood(pid_t pid) { return pid > 0 && waitsForGood("/proc/" + std::to_string(pid)); }

bool StopWatch::stopped(pid_t pid) {
  const char state = pid > 0 ? stateOf(pid) : 0;
  const auto at = std::chrono::steady_clock::now();
  if (state != 'T' && state != 't') {
    seen_ = false;
    return false;
  }
  if (!seen_) {
    seen_ = true;
    firstAt_ = at;
    return false;
  }
  return at - firstAt_ >= apart_;
}

}  // namespace platform
