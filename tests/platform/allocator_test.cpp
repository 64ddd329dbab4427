// The program's allocator: its blocks ask for large pages, what is freed is kept for the
// next request (a command repeated, a frame's buffers) and given back once nothing draws on
// it; under a limit big blocks go back at once and a frame's buffers are still taken again
// from what is kept; the opt-out turns large pages off from the start; a forked child
// allocates while other threads do.
#include "platform/platform.h"
#include "tests/support/child_limits.h"
#include "tests/support/deadline.h"
#include "tests/support/fresh_run.h"
#include "tests/support/give_back_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
// jemalloc's control interface; null on another allocator.
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen) __attribute__((weak));
}

namespace {

constexpr std::size_t kMB = std::size_t(1) << 20;

TEST(Allocator, FindsTheSmallestMemoryLimit) {
  const std::uint64_t none = RLIM_INFINITY, gb = std::uint64_t(1) << 30;
  struct Case {
    const char* name;
    std::uint64_t address, data, cgroup, physical;
    std::uint64_t smallest;  // 0: not limited
  } cases[] = {
      {"no limit", none, none, 0, 24 * gb, 0},
      {"address space (ulimit -v)", 8 * gb, none, 0, 24 * gb, 8 * gb},
      {"data segment (ulimit -d)", none, 8 * gb, 0, 24 * gb, 8 * gb},
      {"cgroup below the machine", none, none, 4 * gb, 24 * gb, 4 * gb},
      {"cgroup at or above the machine", none, none, 32 * gb, 24 * gb, 0},
      {"machine's size unknown", none, none, 4 * gb, 0, 0},
      {"cgroup below the address space", 16 * gb, none, 4 * gb, 24 * gb, 4 * gb},
      {"address space below the cgroup", 2 * gb, 8 * gb, 4 * gb, 24 * gb, 2 * gb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::smallestMemoryLimit(c.address, c.data, c.cgroup, c.physical), c.smallest) << c.name;
    EXPECT_EQ(platform::memoryIsLimited(c.address, c.data, c.cgroup, c.physical), c.smallest != 0) << c.name;
  }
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
// exit code, -1 when it blocked (a minute without processor time), spun past a minute of
// processor time (its work takes a fraction of a second) or ended on a signal.
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    testsupport::limitProcessorTime(60);
    _exit(body());
  }
  const testsupport::ChildEnd end = testsupport::waitForChild(pid);
  return !end.blocked && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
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

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the mapping's lines (smapsAt) ask the kernel for large pages: marked for them
// (madvise, "hg" among its VmFlags), or not kept from them ("nh") where the kernel gives them
// to all memory.
bool asksForLargePages(const std::string& lines) {
  const std::size_t at = lines.find("\nVmFlags:");
  if (at == std::string::npos) return false;
  const std::string flags = " " + lines.substr(at + 9, lines.find('\n', at + 1) - at - 9) + " ";
  const bool kernelGivesAll =
      firstLineOf("/sys/kernel/mm/transparent_hugepage/enabled").find("[always]") != std::string::npos;
  return flags.find(" hg ") != std::string::npos || (kernelGivesAll && flags.find(" nh ") == std::string::npos);
}

// Big blocks, the program's own and malloc's (the libraries' buffers come the same way), lie
// in mappings that ask for 2 MB pages. What the kernel grants is its own: on a machine whose
// memory is fragmented it falls back to small pages for part of a block, so only the
// request is held to.
TEST_F(ProgramAllocator, BigBlocksAreLargePages) {
  if (!platform::largePagesForBigBlocks()) GTEST_SKIP() << "this kernel gives no large pages";
  std::unique_ptr<char[]> block = touchedBlock(64 * kMB);
  const std::string lines = smapsAt(block.get() + 32 * kMB);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(asksForLargePages(lines)) << lines;
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(64 * kMB)), &std::free);
  ASSERT_TRUE(buffer);
  char* volatile p = buffer.get();
  for (std::size_t i = 0; i < 64 * kMB; i += 4096) p[i] = 1;
  const std::string bufferLines = smapsAt(buffer.get() + 32 * kMB);
  EXPECT_TRUE(asksForLargePages(bufferLines)) << bufferLines;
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

// Minor page faults of the calling thread so far.
long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// An address-space limit of the process's present size and `headroom` more.
bool limitAddressSpace(std::size_t headroom) {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  const bool read = f && std::fscanf(f, "%llu", &pages) == 1;
  if (f) std::fclose(f);
  const rlimit limit{rlim_t(pages * 4096 + headroom), rlim_t(pages * 4096 + headroom)};
  return read && setrlimit(RLIMIT_AS, &limit) == 0;
}

