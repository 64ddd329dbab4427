// The program's allocator. Meshes of millions of triangles live in arrays of tens of
// megabytes, and on a virtual machine the kernel's fault for each fresh 4 KB page costs
// more than reading and converting what goes in it. jemalloc, linked into the program (not
// into the sanitizer builds, whose allocator is their own), is configured here at build
// time: its mappings ask for 2 MB pages (thp:always), what is freed stays a few seconds for
// the next command's arrays (the rings after a load, the next Apply's work arrays) and is
// given back once it has stood a few seconds unused. Every allocation of the process goes through
// it: operator new, malloc, and so the libraries' buffers too. Where the address space or
// the memory is limited, nothing freed is kept, so a failed allocation never leaves memory
// held aside.
#include "platform/memory_limits.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

// jemalloc reads its settings from this string at its first allocation, before main.
// Freed pages are not given back by jemalloc's own gradual decay, which starts at once and
// so took pages from under a command repeated a second later: giveBackWhenIdle does it,
// all at once, when what is kept has stood a few seconds; the address space goes back with
// the pages (retain:false), so an address-space limit finds it free for any thread's
// allocation. Big allocations stay in the arena of the thread that frees them (no separate
// arena that gives them back at once), so a freed model array serves the next command's.
extern "C" {
const char* malloc_conf =
    "thp:always,metadata_thp:auto,dirty_decay_ms:-1,muzzy_decay_ms:0,oversize_threshold:0,retain:false";
// jemalloc's control interface; null where the program runs on the C library's malloc.
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen) __attribute__((weak));
}

namespace platform {

namespace {

// jemalloc's index that stands for every arena at once (MALLCTL_ARENAS_ALL).
constexpr unsigned kAllArenas = 4096;

void giveBackAllKept() {
  if (mallctl) mallctl(("arena." + std::to_string(kAllArenas) + ".purge").c_str(), nullptr, nullptr, nullptr, 0);
}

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

void keepNoFreedMemory() {
  // Every arena, and those made later, give back what is freed at once; then all that is
  // held now goes.
  const ssize_t none = 0;
  writeSetting("arenas.dirty_decay_ms", none);
  writeSetting("arenas.muzzy_decay_ms", none);
  unsigned arenas = 0;
  readSetting("arenas.narenas", arenas);
  for (unsigned i = 0; i < arenas; ++i) {
    const std::string arena = "arena." + std::to_string(i) + ".";
    writeSetting((arena + "dirty_decay_ms").c_str(), none);
    writeSetting((arena + "muzzy_decay_ms").c_str(), none);
  }
  giveBackAllKept();
}

void useOrdinaryPages() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }

bool memoryIsLimited(std::uint64_t addressLimit, std::uint64_t dataLimit, std::uint64_t cgroupLimit,
                     std::uint64_t physical) {
  return addressLimit != std::uint64_t(RLIM_INFINITY) || dataLimit != std::uint64_t(RLIM_INFINITY) ||
         (cgroupLimit > 0 && physical > 0 && cgroupLimit < physical);
}

bool programAllocatorKeepsFreedMemory() {
  ssize_t decay = 0;
  return readSetting("arenas.dirty_decay_ms", decay) && decay != 0;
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

// What is kept goes back once it has stood this long without growing or being drawn on
// (changes smaller than kChurnBytes are the program's small allocations coming and going).
constexpr auto kIdleTime = std::chrono::seconds(3);
constexpr std::size_t kChurnBytes = std::size_t(4) << 20;

void giveBackWhenIdle() {
  using Clock = std::chrono::steady_clock;
  std::size_t reference = keptFreedBytes();
  Clock::time_point changedAt = Clock::now();
  while (programAllocatorKeepsFreedMemory()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t kept = keptFreedBytes();
    if ((kept > reference ? kept - reference : reference - kept) >= kChurnBytes) {
      reference = kept;
      changedAt = Clock::now();
    } else if (kept >= kChurnBytes && Clock::now() - changedAt >= kIdleTime) {
      giveBackAllKept();
      reference = keptFreedBytes();
      changedAt = Clock::now();
    }
  }
}

}  // namespace

bool useLargePagesForBigBlocks() {
  const char* optOut = std::getenv("KELMAR_LARGE_PAGES");
  if (optOut && std::strcmp(optOut, "0") == 0) {
    // Everything off: ordinary pages for the whole process, nothing kept.
    useOrdinaryPages();
    keepNoFreedMemory();
    return false;
  }
  rlimit address{}, data{};
  getrlimit(RLIMIT_AS, &address);
  getrlimit(RLIMIT_DATA, &data);
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  const std::uint64_t physical = pages > 0 && pageBytes > 0 ? std::uint64_t(pages) * std::uint64_t(pageBytes) : 0;
  if (memoryIsLimited(address.rlim_cur, data.rlim_cur, cgroupMemoryLimit(), physical)) keepNoFreedMemory();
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
