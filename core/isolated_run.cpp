// The child process of a library's parsing.
#include "core/isolated_run.h"
#include "platform/shown_bytes.h"

#include "core/alloc_errors.h"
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

// AddressSanitizer reserves terabytes of address space for its shadow memory, so an
// address-space limit cannot be set under it.
#if defined(__SANITIZE_ADDRESS__)
#define KELMAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMAR_ASAN 1
#endif
#endif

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
void IsolatedChannel::taken() { send('t', nullptr, 0); }

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDefaultMemoryCap = 4096 * kMiB;
// Where the room left is smaller still, the child is given this much (a limit of 0 would be
// none): it then stops at once, with the memory's box.
constexpr std::uint64_t kSmallestMemoryLimit = 16 * kMiB;
// The exit code of a child whose allocation failed at its memory limit.
constexpr int kMemoryLimitExit = 121;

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

// The child's address space now, from /proc (0 when it cannot be read).
std::uint64_t addressSpaceBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  return read ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The child's address-space limit (0: none), for its handler of a crash.
std::uint64_t gChildAddressLimit = 0;

// Counts the test hook's changes: a child kept for many runs started before the last one
// does not run the hook now set.
std::uint64_t gChildHookGeneration = 0;

// The child's peak address space (VmPeak of /proc/self/status), read with system calls
// alone, so that a handler of a crash may read it; 0 when it cannot be read.
std::uint64_t peakAddressSpaceBytes() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  std::size_t length = 0;
  for (ssize_t n; length < sizeof text - 1 && (n = ::read(fd, text + length, sizeof text - 1 - length)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text[length] = '\0';
  const char* at = std::strstr(text, "VmPeak:");
  if (!at) return 0;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  std::uint64_t kB = 0;
  for (; *at >= '0' && *at <= '9'; ++at) kB = kB * 10 + static_cast<std::uint64_t>(*at - '0');
  return kB * 1024;
}

// Whether a child that crashed had reached its memory limit: a mapping the allocator did
// not get, or a peak within a sixteenth of the limit (at least 16 MB, at most 256 MB) of
// it, which a library's own mapping that failed (a thread's stack, a file mapped) leaves. A
// child that ends well ends past its limit on the failed mapping alone: one that came near
// its limit and found room once what it kept was given back has all it asked for.
bool childReachedItsMemoryLimit() {
  if (gChildAddressLimit == 0) return false;
  if (platform::aMappingFailed()) return true;
  const std::uint64_t margin = std::clamp<std::uint64_t>(gChildAddressLimit / 16, 16 * kMiB, 256 * kMiB);
  const std::uint64_t peak = peakAddressSpaceBytes();
  return peak > 0 && peak + margin >= gChildAddressLimit;
}

}  // namespace

void endChildIfItReachedItsMemoryLimit() {
  if (childReachedItsMemoryLimit()) ::_exit(kMemoryLimitExit);
}

