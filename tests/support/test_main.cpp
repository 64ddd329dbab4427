// The test programs' main. Besides gtest's own flags it takes --kelmar_shard=I/N: run
// only the I-th of N shares of the program's tests (every N-th test, in gtest's order), so
// that ctest can spread one program over a few processes. The share is turned into an
// explicit --gtest_filter rather than gtest's GTEST_TOTAL_SHARDS variables, because those
// would reach the programs that tests start from their own executable and leave their
// filtered test outside the share.
//
// The program runs with a home of its own (below), and every test is held to leaving the
// process's environment as it found it: a variable a test set, changed or removed and did
// not put back fails that test, and is put back before the next one starts (so one test's
// leftover never becomes another's failure).
#include "tests/support/fresh_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

extern char** environ;

namespace {

// Variables a library sets for its whole process the first time it is used, whichever test
// that is: FLTK hands its scheme on to child processes through FLTK_SCHEME.
bool setByALibrary(const std::string& name) { return name == "FLTK_SCHEME"; }

// The environment's variables by name (those a library sets for itself left out).
std::map<std::string, std::string> environmentNow() {
  std::map<std::string, std::string> variables;
  for (char** e = environ; e && *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    if (!equals) continue;
    std::string name(*e, static_cast<std::size_t>(equals - *e));
    if (!setByALibrary(name)) variables.emplace(std::move(name), std::string(equals + 1));
  }
  return variables;
}

// Fails a test that leaves the environment other than it found it, naming each variable,
// and puts the variables back.
class EnvironmentKept : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = environmentNow(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::map<std::string, std::string> after = environmentNow();
    if (after == before_) return;
    std::string changes;
    for (const auto& [name, value] : before_) {
      const auto now = after.find(name);
      if (now == after.end())
        changes += "\n  " + name + " removed (was \"" + value + "\")";
      else if (now->second != value)
        changes += "\n  " + name + "=\"" + now->second + "\" (was \"" + value + "\")";
      else
        continue;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    for (const auto& [name, value] : after)
      if (!before_.count(name)) {
        changes += "\n  " + name + "=\"" + value + "\" (was not set)";
        ::unsetenv(name.c_str());
      }
    ADD_FAILURE() << "the test left the environment changed (now put back):" << changes;
  }

 private:
  std::map<std::string, std::string> before_;
};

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

// The test program's home: a folder of its own in the temporary folder, so that what the
// libraries keep in a user's home (the toolkit's preferences, GStreamer's plugin registry,
// GTK's dialog settings, font caches) never reaches the user's own, whatever a test does. A
// test program that a test started keeps the home it inherited (or was given), which its
// starter removes. The folder made here ("" when the home was inherited or none could be made).
constexpr char kHomePrefix[] = "kelmar-test-home-";
std::string takeAHomeOfItsOwn() {
  namespace fs = std::filesystem;
  const char* inherited = std::getenv("HOME");
  if (testsupport::freshRunProcess() ||
      (inherited && fs::path(inherited).filename().string().rfind(kHomePrefix, 0) == 0))
    return "";
  std::error_code ec;
  std::string home = (fs::temp_directory_path(ec) / (std::string(kHomePrefix) + "XXXXXX")).string();
  if (ec || !::mkdtemp(home.data())) return "";
  ::setenv("HOME", home.c_str(), 1);
  // The folders the XDG variables would name otherwise, which may lie in the user's home.
  for (const auto& [name, folder] : {std::pair<const char*, const char*>{"XDG_CONFIG_HOME", "/.config"},
                                     {"XDG_CACHE_HOME", "/.cache"},
                                     {"XDG_DATA_HOME", "/.local/share"},
                                     {"XDG_STATE_HOME", "/.local/state"}})
    ::setenv(name, (home + folder).c_str(), 1);
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ownHome = takeAHomeOfItsOwn();
  ::testing::InitGoogleTest(&argc, argv);
  // The outcome's report goes first: gtest tells the listeners of a test's end last first,
  // so it reports a failure the environment's check adds.
  testsupport::reportFreshRunOutcome();
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentKept);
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
  const int failed = RUN_ALL_TESTS();
  std::error_code ec;
  if (!ownHome.empty()) std::filesystem::remove_all(ownHome, ec);
  return failed;
}
