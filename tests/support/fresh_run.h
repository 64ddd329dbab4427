// One test run again in a new process of its own test program: for a test that needs what
// only a fresh process has (a library not loaded yet, a toolkit that reads its settings'
// folder once per process), so that it holds however often and in whatever order the
// program runs its tests, and for one whose process-wide leftovers must not reach the rest.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct FreshRun {
  enum class Outcome { Passed, Failed, Skipped, Ended };
  Outcome outcome = Outcome::Ended;
  std::string skipReason;  // what the skipped run said
  std::string ending;      // how a run that did not report ended (exit status, signal, blocked)
};

// True in the process runThisTestAfresh started, for the test it was started for.
bool inFreshRun();
// True in a process runThisTestAfresh started (its environment is the one it was given).
bool freshRunProcess();

// Runs the calling test alone in a new process of this test program, with `environment`
// ("NAME=VALUE") over the caller's own, bounded by `processorSeconds` of processor time and
// by a minute without any (child_limits.h); how it went.
FreshRun runThisTestAfresh(const std::vector<std::string>& environment = {}, int processorSeconds = 120);

// Called by the test programs' main: a run started afresh reports its test's outcome.
void reportFreshRunOutcome();

}  // namespace testsupport

// First statement of a test that runs in a process of its own: in the test program's own
// process it runs the test afresh (arguments as runThisTestAfresh's) and takes its outcome
// (passed, failed, or skipped with the run's reason); in the fresh process it goes on into
// the test's body.
#define KELMAR_RUN_THIS_TEST_AFRESH(...)                                                         \
  do {                                                                                           \
    if (!testsupport::inFreshRun()) {                                                            \
      const testsupport::FreshRun fresh_ = testsupport::runThisTestAfresh(__VA_ARGS__);          \
      if (fresh_.outcome == testsupport::FreshRun::Outcome::Skipped) GTEST_SKIP() << fresh_.skipReason; \
      EXPECT_TRUE(fresh_.outcome == testsupport::FreshRun::Outcome::Passed)                      \
          << "the test's run in a process of its own failed (above)" << fresh_.ending;           \
      return;                                                                                    \
    }                                                                                            \
  } while (0)
