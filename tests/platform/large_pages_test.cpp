// Large pages for big blocks: when they are asked for, and that a big block from operator
// new carries the request in the kernel's own account of the mapping (and one allocated
// while the requests are off does not). Freed big blocks kept for the next request: which
// request gets one, the ceiling on what is kept, and a forked child that allocates while
// other threads do.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(LargePages, AskedForOnlyWhenItChangesSomething) {
  struct Case {
    const char* kernel;
    const char* optOut;
    bool wanted;
  } cases[] = {
      {"always [madvise] never", nullptr, true},
      {"always [madvise] never", "1", true},
      {"always [madvise] never", "", true},
      {"always [madvise] never", "0", false},
      {"[always] madvise never", nullptr, false},
      {"always madvise [never]", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::wantsLargePageAdvice(c.kernel, c.optOut), c.wanted)
        << c.kernel << " / " << (c.optOut ? c.optOut : "(none)");
}

TEST(LargePages, AdviceOnlyForWholeLargePagesInside) {
  EXPECT_FALSE(platform::adviseLargePages(nullptr, 64u << 20));
  // Under 2 MB there is never a whole large page inside.
  std::unique_ptr<char[]> small(new char[1u << 20]);
  EXPECT_FALSE(platform::adviseLargePages(small.get(), 1u << 20));
  // A range that wraps around the address space is refused, not rounded.
  EXPECT_FALSE(platform::adviseLargePages(reinterpret_cast<void*>(UINTPTR_MAX - 4096), 8u << 20));
}

// The "VmFlags" line of the mapping that holds the address ("hg": large pages asked for).
std::string vmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return std::string();
}

bool asksForLargePages(const void* address) {
  std::istringstream words(vmFlagsAt(address));
  for (std::string w; words >> w;)
    if (w == "hg") return true;
  return false;
}

class LargePagesInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string setting;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
    if (!platform::wantsLargePageAdvice(setting, nullptr))
      GTEST_SKIP() << "this kernel gives no large pages on request (" << setting << ")";
    if (vmFlagsAt(&setting).empty()) GTEST_SKIP() << "/proc/self/smaps shows no VmFlags here";
    unsetenv("KELMAR_LARGE_PAGES");
    if (!platform::useLargePagesForBigBlocks()) GTEST_SKIP() << "the sanitizer builds keep their own allocator";
  }
  void TearDown() override { platform::stopLargePagesForBigBlocks(); }
};

TEST_F(LargePagesInProcess, BigBlocksAskUntilSwitchedOff) {
  // 64 MB: above the C library's largest threshold, so a mapping of its own.
  const std::size_t big = 64u << 20;
  std::unique_ptr<float[]> vertices(new float[big / sizeof(float)]);
  EXPECT_TRUE(asksForLargePages(vertices.get() + big / sizeof(float) / 2)) << vmFlagsAt(vertices.get());
  std::unique_ptr<char[]> nothrowBlock(new (std::nothrow) char[big]);
  ASSERT_TRUE(nothrowBlock);
  EXPECT_TRUE(asksForLargePages(nothrowBlock.get() + big / 2)) << vmFlagsAt(nothrowBlock.get());

  platform::stopLargePagesForBigBlocks();
  std::unique_ptr<float[]> plain(new float[big / sizeof(float)]);
  EXPECT_FALSE(asksForLargePages(plain.get() + big / sizeof(float) / 2)) << vmFlagsAt(plain.get());
}

// A big block starts on a large page and fills its last one: its first and last bytes
// lie in large pages too (not in small pages each faulted alone), whatever its size.
TEST_F(LargePagesInProcess, BigBlocksAreLargePagesToTheirEnds) {
  for (std::size_t bytes : {platform::kLargeBlockBytes, (std::size_t(5) << 20) + 123, std::size_t(96) << 20}) {
    std::unique_ptr<char[]> block(new char[bytes]);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % platform::kLargePageBlockAlign, 0u) << bytes;
    EXPECT_TRUE(asksForLargePages(block.get())) << bytes << ": " << vmFlagsAt(block.get());
    EXPECT_TRUE(asksForLargePages(block.get() + bytes - 1)) << bytes << ": " << vmFlagsAt(block.get() + bytes - 1);
  }
  // Smaller blocks stay with malloc as they were.
  std::unique_ptr<char[]> small(new char[platform::kLargeBlockBytes - 1]);
  EXPECT_FALSE(asksForLargePages(small.get())) << vmFlagsAt(small.get());
}

TEST_F(LargePagesInProcess, OptOutKeepsOrdinaryPages) {
  setenv("KELMAR_LARGE_PAGES", "0", 1);
  EXPECT_FALSE(platform::useLargePagesForBigBlocks());
  unsetenv("KELMAR_LARGE_PAGES");
  const std::size_t big = 64u << 20;
  std::unique_ptr<char[]> block(new char[big]);
  EXPECT_FALSE(asksForLargePages(block.get() + big / 2)) << vmFlagsAt(block.get());
}

