// The program's allocator. Meshes of millions of triangles live in arrays of tens of
// megabytes, and on a virtual machine the kernel's fault for each fresh 4 KB page costs
// more than reading and converting what goes in it. jemalloc, linked into the program (not
// into the sanitizer builds, whose allocator is their own), is configured here at build
// time: its mappings ask for 2 MB pages (thp:always), freed big blocks stay for the next
// command's arrays and are given back once nothing has been drawn from them for a few
// seconds (or before fresh pages are mapped beside them), smaller blocks go back over about
// a second as allocations go on. Every allocation of the process goes through it:
// operator new, malloc, and so the libraries' buffers too. Under a memory limit what is kept
// is held under a sixteenth of the limit, and blocks below 1 MB are kept until idle too.
#include "platform/memory_limits.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
// jemalloc's control interface; null where the program runs on the C library's malloc.
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen) __attribute__((weak));
}

namespace platform {

namespace {

// jemalloc's index that stands for every arena at once (MALLCTL_ARENAS_ALL).
constexpr unsigned kAllArenas = 4096;

template <class T>
bool readSetting(const char* name, T& value) {
  std::size_t size = sizeof value;
  return mallctl && mallctl(name, &value, &size, nullptr, 0) == 0;
}

template <class T>
bool writeSetting(const char* name, T value) {
  return mallctl && mallctl(name, nullptr, nullptr, &value, sizeof value) == 0;
}

std::string firstLine(const std::string& path) {
  std::string line;
  std::getline(std::ifstream(path), line);
  return line;
}

// The smallest memory limit of the control groups from this process's up to the root (v2
// or v1, memory.max or memory.high), when one is set; 0 otherwise.
std::uint64_t cgroupMemoryLimit() { return readMemoryLimits().groupLimit; }

}  // namespace

namespace {
// How long a child keeps a freed block below jemalloc's oversize threshold: jemalloc gives
// such pages back gradually over this time, as allocations go on.
constexpr ssize_t kBriefKeepMs = 1000;
constexpr ssize_t kStandStillMs = 3600 * 1000;
// Whether a test drives the give-back clock (testing::driveGiveBackClock). Read without the
// give-back's lock, which a child forked while another thread held it would never get.
std::atomic<bool> gClockOfTheTest{false};
// In a child forked while the test drove the clock: the brief keep counts on the test's
// clock, and the milliseconds of it passed since what was kept last went back.
std::atomic<bool> gBriefKeepOnTestClock{false};
std::atomic<double> gBriefKeepPassedMs{0};
}  // namespace

void keepFreedMemoryBriefly() {
  // Every arena, and those made later, keep what is freed for a moment; the arena of big
  // blocks (made after the automatic ones, or later by jemalloc, which then gives it no
  // decay time when the others have one) gives it back at once. Then all that is held now
  // goes. On the test's clock jemalloc's own decay, which follows the steady clock, takes an
  // hour (it stands still for a test; jemalloc still gives a big-block arena it makes later
  // no decay time, as it does for any time but "never"): advanceGiveBackClock gives back
  // what is kept once the keep's time has passed on the test's clock.
  const ssize_t none = 0;
  const bool onTestClock = gClockOfTheTest.load();
  const ssize_t keep = onTestClock ? kStandStillMs : kBriefKeepMs;
  gBriefKeepOnTestClock = onTestClock;
  gBriefKeepPassedMs = 0;
  writeSetting("arenas.dirty_decay_ms", keep);
  writeSetting("arenas.muzzy_decay_ms", none);
  unsigned arenas = 0, bigBlockArena = UINT_MAX;
  std::size_t threshold = 0;
  readSetting("arenas.narenas", arenas);
  if (readSetting("opt.oversize_threshold", threshold) && threshold > 0) readSetting("opt.narenas", bigBlockArena);
  for (unsigned i = 0; i < arenas; ++i) {
    const std::string arena = "arena." + std::to_string(i) + ".";
    writeSetting((arena + "dirty_decay_ms").c_str(), i == bigBlockArena ? none : keep);
    writeSetting((arena + "muzzy_decay_ms").c_str(), none);
  }
  giveBackKeptFreedMemory();
}

bool giveBackKeptFreedMemoryAfterAFailure() {
  // The names are written out (kAllArenas is 4096), so that nothing is allocated here.
  static_assert(kAllArenas == 4096, "the names below hold the index of every arena");
  std::size_t dirty = 0, muzzy = 0;
  if (!writeSetting("epoch", std::uint64_t(1)) || !readSetting("stats.arenas.4096.pdirty", dirty) ||
      !readSetting("stats.arenas.4096.pmuzzy", muzzy) || dirty + muzzy == 0)
    return false;
  return mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) == 0;
}

