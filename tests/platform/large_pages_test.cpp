// Large pages for big blocks: when they are asked for, and that a big block from operator
// new carries the request in the kernel's own account of the mapping (and one allocated
// while the requests are off does not).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

}  // namespace
