// The child process that runs the import libraries: its time and memory limits, the
// variables that set them, and an import whose library passes a limit (the file refused
// with a box naming the limit, the model kept).
#include "formats/isolated_run.h"
#include "core/mesh_model.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "platform/platform.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
void leaveNoCoreFile() {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}
void crash() {
  leaveNoCoreFile();
  std::abort();
}
void spinForever() {
  leaveNoCoreFile();  // SIGXCPU ends it
  for (volatile unsigned long n = 0;; n = n + 1) {
  }
}
void allocateForever() {
  constexpr std::size_t kBlock = 16u << 20;
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) {
    held.emplace_back(new char[kBlock]);
    std::memset(held.back().get(), 1, kBlock);  // touched, so the pages are real
  }
}

// Sets (or, with nothing, unsets) an environment variable for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class IsolatedRunTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    setIsolatedChildHookForTest(nullptr);
    ModelTest::TearDown();
  }
};

struct LimitCase {
  const char* name;
  void (*hook)();
  IsolationLimits limits;
  const char* reason;  // what the failure must say
  bool needsAddressLimit;
  bool pastLimit;  // a limit ended it (a crash is no limit: the row's next reader may try)
};

TEST_F(IsolatedRunTest, AChildPastItsLimitIsEndedWithTheLimitNamed) {
  const LimitCase cases[] = {
      {"sleeps", sleepForever, {1, 0}, "time limit of 1 s", false, true},
      {"allocates", allocateForever, {600, 256ull << 20}, "memory limit of 256 MB", true, true},
      {"crashes", crash, {600, 256ull << 20}, "stopped on this file (signal", false, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsAddressLimit && kUnderAsan) continue;  // the sanitizer's shadow memory rules out the limit
    const IsolatedOutcome outcome = runIsolated(
        [&](IsolatedChannel& channel) {
          c.hook();
          channel.result({'n', 'o'});
        },
        c.limits);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.bytes.empty());
    EXPECT_NE(outcome.failure.find(c.reason), std::string::npos) << outcome.failure;
    EXPECT_EQ(outcome.pastLimit, c.pastLimit);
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

// The child starts without the memory the parent's allocator kept for reuse, and keeps
// nothing it frees, with its memory limit or without: under its limit, all of its memory is
// the import's.
TEST_F(IsolatedRunTest, TheChildStartsWithNothingKept) {
  platform::useLargePagesForBigBlocks();
  if (!platform::programAllocatorKeepsFreedMemory()) GTEST_SKIP() << "this build's allocator keeps nothing freed";
  for (const std::uint64_t budget : {std::uint64_t(1024) << 20, std::uint64_t(0)}) {
    SCOPED_TRACE(budget ? "with a memory limit" : "without a memory limit");
    {
      std::unique_ptr<char[]> block(new char[64u << 20]);
      std::memset(block.get(), 1, 64u << 20);
    }
    ASSERT_GE(platform::keptFreedBytes(), std::size_t(64) << 20);
    const IsolatedOutcome outcome = runIsolated(
        [](IsolatedChannel& channel) {
          std::unique_ptr<char[]> block(new char[32u << 20]);
          std::memset(block.get(), 1, 32u << 20);
          block.reset();
          const std::uint64_t kept[2] = {platform::programAllocatorKeepsFreedMemory(), platform::keptFreedBytes()};
          channel.result(
              std::vector<char>(reinterpret_cast<const char*>(kept), reinterpret_cast<const char*>(kept + 2)));
        },
        IsolationLimits{60, budget});
    ASSERT_TRUE(outcome.ok) << outcome.failure;
    std::uint64_t kept[2] = {1, 1};
    ASSERT_EQ(outcome.bytes.size(), sizeof kept);
    std::memcpy(kept, outcome.bytes.data(), sizeof kept);
    EXPECT_EQ(kept[0], 0u);
    EXPECT_LT(kept[1], std::uint64_t(1) << 20);
  }
}

TEST_F(IsolatedRunTest, LimitsComeFromTheEnvironment) {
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

TEST_F(IsolatedRunTest, AnImportPastALimitIsRefusedAndTheModelKept) {
  // An AC3D file goes to the import library's child; the hooks stand in for a library that
  // loops or grows on it.
  const std::string ac3d = testsupport::writeTestFile("limits.ac",
                                                      "AC3Db\nMATERIAL \"\" rgb 1 1 1  amb 0.2 0.2 0.2  "
                                                      "emis 0 0 0  spec 0.5 0.5 0.5  shi 10  trans 0\n"
                                                      "OBJECT world\nkids 0\n");
  // Small files on which the library itself grows without end: a DirectX mesh that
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
      {"nested nodes in a .dae file", nullptr, nestedNodes, "600", "200", "memory limit of 200 MB", true},
      {"nested nodes without a memory limit", nullptr, nestedNodes, "1", "0", "time limit of 1 s", false},
      {"a .x file that grows without end", nullptr, growsX, "600", "200", "memory limit of 200 MB", true},
      {"a .dae file that grows without end", nullptr, growsDae, "600", "200", "memory limit of 200 MB", true},
      {"a .x file that grows to 8 GB", nullptr, growsTo8Gb, "600", "200", "memory limit of 200 MB", true},
      {"scene-graph library loops on a VRML97 file", sleepForever, vrml97, "1", "0", "time limit of 1 s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsAddressLimit && kUnderAsan) continue;
    ScopedVariable seconds(kImportSecondsVariable, std::string(c.seconds));
    ScopedVariable memory(kImportMemoryVariable, std::string(c.megabytes));
    setIsolatedChildHookForTest(c.hook);
    testsupport::setUnitCubeModel();
    pt::clearRecords();
    EXPECT_EQ(loadMeshFile(c.path.c_str(), false), 0);
    ASSERT_EQ(pt::messages().size(), 1u);
    EXPECT_NE(pt::messages()[0].text.find(c.reason), std::string::npos) << pt::messages()[0].text;
    EXPECT_EQ(gTriangleCount, 12);
    EXPECT_EQ(gVertexCount, 8);
  }
}

}  // namespace