namespace {
// jemalloc 5's extent_hooks_t: the functions that map and unmap the memory of an arena.
struct ExtentHooks {
  void* (*alloc)(ExtentHooks*, void* at, std::size_t size, std::size_t alignment, bool* zero, bool* commit,
                 unsigned arena);
  void* rest[8];  // dalloc, destroy, commit, decommit, purge_lazy, purge_forced, split, merge
};
ExtentHooks* gSystemHooks = nullptr;  // the arenas' own, as jemalloc set them
ExtentHooks gWatchingHooks{};
ExtentHooks gGiveBackFirstHooks{};
unsigned gGiveBackArena = UINT_MAX;  // the arena of big blocks, once its hooks are set
std::atomic<bool> gMappingFailed{false};
// While watchFailedMappings sets the hooks: jemalloc then holds the lock of its control
// interface, which a give-back from a hook would wait for.
std::atomic<bool> gSettingHooks{false};

// jemalloc maps some memory past the arenas' functions, with the C library's mmap: its own
// bookkeeping, above all the radix tree from an address to its block, which takes a leaf of
// 2 MB for each gigabyte of the address space a block first lies in. Such a mapping the
// limit refuses fails the allocation that needed it (malloc returns null) and none of the
// functions above sees it. The mmap below, which jemalloc's calls reach, remembers it: a
// failure with the limit's error (ENOMEM) asked from jemalloc's code (from gAllocatorCodeFrom
// to gAllocatorCodeTo, set by watchFailedMappings: nothing is remembered before), except
// while an arena's watching function maps, which decides itself what counts.
std::atomic<std::uintptr_t> gAllocatorCodeFrom{0}, gAllocatorCodeTo{0};
thread_local bool tArenaMaps __attribute__((tls_model("initial-exec"))) = false;

class WhileAnArenaMaps {
 public:
  WhileAnArenaMaps() : was_(tArenaMaps) { tArenaMaps = true; }
  ~WhileAnArenaMaps() { tArenaMaps = was_; }
  WhileAnArenaMaps(const WhileAnArenaMaps&) = delete;
  WhileAnArenaMaps& operator=(const WhileAnArenaMaps&) = delete;

