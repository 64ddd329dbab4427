// Whether a child process of ours waits for good. A child forked from a program whose other
// threads run on keeps none of them: a lock one of them held at the fork stays held in the
// child, and the child's first try to take it never returns. Most libraries take their locks
// before a fork and let them go after it (the C library, and jemalloc its arenas'), but not
// all of them do: jemalloc 5.3 leaves out the lock of its address map, which a thread holds
// while it adds a gigabyte of addresses, and about one fork in a few thousand made while
// other threads allocate meets it held. A library may also wait on a lock of its own that it
// took already (on an error path). Either way the process is one thread asleep in a wait
// for a private lock with no time limit, which nothing left can end: no other thread, no
// other process (the lock is in its own memory), no timer, and no signal it has a handler
// for (a handler may let the lock go, or end the wait). The parent tells such a child by
// what the kernel shows of it at two looks some time apart, with no time limit: the same
// wait both times, and not one wake-up between them.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

// What one look at a process saw of its wait (read from its folder in /proc).
struct WaitSeen {
  bool endless = false;  // a lone thread, asleep in a private lock's wait with no time limit,
                         // with no handler of a signal that could still come
  long wakeUps = -1;     // its voluntary switches so far
  std::string wait;      // the system call's line (the lock's address among its arguments)
};
WaitSeen lookAtWait(const std::string& procOfPid);

// Watches one process look after look: it waits for good once two looks at least `apart`
// from each other saw the same endless wait and no wake-up between them.
class StuckWatch {
 public:
  explicit StuckWatch(std::chrono::milliseconds apart = std::chrono::milliseconds(400)) : apart_(apart) {}
  // One look at `pid` (a child of this process, or any process this user may trace); true
  // once it waits for good. False while it runs, waits on anything else, has ended, or its
  // state cannot be read.
  bool waitsForGood(pid_t pid);
  // The same, reading what `procOfPid` shows (tests give a folder of their own).
  bool waitsForGood(const std::string& procOfPid);

 private:
  std::chrono::milliseconds apart_;
  bool seen_ = false;
  WaitSeen first_;
  std::chrono::steady_clock::time_point firstAt_{};
};

// Whether `pid` (a process this user may look at) is stopped (by SIGSTOP or a terminal's
// stop signal) at two looks some time apart, as StuckWatch judges: a stop that a
// continue ends between two looks does not count.
class StopWatch {
 public:
  explicit StopWatch(std::chrono::milliseconds apart = std::chrono::milliseconds(400)) : apart_(apart) {}
  bool stopped(pid_t pid);

 private:
  std::chrono::milliseconds apart_;
  bool seen_ = false;
  std::chrono::steady_clock::time_point firstAt_{};
};

}  // namespace platform