namespace {
// A child that crashes at its memory limit (a library that took a failed C allocation for
// memory, or gave up with abort) ends as one stopped at the limit; any other crash ends it
// on its signal, as it would have.
void endOnACrash(int signal) {
  if (childReachedItsMemoryLimit()) ::_exit(kMemoryLimitExit);
  ::raise(signal);  // the handler was reset: the default action ends the child
}

void handleCrashesAtTheLimit() {
  // A stack of its own, for a crash that is a stack overflow; mapped before the limit.
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack != MAP_FAILED) {
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kStack;
    ::sigaltstack(&alternate, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = endOnACrash;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::sigaction(signal, &action, nullptr);
}

// In the child: it starts with nothing that the parent's allocator kept for reuse; of what
// it frees, big blocks go back at once and small ones after a moment (a library that builds
// a scene node by node frees and takes small blocks all the time, and mapping each anew
// would cost it more than its parsing). Its pages are ordinary ones: one that grows to its
// limit is stopped several times sooner. Allocations past the budget fail; a failed one
// first takes back what the allocator still keeps and is tried again (the allocator's watch
// of its mappings does, for C allocations too), so under the limit all of the child's memory
// is the import's. A `new` that still fails ends the child with kMemoryLimitExit (a library
// that catches std::bad_alloc itself would otherwise turn the limit into a reason of its
// own). A C allocation that still fails is remembered until the child ends, and the child
// that reached its limit so ends with kMemoryLimitExit too, however it ends (its result, an
// error of the library's, a crash), whatever it allocated well after it: what a library
// read until its memory ran out is never taken for the file.
void prepareChildMemory(bool limited, bool ordinaryPages = true) {
  platform::keepFreedMemoryBriefly();
  if (ordinaryPages) platform::useOrdinaryPages();
  if (!limited) return;
  // Room made since (another thread freed a block) lets the allocation be tried again.
  std::set_new_handler([] {
    if (!platform::giveBackKeptFreedMemoryAfterAFailure()) ::_exit(kMemoryLimitExit);
  });
#ifndef KELMAR_ASAN
  // Set up before the limit is measured: the arenas the watch makes and the crash handler's
  // stack count in what the child starts with, not against its budget.
  platform::watchFailedMappings();
  handleCrashesAtTheLimit();
#endif
}

// The address space the child may reach: what it holds now and the budget. A limit the
// program was started under (ulimit -v) cannot be raised: the child's is then that one.
// `hard` lowers the hard limit too (a child run once); otherwise the next run may set its
// own (a child kept for many runs).
void limitAddressSpace(std::uint64_t budget, bool hard) {
#ifndef KELMAR_ASAN
  if (budget == 0) return;
  std::uint64_t limit = addressSpaceBytes() + budget;
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0) return;
  if (r.rlim_max != RLIM_INFINITY) limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(r.rlim_max));
  r.rlim_cur = static_cast<rlim_t>(limit);
  if (hard) r.rlim_max = r.rlim_cur;
  if (::setrlimit(RLIMIT_AS, &r) == 0) gChildAddressLimit = limit;
#else
  (void)budget;
  (void)hard;
#endif
}

void applyMemoryLimit(std::uint64_t budget) {
  prepareChildMemory(budget != 0);
  limitAddressSpace(budget, true);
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

// In the child: it ends with the program, however the program ends (the signal comes when
// the thread that started it ends, and that thread waits for it), and it gets no more
// processor time than processorSeconds. SIGXCPU ends it at that limit; SIGKILL a second of
// processor time later, should a library catch that signal. It leaves no core file: SIGXCPU
// and a library's crash would otherwise dump the child, with the whole model it shares with
// the program, into the current folder of a shell or service that allows core files.
void tieToParent(pid_t parent, std::uint64_t cpuSeconds) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent ended before the signal was set
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (cpuSeconds == 0) return;
  rlimit cpu{};
  cpu.rlim_cur = static_cast<rlim_t>(cpuSeconds);
  cpu.rlim_max = static_cast<rlim_t>(cpuSeconds) + 1;
  ::setrlimit(RLIMIT_CPU, &cpu);
}

std::string timeLimitReason(int seconds) {
  return "The import library took longer than the time limit of " + std::to_string(seconds) +
         " s on this file and was stopped (" + kImportSecondsVariable + " sets the limit).";
}

std::string processorTimeReason(int seconds, int cores) {
  const std::string share = cores == 1 ? "on the one core" : "on each of the " + std::to_string(cores) + " cores";
  return "The import library reached its processor-time limit on this file (" + std::to_string(seconds) + " s " +
         share + " it may use) and was stopped (" + kImportSecondsVariable + " sets the limit).";
}

std::uint64_t microseconds(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
}

// The memory's refusal: the memory box's first line, then the reason.
std::string memoryLimitRefusal(std::uint64_t bytes) {
  return std::string(kAllocErrorText) + "\nThe import library needed more than the memory limit of " +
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

void setIsolatedChildHookForTest(std::function<void()> hook) {
  childHook() = std::move(hook);
  ++gChildHookGeneration;
}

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
  childsteps::tieToParent(parent, cpuSeconds);
  ::close(readEnd);
  std::signal(SIGPIPE, SIG_DFL);
  IsolatedChannel channel(writeEnd);
  applyMemoryLimit(limits.memoryBytes);
  childsteps::beforeWork();
  try {
    work(channel);
  } catch (...) {
  }
  ::close(writeEnd);
  ::_exit(childsteps::reachedMemoryLimit() ? kMemoryLimitExit : 0);
}
}  // namespace

