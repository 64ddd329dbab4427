// Bounding a test's child process by what a busy machine does not stretch. A child that
// spins is ended by its own processor-time limit (limitProcessorTime, set in the child);
// one that blocks (a lock left held, a read that never returns) is caught by the parent once
// it has used no processor time for a minute of wall-clock time. Two busy cores slow the
// child's work down but still give it processor time every few milliseconds, so neither
// bound is reached by slowness, however long the work takes on the clock.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// Wall-clock seconds without any processor time used after which a child counts as blocked.
constexpr double kBlockedSeconds = 60;

// In the child: SIGXCPU ends it once it used `seconds` of processor time, SIGKILL a second
// later should it catch that signal.
inline void limitProcessorTime(int seconds) {
  const rlimit limit{rlim_t(seconds), rlim_t(seconds) + 1};
  ::setrlimit(RLIMIT_CPU, &limit);
}

// The processor time a process and the children it reaped used so far, in clock ticks
// (-1 once the process is gone).
inline long long processorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The fields after the name (in parentheses, which may hold any character): state is the
  // 3rd field of the line, utime, stime, cutime and cstime the 14th to 17th.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::size_t at = close + 2;
  long long ticks = 0;
  for (int field = 3; field <= 17 && at < line.size(); ++field) {
    const std::size_t end = line.find(' ', at);
    if (field >= 14) ticks += std::stoll(line.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ticks;
}

// Watches a running child: blocked() turns true once the child has used no processor time
// for `seconds` of wall-clock time.
class BlockedWatch {
 public:
  explicit BlockedWatch(pid_t pid, double seconds = kBlockedSeconds)
      : pid_(pid), span_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {}

  bool blocked() {
    const long long ticks = processorTicks(pid_);
    const Clock::time_point now = Clock::now();
    if (ticks != ticks_) {
      ticks_ = ticks;
      since_ = now;
    }
    return now - since_ >= span_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  pid_t pid_;
  Clock::duration span_;
  long long ticks_ = -2;
  Clock::time_point since_ = Clock::now();
};

// How a child ended: its wait status, or `blocked` when it used no processor time for
// kBlockedSeconds and was killed.
struct ChildEnd {
  bool blocked = false;
  int status = 0;
};

// Waits for a child and reaps it; kills it once it blocks.
inline ChildEnd waitForChild(pid_t pid) {
  ChildEnd end;
  BlockedWatch watch(pid);
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &end.status, WNOHANG);
    if (reaped == pid) break;
    if (reaped < 0 && errno != EINTR) {
      end.status = -1;  // not this process's child: neither an exit nor a signal
      break;
    }
    if (watch.blocked()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &end.status, 0);
      end.blocked = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return end;
}

}  // namespace testsupport
