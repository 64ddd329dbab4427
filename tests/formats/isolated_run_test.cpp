// The child process that runs the import libraries: its time and memory limits, the
// variables that set them, and an import whose library passes a limit (the file refused
// with a box naming the limit, the model kept).
#include "core/isolated_run.h"
#include "core/alloc_errors.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "formats/read_failure.h"
#include "platform/platform.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/give_back_clock.h"
#include "tests/support/held_lock.h"
#include "tests/support/processes.h"
#include "tests/support/refused_call.h"
#include "tests/support/resident_peak.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pt = platform::testing;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// Stand-ins for a library that waits, crashes, loops or grows without end.
void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
void crash() { std::abort(); }
void spinForever() {
  for (volatile unsigned long n = 0;; n = n + 1) {
  }
}
void spinOnTwoThreads() {
  std::thread other(spinForever);
  spinForever();
}
void spinIgnoringSigxcpu() {
  std::signal(SIGXCPU, SIG_IGN);  // a library that catches the signal: the hard limit's SIGKILL ends it
  spinForever();
}
void killedByAnother() { std::raise(SIGKILL); }  // as the kernel's out-of-memory killer would
void allocateForever() {
  constexpr std::size_t kBlock = 16u << 20;
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) {
    held.emplace_back(new char[kBlock]);
    std::memset(held.back().get(), 1, kBlock);  // touched, so the pages are real
  }
}

// Stand-ins for a library whose C allocation fails at the child's memory limit (not the
// program's operator new): one that takes the null for the end of its input, lets go of
// what it took and reads on,
// one that writes through it, one whose single large request fails at once and that gives
// up with abort. The blocks are touched, so the pages are real.
void* touchedBlocksUntilOneFails() {
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  void* chain = nullptr;
  for (;;) {
    void* block = std::malloc(kBlock);
    if (!block) return chain;
    std::memset(block, 1, kBlock);
    *static_cast<void**>(block) = chain;
    chain = block;
  }
}
void cAllocationFailsThenReadsOn() {
  // What it took goes back before it reads on, so that nothing else fails after it.
  for (void* block = touchedBlocksUntilOneFails(); block;) {
    void* next = *static_cast<void**>(block);
    std::free(block);
    block = next;
  }
}
void cAllocationFailsThenCrashes() {
  touchedBlocksUntilOneFails();
  *static_cast<volatile char*>(std::malloc(std::size_t(1) << 20)) = 1;
}
void oneLargeCAllocationFailsThenAborts() {
  if (!std::malloc(std::size_t(1) << 30)) std::abort();
}

using testsupport::ScopedVariable;

// Leaves the calling thread (and the processes it forks) the first `count` cores it may
// run on; false when it has fewer.
bool keepCores(int count) {
  cpu_set_t have, keep;
  CPU_ZERO(&have);
  CPU_ZERO(&keep);
  if (::sched_getaffinity(0, sizeof have, &have) != 0) return false;
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
    if (CPU_ISSET(cpu, &have)) {
      CPU_SET(cpu, &keep);
      ++kept;
    }
  return kept == count && ::sched_setaffinity(0, sizeof keep, &keep) == 0;
}

// Reads exactly `size` bytes, waiting at most `seconds` of wall-clock time in all.
bool readWithin(int fd, void* to, std::size_t size, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char* p = static_cast<char*>(to);
  while (size > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class IsolatedRunTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    setIsolatedChildHookForTest(nullptr);
    ModelTest::TearDown();
  }
};

