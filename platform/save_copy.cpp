// The reservation of room in a file written in place, the copy of finished contents into
// it, and the hand-over of contents to a pipe, a socket or a device.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {
long long gFailCopyAfter = -1;   // tests: the copy into the target fails once this many bytes are written
int gFailCopyError = 0;
long long gAtCopiedByteCount = 0;      // tests: runs when the copy into the target has
std::function<void()> gAtCopiedByte;  // written that many bytes, before the next
}  // namespace

// Reserves the room for `size` bytes in the file of `oldSize` bytes, so that writing them
// cannot run out of space after the first old byte is gone: 0, or the reason with the file
// as it was. The file keeps its size and bytes (FALLOC_FL_KEEP_SIZE). Where the file system
// reserves nothing (NFSv3, most FUSE file systems) `tailFirst` is set: the copy then takes
// the room by writing the new contents past the old end first, so that nothing but new
// contents ever lies there and no old byte is touched before the room is had. The
// descriptor may be open for writing only: fallocate(2) needs no reading.
int reserveRoom(int fd, off_t oldSize, off_t size, bool& tailFirst) {
  tailFirst = false;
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
    tailFirst = true;
    return 0;
  }
  if (error != 0) (void)::ftruncate(fd, oldSize);  // what was reserved goes back
  return error;
}

namespace {

// Writes the bytes [begin, end) of the file open at `from` at the same place of the file
// open at `to`, counting them in `written` (which the tests' failure and kill hooks read
// for a copy into a save's target): 0, or the reason.
int copyRange(int from, int to, off_t begin, off_t end, long long& written, bool target) {
  const long long failAfter = target ? gFailCopyAfter : -1;
  std::vector<char> buffer(1 << 20);
  for (off_t at = begin; at < end;) {
    const ssize_t got =
        ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(end - at, buffer.size())), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      // The program ends without waiting for the save: not a block more.
      if (target) waitHereIfStopped();
      if (target && gAtCopiedByte && written >= gAtCopiedByteCount) std::exchange(gAtCopiedByte, nullptr)();
      ssize_t n;
      if (failAfter >= 0 && written >= failAfter) {
        n = -1;
        errno = gFailCopyError;
      } else {
        std::size_t count = static_cast<std::size_t>(got - put);
        if (failAfter >= 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(failAfter - written));
        if (target && gAtCopiedByte)
          count = std::min<std::size_t>(count, static_cast<std::size_t>(gAtCopiedByteCount - written));
        n = ::pwrite(to, buffer.data() + put, count, at + put);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      put += n;
      written += n;
    }
    at += got;
  }
  return 0;
}

}  // namespace

int copyOver(int from, int to, off_t size, bool& started, bool target, off_t tailFrom) {
  started = false;
  long long written = 0;
  if (tailFrom >= 0 && tailFrom < size) {
    // The room past the old end, taken by the new contents: a failure there gives it back
    // with the old file's bytes all untouched.
    if (const int error = copyRange(from, to, tailFrom, size, written, target)) {
      if (::ftruncate(to, tailFrom) != 0) started = true;  // its end is not what it was
      return error;
    }
  } else {
    tailFrom = size;
  }
  const long long before = written;
  const int error = copyRange(from, to, 0, tailFrom, written, target);
  if (written > before) started = true;
  if (error != 0) return error;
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
  auto idleUntil = std::chrono::steady_clock::now() + gLockWait;
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n > 0) {
        put += n;
        idleUntil = std::chrono::steady_clock::now() + gLockWait;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) {
        noteReason(EPIPE, "The program reading " + shownPath(shown) +
                              " stopped reading before the whole file was written to it (the pipe was closed).");
        return EPIPE;
      }
      if (n < 0 && errno != EAGAIN) return errno;
      if (!waitAMoment(idleUntil, to)) {
        noteReason(EWOULDBLOCK, "The program reading " + shownPath(shown) + " stopped taking what is written.");
        return EWOULDBLOCK;
      }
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
void atCopiedByte(long long bytes, std::function<void()> hook) {
  saving::gAtCopiedByteCount = bytes;
  saving::gAtCopiedByte = std::move(hook);
}
}  // namespace testing

}  // namespace platform