namespace childsteps {

std::uint64_t hookGeneration() { return gChildHookGeneration; }

int coresOfThisThread() { return usableCores(); }

std::uint64_t processorSecondsFor(int seconds, int cores) { return processorSeconds(seconds, cores); }

void tieToParent(pid_t parent, std::uint64_t cpuSeconds) { ::tieToParent(parent, cpuSeconds); }

void prepareMemory(bool limited, bool ordinaryPages) { prepareChildMemory(limited, ordinaryPages); }

void limitNextRun(std::uint64_t budget, std::uint64_t cpuSeconds) {
  limitAddressSpace(budget, false);
  if (cpuSeconds == 0) return;
  rusage used{};
  rlimit cpu{};
  if (::getrusage(RUSAGE_SELF, &used) != 0 || ::getrlimit(RLIMIT_CPU, &cpu) != 0) return;
  const std::uint64_t spent = (microseconds(used.ru_utime) + microseconds(used.ru_stime)) / 1000000u;
  std::uint64_t soft = spent + cpuSeconds;
  if (cpu.rlim_max != RLIM_INFINITY) soft = std::min<std::uint64_t>(soft, static_cast<std::uint64_t>(cpu.rlim_max));
  cpu.rlim_cur = static_cast<rlim_t>(soft);
  ::setrlimit(RLIMIT_CPU, &cpu);
}

void beforeWork() {
  // The program's process tests keep a child waiting, using neither memory nor time, to
  // see it end with the program (a read of a pipe no longer waits: pipes are refused).
  if (const char* waits = std::getenv("KELMAR_TEST_CHILD_WAITS"); waits && std::strcmp(waits, "1") == 0)
    for (;;) ::pause();
  try {
    if (childHook()) childHook()();
  } catch (...) {
  }
}

bool reachedMemoryLimit() { return gChildAddressLimit > 0 && platform::aMappingFailed(); }

int memoryLimitExitCode() { return kMemoryLimitExit; }

Deadline deadlineIn(int seconds) {
  return seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
}

WaitEnd waitToRead(int fd, pid_t child, Deadline deadline) {
  const bool driveWindow = mayDriveTheWindow();
  std::optional<ExitAllowedScope> exitAllowed;  // the program may end while it waits: the child ends with it
  if (driveWindow) exitAllowed.emplace();
  // The child's state is looked at every tenth round (half a second): a look costs two
  // reads of its status.
  for (int round = 1;; ++round) {
    if (Clock::now() >= deadline) return WaitEnd::TimedOut;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready > 0) return WaitEnd::Readable;
    if (ready < 0 && errno != EINTR) return WaitEnd::Failed;
    if (driveWindow && gProgressBar) Fl::check();  // keep the window alive while the child works
    if (round % 10 == 0 && platform::waitsForGood(child)) return WaitEnd::Stuck;
  }
}

