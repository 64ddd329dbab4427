// The address space a start needs (see start_limits.h).
#include "platform/start_limits.h"

#include "platform/shown_bytes.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;
// The start without the renderer's threads: the program, its libraries, the window and the
// renderer's compiled shaders.
constexpr std::uint64_t kStartBase = 368 * kMB;
// A renderer thread's heap besides its stack.
constexpr std::uint64_t kThreadHeap = 8 * kMB;
constexpr long kMostRendererThreads = 16;

long rendererThreads() {
  if (const char* set = std::getenv("LP_NUM_THREADS"); set && *set) {
    const long n = std::strtol(set, nullptr, 10);
    if (n >= 0) return std::min(std::max(n, 1L), kMostRendererThreads);
  }
  return std::min(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L), kMostRendererThreads);
}

}  // namespace

std::uint64_t addressSpaceToStart() {
  rlimit stack{};
  std::uint64_t stackBytes = 8 * kMB;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
    stackBytes = std::min<std::uint64_t>(stack.rlim_cur, 64 * kMB);
  return kStartBase + static_cast<std::uint64_t>(rendererThreads()) * (stackBytes + kThreadHeap);
}

std::string addressSpaceRefusal() {
  rlimit address{};
  if (::getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY) return std::string();
  const std::uint64_t needed = addressSpaceToStart();
  if (address.rlim_cur >= needed) return std::string();
  return "KELMAR cannot start: the address-space limit of this process (ulimit -v) is " +
         shownSize(address.rlim_cur) + ", and showing the window and drawing with the OpenGL renderer takes about " +
         shownSize(needed) + " here. Raise the limit (ulimit -v " + std::to_string((needed + 1023) / 1024) +
         " or more) and start again.\n";
}

}  // namespace platform