// A process forked from the test stands in for the program: it runs on the cores a row
// gives it, in a folder of its own, with core files allowed whatever the test's own limit
// (a developer's shell, a service that allows them). The box's words must name what ended
// the child, and the child must leave no core file.
TEST_F(IsolatedRunTest, EveryWayTheChildEndsIsNamedAndLeavesNoCoreFile) {
  constexpr IsolationLimits kMemoryTest{600, 256ull << 20};
  enum Ending { kClock, kProcessorTime, kMemory, kCrash };
  const struct {
    const char* name;
    void (*hook)();
    IsolationLimits limits;
    int cores;         // the program runs on this many
    bool stopProgram;  // the program is stopped while its child runs (it cannot watch the clock)
    Ending ending;
    const char* words;  // what the failure must say
  } cases[] = {
      {"waits past the clock", sleepForever, {1, 0}, 1, false, kClock, "took longer than the time limit of 1 s"},
      {"loops on one core", spinForever, {1, 0}, 1, false, kClock, "took longer than the time limit of 1 s"},
      // Its threads use processor time twice as fast as the clock runs: not ended at half its time.
      {"loops on two cores", spinOnTwoThreads, {2, 0}, 2, false, kClock, "took longer than the time limit of 2 s"},
      // The program stopped cannot watch the clock: the processor-time limit ends the child.
      {"loops, stopped", spinForever, {1, 0}, 1, true, kProcessorTime, "limit on this file (1 s on the one core"},
      {"two loops, stopped", spinOnTwoThreads, {1, 0}, 2, true, kProcessorTime, "(1 s on each of the 2 cores it"},
      {"ignores SIGXCPU, stopped", spinIgnoringSigxcpu, {1, 0}, 1, true, kProcessorTime, "its processor-time limit"},
      {"grows past its memory", allocateForever, {600, 256ull << 20}, 1, false, kMemory, "memory limit of 256 MB"},
      {"crashes", crash, {600, 256ull << 20}, 1, false, kCrash, "The import library stopped on this file (signal 6)"},
      // A child that reached its limit in a C allocation ends as one stopped there, however
      // it ends: with a result (what it read until its memory ran out), or on a crash.
      {"C allocation fails, reads on", cAllocationFailsThenReadsOn, kMemoryTest, 1, false, kMemory,
       "limit of 256 MB"},
      {"C allocation fails, crashes", cAllocationFailsThenCrashes, kMemoryTest, 1, false, kMemory, "limit of 256 MB"},
      {"large C allocation, aborts", oneLargeCAllocationFailsThenAborts, kMemoryTest, 1, false, kMemory,
       "limit of 256 MB"},
      {"is killed by another", killedByAnother, {600, 0}, 1, false, kCrash, "stopped on this file (signal 9)."},
  };
  std::string pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
  // A pattern that pipes to a handler, or names a folder, writes no core file here: the
  // child's own core limit (which such handlers obey) is asserted in every case anyway.
  const bool coresLandInTheFolder = !pattern.empty() && pattern[0] != '|' && pattern[0] != '/';
  cpu_set_t mine;
  CPU_ZERO(&mine);
  const int usableCores = ::sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
  const std::string base = testsupport::tempDir();
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ending == kMemory && kUnderAsan) continue;  // the sanitizer's shadow memory rules out the limit
    // A failed large request leaves the peak far below the limit, and a library that reads
    // on ends well: only the allocator's record of the failed mapping tells either, and the
    // C library's malloc keeps none.
    if ((c.hook == oneLargeCAllocationFailsThenAborts || c.hook == cAllocationFailsThenReadsOn) &&
        !platform::programAllocatorKeepsFreedMemory())
      continue;
    if (c.cores > usableCores) {
      std::printf("[ skipped  ] %s: the test may run on %d cores only\n", c.name, usableCores);
      continue;
    }
    const std::string folder = base + "/" + std::to_string(row++);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    int report[2], result[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(result), 0);
    std::fflush(stdout);  // nothing buffered here is written again by the forked program
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(report[0]);
      ::close(result[0]);
      const rlimit anyCore{RLIM_INFINITY, RLIM_INFINITY};
      const int coresAllowed = ::setrlimit(RLIMIT_CORE, &anyCore) == 0;
      if (::chdir(folder.c_str()) != 0 || !keepCores(c.cores)) ::_exit(2);
      const int out = report[1];
      const auto hook = c.hook;
      setIsolatedChildHookForTest([out, hook] {
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        const long long seen[2] = {::getpid(), static_cast<long long>(core.rlim_cur)};
        if (::write(out, seen, sizeof seen) != sizeof seen) ::_exit(2);
        hook();
      });
      const auto start = std::chrono::steady_clock::now();
      const IsolatedOutcome outcome = runIsolated(
          [](IsolatedChannel& channel) {
            channel.result({'n', 'o'});
          },
          c.limits);
      const long long head[5] = {
          outcome.ok, outcome.pastLimit, coresAllowed,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
          static_cast<long long>(outcome.failure.size())};
      if (::write(result[1], head, sizeof head) != sizeof head ||
          ::write(result[1], outcome.failure.data(), outcome.failure.size()) !=
              static_cast<ssize_t>(outcome.failure.size()))
        ::_exit(2);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(result[1]);
    long long seen[2] = {-1, -1};
    const bool started = readWithin(report[0], seen, sizeof seen, testsupport::kWaitSeconds);
    EXPECT_TRUE(started);
    EXPECT_EQ(seen[1], 0) << "the child may leave a core file";
    const pid_t child = static_cast<pid_t>(seen[0]);
    if (started && c.stopProgram) {
      ::kill(program, SIGSTOP);
      EXPECT_TRUE(testsupport::waitFor("the child's end at its processor time",
                                       [&] { return testsupport::processEnded(child); }));
      ::kill(program, SIGCONT);
    }
    long long head[5] = {1, 0, 0, 0, 0};
    std::string failure;
    bool reported =
        readWithin(result[0], head, sizeof head, testsupport::kWaitSeconds) && head[4] >= 0 && head[4] < 4096;
    if (reported) {
      failure.resize(static_cast<std::size_t>(head[4]));
      reported = readWithin(result[0], failure.data(), failure.size(), testsupport::kWaitSeconds);
    }
    EXPECT_TRUE(reported);
    ::close(report[0]);
    ::close(result[0]);
    if (started && !testsupport::processEnded(child)) ::kill(child, SIGKILL);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    if (!reported) continue;
    EXPECT_FALSE(head[0]);
    EXPECT_EQ(head[1] != 0, c.ending != kCrash);  // a crash is no limit: the row's next reader may try
    EXPECT_NE(failure.find(c.words), std::string::npos) << failure;
    if (c.ending == kClock) {
      EXPECT_GE(head[3], c.limits.seconds * 1000LL) << failure;
    }
    if (head[2] && coresLandInTheFolder) {
      EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a core file was left in the program's folder";
    }
  }
}

