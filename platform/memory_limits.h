// The memory the program may still take before a limit ends it or refuses it: a control
// group's limit (on the process's own group or any group above it, cgroup v1 or v2), the
// machine's memory and swap, the commit limit under strict overcommit, and the process's
// address-space and data limits. The program's
// big allocations ask before they allocate, so that a request the kernel would answer
// with the OOM killer fails as an ordinary allocation failure instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace platform {

struct MemoryLimits {
  // The smallest limit of a control group on the path from the process's group to the
  // root (memory.max and memory.high on v2, memory.limit_in_bytes on v1); 0 when none.
  std::uint64_t groupLimit = 0;
  // The bytes the process may still take: the smallest of each limited group's limit less
  // what the group uses (file pages that are not mapped are left out: the kernel reclaims
  // them), the machine's available memory and free swap, under strict overcommit the
  // commit limit less what is committed, and the address-space (data) limit less the
  // process's mappings (private writable ones).
  std::uint64_t room = UINT64_MAX;
};

// Reads the limits from `proc` (its self/cgroup, self/mountinfo, self/status, meminfo and
// sys/vm/overcommit_memory), from the control-group folders the mount table names and
// from the process's resource limits.
MemoryLimits readMemoryLimits(const std::string& proc = "/proc");

namespace detail {
// The bytes of a "Key:   1234 kB" line of a /proc file (0 where there is none).
std::uint64_t procValueBytes(const std::string& file, const std::string& key);
}  // namespace detail

// A path of /proc/self/mountinfo with its escapes (\040 for a space) read back.
inline std::string unescapeMountPath(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// readMemoryLimits().room, read where memoryRoomFor reads it.
std::uint64_t memoryRoom();

// Requests below this size are not checked (reading the limits costs a few file reads).
constexpr std::size_t kCheckedRequestBytes = std::size_t(16) << 20;

// What a large request leaves for the small allocations that follow it (the toolkit's, a
// command's own), and whether `bytes` fit in `room` with it left.
constexpr std::uint64_t kMemoryReserveBytes = std::uint64_t(64) << 20;
inline bool roomHoldsWithReserve(std::uint64_t room, std::uint64_t bytes) {
  return room >= kMemoryReserveBytes && room - kMemoryReserveBytes >= bytes;
}

// True when a request of `bytes` leaves room under every limit, with a reserve of 64 MB
// for the small allocations that follow it (the toolkit's, a command's own). Freed memory
// the allocator keeps is given back first when it would make the difference.
bool memoryRoomFor(std::size_t bytes);
inline bool roomForRequest(std::size_t bytes) { return bytes < kCheckedRequestBytes || memoryRoomFor(bytes); }

namespace testing {
// memoryRoomFor reads its limits from this folder instead of /proc (empty: /proc again).
void setMemoryLimitsSource(const std::string& proc);
}  // namespace testing

}  // namespace platform
