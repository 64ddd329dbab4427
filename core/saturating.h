// Sums and products of counts and byte sizes that stop at UINT64_MAX instead of wrapping:
// a figure read from a file, or a count of copies, never turns small by overflowing.
#pragma once

#include <cstdint>

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

inline std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