// The child does not outlive the program: when the program ends, however, the child ends
// with it; when the program cannot watch the clock (stopped), the processor-time limit ends
// a child that loops without allocating. A process forked here stands in for the program.
TEST_F(IsolatedRunTest, TheChildEndsWithTheProgramOrAtItsProcessorTime) {
  const struct {
    const char* name;
    void (*hook)();
    int signal;  // sent to the program once its child runs
    int seconds;
  } cases[] = {
      {"the program is killed", sleepForever, SIGKILL, 600},
      {"the program is asked to end", sleepForever, SIGTERM, 600},
      {"the program is stopped while its child loops", spinForever, SIGSTOP, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(fds[0]);
      keepCores(1);  // the processor-time limit counts the cores the child may use
      const int out = fds[1];
      const auto hook = c.hook;
      setIsolatedChildHookForTest([out, hook] {
        const pid_t self = ::getpid();
        if (::write(out, &self, sizeof self) != sizeof self) ::_exit(2);
        hook();
      });
      runIsolated([](IsolatedChannel&) {}, IsolationLimits{c.seconds, 0});
      ::_exit(0);
    }
    ::close(fds[1]);
    pid_t child = -1;
    const bool started = ::read(fds[0], &child, sizeof child) == sizeof child;
    ::close(fds[0]);
    ::kill(program, c.signal);
    EXPECT_TRUE(started);
    if (started) {
      EXPECT_TRUE(testsupport::waitFor("the child's end", [&] { return testsupport::processEnded(child); }));
      if (!testsupport::processEnded(child)) ::kill(child, SIGKILL);
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
}

// A library may start a program that outlives the child (a helper, a converter): the program
// inherits no end of the child's pipe, so the parent sees the child's end and takes its
// result without waiting for that program (or for the clock's limit).
TEST_F(IsolatedRunTest, AProgramTheChildStartsKeepsNoEndOfItsPipe) {
  const IsolatedOutcome outcome = runIsolated(
      [](IsolatedChannel& channel) {
        char sleep[] = "sleep", seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        pid_t helper = -1;
        if (::posix_spawnp(&helper, "sleep", nullptr, nullptr, argv, environ) != 0) helper = -1;
        channel.result(
            std::vector<char>(reinterpret_cast<const char*>(&helper), reinterpret_cast<const char*>(&helper + 1)));
      },
      IsolationLimits{static_cast<int>(testsupport::kWaitSeconds), 0});
  pid_t helper = -1;
  if (outcome.bytes.size() == sizeof helper) std::memcpy(&helper, outcome.bytes.data(), sizeof helper);
  if (helper > 0) ::kill(helper, SIGKILL);
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_GT(helper, 0) << "the helper program could not be started";
}

TEST_F(IsolatedRunTest, WorkWithinTheLimitsKeepsItsResult) {
  // A child may use memory well inside its budget and finish within its time.
  const IsolatedOutcome outcome = runIsolated(
      [](IsolatedChannel& channel) {
        std::vector<char> block(64u << 20, 'k');
        channel.result({block.front(), block.back()});
      },
      IsolationLimits{30, 512ull << 20});
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_FALSE(outcome.pastLimit);
  EXPECT_EQ(std::string(outcome.bytes.begin(), outcome.bytes.end()), "kk");
}

// Where a policy refuses the child its limits (setrlimit and prlimit refused), no work runs
// without them: the child ends before it, and the outcome names the limit the system
// refused, as a limit reached, so that no reader after it reads the file unbounded.
TEST_F(IsolatedRunTest, AChildRefusedItsLimitsDoesNoWork) {
  const testsupport::ChildRun run = testsupport::runInForkedChild(
      [] {
        if (!testsupport::refuseSystemCalls({{SYS_setrlimit, EPERM}, {SYS_prlimit64, EPERM}}))
          return std::string("no policy");
        const IsolatedOutcome outcome = runIsolated(
            [](IsolatedChannel& channel) { channel.result({'w', 'o', 'r', 'k'}); }, IsolationLimits{30, 512ull << 20});
        return std::string(outcome.ok ? "ok " : "refused ") + (outcome.pastLimit ? "past a limit: " : ": ") +
               outcome.failure;
      },
      60);
  ASSERT_TRUE(run.ended);
  if (run.output == "no policy") GTEST_SKIP() << "no system-call policy can be set here";
  EXPECT_EQ(run.output.rfind("refused past a limit: ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(" could not set its processor time's limit of "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("the system refused it, and no file is read without it."), std::string::npos)
      << run.output;
}

// A child that meets a lock another thread held at its fork (the allocator's own, now and
// then) waits for good: it is forked again, before any time limit, and the work's result
// comes from the next child. One that meets it every time (a library that waits on a lock
// of its own) is refused for what was seen, after three, and not called "the reader".
TEST_F(IsolatedRunTest, AChildThatWaitsForGoodIsForkedAgain) {
  testsupport::LockHeldByAnotherThread held;
  static std::string marker;
  marker = testsupport::tempDir() + "/first-child-" + std::to_string(::getpid());
  std::filesystem::remove(marker);
  setIsolatedChildHookForTest([&held] {
    if (std::filesystem::exists(marker)) return;
    std::ofstream(marker) << "waited";
    held.take();
  });
  auto work = [](IsolatedChannel& channel) { channel.result({'o', 'k'}); };
  // The clock's limit only ends a wait the watch on the child missed, with another reason.
  const IsolationLimits noClock{static_cast<int>(testsupport::kWaitSeconds), 0};
  IsolatedOutcome outcome = runIsolated(work, noClock);
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_EQ(std::string(outcome.bytes.begin(), outcome.bytes.end()), "ok");
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the first child did not run the hook";
  std::filesystem::remove(marker);

  setIsolatedChildHookForTest([&held] { held.take(); });
  outcome = runIsolated(work, noClock);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.pastLimit);
  EXPECT_EQ(outcome.failure, stuckImportReason(3));
  EXPECT_EQ(outcome.failure.find("reader"), std::string::npos) << outcome.failure;
  EXPECT_TRUE(outcome.bytes.empty());
}

// A child whose result announces more bytes than its memory limit lets it make is refused
// at once, before the program makes room for them, and not at the clock's limit.
TEST_F(IsolatedRunTest, AResultLargerThanTheChildCouldMakeIsRefusedBeforeItsBytesCome) {
  auto announce = [](IsolatedChannel&) {
    // The pipe's write end, found as a decoder that runs code of its own could find it.
    for (int fd = 3; fd < 1024; ++fd) {
      std::string flags;
      std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
      for (std::string line; std::getline(info, line);)
        if (line.rfind("flags:", 0) == 0) flags = line.substr(6);
      const long mode = flags.empty() ? -1 : std::strtol(flags.c_str(), nullptr, 8) & 03;
      struct stat st {};
      if (mode != 1 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
      char head[9] = {'r'};
      const std::uint64_t size = std::uint64_t(1) << 40;
      std::memcpy(head + 1, &size, sizeof size);
      if (::write(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) break;
    }
    for (;;) ::pause();
  };
  ASSERT_TRUE(testsupport::resetResidentPeak());
  const long before = testsupport::statusKb("VmHWM:");
  const IsolatedOutcome outcome =
      runIsolated(announce, IsolationLimits{static_cast<int>(testsupport::kWaitSeconds), 256ull << 20});
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.failure.find("a result larger than its memory limit of 256 MB"), std::string::npos)
      << outcome.failure;
  EXPECT_LT(testsupport::statusKb("VmHWM:") - before, 64 * 1024) << "kB held for the announced result";
}

// Children forked while other threads allocate all finish (jemalloc leaves one lock held
// now and then in such a child: about one in a few thousand).
TEST_F(IsolatedRunTest, ChildrenForkedWhileOtherThreadsAllocateAllFinish) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's own allocator takes no lock of its free-list quarantine across a fork:
  // a child forked while another thread frees can spin on it for good, outside the program's
  // allocator that this test is about.
  GTEST_SKIP() << "AddressSanitizer's allocator is not safe across a fork while other threads free";
#endif
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t)
    busy.emplace_back([&stop, t] {
      while (!stop.load()) {
        std::unique_ptr<char[]> block(new char[(5u + t) << 20]);
        for (std::size_t i = 0; i < ((5u + t) << 20); i += 4096) block[i] = 1;
      }
    });
  int finished = 0;
  for (int i = 0; i < 20; ++i) {
    const IsolatedOutcome outcome = runIsolated(
        [](IsolatedChannel& channel) {
          std::vector<char> block(6u << 20, 'c');
          channel.result({block.front()});
        },
        IsolationLimits{static_cast<int>(testsupport::kWaitSeconds), 0});
    finished += outcome.ok ? 1 : 0;
    EXPECT_TRUE(outcome.ok) << outcome.failure;
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  EXPECT_EQ(finished, 20);
}

// What the child's allocator reports, sent back as numbers.
void sendNumbers(IsolatedChannel& channel, const std::vector<std::uint64_t>& numbers) {
  const char* bytes = reinterpret_cast<const char*>(numbers.data());
  channel.result(std::vector<char>(bytes, bytes + numbers.size() * sizeof numbers[0]));
}
std::vector<std::uint64_t> receivedNumbers(const IsolatedOutcome& outcome) {
  std::vector<std::uint64_t> numbers(outcome.bytes.size() / sizeof(std::uint64_t));
  std::memcpy(numbers.data(), outcome.bytes.data(), numbers.size() * sizeof numbers[0]);
  return numbers;
}

// A few milliseconds of work in the child: only a hang reaches the clock's limit.
const IsolationLimits kQuickChild{static_cast<int>(testsupport::kWaitSeconds), 0};

// The child starts without the memory the parent's allocator kept for reuse, gives a big
// block back as it frees it and small ones a second later, with its memory limit or
// without. The test drives the allocator's give-back clock: the parent's blocks stay kept
// until the child starts, and the child's second is the one the test moves it by.
TEST_F(IsolatedRunTest, TheChildStartsWithNothingKeptAndGivesBigBlocksBackAtOnceSmallOnesAfterASecond) {
  platform::useLargePagesForBigBlocks();
  if (!platform::programAllocatorKeepsFreedMemory()) GTEST_SKIP() << "this build's allocator keeps nothing freed";
  const testsupport::GiveBackClockOfTheTest clock;
  for (const std::uint64_t budget : {std::uint64_t(256) << 20, std::uint64_t(0)}) {
    SCOPED_TRACE(budget ? "with a memory limit" : "without a memory limit");
    {
      // Blocks below the size that goes back at once, kept by the parent's allocator.
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int i = 0; i < 16; ++i) {
        blocks.emplace_back(new char[1u << 20]);
        std::memset(blocks.back().get(), 1, 1u << 20);
      }
    }
    ASSERT_GE(platform::keptFreedBytes(), std::size_t(16) << 20);
    IsolationLimits limits = kQuickChild;
    limits.memoryBytes = budget;
    const IsolatedOutcome outcome = runIsolated(
        [](IsolatedChannel& channel) {
          const std::uint64_t atStart = platform::keptFreedBytes();
          std::unique_ptr<char[]> block(new char[16u << 20]);
          std::memset(block.get(), 1, 16u << 20);
          block.reset();
          const std::uint64_t afterTheBigBlock = platform::keptFreedBytes();
          {
            std::vector<std::unique_ptr<char[]>> small;
            for (int i = 0; i < 64; ++i) {
              small.emplace_back(new char[64u << 10]);
              std::memset(small.back().get(), 1, 64u << 10);
            }
          }
          const std::uint64_t afterTheSmallOnes = platform::keptFreedBytes();
          platform::testing::advanceGiveBackClock(1.0);
          sendNumbers(channel, {atStart, afterTheBigBlock, afterTheSmallOnes, platform::keptFreedBytes()});
        },
        limits);
    ASSERT_TRUE(outcome.ok) << outcome.failure;
    const std::vector<std::uint64_t> kept = receivedNumbers(outcome);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_LT(kept[0], std::uint64_t(1) << 20) << "kept at the child's start";
    EXPECT_LT(kept[1], std::uint64_t(1) << 20) << "kept once the child freed a block of 16 MB";
    EXPECT_GE(kept[2], std::uint64_t(3) << 20) << "kept once the child freed 4 MB in blocks of 64 KB";
    EXPECT_LT(kept[3], std::uint64_t(1) << 20) << "kept a second later";
  }
}

// Under its memory limit, what the child's allocator keeps of the small blocks it freed
// does not count against it: a block that fits once they are given back is allocated. 32 MB
// in blocks of 8 KB, freed, then 32 MB in one block: together they pass the limit of 48 MB.
// But a C allocation that failed before (a library that read on without the memory it
// asked for) stays counted, however well the later blocks go: the child ends as one stopped
// at its limit, its result is not taken for the file. The test drives the allocator's
// give-back clock, so the small blocks are still kept when the big one is asked, on a fast
// machine and on a slow one alike.
TEST_F(IsolatedRunTest, WhatTheChildKeepsIsGivenBackBeforeAnAllocationPastItsLimitEndsIt) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's shadow memory rules out the child's memory limit";
  platform::useLargePagesForBigBlocks();
  if (!platform::programAllocatorKeepsFreedMemory()) GTEST_SKIP() << "this build's allocator keeps nothing freed";
  const testsupport::GiveBackClockOfTheTest clock;
  IsolationLimits limits = kQuickChild;
  limits.memoryBytes = std::uint64_t(48) << 20;
  for (const bool cAllocationFailsFirst : {false, true}) {
    SCOPED_TRACE(cAllocationFailsFirst ? "a C allocation failed first" : "no allocation failed before");
    static bool failFirst;
    failFirst = cAllocationFailsFirst;
    const IsolatedOutcome outcome = runIsolated(
        [](IsolatedChannel& channel) {
          // The library takes the null for the end of what it can hold and reads on.
          if (failFirst) {
            void* volatile block = std::malloc(std::size_t(1) << 30);  // volatile: not optimised away
            std::free(block);
          }
          constexpr std::size_t kSmall = std::size_t(8) << 10, kCount = (std::size_t(32) << 20) / kSmall;
          {
            std::vector<std::unique_ptr<char[]>> small;
            for (std::size_t i = 0; i < kCount; ++i) {
              small.emplace_back(new char[kSmall]);
              std::memset(small.back().get(), 1, kSmall);
            }
          }
          const std::uint64_t keptOfTheSmall = platform::keptFreedBytes();
          std::unique_ptr<char[]> big(new char[kCount * kSmall]);
          std::memset(big.get(), 1, kCount * kSmall);
          sendNumbers(channel, {keptOfTheSmall, std::uint64_t(big[kCount * kSmall - 1])});
        },
        limits);
    if (cAllocationFailsFirst) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_TRUE(outcome.pastLimit);
      EXPECT_NE(outcome.failure.find("memory limit of 48 MB"), std::string::npos) << outcome.failure;
      continue;
    }
    ASSERT_TRUE(outcome.ok) << outcome.failure;
    const std::vector<std::uint64_t> seen = receivedNumbers(outcome);
    ASSERT_EQ(seen.size(), 2u);
    // Else nothing stood in the big block's way, and the test would pass whatever the child did.
    EXPECT_GE(seen[0], std::uint64_t(24) << 20) << "kept of the 32 MB of small blocks when the big one was asked";
    EXPECT_EQ(seen[1], 1u);
  }
}

