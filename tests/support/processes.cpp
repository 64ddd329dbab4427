/*
 * Runs work in a forked child and looks up other processes in /proc. The child's text comes back
 * through a pipe, which the parent drains until end of file or until the watch reports the child
 * blocked; either way it then reaps the child. The /proc lookups are snapshots and share no state.
 */
#include "tests/support/processes.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ChildRun runInForkedChild(const std::function<std::string()>& work, int processorSeconds) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  // Text still buffered here would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    limitProcessorTime(processorSeconds);
    ::close(fds[0]);
    const std::string found = work();
    std::size_t written = 0;
    while (written < found.size()) {
      const ssize_t n = ::write(fds[1], found.data() + written, found.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  BlockedWatch watch(pid);
  bool blocked = false;
  for (;;) {
    if (watch.blocked()) {
      blocked = true;
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    // The one-second timeout brings the loop back to the watch even while the child writes
    // nothing.
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Must come before waitpid, which would otherwise wait for good on a blocked child.
  if (blocked) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ended = !blocked;
  if (run.ended && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::vector<pid_t> childProcessesOf(pid_t pid) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) pids.push_back(child);
  }
  return pids;
}

bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the name, which is in parentheses and may hold any character.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  // In "7 (a) b) Z 1" the last ')' is at 7, so the state is at 9.
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace testsupport
