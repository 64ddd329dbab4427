// The child process of a library's parsing.
#include "formats/isolated_run.h"

#include "core/messages.h"
#include "core/window_state.h"

#include <FL/Fl.H>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// A take that asks for more than is left copies nothing, leaves the position alone and clears ok_.
// Each later take then fails too, even one that would fit, so a caller can make a run of takes and
// test the outcome once.
bool ByteReader::take(void* to, std::size_t n) {
  if (!ok_ || n > static_cast<std::size_t>(end_ - p_)) {
    ok_ = false;
    return false;
  }
  if (n) std::memcpy(to, p_, n);
  p_ += n;
  return true;
}

namespace {
// A pipe may accept only part of a large block, so the loop goes on from where the last write
// stopped; a write interrupted by a signal is tried again.
bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t kFrameHead = 9;  // kind, then the 8-byte size
}  // namespace

void IsolatedChannel::send(char kind, const void* data, std::uint64_t size) {
  char head[kFrameHead];
  head[0] = kind;
  // The size goes out in the machine's own byte order, which suits both ends because the child is
  // a fork of the reading process.
  std::memcpy(head + 1, &size, sizeof size);
  if (fd_ < 0) return;
  writeAll(fd_, head, sizeof head);
  writeAll(fd_, data, static_cast<std::size_t>(size));
}

void IsolatedChannel::progress(float fraction) { send('p', &fraction, sizeof fraction); }
void IsolatedChannel::result(const std::vector<char>& bytes) { send('r', bytes.data(), bytes.size()); }

namespace {
// The bar moves in quarters (what updateProgress shows for a large total).
void showProgress(float fraction) {
  constexpr long long kTotal = 1000000;
  long long index = static_cast<long long>(fraction * kTotal);
  index -= index % progressStep(kTotal);
  updateProgress(index, kTotal);
}
}  // namespace

IsolatedOutcome runIsolated(const std::function<void(IsolatedChannel&)>& work) {
  IsolatedOutcome outcome;
  int fds[2];
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  if (::pipe(fds) == 0) {
    pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
  if (pid < 0) {
    outcome.failure = "The reader could not be started (no child process).";
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // With the default action, a write to a pipe whose reader is gone ends the child instead of
    // letting it parse on for nobody.
    std::signal(SIGPIPE, SIG_DFL);
    IsolatedChannel channel(fds[1]);
    // An exception must not unwind into the parent's code copied by the fork. It ends the child
    // quietly, and without a result frame the parent reports a failure.
    try {
      work(channel);
    } catch (...) {
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<char> buffer;
  bool gotResult = false;
  std::vector<char> chunkBuffer(1 << 20);
  char* chunk = chunkBuffer.data();
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The 50 ms limit lets the window be served while the child is silent.
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (gProgressBar) Fl::check();  // keep the window alive while the child works
      continue;
    }
    const ssize_t n = ::read(fds[0], chunk, chunkBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe, reached once the child's write end closes too; the parent
    // closed its own above, or this would never come.
    if (n <= 0) break;
    buffer.insert(buffer.end(), chunk, chunk + n);
    // Take the complete frames.
    std::size_t at = 0;
    // One read may bring several frames or a part of one. A progress frame takes 9 + 4 = 13 bytes:
    // of 20 bytes the first 13 are used and 7 wait for the next read.
    while (buffer.size() - at >= kFrameHead) {
      std::uint64_t size = 0;
      std::memcpy(&size, buffer.data() + at + 1, sizeof size);
      if (buffer.size() - at - kFrameHead < size) {
        // Room for the whole unfinished frame is set aside at once, so a large result does not
        // regrow the buffer on read after read.
        if (at == 0 && size < (std::uint64_t(1) << 40)) buffer.reserve(kFrameHead + static_cast<std::size_t>(size));
        break;
      }
      const char kind = buffer[at];
      const char* payload = buffer.data() + at + kFrameHead;
      if (kind == 'p' && size == sizeof(float)) {
        float fraction = 0;
        std::memcpy(&fraction, payload, sizeof fraction);
        showProgress(fraction);
      } else if (kind == 'r') {
        outcome.bytes.assign(payload, payload + size);
        gotResult = true;
      }
      // Frames of another kind are stepped over by their size.
      at += kFrameHead + static_cast<std::size_t>(size);
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ::close(fds[0]);
  int status = 0;
  // The wait comes after the pipe is drained: a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before gotResult, so a child killed after sending its result still counts as failed.
  if (WIFSIGNALED(status)) {
    outcome.failure = "The import library stopped on this file (signal " + std::to_string(WTERMSIG(status)) +
                      (WTERMSIG(status) == SIGSEGV ? ", a memory fault" : "") + ").";
    return outcome;
  }
  if (!gotResult) {
    // A crash the sanitizers catch ends the child with an exit code instead of a signal.
    outcome.failure = WIFEXITED(status) && WEXITSTATUS(status) != 0
                          ? "The import library stopped on this file (exit code " +
                                std::to_string(WEXITSTATUS(status)) + ")."
                          : "The import library ended without a result.";
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}
