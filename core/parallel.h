// Runs work over consecutive ranges of [0, items) side by side. Every element is handled
// by the same code as in one pass, so results never depend on how the work was split.
// The only splitter of the program: readers, normals and installs all go through it.
#pragma once

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// How many ranges `items` is cut into when every range has at least minPerRange items:
// at least 1, at most the number of cores (and 16).
inline int rangeCount(long long items, long long minPerRange) {
  if (minPerRange < 1) minPerRange = 1;
  const long long byWork = items / minPerRange;
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::max(1LL, std::min({byWork, cores, 16LL})));
}

// Calls work(part, first, last) for `parts` consecutive ranges of [0, items); part 0 runs
// on the calling thread. A range whose thread cannot be started runs here afterwards.
template <class Work>
void forEachRangeIn(long long items, int parts, Work&& work) {
  if (parts < 1) parts = 1;
  auto first = [&](int k) { return items * k / parts; };
  std::vector<std::thread> pool;
  std::vector<int> inlineParts;
  for (int k = 1; k < parts; ++k) {
    try {
      pool.emplace_back([&work, k, a = first(k), b = first(k + 1)] { work(k, a, b); });
    } catch (const std::system_error&) {
      inlineParts.push_back(k);
    } catch (const std::bad_alloc&) {
      inlineParts.push_back(k);
    }
  }
  work(0, first(0), first(1));
  for (int k : inlineParts) work(k, first(k), first(k + 1));
  for (std::thread& t : pool) t.join();
}

// For each range of at least minPerRange items, side by side: work(part, first, last).
// Returns the number of parts used (per-part results can be kept in an array of that size).
template <class Work>
int forEachRange(long long items, long long minPerRange, Work&& work) {
  const int parts = rangeCount(items, minPerRange);
  forEachRangeIn(items, parts, work);
  return parts;
}