 private:
  const bool was_;
};

// The executable segments of the loaded object whose code holds `inside`.
struct CodeRange {
  std::uintptr_t inside = 0, from = 0, to = 0;
};

int findCodeRange(dl_phdr_info* object, std::size_t, void* data) {
  CodeRange& range = *static_cast<CodeRange*>(data);
  std::uintptr_t from = UINTPTR_MAX, to = 0;
  bool holds = false;
  for (unsigned i = 0; i < object->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr, end = start + segment.p_memsz;
    from = std::min(from, start);
    to = std::max(to, end);
    holds |= range.inside >= start && range.inside < end;
  }
  if (!holds) return 0;
  range.from = from;
  range.to = to;
  return 1;
}

// jemalloc's code: the object that holds its own mapping function (the arenas' as it set them).
void watchTheAllocatorsOwnMappings(void* allocatorFunction) {
  if (gAllocatorCodeTo.load(std::memory_order_relaxed) != 0) return;
  CodeRange range;
  range.inside = reinterpret_cast<std::uintptr_t>(allocatorFunction);
  if (!dl_iterate_phdr(findCodeRange, &range)) return;
  gAllocatorCodeFrom.store(range.from, std::memory_order_relaxed);
  gAllocatorCodeTo.store(range.to, std::memory_order_relaxed);
}

// The arena of big blocks maps fresh pages only when none of the blocks it keeps fits the
// request: those then go back first, so that the new block takes their place instead of
// coming beside them (as on the C library's malloc, which unmaps big blocks as they are
// freed). A block asked again at its size (a command repeated) still comes from what is kept.
void* mapAfterGivingBackWhatIsKept(ExtentHooks*, void* at, std::size_t size, std::size_t alignment, bool* zero,
                                   bool* commit, unsigned arena) {
  if (!at) {
    char name[32];  // nothing is allocated here: it would come back to jemalloc
    std::snprintf(name, sizeof name, "arena.%u.purge", arena);
    mallctl(name, nullptr, nullptr, nullptr, 0);
  }
  return gSystemHooks->alloc(gSystemHooks, at, size, alignment, zero, commit, arena);
}

// The arena's mapping (for the arena of big blocks, after what it keeps has gone back). One
// that fails first takes back what every arena keeps and is tried again, whatever asked for
// the memory (operator new or a C allocation of a library, which has no new-handler to make
// room); a failure after that is remembered, and stays remembered: a library that went on
// after it holds less than the file asked for, however well its later allocations go. A
// mapping asked at a given place (an array grown where it lies) may fail there for want of
// that place alone: the allocator then maps it elsewhere, and only that failure counts.
void* watchingAlloc(ExtentHooks*, void* at, std::size_t size, std::size_t alignment, bool* zero, bool* commit,
                    unsigned arena) {
  const WhileAnArenaMaps arenaMaps;
  const auto map = [&] {
    return arena == gGiveBackArena ? mapAfterGivingBackWhatIsKept(nullptr, at, size, alignment, zero, commit, arena)
                                   : gSystemHooks->alloc(gSystemHooks, at, size, alignment, zero, commit, arena);
  };
  void* mapped = map();
  if (mapped || at) return mapped;
  if (gSettingHooks.load(std::memory_order_relaxed)) {
    gMappingFailed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // jemalloc calls the hooks of an arena's pages holding none of its locks; nothing is
  // allocated here.
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
  static_assert(kAllArenas == 4096, "the name above holds the index of every arena");
  mapped = map();
  if (!mapped) gMappingFailed.store(true, std::memory_order_relaxed);
  return mapped;
}
}  // namespace

namespace {

// The address ranges of the process's mappings, in order.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappedRanges() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2) ranges.emplace_back(from, to);
  }
  return ranges;
}

// Arenas made while it lives map their first block of bookkeeping (2 MB each) without large
// pages, and keep it so: a process with large pages on would otherwise hold 2 MB for each
// of the dozens of arenas a machine of many cores has (64 MB on 8 cores), of which it uses a
// few kilobytes. The blocks are told from the ranges mapped meanwhile.
class ArenasOnSmallPages {
 public:
  ArenasOnSmallPages() : largePagesWereOn_(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0) {
    if (!largePagesWereOn_) return;
    before_ = mappedRanges();
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  }
  ~ArenasOnSmallPages() {
    if (!largePagesWereOn_) return;
    for (auto [from, to] : mappedRanges()) {
      // The parts of the range no earlier mapping covered.
      std::uintptr_t at = from;
      for (auto [oldFrom, oldTo] : before_) {
        if (oldTo <= at || oldFrom >= to) continue;
        if (oldFrom > at) ::madvise(reinterpret_cast<void*>(at), oldFrom - at, MADV_NOHUGEPAGE);
        at = std::max(at, oldTo);
        if (at >= to) break;
      }
      if (at < to) ::madvise(reinterpret_cast<void*>(at), to - at, MADV_NOHUGEPAGE);
    }
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  }
  ArenasOnSmallPages(const ArenasOnSmallPages&) = delete;
  ArenasOnSmallPages& operator=(const ArenasOnSmallPages&) = delete;

 private:
  const bool largePagesWereOn_;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> before_;
};

}  // namespace

namespace {
// Every arena has the watching functions (set here, or in the process this one was forked
// from, whose arenas and their functions it has).
bool gEveryArenaWatched = false;
}  // namespace