// Under an address-space limit what one thread frees is there for another thread's
// allocation, malloc's included (per-thread arenas would otherwise hold it): blocks of 1 MB
// and more share one arena, which gives back the blocks it keeps before it maps fresh pages
// for one they do not fit. 80 MB freed, then 96 MB asked, with 128 MB of room.
// The same in an import child, which watches every arena's mappings for a failure: the
// watch keeps the arena of big blocks giving back what it keeps first.
TEST_F(ProgramAllocator, UnderAnAddressSpaceLimitWhatIsFreedIsThereForAnyAllocation) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "as in an import child, mappings watched" : "as in the program");
    static bool watch;
    watch = watched;
    const int code = inChild([] {
      // The program sets its allocator up under its own limits; the child watches its
      // mappings before its limit is set.
      if (!watch && !limitAddressSpace(128 * kMB)) return 11;
      platform::useLargePagesForBigBlocks();
      if (watch && (!platform::watchFailedMappings() || !limitAddressSpace(128 * kMB))) return 15;
      std::thread([] { touchedBlock(80 * kMB); }).join();
      void* block = std::malloc(96 * kMB);
      if (!block) return 14;
      std::free(block);
      return watch && platform::aMappingFailed() ? 16 : 0;
    });
    EXPECT_EQ(code, 0) << "11, 15: the limit could not be set (15: or the mappings not watched); 14: the "
                          "second allocation failed; 16: a mapping failed";
  }
}

// The picture reader watches its mappings once and forks a process for each picture: a
// process forked from one that watches them watches its own, a small block's of a thread of
// its own included (each thread's arena), and starts with none failed, whatever failed in
// the process it was forked from.
TEST_F(ProgramAllocator, AProcessForkedFromOneThatWatchesItsMappingsWatchesItsOwn) {
  const int code = inChild([] {
    if (!platform::watchFailedMappings()) return 11;
    // A mapping that fails here, under a soft limit lifted again.
    rlimit was{};
    if (getrlimit(RLIMIT_AS, &was) != 0) return 11;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = f && std::fscanf(f, "%llu", &pages) == 1;
    if (f) std::fclose(f);
    rlimit tight = was;
    tight.rlim_cur = rlim_t(pages * 4096 + 64 * kMB);
    if (!read || setrlimit(RLIMIT_AS, &tight) != 0) return 11;
    void* volatile tooBig = std::malloc(512 * kMB);
    setrlimit(RLIMIT_AS, &was);
    if (tooBig || !platform::aMappingFailed()) return 12;
    return inChild([] {
      if (!platform::watchFailedMappings()) return 21;
      if (platform::aMappingFailed()) return 22;
      if (!limitAddressSpace(128 * kMB)) return 23;
      bool refused = false;
      std::thread([&refused] {
        std::vector<void*> blocks;
        for (int i = 0; i < 8192 && !refused; ++i) {
          void* block = std::malloc(64 << 10);
          if (block)
            blocks.push_back(block);
          else
            refused = true;
        }
        for (void* block : blocks) std::free(block);
      }).join();
      if (!refused) return 24;
      return platform::aMappingFailed() ? 0 : 25;
    });
  });
  EXPECT_EQ(code, 0) << "11: no watch or no limit in the first process; 12: its failed mapping was not seen; 21: no "
                        "watch in the process forked; 22: it started with the first one's failure; 23: no limit; "
                        "24: the thread's blocks were not refused; 25: their refusal was not seen";
}