TEST_F(IsolatedRunTest, LimitsComeFromTheEnvironment) {
  const testsupport::FakeMemoryGroup plenty(std::uint64_t(1) << 20);  // no room left smaller than a case
  struct Case {
    const char* seconds;  // nullptr: unset
    const char* megabytes;
    int wantSeconds;
    long long wantMegabytes;  // -1: the default
  } cases[] = {
      {nullptr, nullptr, 120, -1}, {"7", "512", 7, 512},     {"0", "0", 0, 0},
      {"abc", "12x", 120, -1},     {"-5", "", 120, -1},      {"300", "8192", 300, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seconds ? c.seconds : "unset") + " / " + (c.megabytes ? c.megabytes : "unset"));
    ScopedVariable seconds(kImportSecondsVariable, c.seconds ? std::optional<std::string>(c.seconds) : std::nullopt);
    ScopedVariable memory(kImportMemoryVariable, c.megabytes ? std::optional<std::string>(c.megabytes) : std::nullopt);
    const IsolationLimits limits = isolationLimits();
    EXPECT_EQ(limits.seconds, c.wantSeconds);
    if (c.wantMegabytes >= 0) {
      EXPECT_EQ(limits.memoryBytes, static_cast<std::uint64_t>(c.wantMegabytes) << 20);
    } else {
      EXPECT_GT(limits.memoryBytes, 0u);
      EXPECT_LE(limits.memoryBytes, 4096ull << 20);  // 4 GB, or half the machine when that is less
    }
  }
}

