/*
 * Runs one test again in a child process and brings its outcome back through a pipe. The parent
 * side starts its own executable with a filter for the current test and two added environment
 * variables. In the child these name the test and the descriptor to write to, and a listener
 * appended before the tests run sends the outcome there when a test ends. The parent waits for the
 * child's end, then reads the pipe and weighs the reported word against the exit status, so a
 * crash after a passed test still shows.
 */
#include "tests/support/fresh_run.h"
#include "tests/support/child_limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// The test a fresh run is for ("Suite.Name"), and the descriptor it writes its outcome to.
constexpr const char* kTestVariable = "KELMAR_TEST_AFRESH";
constexpr const char* kOutcomeVariable = "KELMAR_TEST_AFRESH_OUTCOME_FD";
// Where the outcome's pipe lands in the fresh process: high enough to be free there.
constexpr int kOutcomeFd = 213;

std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// Writes the outcome of the fresh run's test: "passed", "failed", or "skipped" and the reason.
class OutcomeReport : public ::testing::EmptyTestEventListener {
 public:
  explicit OutcomeReport(int fd) : fd_(fd) {}
  // The closing NUL marks a complete report: the parent ignores text without one, so a write cut
  // short never passes for an outcome.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    std::string text = result.Failed() ? "failed" : result.Skipped() ? "skipped" : "passed";
    if (result.Skipped())
      for (int i = 0; i < result.total_part_count(); ++i)
        if (result.GetTestPartResult(i).skipped()) text += std::string("\n") + result.GetTestPartResult(i).message();
    text += '\0';
    std::size_t written = 0;
    // A write to a pipe may take fewer bytes than offered, so the rest is offered again; an error
    // gives up and leaves the report without its NUL.
    while (written < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

bool freshRunProcess() { return std::getenv(kTestVariable) != nullptr; }

// True only while the named test itself is running, whereas freshRunProcess also holds before,
// between and after tests.
bool inFreshRun() {
  const char* test = std::getenv(kTestVariable);
  return test && currentTestName() == test;
}

// Has to run before the tests do, or the listener misses the end of the test. A descriptor that is
// not open makes fcntl fail, and no listener is added. The listener list owns what is appended to
// it.
void reportFreshRunOutcome() {
  const char* fd = std::getenv(kOutcomeVariable);
  if (!fd || !std::getenv(kTestVariable)) return;
  const int descriptor = std::atoi(fd);
  // Not handed on to what the run starts.
  if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) return;
  ::testing::UnitTest::GetInstance()->listeners().Append(new OutcomeReport(descriptor));
}

FreshRun runThisTestAfresh(const std::vector<std::string>& environment, int processorSeconds) {
  FreshRun run;
  const std::string test = currentTestName();
  std::string self(4096, '\0');
  // readlink adds no terminator, so the string is cut to the returned length; a failure (-1) gives
  // an empty path, which the spawn then reports as an error.
  self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink("/proc/self/exe", &self[0], self.size()))));
  std::string filter = "--gtest_filter=" + test;
  // The run's own variables first: the later of two of a name is not the one getenv finds.
  std::vector<std::string> variables{std::string(kTestVariable) + "=" + test,
                                     std::string(kOutcomeVariable) + "=" + std::to_string(kOutcomeFd)};
  variables.insert(variables.end(), environment.begin(), environment.end());
  for (char** e = environ; *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string name(*e, equals ? equals - *e : std::strlen(*e));
    bool given = false;
    // The comparison includes the equals sign: an inherited PATH is dropped for a given "PATH=/x"
    // but kept beside "PATHS=/x".
    for (const std::string& v : variables) given = given || v.compare(0, name.size() + 1, name + "=") == 0;
    if (!given) variables.emplace_back(*e);
  }
  std::vector<char*> argv{&self[0], &filter[0], nullptr}, envp;
  // These pointers reach into the strings, so variables must not grow or change from here until
  // the spawn.
  for (std::string& v : variables) envp.push_back(&v[0]);
  envp.push_back(nullptr);

  int fds[2];
  // Both ends close on exec; the copy made by dup2 does not carry that flag, so the child keeps
  // just kOutcomeFd.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.ending = ": no pipe for its outcome";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kOutcomeFd);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number instead of setting errno.
    run.ending = std::string(": it could not be started: ") + std::strerror(spawned);
    return run;
  }
  // Set from outside once the child runs; processor time it has already used counts towards the
  // limit.
  const rlimit processorTime{rlim_t(processorSeconds), rlim_t(processorSeconds) + 1};
  ::prlimit(pid, RLIMIT_CPU, &processorTime, nullptr);
  const ChildEnd end = waitForChild(pid);
  // The outcome was written before the run ended; what its own children still hold open
  // does not keep this read waiting.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string outcome;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  const std::size_t stop = outcome.find('\0');
  // For "skipped\nno display" and a NUL, the word is "skipped" and the reason "no display";
  // without a NUL both stay empty and the run counts as Ended.
  const std::string reported = stop == std::string::npos ? std::string() : outcome.substr(0, stop);
  const std::string word = reported.substr(0, reported.find('\n'));
  // A pass or skip counts only with exit status 0, while "failed" is accepted however the process
  // ended.
  const bool exitedWell = !end.blocked && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
  if (word == "passed" && exitedWell) {
    run.outcome = FreshRun::Outcome::Passed;
  } else if (word == "skipped" && exitedWell) {
    run.outcome = FreshRun::Outcome::Skipped;
    run.skipReason = reported.find('\n') == std::string::npos ? "" : reported.substr(reported.find('\n') + 1);
  } else if (word == "failed") {
    run.outcome = FreshRun::Outcome::Failed;
  } else {
    run.outcome = FreshRun::Outcome::Ended;
    run.ending = end.blocked ? ": it used no processor time for a minute and was killed"
                 : WIFSIGNALED(end.status) ? ": it was ended by signal " + std::to_string(WTERMSIG(end.status))
                 : WIFEXITED(end.status) ? ": it exited with " + std::to_string(WEXITSTATUS(end.status)) +
                                               (reported.empty() ? " without running the test" : "")
                                         : ": it ended in an unknown way";
  }
  return run;
}

}  // namespace testsupport
