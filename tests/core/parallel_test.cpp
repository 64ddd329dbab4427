#include "core/parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts how often each item is handed out; every item must be handled exactly once.
std::vector<int> coverage(long long items, int parts) {
  std::vector<std::atomic<int>> seen(static_cast<size_t>(items));
  forEachRangeIn(items, parts, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i) ++seen[static_cast<size_t>(i)];
  });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(ParallelRangesTest, EveryItemOnceWhateverTheSplit) {
  const struct {
    long long items;
    int parts;
  } cases[] = {{0, 4}, {1, 1}, {1, 8}, {7, 3}, {1000, 16}, {1000, 40}, {12345, 7}, {5, 0}};
  for (const auto& c : cases) {
    const std::vector<int> seen = coverage(c.items, c.parts);
    for (size_t i = 0; i < seen.size(); ++i)
      ASSERT_EQ(seen[i], 1) << c.items << " items in " << c.parts << " parts, item " << i;
  }
}

TEST(ParallelRangesTest, PartNumbersMatchTheirRanges) {
  const int parts = 9;
  std::vector<long long> firsts(parts, -1), lasts(parts, -1);
  forEachRangeIn(100, parts, [&](int k, long long first, long long last) {
    firsts[k] = first;
    lasts[k] = last;
  });
  for (int k = 0; k < parts; ++k) {
    EXPECT_EQ(firsts[k], 100LL * k / parts);
    EXPECT_EQ(lasts[k], 100LL * (k + 1) / parts);
  }
}

TEST(ParallelRangesTest, NestedAndConcurrentCallsFinish) {
  std::atomic<long long> sum{0};
  auto nested = [&] {
    forEachRangeIn(8, 8, [&](int, long long first, long long last) {
      for (long long i = first; i < last; ++i)
        forEachRangeIn(100, 4, [&](int, long long a, long long b) { sum += b - a; });
    });
  };
  std::thread other(nested);
  nested();
  other.join();
  EXPECT_EQ(sum.load(), 2 * 8 * 100);
}

TEST(ParallelRangesTest, AThrowingPartReachesTheCallerAndTheWorkersGoOn) {
  EXPECT_THROW(forEachRangeIn(100, 8,
                              [](int k, long long, long long) {
                                if (k == 5) throw std::runtime_error("part five");
                              }),
               std::runtime_error);
  EXPECT_EQ(coverage(999, 8), std::vector<int>(999, 1));
}

TEST(ParallelRangesTest, AForkedChildStillRunsRanges) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtimes cannot start threads safely in the child of a threaded process";
#endif
  coverage(100, 8);  // the workers exist in this process before the fork
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<int> seen = coverage(1000, 8);
    ::_exit(seen == std::vector<int>(1000, 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
