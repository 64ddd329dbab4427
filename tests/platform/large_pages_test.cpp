// The restart that asks for large pages: when it is wanted, and that the restarted process
// has the setting and the same arguments.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

TEST(LargePages, RestartWantedOnlyWhenItChangesSomething) {
  struct Case {
    const char* kernel;
    const char* tunables;
    const char* optOut;
    bool wanted;
  } cases[] = {
      {"always [madvise] never", nullptr, nullptr, true},
      {"always [madvise] never", "glibc.malloc.check=0", nullptr, true},
      {"always [madvise] never", "glibc.malloc.hugetlb=1", nullptr, false},
      {"always [madvise] never", "glibc.malloc.check=0:glibc.malloc.hugetlb=0", nullptr, false},
      {"always [madvise] never", nullptr, "0", false},
      {"always [madvise] never", nullptr, "1", true},
      {"[always] madvise never", nullptr, nullptr, false},
      {"always madvise [never]", nullptr, nullptr, false},
      {"", nullptr, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::wantsLargePageRestart(c.kernel, c.tunables, c.optOut), c.wanted)
        << c.kernel << " / " << (c.tunables ? c.tunables : "(none)") << " / " << (c.optOut ? c.optOut : "(none)");
}

// Runs in the restarted copy only: writes what it was started with.
TEST(LargePages, ProbeChild) {
  const char* out = std::getenv("KELMAR_LARGE_PAGES_PROBE");
  if (!out) GTEST_SKIP() << "runs only as the restarted process of RestartKeepsArgumentsAndAddsTheSetting";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::ofstream(out) << (tunables ? tunables : "") << "\n";
}

TEST(LargePages, RestartKeepsArgumentsAndAddsTheSetting) {
  std::string setting;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
  const std::string result = testsupport::tempDir() + "/probe.txt";
  std::remove(result.c_str());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KELMAR_LARGE_PAGES_PROBE", result.c_str(), 1);
    setenv("GLIBC_TUNABLES", "glibc.malloc.check=0", 1);
    unsetenv("KELMAR_LARGE_PAGES");
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=LargePages.ProbeChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    platform::restartWithLargePages(argv);
    // Not restarted (this machine gives no pages on request): say so.
    std::ofstream(result) << "not restarted\n";
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string line;
  std::getline(std::ifstream(result), line);
  if (platform::wantsLargePageRestart(setting, "glibc.malloc.check=0", nullptr))
    EXPECT_EQ(line, "glibc.malloc.check=0:glibc.malloc.hugetlb=1");
  else
    EXPECT_EQ(line, "not restarted") << "kernel setting: " << setting;
}

}  // namespace