// A mapping the limit refuses while another arena keeps what was freed finds room once that
// has gone back: the allocation gets all it asked for, and no mapping counts as failed (a
// child that so ends well did not reach its limit).
TEST_F(ProgramAllocator, AMappingThatFindsRoomOnceWhatIsKeptHasGoneBackIsNoFailure) {
  const testsupport::GiveBackClockOfTheTest clock;  // what is freed stays kept, however slow the machine
  const int code = inChild([] {
    platform::keepFreedMemoryBriefly();
    if (!platform::watchFailedMappings() || !limitAddressSpace(64 * kMB)) return 11;
    // This thread's arena keeps 20 MB of blocks of 256 KB, every other one of 40 MB (freed
    // blocks side by side would make one of 1 MB and more, which goes back at once).
    constexpr std::size_t kBlock = 256 << 10;
    std::vector<void*> blocks, held;
    for (int i = 0; i < 160; ++i) blocks.push_back(std::malloc(kBlock));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!blocks[i]) return 12;
      if (i % 2)
        std::free(blocks[i]);
      else
        held.push_back(blocks[i]);
    }
    if (platform::keptFreedBytes() < 16 * kMB) return 13;
    // Another thread's arena maps 28 MB anew, which has room only once what this one keeps
    // has gone back.
    bool gotAll = true;
    std::thread([&gotAll] {
      std::vector<void*> fresh;
      for (int i = 0; i < 112; ++i) fresh.push_back(std::malloc(kBlock));
      for (void* block : fresh) gotAll &= block != nullptr;
      for (void* block : fresh) std::free(block);
    }).join();
    for (void* block : held) std::free(block);
    if (!gotAll) return 14;
    return platform::aMappingFailed() ? 15 : 0;
  });
  EXPECT_EQ(code, 0) << "11: no watch or no limit; 12: the first blocks were refused; 13: what was freed was not "
                        "kept; 14: the other thread's blocks were refused though what was kept made room; 15: a "
                        "mapping that found room counted as failed";
}

