// The program's allocator: its blocks ask for large pages, what is freed is kept a few
// seconds and then given back, nothing is kept where the address space or the memory is
// limited (a failed allocation finds nothing held aside), the opt-out turns it all off,
// and a forked child allocates while other threads do.
#include "platform/platform.h"
#include "tests/support/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMB = std::size_t(1) << 20;

TEST(Allocator, KeepsNothingWhereTheMemoryIsLimited) {
  const std::uint64_t none = RLIM_INFINITY, gb = std::uint64_t(1) << 30;
  struct Case {
    const char* name;
    std::uint64_t address, data, cgroup, physical;
    bool limited;
  } cases[] = {
      {"no limit", none, none, 0, 24 * gb, false},
      {"address space (ulimit -v)", 8 * gb, none, 0, 24 * gb, true},
      {"data segment (ulimit -d)", none, 8 * gb, 0, 24 * gb, true},
      {"cgroup below the machine", none, none, 4 * gb, 24 * gb, true},
      {"cgroup at or above the machine", none, none, 32 * gb, 24 * gb, false},
      {"machine's size unknown", none, none, 4 * gb, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::memoryIsLimited(c.address, c.data, c.cgroup, c.physical), c.limited) << c.name;
}

// The lines of /proc/self/smaps for the mapping that holds the address.
std::string smapsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line, found;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (line.find(':') > line.find(' ') && std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      if (inside) break;
      inside = at >= from && at < to;
    }
    if (inside) found += line + "\n";
  }
  return found;
}

// Kilobytes of a field ("AnonHugePages") of that mapping, -1 when it has none.
long smapsField(const std::string& lines, const std::string& field) {
  const std::size_t at = lines.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::atol(lines.c_str() + at + field.size() + 2);
}

// A block of `bytes`, every page touched (through a volatile pointer, so the compiler
// cannot leave the allocation out).
std::unique_ptr<char[]> touchedBlock(std::size_t bytes) {
  std::unique_ptr<char[]> block(new char[bytes]);
  char* volatile p = block.get();
  for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  return block;
}

// Runs `body` in a forked child (settings that hold for a whole process); the child's
// exit code, -1 when it did not end within a minute.
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  const bool ended = testsupport::yieldUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProgramAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KELMAR_LARGE_PAGES");
    platform::useLargePagesForBigBlocks();
    if (!platform::programAllocatorKeepsFreedMemory())
      GTEST_SKIP() << "this build runs on the C library's malloc (the sanitizer builds), or memory is limited here";
  }
};

TEST_F(ProgramAllocator, BigBlocksAreLargePages) {
  if (!platform::largePagesForBigBlocks()) GTEST_SKIP() << "this kernel gives no large pages";
  std::unique_ptr<char[]> block = touchedBlock(64 * kMB);
  const std::string lines = smapsAt(block.get() + 32 * kMB);
  ASSERT_FALSE(lines.empty());
  // Most of the block, whatever the other blocks beside it in the mapping.
  EXPECT_GE(smapsField(lines, "AnonHugePages"), long(32 * 1024)) << lines;
  // malloc's blocks too: the libraries' buffers come the same way.
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(64 * kMB)), &std::free);
  ASSERT_TRUE(buffer);
  char* volatile p = buffer.get();
  for (std::size_t i = 0; i < 64 * kMB; i += 4096) p[i] = 1;
  EXPECT_GE(smapsField(smapsAt(buffer.get() + 32 * kMB), "AnonHugePages"), long(32 * 1024));
}

TEST_F(ProgramAllocator, FreedMemoryIsKeptForTheNextRequestThenGivenBack) {
  touchedBlock(96 * kMB);
  const std::size_t kept = platform::keptFreedBytes();
  EXPECT_GE(kept, 96 * kMB);
  // The next request of the kind takes it ...
  {
    std::unique_ptr<char[]> again = touchedBlock(96 * kMB);
    EXPECT_LE(platform::keptFreedBytes() + 64 * kMB, kept);
  }
  // ... and once nobody asks, it goes back within a few seconds.
  EXPECT_TRUE(testsupport::yieldUntil([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the statistics need not be read all the time
    return platform::keptFreedBytes() < 16 * kMB;
  })) << platform::keptFreedBytes()
      << " bytes still kept";
}

// Under an address-space limit nothing is kept: what one thread frees is there for another
// thread's allocation, malloc's included (per-thread arenas would otherwise hold it).
TEST_F(ProgramAllocator, UnderAnAddressSpaceLimitWhatIsFreedIsThereForAnyAllocation) {
  const int code = inChild([] {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (!f || std::fscanf(f, "%llu", &pages) != 1) return 10;
    std::fclose(f);
    const rlimit limit{rlim_t(pages * 4096 + 1024 * kMB), rlim_t(pages * 4096 + 1024 * kMB)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    platform::useLargePagesForBigBlocks();
    if (platform::programAllocatorKeepsFreedMemory()) return 12;
    std::thread([] { touchedBlock(600 * kMB); }).join();
    if (platform::keptFreedBytes() >= 16 * kMB) return 13;
    void* block = std::malloc(700 * kMB);
    if (!block) return 14;
    std::free(block);
    return 0;
  });
  EXPECT_EQ(code, 0) << "10-11: the limit could not be set; 12: still keeping; 13: the freed block was kept; "
                        "14: the second allocation failed";
}

TEST_F(ProgramAllocator, TheOptOutTurnsItAllOff) {
  const int code = inChild([] {
    setenv("KELMAR_LARGE_PAGES", "0", 1);
    if (platform::useLargePagesForBigBlocks() || platform::largePagesForBigBlocks()) return 10;
    if (platform::programAllocatorKeepsFreedMemory()) return 11;
    std::unique_ptr<char[]> block = touchedBlock(64 * kMB);
    if (smapsField(smapsAt(block.get() + 32 * kMB), "AnonHugePages") != 0) return 12;
    block.reset();
    return platform::keptFreedBytes() < 16 * kMB ? 0 : 13;
  });
  EXPECT_EQ(code, 0) << "10: large pages still on; 11: still keeping; 12: the block has large pages; "
                        "13: the freed block was kept";
}

// A child forked while other threads allocate and free big blocks can allocate too (the
// allocator is not left locked in it).
TEST(Allocator, AForkedChildAllocatesWhileOtherThreadsDo) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t)
    busy.emplace_back([&stop, t] {
      while (!stop.load()) touchedBlock((5 + t) * kMB);
    });
  std::vector<int> codes;
  for (int i = 0; i < 20; ++i)
    codes.push_back(inChild([] {
      touchedBlock(6 * kMB);
      return 0;
    }));
  stop = true;
  for (std::thread& t : busy) t.join();
  for (int code : codes) EXPECT_EQ(code, 0) << "-1: the child did not end within a minute (left locked?)";
}

}  // namespace