// In a memory group with less room than the child's limit would take, the child is given
// the room left, less the program's reserve: it meets its own limit first, and the box
// names that limit. 0 still turns the limit off.
TEST_F(IsolatedRunTest, TheChildsMemoryLimitIsAtMostTheRoomLeft) {
  const testsupport::FakeMemoryGroup group(300);  // using nothing yet: 300 MB of room
  const struct {
    const char* megabytes;  // nullptr: unset
    std::uint64_t want;
  } cases[] = {{nullptr, 236}, {"4096", 236}, {"100", 100}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes ? c.megabytes : "unset");
    ScopedVariable memory(kImportMemoryVariable,
                          c.megabytes ? std::optional<std::string>(c.megabytes) : std::nullopt);
    EXPECT_EQ(isolationLimits().memoryBytes, c.want << 20);
  }
  if (kUnderAsan) return;  // the sanitizer's shadow memory rules out the child's limit
  ScopedVariable memory(kImportMemoryVariable, std::nullopt);
  IsolationLimits limits = isolationLimits();
  limits.seconds = static_cast<int>(testsupport::kWaitSeconds);
  setIsolatedChildHookForTest(allocateForever);
  const IsolatedOutcome outcome = runIsolated([](IsolatedChannel& channel) { channel.result({'n', 'o'}); }, limits);
  EXPECT_TRUE(outcome.pastLimit);
  EXPECT_NE(outcome.failure.find("memory limit of 236 MB"), std::string::npos) << outcome.failure;
}