FramesEnd receiveFrames(int fd, pid_t child, Deadline deadline, std::vector<char>& result, bool* taken) {
  std::vector<char> buffer;
  std::vector<char> chunkBuffer(1 << 20);
  char* chunk = chunkBuffer.data();
  std::optional<ExitAllowedScope> exitAllowed;  // the progress shown may let the program end too
  if (mayDriveTheWindow()) exitAllowed.emplace();
  for (;;) {
    switch (waitToRead(fd, child, deadline)) {
      case WaitEnd::Readable:
        break;
      case WaitEnd::TimedOut:
        return FramesEnd::TimedOut;
      case WaitEnd::Stuck:
        return FramesEnd::Stuck;
      case WaitEnd::Failed:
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
      if (buffer.size() - at - kFrameHead < size) {
        if (at == 0 && size < (std::uint64_t(1) << 40)) buffer.reserve(kFrameHead + static_cast<std::size_t>(size));
        break;
      }
      const char kind = buffer[at];
      const char* payload = buffer.data() + at + kFrameHead;
      if (kind == 't' && taken) *taken = true;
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

IsolatedOutcome endedChildOutcome(int status, const rusage& usage, bool timedOut, bool gotResult,
                                  const IsolationLimits& limits, int cores, std::uint64_t cpuSeconds,
                                  bool hardProcessorLimit) {
  IsolatedOutcome outcome;
  // What ended the child, as the kernel reports it: SIGXCPU at the processor-time limit, or
  // SIGKILL at the hard limit a second later (the processor time it used tells that kill
  // from the parent's at the clock's deadline, and from anyone else's).
  const int endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const std::uint64_t usedMicroseconds = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
  const bool pastProcessorTime =
      cpuSeconds > 0 && (endSignal == SIGXCPU || (hardProcessorLimit && endSignal == SIGKILL &&
                                                  usedMicroseconds / 1000000u >= cpuSeconds));
  const bool pastMemory = WIFEXITED(status) && WEXITSTATUS(status) == kMemoryLimitExit;
  // A child that ended on its own just before the deadline (a crash, its memory limit) is
  // reported for what ended it.
  const bool endedOnItsOwn =
      (endSignal != 0 && endSignal != SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  if (pastProcessorTime || (timedOut && !endedOnItsOwn)) {
    outcome.failure =
        pastProcessorTime ? processorTimeReason(limits.seconds, cores) : timeLimitReason(limits.seconds);
    outcome.pastLimit = true;
    return outcome;
  }
  if (pastMemory) {
    outcome.failure = memoryLimitRefusal(limits.memoryBytes);
    outcome.pastLimit = true;
    outcome.pastMemoryLimit = true;
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    outcome.failure = "The import library stopped on this file (signal " + std::to_string(WTERMSIG(status)) +
                      (WTERMSIG(status) == SIGSEGV ? ", a memory fault" : "") + ").";
    return outcome;
  }
  if (!gotResult) {
    // A crash the sanitizers catch ends the child with an exit code instead of a signal.
    outcome.failure = WIFEXITED(status) && WEXITSTATUS(status) != 0
                          ? "The import library stopped on this file (exit code " +
                                std::to_string(WEXITSTATUS(status)) + ")."
                          : "The import library ended without a result.";
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

std::string stuckChildReason(int tries) {
  return "The reader could not start: " + std::to_string(tries) +
         " times it waited for good on a lock that another thread of the program held when the reader was made.";
}

void endAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace childsteps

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
    outcome.failure = "The reader could not be started (no child process).";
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
  childsteps::FramesEnd end = childsteps::receiveFrames(fds[0], pid, deadline, result);
  if (end == childsteps::FramesEnd::Stuck) {
    stuck = true;
    return {};  // EndChild ends it
  }
  // The child ends after its result: its end tells how it went (one that waits for good
  // after it is ended: its result is whole).
  const bool gotResult = end == childsteps::FramesEnd::Result;
  bool stuckAfterResult = false;
  if (gotResult) {
    std::vector<char> more;
    end = childsteps::receiveFrames(fds[0], pid, deadline, more);
    stuckAfterResult = end == childsteps::FramesEnd::Stuck;
  }
  const bool timedOut = end == childsteps::FramesEnd::TimedOut;
  if (timedOut || stuckAfterResult) ::kill(pid, SIGKILL);
  endChild.armed = false;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (stuckAfterResult) status = 0;  // as if it had ended on its own
  IsolatedOutcome outcome =
      childsteps::endedChildOutcome(status, usage, timedOut, gotResult, limits, cores, cpuSeconds, true);
  if (outcome.ok) outcome.bytes = std::move(result);
  return outcome;
}

}  // namespace

IsolatedOutcome runIsolated(const std::function<void(IsolatedChannel&)>& work, const IsolationLimits& limits) {
  // A child that waits for good has done nothing yet that counts (the work's result comes
  // last): it is forked again, and meets the lock let go.
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    bool stuck = false;
    IsolatedOutcome outcome = runOnce(work, limits, stuck);
    if (!stuck) return outcome;
    if (attempt == kTries) {
      outcome.failure = childsteps::stuckChildReason(kTries);
      return outcome;
    }
  }
}