bool watchFailedMappings() {
  gMappingFailed.store(false, std::memory_order_relaxed);
  // Setting them again would cost two reads of the process's mappings (a millisecond and
  // more each in a process with many libraries) and change nothing.
  if (gEveryArenaWatched) return true;
  const ArenasOnSmallPages smallPages;  // setting an arena's functions makes it
  ExtentHooks* system = nullptr;
  std::size_t size = sizeof system;
  if (!mallctl || mallctl("arena.0.extent_hooks", &system, &size, nullptr, 0) != 0 || !system || !system->alloc)
    return false;
  if (system != &gWatchingHooks) {
    if (!gSystemHooks) gSystemHooks = system;
    gWatchingHooks = *gSystemHooks;
    gWatchingHooks.alloc = watchingAlloc;
  }
  watchTheAllocatorsOwnMappings(reinterpret_cast<void*>(gSystemHooks->alloc));
  // Every arena, those no thread has used yet included (setting their functions makes them
  // all but the arena of big blocks, which a big block makes).
  std::size_t threshold = 0;
  if (readSetting("opt.oversize_threshold", threshold) && threshold > 0) {
    void* volatile block = std::malloc(threshold);  // volatile: the pair is not optimised away
    std::free(block);
  }
  unsigned arenas = 0;
  readSetting("arenas.narenas", arenas);
  ExtentHooks* watching = &gWatchingHooks;
  bool set = false, every = arenas > 0;
  gSettingHooks = true;
  for (unsigned i = 0; i < arenas; ++i) {
    const bool watched = writeSetting(("arena." + std::to_string(i) + ".extent_hooks").c_str(), watching);
    set |= watched;
    every &= watched;
  }
  gSettingHooks = false;
  gEveryArenaWatched = every;
  return set;
}

bool aMappingFailed() { return gMappingFailed.load(std::memory_order_relaxed); }

void useOrdinaryPages() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }

namespace {

// KELMAR_LARGE_PAGES=0 turns large pages off for the whole process before the libraries'
// initialisation (and jemalloc's first mappings) runs: the loader calls this first.
void useOrdinaryPagesWhenAsked(int, char**, char** environment) {
  for (char** entry = environment; entry && *entry; ++entry)
    if (std::strcmp(*entry, "KELMAR_LARGE_PAGES=0") == 0) useOrdinaryPages();
}
using StartFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const StartFunction kUseOrdinaryPagesWhenAsked =
    useOrdinaryPagesWhenAsked;

}  // namespace

std::uint64_t smallestMemoryLimit(std::uint64_t addressLimit, std::uint64_t dataLimit, std::uint64_t cgroupLimit,
                                  std::uint64_t physical) {
  std::uint64_t smallest = std::min(addressLimit, dataLimit);
  if (cgroupLimit > 0 && physical > 0 && cgroupLimit < physical) smallest = std::min(smallest, cgroupLimit);
  return smallest == std::uint64_t(RLIM_INFINITY) ? 0 : smallest;
}

bool memoryIsLimited(std::uint64_t addressLimit, std::uint64_t dataLimit, std::uint64_t cgroupLimit,
                     std::uint64_t physical) {
  return smallestMemoryLimit(addressLimit, dataLimit, cgroupLimit, physical) != 0;
}

bool programAllocatorKeepsFreedMemory() {
  ssize_t decay = 0;
  return readSetting("arenas.dirty_decay_ms", decay) && decay != 0;
}

void giveBackKeptFreedMemory() {
  if (mallctl) mallctl(("arena." + std::to_string(kAllArenas) + ".purge").c_str(), nullptr, nullptr, nullptr, 0);
}

std::size_t keptFreedBytes() {
  // The statistics are as of the last new epoch.
  if (!writeSetting("epoch", std::uint64_t(1))) return 0;
  std::size_t dirty = 0, page = 0;
  const std::string all = "stats.arenas." + std::to_string(kAllArenas) + ".pdirty";
  if (!readSetting(all.c_str(), dirty) || !readSetting("arenas.page", page)) return 0;
  return dirty * page;
}

namespace {

// What is kept (kChurnBytes or more) goes back once no block of at least an eighth of it
// has been allocated for kIdleTime (the buffers every frame takes and frees are small
// beside a big model's arrays), and under a limit also as soon as it passes gKeepAtMost.
constexpr auto kIdleTime = std::chrono::seconds(3);
constexpr std::size_t kChurnBytes = std::size_t(4) << 20;
std::atomic<std::size_t> gKeepAtMost{SIZE_MAX};

// The largest block allocated since the last call (0: none), from jemalloc's count of the
// blocks of each large size (its statistics as of the last epoch).
class LargestNewBlock {
 public:
  std::size_t operator()() {
    unsigned sizes = 0;
    readSetting("arenas.nlextents", sizes);
    counts_.resize(sizes);
    std::size_t largest = 0;
    for (unsigned i = 0; i < sizes; ++i) {
      const std::string size = std::to_string(i);
      std::uint64_t count = 0;
      readSetting(("stats.arenas." + std::to_string(kAllArenas) + ".lextents." + size + ".nmalloc").c_str(), count);
      if (count != counts_[i]) readSetting(("arenas.lextent." + size + ".size").c_str(), largest);
      counts_[i] = count;
    }
    return largest;
  }