// A big block from operator new (through a volatile pointer, so the compiler cannot leave
// the allocation out), touched at both ends, and its address once it is freed.
char* bigBlock(std::size_t bytes) {
  char* volatile block = new char[bytes];
  block[0] = 1;
  block[bytes - 1] = 1;
  return block;
}
std::uintptr_t freed(char* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  delete[] block;
  return at;
}
std::uintptr_t addressOf(const char* block) { return reinterpret_cast<std::uintptr_t>(block); }

class KeptBigBlocks : public ::testing::Test {
 protected:
  static constexpr std::size_t kMB = std::size_t(1) << 20;
  void SetUp() override {
    platform::keepFreedBigBlocksUpTo(64 * kMB);
    freed(bigBlock(8 * kMB));
    if (platform::keptBigBlockBytes() == 0) {
      platform::keepFreedBigBlocksUpTo(0);
      GTEST_SKIP() << "this build keeps no freed blocks (the sanitizers bring their own allocator)";
    }
    platform::releaseKeptBigBlocks();
  }
  void TearDown() override { platform::keepFreedBigBlocksUpTo(platform::defaultBigBlockKeepLimit()); }
};

TEST_F(KeptBigBlocks, TheNextRequestOfAboutTheSizeGetsTheFreedBlock) {
  const std::uintptr_t first = freed(bigBlock(10 * kMB));
  EXPECT_EQ(platform::keptBigBlockBytes(), 10 * kMB);
  struct Case {
    std::size_t bytes;
    bool same;
  } cases[] = {
      {2 * kMB, false},       // small blocks are malloc's
      {4 * kMB, false},       // big, but the kept one is more than half as big again
      {20 * kMB, false},      // bigger than the kept one
      {9 * kMB + 123, true},  // rounds up to 10 MB
      {7 * kMB, true},        // 10 MB is less than half as big again
  };
  for (const Case& c : cases) {
    const std::size_t keptBefore = platform::keptBigBlockBytes();
    char* block = bigBlock(c.bytes);
    EXPECT_EQ(addressOf(block) == first, c.same) << c.bytes;
    EXPECT_EQ(keptBefore - platform::keptBigBlockBytes(), c.same ? 10 * kMB : 0) << c.bytes;
    freed(block);
  }
  // Two kept blocks: the request takes the smaller one that fits.
  platform::releaseKeptBigBlocks();
  char* small = bigBlock(8 * kMB);
  char* large = bigBlock(12 * kMB);
  const std::uintptr_t smallAt = freed(small);
  freed(large);
  EXPECT_EQ(addressOf(bigBlock(8 * kMB)), smallAt);
}

TEST_F(KeptBigBlocks, WhatIsKeptStaysUnderTheCeilingOldestFirst) {
  std::vector<char*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(bigBlock(8 * kMB));
  std::vector<std::uintptr_t> addresses;
  for (char* b : blocks) addresses.push_back(freed(b));
  EXPECT_EQ(platform::keptBigBlockBytes(), 64 * kMB);
  // The first two freed went: asking for eight of them again gets the last eight.
  std::vector<char*> again;
  for (int i = 0; i < 8; ++i) again.push_back(bigBlock(8 * kMB));
  EXPECT_EQ(platform::keptBigBlockBytes(), 0u);
  for (char* b : again)
    EXPECT_NE(std::find(addresses.begin() + 2, addresses.end(), addressOf(b)), addresses.end());
  for (char* b : again) freed(b);
  // A block above the ceiling is not kept at all; a ceiling of 0 keeps nothing.
  freed(bigBlock(80 * kMB));
  EXPECT_EQ(platform::keptBigBlockBytes(), 64 * kMB);
  platform::keepFreedBigBlocksUpTo(0);
  EXPECT_EQ(platform::keptBigBlockBytes(), 0u);
  freed(bigBlock(8 * kMB));
  EXPECT_EQ(platform::keptBigBlockBytes(), 0u);
}

TEST_F(KeptBigBlocks, ABlockKeptWithLargePagesIsNotHandedOutWithoutThem) {
  unsetenv("KELMAR_LARGE_PAGES");
  if (!platform::useLargePagesForBigBlocks()) GTEST_SKIP() << "no large pages on request here";
  platform::keepFreedBigBlocksUpTo(64 * kMB);
  const std::uintptr_t advised = freed(bigBlock(8 * kMB));
  platform::stopLargePagesForBigBlocks();
  char* plain = bigBlock(8 * kMB);
  EXPECT_NE(addressOf(plain), advised);
  EXPECT_FALSE(asksForLargePages(plain + 4 * kMB)) << vmFlagsAt(plain + 4 * kMB);
  freed(plain);
}

// A child forked while other threads allocate and free big blocks can allocate too (the
// table of blocks is not left locked in it).
TEST_F(KeptBigBlocks, AForkedChildAllocatesWhileOtherThreadsDo) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t)
    busy.emplace_back([&stop, t] {
      while (!stop.load()) freed(bigBlock((5 + t) * kMB));
    });
  std::vector<pid_t> children;
  for (int i = 0; i < 40; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      freed(bigBlock(6 * kMB));
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " still running after 60 s (left locked?)";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pid;
  }
}

}  // namespace
