// Runs work over consecutive ranges of [0, items) side by side. Every element is handled
// by the same code as in one pass, so results never depend on how the work was split.
// The only splitter of the program: readers, normals and installs all go through it.
#pragma once

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

// The number of cores this process may run on, asked once: the cores of its affinity mask
// (a program started under taskset, or in a container limited to some cores, would lose time
// cutting work into more ranges than it has cores to run them), else every core online.
inline int coreCount() {
  static const int cores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

// How many ranges `items` is cut into when every range has at least minPerRange items:
// at least 1, at most the number of cores (and 16).
inline int rangeCount(long long items, long long minPerRange) {
  if (minPerRange < 1) minPerRange = 1;
  const long long byWork = items / minPerRange;
  const long long cores = coreCount();
  return static_cast<int>(std::max(1LL, std::min({byWork, cores, 16LL})));
}

namespace parallel_detail {

// One call of a ranged work, handed to the worker threads without its type.
struct RangeJob {
  void (*call)(void* work, int part, long long first, long long last);
  void* work;
  long long items;
  int parts;
};

// Runs parts 1 .. parts-1 of job on the program's worker threads while the calling thread
// runs part 0 and then helps; returns when every part is done (rethrowing the first
// exception a part threw). Returns false, having run nothing, when the workers cannot take
// the job: called from a worker (a nested range), while another thread's job runs, or in
// a forked child (whose parent's threads are not there).
bool runOnWorkers(const RangeJob& job);

// Runs parts 1 .. parts-1 of job on threads started for it (a part whose thread cannot be
// started runs on the calling thread after part 0); returns when every part is done,
// rethrowing the exception of the lowest part that threw.
void runOnOwnThreads(const RangeJob& job);

template <class Work>
void callRange(void* work, int part, long long first, long long last) {
  (*static_cast<Work*>(work))(part, first, last);
}

}  // namespace parallel_detail

// Calls work(part, first, last) for `parts` consecutive ranges of [0, items); part 0 runs
// on the calling thread. The ranges go to long-lived worker threads (starting threads per
// call costs more than small works take); when those are busy with another caller's work,
// threads are started for this call, and a range whose thread cannot be started runs here
// afterwards. A part that throws does not stop the others; once every part is done, one
// of the exceptions thrown reaches the caller.
template <class Work>
void forEachRangeIn(long long items, int parts, Work&& work) {
  if (parts < 1) parts = 1;
  auto first = [&](int k) { return items * k / parts; };
  if (parts == 1) {
    work(0, first(0), first(1));
    return;
  }
  using W = std::remove_reference_t<Work>;
  const parallel_detail::RangeJob job{&parallel_detail::callRange<W>,
                                      const_cast<void*>(static_cast<const void*>(&work)), items, parts};
  if (!parallel_detail::runOnWorkers(job)) parallel_detail::runOnOwnThreads(job);
}

// For each range of at least minPerRange items, side by side: work(part, first, last).
// Returns the number of parts used (per-part results can be kept in an array of that size).
template <class Work>
int forEachRange(long long items, long long minPerRange, Work&& work) {
  const int parts = rangeCount(items, minPerRange);
  forEachRangeIn(items, parts, work);
  return parts;
}
