#include "core/parallel.h"
#include "tests/support/child_limits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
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

// A range started inside a part of another one runs on threads started for it (the workers
// are busy with the outer range, or, on one core, there are none). A throwing part there
// must not end the program: every part still runs to its end, and the lowest throwing
// part's exception reaches the caller of the inner range.
TEST(ParallelRangesTest, ARangeOnThreadsOfItsOwnHandsAThrowToItsCallerAfterEveryPart) {
  constexpr long long kItems = 800;
  constexpr int kParts = 8;
  const struct {
    const char* name;
    std::vector<int> throwing;
    int reported;
  } cases[] = {
      {"the calling thread's part", {0}, 0},
      {"a started thread's part", {5}, 5},
      {"the last part", {7}, 7},
      {"every part", {0, 1, 2, 3, 4, 5, 6, 7}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<int>> seen(2 * kItems);
    std::atomic<int> caught{0};
    forEachRangeIn(2, 2, [&](int outer, long long, long long) {
      try {
        forEachRangeIn(kItems, kParts, [&](int k, long long first, long long last) {
          for (long long i = first; i < last; ++i) ++seen[static_cast<size_t>(outer * kItems + i)];
          if (std::find(c.throwing.begin(), c.throwing.end(), k) != c.throwing.end())
            throw std::runtime_error(std::to_string(k));
        });
      } catch (const std::runtime_error& e) {
        if (e.what() == std::to_string(c.reported)) ++caught;
      }
    });
    EXPECT_EQ(caught.load(), 2);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }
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
  const testsupport::ChildEnd childEnd = testsupport::waitForChild(child);
  ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
  status = childEnd.status;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
