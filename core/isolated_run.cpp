// The child process of a library's parsing.
#include "core/isolated_run.h"
#include "platform/shown_bytes.h"

#include "core/alloc_errors.h"
#include "core/child/child_limits.h"
#include "core/command_gate.h"
#include "core/messages.h"
#include "core/window_state.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/stuck_child.h"
#include "platform/window_thread.h"

#include <FL/Fl.H>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <thread>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

bool ByteReader::take(void* to, std::size_t n) {
  if (!ok_ || n > static_cast<std::size_t>(end_ - p_)) {
    ok_ = false;
    return false;
  }
  if (n) std::memcpy(to, p_, n);
  p_ += n;
  return true;
}

namespace {
// The program's first thread, which runs the window: the one thread that may pump its
// events or move its progress bar while a child works. A reader run on another thread (the
// camera's capture thread reading a still picture) waits for its child without them.
const std::thread::id gFirstThread = std::this_thread::get_id();
bool mayDriveTheWindow() { return std::this_thread::get_id() == gFirstThread && platform::onWindowThread(); }

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t kFrameHead = 9;  // kind, then the 8-byte size
}  // namespace

void IsolatedChannel::send(char kind, const void* data, std::uint64_t size) {
  char head[kFrameHead];
  head[0] = kind;
  std::memcpy(head + 1, &size, sizeof size);
  if (fd_ < 0) return;
  writeAll(fd_, head, sizeof head);
  if (size > 0) writeAll(fd_, data, static_cast<std::size_t>(size));
}

void IsolatedChannel::progress(float fraction) { send('p', &fraction, sizeof fraction); }
void IsolatedChannel::result(const std::vector<char>& bytes) { send('r', bytes.data(), bytes.size()); }

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDefaultMemoryCap = 4096 * kMiB;
// Where the room left is smaller still, the child is given this much (a limit of 0 would be
// none): it then stops at once, with the memory's box.
constexpr std::uint64_t kSmallestMemoryLimit = 16 * kMiB;

// A whole number from the environment; nothing when the variable is unset or not one.
bool environmentNumber(const char* name, std::uint64_t& value) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  const char* end = text + std::strlen(text);
  std::uint64_t v = 0;
  const auto [at, error] = std::from_chars(text, end, v);
  if (error != std::errc() || at != end) return false;
  value = v;
  return true;
}

std::function<void()>& childHook() {
  static std::function<void()> hook;
  return hook;
}

// The cores the calling thread may run on (its affinity), which a child forked from it
// inherits; all the machine's cores when the affinity cannot be read.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 16)) : 1;
}

// The processor time a child may use: its clock limit and a second more on each core it
// may use. A library that runs threads (VTK's SMP back end, TBB, OpenMP) uses processor
// time faster than the clock, so a limit equal to the clock's would end it early; with a
// second more per core, a child that keeps every core busy still meets the clock's
// deadline first, and the processor-time limit ends only a child whose parent does not
// watch the clock (stopped, or gone before the signal below was set).
std::uint64_t processorSeconds(int seconds, int cores) {
  return seconds > 0 ? (static_cast<std::uint64_t>(seconds) + 1) * static_cast<std::uint64_t>(cores) : 0;
}

// In the forked child, first: it ends with the program, however the program ends (the
// signal comes when the thread that started it ends, and that thread waits for it); it
// leaves no core file (SIGXCPU and a library's crash would otherwise dump the child, with
// the whole model it shares with the program, into the current folder of a shell or
// service that allows core files); and the handlers of the program's signals are not its
// own (a signal sent to it ends it, and only a handler it sets itself may wake it).
void tieToParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent ended before the signal was set
  childlimits::leaveNoCoreFile();
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now {};
    if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) ::signal(signal, SIG_DFL);
  }
  std::signal(SIGPIPE, SIG_DFL);
}

std::string timeLimitReason(int seconds, const char* who) {
  return std::string(who) + " took longer than the time limit of " + std::to_string(seconds) +
         " s on this file and was stopped (" + kImportSecondsVariable + " sets the limit).";
}

std::string processorTimeReason(int seconds, int cores, const char* who) {
  const std::string share = cores == 1 ? "on the one core" : "on each of the " + std::to_string(cores) + " cores";
  return std::string(who) + " reached its processor-time limit on this file (" + std::to_string(seconds) + " s " +
         share + " it may use) and was stopped (" + kImportSecondsVariable + " sets the limit).";
}

// The memory's refusal: the memory box's first line, then the reason.
std::string memoryLimitRefusal(std::uint64_t bytes, const char* who) {
  return std::string(kAllocErrorText) + "\n" + who + " needed more than the memory limit of " +
         platform::shownSize(bytes) + " for this file and was stopped; the model shown is kept (" +
         kImportMemoryVariable + " sets the limit).";
}

}  // namespace

