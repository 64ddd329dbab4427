// Large pages for the program's big arrays. Meshes of millions of triangles live in arrays
// of tens of megabytes, and on a virtual machine the kernel's fault for each fresh 4 KB page
// costs more than reading and converting what goes in it. The kernel hands out 2 MB pages
// for memory that asks for them (madvise MADV_HUGEPAGE): every block of at least
// kLargeBlockBytes that operator new hands out asks, once useLargePagesForBigBlocks has
// found that the kernel answers such requests. Readers' staging vectors, the model's
// arrays and the libraries' own big buffers all come through operator new, so one place
// covers them all, from the first allocation on, without starting the process again.
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include <sys/mman.h>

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

bool useLargePagesForBigBlocks() {
  std::string setting;
  std::getline(std::ifstream(kKernelSetting), setting);
  const bool wanted = wantsLargePageAdvice(setting, std::getenv("KELMAR_LARGE_PAGES"));
  gAdviseBigBlocks.store(wanted && KELMAR_OWN_OPERATOR_NEW, std::memory_order_relaxed);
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
// The one replaced allocation function: the C++ library's array and non-throwing forms
// call it, and its deletes free what malloc gave.
void* operator new(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    // A big block starts on a large page and fills its last one: every page of it is a
    // large page (malloc's own start lies anywhere, which left up to two large pages' worth
    // of small pages at its ends, each faulted alone).
    if (bytes >= platform::kLargeBlockBytes && platform::largePagesForBigBlocks() &&
        bytes <= SIZE_MAX - platform::kLargePageBlockAlign) {
      const std::size_t whole = (bytes + platform::kLargePageBlockAlign - 1) & ~(platform::kLargePageBlockAlign - 1);
      if (void* block = std::aligned_alloc(platform::kLargePageBlockAlign, whole)) {
        platform::adviseLargePages(block, whole);
        return block;
      }
    } else if (void* block = std::malloc(bytes)) {
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
#endif
