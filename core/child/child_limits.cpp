// The limits a child process of the program lives under, set by the child itself: its
// memory (an address-space limit, its allocator set up so that what it frees goes back and
// a failed mapping is remembered), its processor time, no core file; and how it ends when
// it reached its memory limit. For the import child forked by runIsolated
// (core/isolated_run.h) and for the processes the picture reader makes for each picture
// (scanning/picture_reader.h). Reads and writes the child's own limit (a global of this
// file).
#include "core/child/child_limits.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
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

namespace childlimits {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The text of a file of /proc (at most `size` - 1 bytes, ended by a null), read with
// system calls alone: a handler of a crash may read it, and a fresh process reading it
// makes no stream and no allocation (each a page of its own to copy); 0 bytes where it
// cannot be read.
std::size_t readProcText(const char* path, char* text, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  std::size_t length = 0;
  if (fd >= 0) {
    for (ssize_t n; length < size - 1 && (n = ::read(fd, text + length, size - 1 - length)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      length += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  text[length] = '\0';
  return length;
}

// The decimal number at `at` (after blanks); 0 where there is none.
std::uint64_t numberAt(const char* at) {
  while (*at == ' ' || *at == '\t') ++at;
  std::uint64_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uint64_t>(*at - '0');
  return value;
}

// The child's address space now, from /proc (0 when it cannot be read).
std::uint64_t addressSpaceBytes() {
  char text[256];
  if (readProcText("/proc/self/statm", text, sizeof text) == 0) return 0;
  return numberAt(text) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The child's address-space limit (0: none), for its handler of a crash.
std::uint64_t gChildAddressLimit = 0;

// The child's peak address space (VmPeak of /proc/self/status), read with system calls
// alone, so that a handler of a crash may read it; 0 when it cannot be read.
std::uint64_t peakAddressSpaceBytes() {
  char text[4096];
  readProcText("/proc/self/status", text, sizeof text);
  const char* at = std::strstr(text, "VmPeak:");
  return at ? numberAt(at + 7) * 1024 : 0;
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

}  // namespace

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
void prepareMemory(bool limited, bool ordinaryPages) {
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

bool limitAddressSpace(std::uint64_t budget, bool hard) {
#ifndef KELMAR_ASAN
  if (budget == 0) return true;
  std::uint64_t limit = addressSpaceBytes() + budget;
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0) return false;
  if (r.rlim_max != RLIM_INFINITY) limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(r.rlim_max));
  r.rlim_cur = static_cast<rlim_t>(limit);
  if (hard) r.rlim_max = r.rlim_cur;
  if (::setrlimit(RLIMIT_AS, &r) != 0) return false;
  gChildAddressLimit = limit;
  return true;
#else
  (void)budget;
  (void)hard;
  return true;
#endif
}

std::uint64_t processorSecondsUsed() {
  rusage used{};
  if (::getrusage(RUSAGE_SELF, &used) != 0) return 0;
  return (microseconds(used.ru_utime) + microseconds(used.ru_stime)) / 1000000u;
}

bool limitProcessorTime(std::uint64_t seconds, std::uint64_t ceiling) {
  rlimit cpu{};
  if (seconds == 0) return true;
  if (::getrlimit(RLIMIT_CPU, &cpu) != 0) return false;
  if (ceiling > 0 && (cpu.rlim_max == RLIM_INFINITY || static_cast<std::uint64_t>(cpu.rlim_max) > ceiling))
    cpu.rlim_max = static_cast<rlim_t>(ceiling);
  std::uint64_t soft = processorSecondsUsed() + seconds;
  // SIGXCPU a second before the hard limit's SIGKILL, should it catch that signal.
  if (cpu.rlim_max != RLIM_INFINITY)
    soft = std::min<std::uint64_t>(soft, static_cast<std::uint64_t>(cpu.rlim_max) - std::min<rlim_t>(cpu.rlim_max, 1));
  cpu.rlim_cur = static_cast<rlim_t>(soft);
  return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
}

void leaveNoCoreFile() {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

bool reachedMemoryLimit() { return gChildAddressLimit > 0 && platform::aMappingFailed(); }

void endIfItReachedItsMemoryLimit() {
  if (childReachedItsMemoryLimit()) ::_exit(kMemoryLimitExit);
}

void waitWhenTestsAsk() {
  // The program's process tests keep a child waiting, using neither memory nor time, to
  // see it end with the program (a read of a pipe no longer waits: pipes are refused).
  if (const char* waits = std::getenv("KELMAR_TEST_CHILD_WAITS"); waits && std::strcmp(waits, "1") == 0)
    for (;;) ::pause();
}

std::uint64_t microseconds(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
}

}  // namespace childlimits