 private:
  std::vector<std::uint64_t> counts_;
};

// The give-back's decisions, one a second of its clock: what is kept goes back once nothing
// has drawn on it for kIdleTime (or at once past gKeepAtMost). The clock is the steady
// clock, or, while a test drives it (platform::testing::driveGiveBackClock), the test's own.
class GiveBack {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // From now on the decisions count from `now`, with what is allocated until now seen.
  void restart(Duration now) {
    keptFreedBytes();
    largestNewBlock_();
    drawnOnAt_ = now;
  }

  void decide(Duration now) {
    const std::size_t kept = keptFreedBytes();
    const bool drawnOn = largestNewBlock_() >= kept / 8;
    if (kept > gKeepAtMost || (!drawnOn && kept >= kChurnBytes && now - drawnOnAt_ >= kIdleTime)) {
      giveBackKeptFreedMemory();
      drawnOnAt_ = now;
    } else if (drawnOn) {
      drawnOnAt_ = now;
    }
  }

 private:
  LargestNewBlock largestNewBlock_;
  Duration drawnOnAt_{};
};

constexpr auto kDecisionInterval = std::chrono::seconds(1);

struct GiveBackState {
  std::mutex mutex;
  GiveBack giveBack;
  bool byTest = false;
  // The test's clock, and when its next decision falls.
  GiveBack::Duration testNow{}, testNextDecision{};
};

GiveBackState& giveBackState() {
  static GiveBackState* state = new GiveBackState;  // the detached thread may outlive static destruction
  return *state;
}

GiveBack::Duration steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

void giveBackWhenIdle() {
  GiveBackState& state = giveBackState();
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.byTest) state.giveBack.restart(steadyNow());
  }
  while (programAllocatorKeepsFreedMemory()) {
    std::this_thread::sleep_for(kDecisionInterval);
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.byTest) state.giveBack.decide(steadyNow());
  }
}

void mapAfterGivingBackIn(unsigned arena) {
  const std::string name = "arena." + std::to_string(arena) + ".extent_hooks";
  ExtentHooks* hooks = nullptr;
  if (!readSetting(name.c_str(), hooks) || !hooks) return;
  if (!gSystemHooks) gSystemHooks = hooks;
  if (hooks != gSystemHooks) return;  // set already
  gGiveBackFirstHooks = *hooks;
  gGiveBackFirstHooks.alloc = mapAfterGivingBackWhatIsKept;
  gGiveBackArena = arena;
  writeSetting(name.c_str(), &gGiveBackFirstHooks);
}

// Under a memory limit the arenas of blocks below the oversize threshold keep what is freed
// until the give-back finds it idle (or it passes gKeepAtMost), not for jemalloc's second:
// a frame's buffers are taken again from what is kept however slowly frames come.
void keepSmallBlocksUntilIdle() {
  const ssize_t untilIdle = -1;
  writeSetting("arenas.dirty_decay_ms", untilIdle);
  unsigned arenas = 0;
  readSetting("opt.narenas", arenas);
  for (unsigned i = 0; i < arenas; ++i)
    writeSetting(("arena." + std::to_string(i) + ".dirty_decay_ms").c_str(), untilIdle);
}

// Blocks of jemalloc's oversize threshold (1 MB) and more share an arena, made with the first
// such block: one is made here, so that its settings can be set. It keeps what is freed until
// the give-back finds it idle, and gives it back before it maps fresh pages beside it.
void keepBigBlocksUntilIdle() {
  std::size_t threshold = 0;
  unsigned bigBlockArena = 0;  // it comes after the automatic arenas
  if (!readSetting("opt.oversize_threshold", threshold) || threshold == 0 ||
      !readSetting("opt.narenas", bigBlockArena))
    return;
  void* volatile block = std::malloc(threshold);
  std::free(block);
  writeSetting(("arena." + std::to_string(bigBlockArena) + ".dirty_decay_ms").c_str(), ssize_t(-1));
  mapAfterGivingBackIn(bigBlockArena);
}

}  // namespace