IsolationLimits isolationLimits() {
  IsolationLimits limits;
  std::uint64_t value = 0;
  if (environmentNumber(kImportSecondsVariable, value))
    limits.seconds = static_cast<int>(std::min<std::uint64_t>(value, 1u << 30));
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t half =
      pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2 : 0;
  limits.memoryBytes = half > 0 ? std::min(kDefaultMemoryCap, half) : kDefaultMemoryCap;
  if (environmentNumber(kImportMemoryVariable, value)) limits.memoryBytes = std::min<std::uint64_t>(value, 1ull << 40) * kMiB;
  limits.largestMemoryBytes = limits.memoryBytes;
  // No more than the room left under every limit in force (a control group's, the address
  // space's), less the reserve the program keeps for itself: the child meets its own limit,
  // and is refused with its box, before the group's would end it or the program.
  if (limits.memoryBytes > 0) {
    std::uint64_t room = platform::memoryRoom();
    if (room < limits.memoryBytes + platform::kMemoryReserveBytes && platform::keptFreedBytes() > 0) {
      platform::giveBackKeptFreedMemory();  // what the allocator keeps counts as used until it goes back
      room = platform::memoryRoom();
    }
    const std::uint64_t usable = room > platform::kMemoryReserveBytes ? room - platform::kMemoryReserveBytes : 0;
    limits.memoryBytes = std::max(std::min(limits.memoryBytes, usable), kSmallestMemoryLimit);
  }
  return limits;
}

void setIsolatedChildHookForTest(std::function<void()> hook) { childHook() = std::move(hook); }

