// Large pages for the program's big arrays. Meshes of millions of triangles live in arrays
// of tens of megabytes, and on a virtual machine the kernel's fault for each fresh 4 KB page
// costs more than reading and converting what goes in it. The kernel hands out 2 MB pages
// for memory that asks for them (madvise MADV_HUGEPAGE): every block of at least
// kLargeBlockBytes that operator new hands out asks, once useLargePagesForBigBlocks has
// found that the kernel answers such requests. Readers' staging vectors, the model's
// arrays and the libraries' own big buffers all come through operator new, so one place
// covers them all, from the first allocation on, without starting the process again.
// The same fault cost is why freed big blocks are kept a while: the next command that needs
// a block of about that size (the rings after a load, the next Apply's work arrays) gets
// pages already there instead of fresh ones. What is kept has a ceiling, and all of it is
// let go when an allocation would otherwise fail.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// The sanitizers bring their own operator new (and check that delete matches it): there
// the replacement below stays out, and big blocks get ordinary pages.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELMAR_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KELMAR_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef KELMAR_OWN_OPERATOR_NEW
#define KELMAR_OWN_OPERATOR_NEW 1
#endif

namespace platform {

namespace {
constexpr const char* kKernelSetting = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr std::uintptr_t kLargePageBytes = std::uintptr_t(2) << 20;
std::atomic<bool> gAdviseBigBlocks{false};
}  // namespace

bool wantsLargePageAdvice(const std::string& kernelSetting, const char* optOut) {
  if (optOut && std::strcmp(optOut, "0") == 0) return false;
  // "always": every block gets them already; "never": asking changes nothing.
  return kernelSetting.find("[madvise]") != std::string::npos;
}

// ---- Freed big blocks kept for reuse --------------------------------------------------

namespace {

// Every big block operator new handed out (while there is a free slot), in use or kept.
struct BigBlock {
  void* at;
  std::size_t bytes;          // whole large pages
  unsigned long long keptAt;  // 0 while in use, else when it was freed (a running count)
  bool advised;               // asked for large pages
};
constexpr int kBigBlockSlots = 256;
BigBlock gBigBlocks[kBigBlockSlots];
int gBigBlockCount = 0;
std::size_t gKeptBytes = 0;
unsigned long long gFreedCount = 0;
std::mutex gBigBlockMutex;
std::atomic<std::size_t> gKeepLimit{0};

void dropSlot(int i) { gBigBlocks[i] = gBigBlocks[--gBigBlockCount]; }

// A fork while another thread held the table would leave the child's copy locked.
void lockTable() { gBigBlockMutex.lock(); }
void unlockTable() { gBigBlockMutex.unlock(); }

// Frees every kept block (the table's lock held).
void releaseKeptLocked() {
  for (int i = gBigBlockCount - 1; i >= 0; --i)
    if (gBigBlocks[i].keptAt) {
      munmap(gBigBlocks[i].at, gBigBlocks[i].bytes);
      dropSlot(i);
    }
  gKeptBytes = 0;
}

// A mapping of `bytes` (whole large pages) that starts on a large page, or null.
void* mapAligned(std::size_t bytes) {
  const std::size_t align = kLargePageBlockAlign;
  if (bytes > SIZE_MAX - align) return nullptr;
  void* raw = mmap(nullptr, bytes + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + align - 1) & ~(align - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (aligned + bytes < start + bytes + align)
    munmap(reinterpret_cast<void*>(aligned + bytes), start + bytes + align - (aligned + bytes));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* takeKeptBigBlock(std::size_t bytes, bool advised) {
  std::lock_guard<std::mutex> lock(gBigBlockMutex);
  int best = -1;
  for (int i = 0; i < gBigBlockCount; ++i) {
    const BigBlock& b = gBigBlocks[i];
    // Not much bigger than asked: a small request must not hold a huge block.
    if (b.keptAt && b.advised == advised && b.bytes >= bytes && b.bytes - bytes <= bytes / 2 &&
        (best < 0 || b.bytes < gBigBlocks[best].bytes))
      best = i;
  }
  if (best < 0) return nullptr;
  gBigBlocks[best].keptAt = 0;
  gKeptBytes -= gBigBlocks[best].bytes;
  return gBigBlocks[best].at;
}

void* mapBigBlock(std::size_t bytes, bool advised) {
  {
    std::lock_guard<std::mutex> lock(gBigBlockMutex);
    if (gBigBlockCount >= kBigBlockSlots) return nullptr;
    // The slot is taken now (with a null address) so that it is there once mapped.
    gBigBlocks[gBigBlockCount++] = BigBlock{nullptr, bytes, 0, advised};
  }
  void* at = mapAligned(bytes);
  if (at && advised) adviseLargePages(at, bytes);
  std::lock_guard<std::mutex> lock(gBigBlockMutex);
  for (int i = gBigBlockCount - 1; i >= 0; --i)
    if (!gBigBlocks[i].at && !gBigBlocks[i].keptAt && gBigBlocks[i].bytes == bytes) {
      if (at) gBigBlocks[i].at = at;
      else dropSlot(i);
      break;
    }
  return at;
}

bool keepFreedBigBlock(void* at) {
  std::lock_guard<std::mutex> lock(gBigBlockMutex);
  int slot = -1;
  for (int i = 0; i < gBigBlockCount && slot < 0; ++i)
    if (gBigBlocks[i].at == at && !gBigBlocks[i].keptAt) slot = i;
  if (slot < 0) return false;
  const std::size_t limit = gKeepLimit.load(std::memory_order_relaxed);
  if (gBigBlocks[slot].bytes > limit) {
    munmap(at, gBigBlocks[slot].bytes);
    dropSlot(slot);
    return true;
  }
  gBigBlocks[slot].keptAt = ++gFreedCount;
  gKeptBytes += gBigBlocks[slot].bytes;
  // Over the ceiling: the blocks kept longest go first.
  while (gKeptBytes > limit) {
    int oldest = -1;
    for (int i = 0; i < gBigBlockCount; ++i)
      if (gBigBlocks[i].keptAt && (oldest < 0 || gBigBlocks[i].keptAt < gBigBlocks[oldest].keptAt)) oldest = i;
    gKeptBytes -= gBigBlocks[oldest].bytes;
    munmap(gBigBlocks[oldest].at, gBigBlocks[oldest].bytes);
    dropSlot(oldest);
  }
  return true;
}

void releaseKeptBigBlocks() {
  std::lock_guard<std::mutex> lock(gBigBlockMutex);
  releaseKeptLocked();
}

bool keepingFreedBigBlocks() { return gKeepLimit.load(std::memory_order_relaxed) > 0; }

std::size_t keptBigBlockBytes() {
  std::lock_guard<std::mutex> lock(gBigBlockMutex);
  return gKeptBytes;
}

void keepFreedBigBlocksUpTo(std::size_t bytes) {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(lockTable, unlockTable, unlockTable);
#if KELMAR_OWN_OPERATOR_NEW
    // The big blocks no longer pass through malloc, whose threshold for mappings of their
    // own rose with each such block freed (and so kept the libraries' big buffers in its
    // heap, their pages reused): it starts where that rise ends instead.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  });
  const std::size_t limit = KELMAR_OWN_OPERATOR_NEW ? bytes : 0;
  gKeepLimit.store(limit, std::memory_order_relaxed);
  if (keptBigBlockBytes() > limit) releaseKeptBigBlocks();
}

std::size_t defaultBigBlockKeepLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  const std::size_t physical = pages > 0 && pageBytes > 0 ? std::size_t(pages) * std::size_t(pageBytes) : 0;
  return std::min(physical / 16, kBigBlockKeepCeiling);
}

bool useLargePagesForBigBlocks() {
  std::string setting;
  std::getline(std::ifstream(kKernelSetting), setting);
  const bool wanted = wantsLargePageAdvice(setting, std::getenv("KELMAR_LARGE_PAGES"));
  gAdviseBigBlocks.store(wanted && KELMAR_OWN_OPERATOR_NEW, std::memory_order_relaxed);
  keepFreedBigBlocksUpTo(defaultBigBlockKeepLimit());
  return largePagesForBigBlocks();
}

bool largePagesForBigBlocks() { return gAdviseBigBlocks.load(std::memory_order_relaxed); }

void stopLargePagesForBigBlocks() { gAdviseBigBlocks.store(false, std::memory_order_relaxed); }

bool adviseLargePages(void* block, std::size_t bytes) {
  // Only the whole large pages inside the block: advice on a part of one would split the
  // mapping around it for nothing.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  if (!block || bytes < kLargePageBytes || start > UINTPTR_MAX - bytes) return false;
  const std::uintptr_t first = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePageBytes - 1);
  if (last <= first) return false;
#ifdef MADV_HUGEPAGE
  return madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;  // advice only
#else
  return false;
#endif
}

}  // namespace platform

#if KELMAR_OWN_OPERATOR_NEW
// The replaced allocation functions: the C++ library's array, sized and non-throwing forms
// call these two. Small blocks are malloc's; big ones are noted, and kept when freed.
void* operator new(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  bool releasedKept = false;
  for (;;) {
    if (bytes >= platform::kLargeBlockBytes && bytes <= SIZE_MAX - platform::kLargePageBlockAlign) {
      // A big block starts on a large page and fills its last one: with large pages, every
      // page of it is one (malloc's own start lies anywhere, which left up to two large
      // pages' worth of small pages at its ends, each faulted alone).
      const bool advised = platform::largePagesForBigBlocks();
      const bool keeping = platform::keepingFreedBigBlocks();
      const std::size_t whole = (bytes + platform::kLargePageBlockAlign - 1) & ~(platform::kLargePageBlockAlign - 1);
      if (keeping) {
        if (void* kept = platform::takeKeptBigBlock(whole, advised)) return kept;
        if (void* block = platform::mapBigBlock(whole, advised)) return block;
      }
      // Not keeping, or no slot left to note it in: malloc's, freed as malloc's.
      if (!advised && !keeping) {
        if (void* block = std::malloc(bytes)) return block;
      } else if (void* block = std::aligned_alloc(platform::kLargePageBlockAlign, whole)) {
        if (advised) platform::adviseLargePages(block, whole);
        return block;
      }
    } else if (void* block = std::malloc(bytes)) {
      return block;
    }
    // Out of memory: what is kept goes back first, then the handler has its say.
    if (!releasedKept && platform::keptBigBlockBytes() > 0) {
      platform::releaseKeptBigBlocks();
      releasedKept = true;
      continue;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  // Big blocks start on a large page; anything else is malloc's at once.
  if (block && (reinterpret_cast<std::uintptr_t>(block) & (platform::kLargePageBlockAlign - 1)) == 0 &&
      platform::keepFreedBigBlock(block))
    return;
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
#endif