bool useLargePagesForBigBlocks() {
  const char* optOut = std::getenv("KELMAR_LARGE_PAGES");
  if (optOut && std::strcmp(optOut, "0") == 0) {
    // What is kept may lie on large pages already.
    useOrdinaryPages();
    giveBackKeptFreedMemory();
  }
  rlimit address{}, data{};
  getrlimit(RLIMIT_AS, &address);
  getrlimit(RLIMIT_DATA, &data);
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  const std::uint64_t physical = pages > 0 && pageBytes > 0 ? std::uint64_t(pages) * std::uint64_t(pageBytes) : 0;
  const std::uint64_t limit = smallestMemoryLimit(address.rlim_cur, data.rlim_cur, cgroupMemoryLimit(), physical);
  if (limit) {
    gKeepAtMost = std::size_t(std::min<std::uint64_t>(limit / 16, SIZE_MAX));
    keepSmallBlocksUntilIdle();
  }
  keepBigBlocksUntilIdle();
  static bool watching = false;
  if (programAllocatorKeepsFreedMemory() && !watching) {
    watching = true;
    std::thread(giveBackWhenIdle).detach();
  }
  return largePagesForBigBlocks();
}

bool largePagesForBigBlocks() {
  const char* thp = nullptr;
  if (!readSetting("opt.thp", thp) || !thp || std::strcmp(thp, "always") != 0) return false;
  if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1) return false;
  return firstLine("/sys/kernel/mm/transparent_hugepage/enabled").find("[never]") == std::string::npos;
}

}  // namespace platform

#if defined(KELMAR_JEMALLOC) && defined(__linux__) && defined(__LP64__)
// The C library's mmap, for the whole process (jemalloc's calls included, which is why it is
// here): the system call, as the C library makes it, and a failure of jemalloc's own seen
// (platform::gAllocatorCodeFrom). It runs from the process's start, before any constructor:
// it uses nothing that needs setting up, and allocates nothing.
extern "C" __attribute__((visibility("default"), used)) void* kelmarMapPages(void* at, std::size_t size,
                                                                             int protection, int flags, int fd,
                                                                             off_t offset) noexcept __asm__("mmap");

extern "C" void* kelmarMapPages(void* at, std::size_t size, int protection, int flags, int fd,
                                off_t offset) noexcept {
  const long mapped = ::syscall(SYS_mmap, at, size, protection, flags, fd, offset);
  if (mapped == -1 && errno == ENOMEM && !platform::tArenaMaps) {
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (caller >= platform::gAllocatorCodeFrom.load(std::memory_order_relaxed) &&
        caller < platform::gAllocatorCodeTo.load(std::memory_order_relaxed))
      platform::gMappingFailed.store(true, std::memory_order_relaxed);
  }
  return reinterpret_cast<void*>(mapped);
}
#endif

namespace platform::testing {

void driveGiveBackClock(bool byTest) {
  GiveBackState& state = giveBackState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.byTest == byTest) return;
  state.byTest = byTest;
  gClockOfTheTest = byTest;
  state.testNow = GiveBack::Duration::zero();
  state.testNextDecision = kDecisionInterval;
  state.giveBack.restart(byTest ? state.testNow : steadyNow());
}

void advanceGiveBackClock(double seconds) {
  if (gBriefKeepOnTestClock) {
    // A child keeping small blocks briefly: they go back once the keep's time has passed
    // (jemalloc's decay gives them back gradually over it; here all at its end).
    gBriefKeepPassedMs = gBriefKeepPassedMs + seconds * 1000;
    if (gBriefKeepPassedMs >= double(kBriefKeepMs)) {
      giveBackKeptFreedMemory();
      gBriefKeepPassedMs = 0;
    }
    return;
  }
  GiveBackState& state = giveBackState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.byTest) return;
  const GiveBack::Duration until =
      state.testNow + std::chrono::duration_cast<GiveBack::Duration>(std::chrono::duration<double>(seconds));
  while (state.testNextDecision <= until) {
    state.testNow = state.testNextDecision;
    state.giveBack.decide(state.testNow);
    state.testNextDecision += kDecisionInterval;
  }
  state.testNow = until;
}

}  // namespace platform::testing
