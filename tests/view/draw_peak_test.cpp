// The peak memory of drawing a big model with the default shader on the software renderer:
// the same drawing, started twice as a child of this test, once on the program's allocator
// and once on the C library's malloc (a preloaded library forwards every allocation to it),
// and the two peaks compared. The renderer frees tens of megabytes of small blocks each
// frame; an allocator that keeps them beside what the next frame takes climbs by that much
// a frame.
#include "tests/view/view_fixture.h"

#include "tests/support/child_limits.h"

#include "core/app_state.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "view/shaders.h"
#include "view/view_state.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace viewtest {
namespace {

constexpr const char* kOutputVariable = "KELMAR_DRAW_PEAK_OUTPUT";

// A field of /proc/self/status in kB ("VmHWM", the peak; "VmRSS", resident now), -1 without it.
long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// How far (kB) the peak of a child running this test with the output variable set and
// `preload` preloaded (none when empty) rose above what it held before the model came; -1
// when it failed.
long childPeakRise(const std::string& preload) {
  const std::string output = testsupport::tempDir() + "/peak";
  std::string self(4096, '\0');
  self.resize(std::max<ssize_t>(0, readlink("/proc/self/exe", &self[0], self.size())));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> environment{std::string(kOutputVariable) + "=" + output};
  if (!preload.empty()) environment.push_back("LD_PRELOAD=" + preload);
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, kOutputVariable, std::strlen(kOutputVariable)))
      environment.emplace_back(*e);
  std::vector<char*> argv{&self[0], &filter[0], nullptr}, envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  // The drawing takes about ten seconds of processor time on the software renderer.
  const rlimit processorTime{120, 121};
  ::prlimit(pid, RLIMIT_CPU, &processorTime, nullptr);
  const testsupport::ChildEnd end = testsupport::waitForChild(pid);
  if (end.blocked || !WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) return -1;
  long before = -1, peak = -1;
  std::ifstream(output) >> before >> peak;
  return before > 0 && peak > before ? peak - before : -1;
}

using DrawPeakTest = ViewTest;

// A sphere of 3.9 million triangles drawn with the default shader, eight frames (about ten
// seconds of processor time each run): the peak's rise above what the process held before the
// model came is within 1.1 times that on the C library's malloc. One run of either varies by
// 20-25 MB (242-261 MB on the program's allocator, 234-260 MB on the C library's, on an 8-core
// machine busy or quiet), and a single pair reached 1.115 once; so the runs are three of each,
// interleaved, and their medians are compared: 1.02-1.05 here, 1.21 with the big blocks kept
// beside fresh ones (288-303 MB a run). The frames' smaller blocks kept until idle move a run
// by 0-50 MB now that blocks of 1 MB and more go back before fresh pages (253-297 MB): the
// medians show it only when it is large.
TEST_F(DrawPeakTest, ABigModelsFramesPeakWithinTheCLibrarysMalloc) {
  if (const char* output = std::getenv(kOutputVariable)) {
    platform::useLargePagesForBigBlocks();  // the allocator set up as the program's main does
    setSwitch(kSwitchSmooth, true);
    const long before = statusKb("VmRSS");
    setSphereModel(1400, 1400);
    markModelChanged(kSceneReplaced);
    enableDefaultShader();
    for (int frame = 0; frame < 8; ++frame) drawFrame();
    disableShadersCb();
    std::ofstream(output) << before << " " << statusKb("VmHWM");
    return;
  }
  if (!platform::programAllocatorKeepsFreedMemory())
    GTEST_SKIP() << "this build runs on the C library's malloc (the sanitizer builds), or memory is limited here";
  constexpr int kRuns = 3;
  std::vector<long> programs, libraries;
  for (int run = 0; run < kRuns; ++run) {
    programs.push_back(childPeakRise(""));
    libraries.push_back(childPeakRise(KELMAR_GLIBC_MALLOC));
    ASSERT_GT(programs.back(), 0) << "the run on the program's allocator failed";
    ASSERT_GT(libraries.back(), 0) << "the run on the C library's malloc failed";
    std::fprintf(stderr, "peak above the start: program's allocator %ld MB, C library's malloc %ld MB\n",
                 programs.back() >> 10, libraries.back() >> 10);
  }
  const auto median = [](std::vector<long> rises) {
    std::nth_element(rises.begin(), rises.begin() + kRuns / 2, rises.end());
    return rises[kRuns / 2];
  };
  EXPECT_LE(double(median(programs)), 1.1 * double(median(libraries)));
}

}  // namespace
}  // namespace viewtest
