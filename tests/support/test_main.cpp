// The test programs' main. Besides gtest's own flags it takes --kelmar_shard=I/N: run
// only the I-th of N shares of the program's tests (every N-th test, in gtest's order), so
// that ctest can spread one program over a few processes. The share is turned into an
// explicit --gtest_filter rather than gtest's GTEST_TOTAL_SHARDS variables, because those
// would reach the programs that tests start from their own executable and leave their
// filtered test outside the share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Parses "I/N" with 0 <= I < N; false for anything else.
bool parseShard(const char* text, int& index, int& count) {
  char* end = nullptr;
  const long i = std::strtol(text, &end, 10);
  if (end == text || *end != '/') return false;
  const char* rest = end + 1;
  const long n = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || n < 1 || n > 10000 || i < 0 || i >= n) return false;
  index = static_cast<int>(i);
  count = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int shardIndex = 0;
  int shardCount = 1;
  const char* const kFlag = "--kelmar_shard=";
  // Other arguments are left to the tests, as gtest's own main leaves them.
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], kFlag, std::strlen(kFlag)) != 0) continue;
    if (!parseShard(argv[a] + std::strlen(kFlag), shardIndex, shardCount)) {
      std::fprintf(stderr, "%s: expected I/N with 0 <= I < N\n", argv[a]);
      return 2;
    }
  }
  if (shardCount > 1) {
    // Only "everything but ..." filters can be shared out: the share names its tests and
    // the excluded patterns stay behind the '-'.
    const std::string filter = GTEST_FLAG_GET(filter);
    const size_t dash = filter.find('-');
    const std::string positive = filter.substr(0, dash);
    if (!positive.empty() && positive != "*") {
      std::fprintf(stderr, "--kelmar_shard takes no --gtest_filter of its own tests (%s)\n", filter.c_str());
      return 2;
    }
    std::string share;
    int n = 0;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t, ++n) {
        if (n % shardCount != shardIndex) continue;
        const ::testing::TestInfo& info = *suite.GetTestInfo(t);
        if (!share.empty()) share += ':';
        share += std::string(info.test_suite_name()) + "." + info.name();
      }
    }
    if (share.empty())
      GTEST_FLAG_SET(filter, "-*");  // a share with no test runs none
    else
      GTEST_FLAG_SET(filter, share + (dash == std::string::npos ? "" : filter.substr(dash)));
  }
  return RUN_ALL_TESTS();
}