// jemalloc maps its own bookkeeping past the arenas' functions: the tree from an address to
// its block, which takes a leaf of 2 MB for each gigabyte of address space a block first
// lies in (a thread's 64 KB blocks reach a new one now and then), or a new arena's first
// block. The limit's refusal of such a mapping fails the allocation that needed it and is
// seen as any other; a mapping of the program's own (or a library's) that fails is not the
// allocator's, and is not counted.
TEST_F(ProgramAllocator, TheLimitsRefusalOfAMappingOfTheAllocatorsBookkeepingIsSeen) {
  if (!mallctl) GTEST_SKIP() << "the program runs on another allocator";
  const int code = inChild([] {
    if (!platform::watchFailedMappings()) return 11;
    if (!limitAddressSpace(kMB)) return 12;  // a new arena's first block takes 2 MB
    void* own = mmap(nullptr, 64 * kMB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (own != MAP_FAILED || errno != ENOMEM) return 13;
    if (platform::aMappingFailed()) return 14;
    unsigned arena = 0;
    std::size_t size = sizeof arena;
    if (mallctl("arenas.create", &arena, &size, nullptr, 0) == 0) return 15;
    return platform::aMappingFailed() ? 0 : 16;
  });
  EXPECT_EQ(code, 0) << "11: no watch; 12: no limit; 13: the program's own mapping past the limit was not refused; "
                        "14: it was counted as the allocator's; 15: the arena was made past the limit; 16: the "
                        "refusal of its bookkeeping was not seen";
}

// A frame of the view takes and frees thousands of buffers of tens of kilobytes, a few at a
// time, and a few of megabytes; the next frame takes them again from what is kept, without a page fault,
// under an address-space limit as without one.
TEST_F(ProgramAllocator, AFramesBuffersAreTakenAgainWithoutFaultsUnderAnAddressSpaceLimit) {
  const int code = inChild([] {
    // Pages are counted one by one: a large page would take 512 of them in one fault, and the
    // first frame would seem to take none.
    platform::useOrdinaryPages();
    if (!limitAddressSpace(4096 * kMB)) return 11;
    platform::useLargePagesForBigBlocks();
    platform::giveBackKeptFreedMemory();  // what this process's earlier tests freed
    long faults[2] = {0, 0};
    for (long& frame : faults) {
      const long before = threadFaults();
      std::vector<std::unique_ptr<char[]>> buffers;
      for (int i = 0; i < 3; ++i) buffers.push_back(touchedBlock(6 * kMB));
      for (int batch = 0; batch < 250; ++batch) {
        std::vector<std::unique_ptr<char[]>> live;
        for (int i = 0; i < 8; ++i) live.push_back(touchedBlock(std::size_t(40 + 40 * (i % 2)) << 10));
      }
      buffers.clear();
      frame = threadFaults() - before;
    }
    std::fprintf(stderr, "page faults: first frame %ld, second frame %ld\n", faults[0], faults[1]);
    if (faults[0] < 500) return 12;
    return faults[1] <= 64 ? 0 : 13;
  });
  EXPECT_EQ(code, 0) << "11: the limit could not be set; 12: the first frame took no fresh pages (nothing "
                        "measured); 13: the second frame faulted its buffers in anew";
}

// A command that takes a big block and frees it, repeated every 1, 1.5 and 2.5 seconds,
// takes the block's pages from what is kept every time after the first; after a longer
// pause they have gone back. The pauses (the user's, between the commands) pass on the
// allocator's give-back clock, which the test moves: the allocator decides once a second of
// it as it does of the steady clock, and no load of the machine stretches a pause.
TEST_F(ProgramAllocator, ACommandRepeatedEverySecondOrTwoTakesItsPagesFromWhatIsKept) {
  const testsupport::GiveBackClockOfTheTest clock;
  touchedBlock(200 * kMB);
  for (const double seconds : {1.0, 1.0, 1.0, 1.5, 1.5, 1.5, 2.5, 2.5, 2.5, 2.5}) {
    platform::testing::advanceGiveBackClock(seconds);
    const long before = threadFaults();
    touchedBlock(200 * kMB);
    EXPECT_LE(threadFaults() - before, 16) << "after a pause of " << seconds << " s";
  }
  platform::testing::advanceGiveBackClock(4.5);
  EXPECT_LT(platform::keptFreedBytes(), 16 * kMB) << "still kept after a pause of 4.5 s";
}

// Frames drawn all the time take and free small buffers: they do not hold the big arrays a
// model gave back, which go once nothing of their size has been asked for a few seconds.
TEST_F(ProgramAllocator, AFramesSmallBuffersDoNotHoldABigModelsFreedArrays) {
  touchedBlock(256 * kMB);
  ASSERT_GE(platform::keptFreedBytes(), 256 * kMB);
  EXPECT_TRUE(testsupport::yieldUntil([] {
    for (int i = 0; i < 8; ++i) touchedBlock(80 << 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the next frame
    return platform::keptFreedBytes() < 32 * kMB;
  })) << platform::keptFreedBytes()
      << " bytes still kept";
}

// The opt-out turns large pages off; what is freed is still kept for the next request.
TEST_F(ProgramAllocator, TheOptOutTurnsLargePagesOff) {
  const int code = inChild([] {
    setenv("KELMAR_LARGE_PAGES", "0", 1);
    if (platform::useLargePagesForBigBlocks() || platform::largePagesForBigBlocks()) return 10;
    if (!platform::programAllocatorKeepsFreedMemory()) return 11;
    std::unique_ptr<char[]> block = touchedBlock(64 * kMB);
    if (smapsField(smapsAt(block.get() + 32 * kMB), "AnonHugePages") != 0) return 12;
    block.reset();
    return platform::keptFreedBytes() >= 64 * kMB ? 0 : 13;
  });
  EXPECT_EQ(code, 0) << "10: large pages still on; 11: nothing kept; 12: the block has large pages; "
                        "13: the freed block was not kept";
}

// Set before the program starts, the opt-out leaves no large page anywhere in the process,
// not even in what the libraries and the allocator map before main. The test runs itself
// again with the opt-out set and this test only.
TEST(Allocator, TheOptOutSetAtTheStartLeavesNoLargePage) {
  const char* optOut = std::getenv("KELMAR_LARGE_PAGES");
  if (optOut && std::strcmp(optOut, "0") == 0) {
    // Run with the opt-out from the start (this test's own child, or a whole run with it):
    // the kernel must give large pages at all for their absence to show anything.
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    if (modes.empty() || modes.find("[never]") != std::string::npos)
      GTEST_SKIP() << "this kernel gives no large pages: there are none for the opt-out to leave out";
    platform::useLargePagesForBigBlocks();  // as the program's main does
    std::unique_ptr<char[]> block = touchedBlock(64 * kMB);
    std::ifstream smaps("/proc/self/smaps");
    long largeKb = 0;
    for (std::string line; std::getline(smaps, line);)
      if (line.rfind("AnonHugePages:", 0) == 0) largeKb += std::atol(line.c_str() + 14);
    EXPECT_EQ(largeKb, 0) << "kB of the process on large pages";
    return;
  }
  // Without the opt-out this process has large pages where the kernel and the allocator
  // give them; where they do not, a child without any would pass whatever the opt-out did.
  if (!platform::largePagesForBigBlocks())
    GTEST_SKIP() << "this kernel gives no large pages: there are none for the opt-out to leave out";
  // The run's start and its test take a few seconds of processor time.
  KELMAR_RUN_THIS_TEST_AFRESH(std::vector<std::string>{"KELMAR_LARGE_PAGES=0"}, 60);
}

}  // namespace