// The VRML 2.0 file of PROTOs each of whose bodies places the one before twice, 30 deep:
// 2^30 shapes made inside the scene library's parse.
std::string protoLadder() {
  std::string text =
      "#VRML V2.0 utf8\nPROTO P0 [ ] { Shape { appearance Appearance { material Material { diffuseColor 0.8 0.2 "
      "0.2 } } geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 "
      "2 -1 0 2 3 -1 ] } } }\n";
  for (int k = 1; k <= 30; ++k) {
    const std::string previous = "P" + std::to_string(k - 1);
    text += "PROTO P" + std::to_string(k) + " [ ] { Group { children [ " + previous +
            " { } Transform { translation 0.001 0 0 children " + previous + " { } } ] } }\n";
  }
  return text + "P30 { }\n";
}

TEST_F(IsolatedRunTest, AnImportPastALimitIsRefusedAndTheModelKept) {
  // An AC3D file goes to the import library's child; the hooks stand in for a library that
  // loops or grows on it.
  const std::string ac3d = testsupport::writeTestFile("limits.ac",
                                                      "AC3Db\nMATERIAL \"\" rgb 1 1 1  amb 0.2 0.2 0.2  "
                                                      "emis 0 0 0  spec 0.5 0.5 0.5  shi 10  trans 0\n"
                                                      "OBJECT world\nkids 0\n");
  // Small files on which the library itself would grow without end: a DirectX mesh that
  // announces 400 million faces, and a COLLADA scene of a billion nested node copies.
  const std::string announcedFaces = testsupport::dataPath("limits/face_count.x");
  const std::string nestedNodes = testsupport::dataPath("limits/nested_instances.dae");
  // Files on which the library grows step by step, a little more each round.
  const std::string growsX = testsupport::dataPath("limits/grows-without-end.x");
  const std::string growsDae = testsupport::dataPath("limits/grows-without-end.dae");
  const std::string growsTo8Gb = testsupport::dataPath("limits/grows-to-8gb.x");
  // A VRML97 scene the program's own VRML 2.0 reader (the row's next one) would read.
  const std::string vrml97 = testsupport::writeTestFile(
      "limits.wrl",
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [ 0 0 0, "
      "0.1 0 0, 0 0.1 0 ] }\n coordIndex [ 0, 1, 2, -1 ] } }\n");
  const std::string protos = testsupport::writeTestFile("protos.wrl", protoLadder());
  struct Case {
    const char* name;
    void (*hook)();
    std::string path;
    const char* seconds;
    const char* megabytes;
    const char* reason;
    bool needsAddressLimit;
  } cases[] = {
      {"library loops", sleepForever, ac3d, "1", "0", "time limit of 1 s", false},
      {"library grows", allocateForever, ac3d, "600", "200", "memory limit of 200 MB", true},
      {"faces announced in a .x file", nullptr, announcedFaces, "600", "200", "memory limit of 200 MB", true},
      // The scene's copies are measured before the library reads the file: the library
      // never makes them, whatever its limits.
      {"nested nodes in a .dae file", nullptr, nestedNodes, "600", "200", "more than the memory left holds", true},
      {"nested nodes without a memory limit", nullptr, nestedNodes, "1", "0", "more than the memory left holds",
       false},
      {"a .x file that grows without end", nullptr, growsX, "600", "200", "memory limit of 200 MB", true},
      {"a .dae file that grows without end", nullptr, growsDae, "600", "200", "memory limit of 200 MB", true},
      {"a .x file that grows to 8 GB", nullptr, growsTo8Gb, "600", "200", "memory limit of 200 MB", true},
      {"scene-graph library loops on a VRML97 file", sleepForever, vrml97, "1", "0", "time limit of 1 s", false},
      // The row's next reader would read the file: a child that reached its limit in a C
      // allocation is stopped at its limit, and no other reader is tried.
      {"scene-graph library's C allocation fails, it reads on", cAllocationFailsThenReadsOn, vrml97, "600", "200",
       "memory limit of 200 MB", true},
      {"scene-graph library's C allocation fails, it crashes", cAllocationFailsThenCrashes, vrml97, "600", "200",
       "memory limit of 200 MB", true},
      // PROTO copies, which the scene library makes inside its parse, are counted from the
      // text first: the library never makes them, and no other reader is tried.
      {"PROTO copies the scene library would make inside its parse", nullptr, protos, "600", "200",
       "copies may add at most 67,108,864 nodes and values", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsAddressLimit && kUnderAsan) continue;
    if (c.hook == cAllocationFailsThenReadsOn && !platform::programAllocatorKeepsFreedMemory()) continue;
    ScopedVariable seconds(kImportSecondsVariable, std::string(c.seconds));
    ScopedVariable memory(kImportMemoryVariable, std::string(c.megabytes));
    setIsolatedChildHookForTest(c.hook);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    EXPECT_EQ(loadMeshFile(c.path.c_str(), false), 0);
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_NE(pt::messages()[0].text.find(c.reason), std::string::npos) << pt::messages()[0].text;
    // A sound file too large for the memory left is refused as such, not as one that does
    // not match its format.
    const bool forMemory = std::strstr(c.reason, "memory") != nullptr;
    EXPECT_EQ(pt::messages()[0].caption, forMemory ? allocationErrorCaption(0) : "Error");
    EXPECT_EQ(firstLineOf(pt::messages()[0].text), forMemory ? kAllocErrorText : kUnreadableFileText);
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_EQ(gVertexCount, 8);
  }
}

}  // namespace
