// forEachRangeIn over the kept worker threads: every item once, in the ranges the split
// names, part 0 on the caller, and the cases where the workers are taken or absent.
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs one split and checks it: each item visited by exactly one part, each part's range
// the consecutive one the split formula gives, part 0 on the calling thread. Returns the
// number of failures found (for use inside other threads and children).
int splitFaults(long long items, int parts) {
  std::vector<std::atomic<int>> visits(static_cast<std::size_t>(items));
  std::vector<long long> from(static_cast<std::size_t>(std::max(parts, 1)), -1), to(from.size(), -1);
  std::atomic<int> partZeroElsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();
  forEachRangeIn(items, parts, [&](int part, long long first, long long last) {
    if (part == 0 && std::this_thread::get_id() != caller) ++partZeroElsewhere;
    from[static_cast<std::size_t>(part)] = first;
    to[static_cast<std::size_t>(part)] = last;
    for (long long i = first; i < last; ++i) ++visits[static_cast<std::size_t>(i)];
  });
  int faults = partZeroElsewhere.load();
  for (const std::atomic<int>& v : visits) faults += v.load() != 1;
  const int n = std::max(parts, 1);
  for (int k = 0; k < n; ++k)
    faults += from[static_cast<std::size_t>(k)] != items * k / n || to[static_cast<std::size_t>(k)] != items * (k + 1) / n;
  return faults;
}

TEST(ParallelTest, EveryItemOnceInTheNamedRanges) {
  struct Case {
    long long items;
    int parts;
  } cases[] = {{0, 1}, {1, 1}, {10, 0}, {7, 3}, {3, 8}, {1000, 8}, {1001, 16}, {100000, 5}, {64, 40}};
  for (int round = 0; round < 3; ++round)  // the same workers serve call after call
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.items) + " items in " + std::to_string(c.parts) + " parts");
      EXPECT_EQ(splitFaults(c.items, c.parts), 0);
    }
}

TEST(ParallelTest, CallsFromInsidePartsAndFromSeveralThreadsAllRun) {
  // A part that splits again, while the workers are serving the outer call.
  std::atomic<int> innerFaults{0};
  forEachRangeIn(8, 8, [&](int, long long, long long) { innerFaults += splitFaults(1000, 4); });
  EXPECT_EQ(innerFaults.load(), 0);
  // Threads of their own splitting at the same time: one gets the workers, the rest not.
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) faults += splitFaults(5000, 6);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
}

TEST(ParallelTest, AFailingPartReachesTheCallerAndTheWorkersServeOn) {
  for (int failing : {0, 1, 3, 5}) {
    SCOPED_TRACE("part " + std::to_string(failing) + " throws");
    EXPECT_THROW(forEachRangeIn(600, 6,
                                [&](int part, long long, long long) {
                                  if (part == failing) throw std::runtime_error("part failed");
                                  // The others take a moment, so workers run the failing part too.
                                  volatile double x = 0;
                                  for (int i = 0; i < 200000; ++i) x = x + i;
                                }),
                 std::runtime_error);
    EXPECT_EQ(splitFaults(600, 6), 0);
  }
}

TEST(ParallelTest, AForkedChildSplitsWithoutTheParentsWorkers) {
  EXPECT_EQ(splitFaults(1000, 8), 0);  // the workers exist in this process
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(splitFaults(1000, 8) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
