// The reservation of room in a file written in place, the copy of finished contents into
// it, and the hand-over of contents to a pipe, a socket or a device.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {
long long gFailCopyAfter = -1;   // tests: the copy into the target fails past this byte
int gFailCopyError = 0;
}  // namespace

// Reserves the room for `size` bytes in the file of `oldSize` bytes, so that writing them
// cannot run out of space after the first old byte is gone: 0, or the reason with the file
// as it was. The file keeps its size (FALLOC_FL_KEEP_SIZE), except where the file system
// reserves nothing (NFSv3, most FUSE file systems): there the part past the old end is
// written as zeros, which a copy that fails before its first byte cuts off again. The
// descriptor may be open for writing only: fallocate(2) needs no reading.
int reserveRoom(int fd, off_t oldSize, off_t size) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(size) > limit.rlim_cur)
    return EFBIG;
  if (size <= oldSize) return 0;
  int error = 0;
  while (reserveBlocks(fd, size) != 0) {
    error = errno;
    if (error != EINTR) break;
    error = 0;
  }
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
    // The zeros take the blocks; the old bytes are not touched.
    error = 0;
    static const char zeros[1 << 16] = {};
    for (off_t at = oldSize; at < size && error == 0;) {
      const ssize_t n = ::pwrite(fd, zeros, static_cast<std::size_t>(std::min<off_t>(size - at, sizeof zeros)), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? errno : EIO;
      at += std::max<ssize_t>(n, 0);
    }
  }
  if (error != 0) (void)::ftruncate(fd, oldSize);  // what was reserved goes back
  return error;
}

// Writes the file open at `from` over the file open at `to` from its start and cuts it to
// that length: 0, or the reason. `started` tells whether a byte of the old file was
// overwritten before the failure. `target`: the copy into a save's target, which the
// tests' failure hook reaches.
int copyOver(int from, int to, off_t size, bool& started, bool target) {
  started = false;
  const long long failAfter = target ? gFailCopyAfter : -1;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0; at < size;) {
    const ssize_t got =
        ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(size - at, buffer.size())), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      ssize_t n;
      if (failAfter >= 0 && at + put >= failAfter) {
        n = -1;
        errno = gFailCopyError;
      } else {
        std::size_t count = static_cast<std::size_t>(got - put);
        if (failAfter >= 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(failAfter - (at + put)));
        n = ::pwrite(to, buffer.data() + put, count, at + put);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      started = true;
      put += n;
    }
    at += got;
  }
  if (::ftruncate(to, size) != 0) return errno;
  started = true;
  if (::fsync(to) != 0) return errno;
  return 0;
}

// Hands the file open at `from` to a pipe, a socket or a device open without blocking at
// `to`: while the reader is slow the program's window keeps answering; a reader that takes
// nothing for a whole lock wait has stopped (EWOULDBLOCK, noted for the target shown).
int streamInto(int from, int to, const std::string& shown) {
  std::vector<char> buffer(1 << 16);
  auto idleSince = std::chrono::steady_clock::now();
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n > 0) {
        put += n;
        idleSince = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) {
        noteReason(EPIPE, "The program reading " + shownPath(shown) +
                              " stopped reading before the whole file was written to it (the pipe was closed).");
        return EPIPE;
      }
      if (n < 0 && errno != EAGAIN) return errno;
      if (std::chrono::steady_clock::now() - idleSince >= gLockWait) {
        noteReason(EWOULDBLOCK, "The program reading " + shownPath(shown) + " stopped taking what is written.");
        return EWOULDBLOCK;
      }
      pumpWhileWaiting();
      pollfd ready{to, POLLOUT, 0};
      ::poll(&ready, 1, 10);
    }
    at += got;
  }
}

}  // namespace saving

namespace testing {
void failCopiesIntoFiles(long long afterBytes, int error) {
  saving::gFailCopyAfter = afterBytes;
  saving::gFailCopyError = error;
}
}  // namespace testing

}  // namespace platform