namespace {
// The bar moves in quarters (what updateProgress shows for a large total).
void showProgress(float fraction) {
  constexpr long long kTotal = 1000000;
  long long index = static_cast<long long>(fraction * kTotal);
  index -= index % progressStep(kTotal);
  updateProgress(index, kTotal);
}

// The child's side of a run once it is forked: its limits, then the work, then its end.
[[noreturn]] void runInChild(const std::function<void(IsolatedChannel&)>& work, const IsolationLimits& limits,
                             pid_t parent, std::uint64_t cpuSeconds, int readEnd, int writeEnd) {
  tieToParent(parent);
  // No work runs without the limits it was given: where the system refuses one, the child
  // ends at once and the parent names the limit.
  if (!childlimits::limitProcessorTime(cpuSeconds, cpuSeconds + 1)) ::_exit(childlimits::kNoProcessorLimitExit);
  ::close(readEnd);
  IsolatedChannel channel(writeEnd);
  childlimits::prepareMemory(limits.memoryBytes != 0);
  if (!childlimits::limitAddressSpace(limits.memoryBytes, true)) ::_exit(childlimits::kNoMemoryLimitExit);
  childlimits::waitWhenTestsAsk();
  try {
    if (childHook()) childHook()();
  } catch (...) {
  }
  try {
    work(channel);
  } catch (...) {
  }
  ::close(writeEnd);
  ::_exit(childlimits::reachedMemoryLimit() ? childlimits::kMemoryLimitExit : 0);
}

// How a wait for the child's frames ended.
enum class FramesEnd { Result, Ended, TimedOut, Stuck, TooLarge };

// Reads the child's frames from `fd` until its result (then in `result`), the end of the
// pipe (the child ended, or closed it), the deadline, or a frame larger than `largest`
// bytes announced (0: any); shows its progress and keeps the window answering when called
// on the window's thread, which the program may end meanwhile. A child that waits for good
// (platform::StuckWatch) ends the wait as Stuck.
FramesEnd receiveFrames(int fd, pid_t child, childsteps::Deadline deadline, std::uint64_t largest,
                        std::vector<char>& result) {
  std::vector<char> buffer;
  std::vector<char> chunkBuffer(1 << 20);
  char* chunk = chunkBuffer.data();
  std::optional<ExitAllowedScope> exitAllowed;  // the progress shown may let the program end too
  if (mayDriveTheWindow()) exitAllowed.emplace();
  platform::StuckWatch stuck;
  bool waitsForGood = false;
  for (;;) {
    switch (childsteps::waitFor(fd, POLLIN, deadline, [&] { return waitsForGood = stuck.waitsForGood(child); })) {
      case childsteps::WaitEnd::Ready:
        break;
      case childsteps::WaitEnd::TimedOut:
        return FramesEnd::TimedOut;
      case childsteps::WaitEnd::Watched:
        return FramesEnd::Stuck;
      case childsteps::WaitEnd::Failed:
        return FramesEnd::Ended;
    }
    const ssize_t n = ::read(fd, chunk, chunkBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FramesEnd::Ended;
    buffer.insert(buffer.end(), chunk, chunk + n);
    // Take the complete frames.
    std::size_t at = 0;
    while (buffer.size() - at >= kFrameHead) {
      std::uint64_t size = 0;
      std::memcpy(&size, buffer.data() + at + 1, sizeof size);
      // A frame no larger than the child could have made within its limit: its bytes are
      // made room for as they come, never for a size announced alone.
      if (largest > 0 && size > largest) return FramesEnd::TooLarge;
      if (buffer.size() - at - kFrameHead < size) {
        if (at == 0 && size <= largest) buffer.reserve(kFrameHead + static_cast<std::size_t>(size));
        break;
      }
      const char kind = buffer[at];
      const char* payload = buffer.data() + at + kFrameHead;
      if (kind == 'p' && size == sizeof(float)) {
        float fraction = 0;
        std::memcpy(&fraction, payload, sizeof fraction);
        if (exitAllowed) showProgress(fraction);
      } else if (kind == 'r') {
        result.assign(payload, payload + size);
        return FramesEnd::Result;
      }
      at += kFrameHead + static_cast<std::size_t>(size);
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}
}  // namespace

namespace childsteps {

int coresOfThisThread() { return usableCores(); }

std::uint64_t processorSecondsFor(int seconds, int cores) { return processorSeconds(seconds, cores); }

Deadline deadlineIn(int seconds) {
  return seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
}

WaitEnd waitFor(int fd, short events, Deadline deadline, const std::function<bool()>& watch) {
  pollfd p{fd, events, 0};
  return waitFor(&p, 1, deadline, watch);
}

WaitEnd waitFor(pollfd* fds, int count, Deadline deadline, const std::function<bool()>& watch) {
  const bool driveWindow = mayDriveTheWindow();
  std::optional<ExitAllowedScope> exitAllowed;  // the program may end while it waits: the child ends with it
  if (driveWindow) exitAllowed.emplace();
  // The watch looks every tenth round (half a second): a look costs a few reads of /proc.
  for (int round = 1;; ++round) {
    if (Clock::now() >= deadline) return WaitEnd::TimedOut;
    for (int i = 0; i < count; ++i) fds[i].revents = 0;
    const int ready = ::poll(fds, static_cast<nfds_t>(count), 50);
    if (ready > 0) {
      for (int i = 0; i < count; ++i)
        if (fds[i].revents & (fds[i].events | POLLHUP)) return WaitEnd::Ready;
      return WaitEnd::Failed;
    }
    if (ready < 0 && errno != EINTR) return WaitEnd::Failed;
    if (driveWindow && gProgressBar) Fl::check();  // keep the window alive while the child works
    if (round % 10 == 0 && watch && watch()) return WaitEnd::Watched;
  }
}

IsolatedOutcome endedChildOutcome(int status, std::uint64_t processorMicroseconds, bool timedOut, bool gotResult,
                                  const IsolationLimits& limits, int cores, std::uint64_t cpuSeconds,
                                  const char* who) {
  IsolatedOutcome outcome;
  // What ended the child, as the kernel reports it: SIGXCPU at the processor-time limit, or
  // SIGKILL at the hard limit a second later (the processor time it used tells that kill
  // from the parent's at the clock's deadline, and from anyone else's).
  const int endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const bool pastProcessorTime =
      cpuSeconds > 0 &&
      (endSignal == SIGXCPU || (endSignal == SIGKILL && processorMicroseconds / 1000000u >= cpuSeconds));
  const bool pastMemory = WIFEXITED(status) && WEXITSTATUS(status) == childlimits::kMemoryLimitExit;
  // A child that ended on its own just before the deadline (a crash, its memory limit) is
  // reported for what ended it.
  const bool endedOnItsOwn =
      (endSignal != 0 && endSignal != SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  if (pastProcessorTime || (timedOut && !endedOnItsOwn)) {
    outcome.failure =
        pastProcessorTime ? processorTimeReason(limits.seconds, cores, who) : timeLimitReason(limits.seconds, who);
    outcome.pastLimit = true;
    return outcome;
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == childlimits::kNoMemoryLimitExit ||
                            WEXITSTATUS(status) == childlimits::kNoProcessorLimitExit)) {
    const bool memory = WEXITSTATUS(status) == childlimits::kNoMemoryLimitExit;
    outcome.failure = std::string(who) + " could not set " +
                      (memory ? "its memory limit of " + platform::shownSize(limits.memoryBytes) + " (" +
                                    kImportMemoryVariable + ")"
                              : "its processor time's limit of " + std::to_string(cpuSeconds) + " s (from " +
                                    kImportSecondsVariable + ")") +
                      ": the system refused it, and no file is read without it.";
    outcome.pastLimit = true;
    return outcome;
  }
  if (pastMemory) {
    outcome.failure = memoryLimitRefusal(limits.memoryBytes, who);
    outcome.pastLimit = true;
    outcome.pastMemoryLimit = true;
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    outcome.failure = std::string(who) + " stopped on this file (signal " + std::to_string(WTERMSIG(status)) +
                      (WTERMSIG(status) == SIGSEGV ? ", a memory fault" : "") + ").";
    return outcome;
  }
  if (!gotResult) {
    // A crash the sanitizers catch ends the child with an exit code instead of a signal.
    outcome.failure =
        WIFEXITED(status) && WEXITSTATUS(status) != 0
            ? std::string(who) + " stopped on this file (exit code " + std::to_string(WEXITSTATUS(status)) + ")."
            : std::string(who) + " ended without a result.";
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

void endAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace childsteps

std::string stuckImportReason(int tries) {
  return "The import library stopped on this file: in each of " + std::to_string(tries) +
         " tries its process waited on a lock that nothing could let go any more.";
}

namespace {

// One fork of the work; `stuck` tells a child that waited for good before its result (it is
// ended, and no outcome is made of it).
IsolatedOutcome runOnce(const std::function<void(IsolatedChannel&)>& work, const IsolationLimits& limits,
                        bool& stuck) {
  stuck = false;
  int fds[2];
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const int cores = usableCores();
  const std::uint64_t cpuSeconds = processorSeconds(limits.seconds, cores);
  pid_t pid = -1;
  // Close-on-exec: no program that the parent or a library in the child starts keeps an
  // end open (a write end held by such a program would keep the parent from seeing the
  // child's end). The fork itself keeps both ends in the child.
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
  if (pid < 0) {
    IsolatedOutcome outcome;
    outcome.failure = "The import could not be started: no process of its own could be made.";
    return outcome;
  }
  if (pid == 0) runInChild(work, limits, parent, cpuSeconds, fds[0], fds[1]);
  ::close(fds[1]);
  // Should the wait end by an exception (a failed allocation, or the program's exit from a
  // handler of the window's events), the child ends with it.
  struct EndChild {
    pid_t pid;
    int fd;
    bool armed = true;
    ~EndChild() {
      if (!armed) return;
      ::close(fd);
      childsteps::endAndReap(pid);
    }
  } endChild{pid, fds[0]};
  std::vector<char> result;
  const childsteps::Deadline deadline = childsteps::deadlineIn(limits.seconds);
  // A result is no larger than the memory the child may hold.
  FramesEnd end = receiveFrames(fds[0], pid, deadline, limits.memoryBytes, result);
  if (end == FramesEnd::Stuck) {
    stuck = true;
    return {};  // EndChild ends it
  }
  if (end == FramesEnd::TooLarge) {
    IsolatedOutcome outcome;
    outcome.failure = "The import library handed back a result larger than its memory limit of " +
                      platform::shownSize(limits.memoryBytes) + ".";
    return outcome;  // EndChild ends it
  }
  // The child ends after its result: its end tells how it went (one that waits for good
  // after it is ended: its result is whole).
  const bool gotResult = end == FramesEnd::Result;
  bool stuckAfterResult = false;
  if (gotResult) {
    std::vector<char> more;
    end = receiveFrames(fds[0], pid, deadline, limits.memoryBytes, more);
    stuckAfterResult = end == FramesEnd::Stuck || end == FramesEnd::TooLarge;
  }
  const bool timedOut = end == FramesEnd::TimedOut;
  if (timedOut || stuckAfterResult) ::kill(pid, SIGKILL);
  endChild.armed = false;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (stuckAfterResult) status = 0;  // as if it had ended on its own
  IsolatedOutcome outcome = childsteps::endedChildOutcome(
      status, childlimits::microseconds(usage.ru_utime) + childlimits::microseconds(usage.ru_stime), timedOut,
      gotResult, limits, cores, cpuSeconds);
  if (outcome.ok) outcome.bytes = std::move(result);
  return outcome;
}

}  // namespace

IsolatedOutcome runIsolated(const std::function<void(IsolatedChannel&)>& work, const IsolationLimits& limits) {
  // A child that waits for good has done nothing yet that counts (the work's result comes
  // last): it is forked again, and meets a lock another thread held at the fork let go. A
  // library that waits on a lock of its own waits so in every child.
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    bool stuck = false;
    IsolatedOutcome outcome = runOnce(work, limits, stuck);
    if (!stuck) return outcome;
    if (attempt == kTries) {
      outcome.failure = stuckImportReason(kTries);
      return outcome;
    }
  }
}
