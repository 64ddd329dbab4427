// Opening files for reading: judged by fstat of a descriptor of the place, then opened.
#include "platform/file_reads.h"

#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The kind of a file type of st_mode, and the words that say why it is no file to read.
OpenedKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return OpenedKind::File;
  if (S_ISDIR(mode)) return OpenedKind::Folder;
  if (S_ISFIFO(mode)) return OpenedKind::Pipe;
  if (S_ISSOCK(mode)) return OpenedKind::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return OpenedKind::Device;
  return OpenedKind::Other;
}

// Only the last return uses `error`, which Unopenable reaches by its break; for the other kinds
// the argument is ignored. A regular file gives an empty string.
std::string refusalOf(OpenedKind kind, const std::string& path, int error) {
  const std::string at = shownPath(path);
  switch (kind) {
    case OpenedKind::File: return std::string();
    case OpenedKind::Missing: return "There is no file at " + at + ".";
    case OpenedKind::Folder: return at + " is a folder, not a file.";
    case OpenedKind::Pipe:
      return at + " is a pipe, not a file: it holds no data of its own and a read would wait for another program.";
    case OpenedKind::Socket: return at + " is a socket, not a file: it is a connection to another program.";
    case OpenedKind::Device: return at + " is a device, not a file: what it gives may never end.";
    case OpenedKind::Other: return at + " is not a regular file.";
    case OpenedKind::Unopenable: break;
  }
  return at + " cannot be opened: " + std::strerror(error) + ".";
}

}  // namespace

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_),
      kind_(other.kind_),
      reason_(std::move(other.reason_)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number, which the
  // system may hand to another file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
    kind_ = other.kind_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  // A descriptor of -1 means the object owns nothing: it was never opened, was moved from, or was
  // released to a stream.
  if (fd_ >= 0) ::close(fd_);
}

std::FILE* ReadableFile::releaseToStream() {
  if (fd_ < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd_, "rb");
  // A failed fdopen leaves the descriptor open, so it is closed here; after a success fclose
  // closes it.
  if (!stream) ::close(fd_);
  fd_ = -1;
  return stream;
}

namespace {
// A stream's reading of the first `length` bytes of a descriptor, by position.
struct BoundedReading {
  // Owned by this record once a stream is made over it; closeBounded closes it.
  int fd;
  unsigned long long length;
  // A seek may put this past `length`; reads then report the end of the file.
  unsigned long long at = 0;
};
// Cuts each request to what is left of the bound: with length 100 and at 90, a request for 4096
// bytes reads 10, and the next one returns 0.
ssize_t readBounded(void* cookie, char* buffer, size_t size) {
  auto& r = *static_cast<BoundedReading*>(cookie);
  if (r.at >= r.length) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(size, r.length - r.at));
  // readDescriptorAt returns 0 both at the end and on an error, so errno is cleared first: a value
  // left from an earlier call would make a plain end look like a failure.
  errno = 0;
  const std::size_t got = readDescriptorAt(r.fd, static_cast<long long>(r.at), buffer, want);
  if (got == 0 && want > 0) return errno != 0 ? -1 : 0;
  r.at += got;
  return static_cast<ssize_t>(got);
}
int seekBounded(void* cookie, off64_t* offset, int whence) {
  auto& r = *static_cast<BoundedReading*>(cookie);
  // SEEK_END counts from the bound, not from the file's real end: with length 100, an offset of
  // -10 lands at 90 even if the file has grown.
  const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<long long>(r.at)
                                                                      : static_cast<long long>(r.length);
  const long long to = base + static_cast<long long>(*offset);
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  r.at = static_cast<unsigned long long>(to);
  *offset = to;
  return 0;
}
int closeBounded(void* cookie) {
  auto* r = static_cast<BoundedReading*>(cookie);
  const int closed = ::close(r->fd);
  delete r;
  return closed;
}
}  // namespace

std::FILE* ReadableFile::releaseToStreamOf(unsigned long long bytes) {
  if (fd_ < 0) return nullptr;
  // The record takes over the descriptor; fd_ is reset right after, so that the destructor does
  // not close it under the stream.
  auto* reading = new BoundedReading{fd_, bytes};
  fd_ = -1;
  cookie_io_functions_t io{};
  io.read = readBounded;
  io.seek = seekBounded;
  io.close = closeBounded;
  std::FILE* stream = ::fopencookie(reading, "rb", io);
  // When no stream is made nothing will call the close hook, so the descriptor and the record are
  // released here.
  if (!stream) closeBounded(reading);
  return stream;
}

namespace {

// The pins of this thread, innermost last: the lexically normal path and the descriptor of
// the file judged for it.
struct Pin {
  std::string path;
  // Borrowed from the PinnedFile that made the pin, which closes it.
  int descriptor;
};
thread_local std::vector<Pin> tPins;

// Works on the text alone: links are not resolved and a relative path is not made absolute, so "b"
// and "/a/b" never match, even when they name one file.
std::string normalPath(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// A descriptor of what stands at path that opens nothing: a copy of a pinned file's, else
// one of the place alone.
int placeOf(const std::string& path) {
  if (!tPins.empty()) {
    const std::string plain = normalPath(path);
    // Searched from the back so that the innermost pin wins. The caller closes what it gets, so it
    // is given a duplicate and the pin's own descriptor stays open.
    for (auto pin = tPins.rbegin(); pin != tPins.rend(); ++pin)
      if (pin->path == plain) return ::fcntl(pin->descriptor, F_DUPFD_CLOEXEC, 0);
  }
  return ::open(path.c_str(), O_PATH | O_CLOEXEC);
}

// Opens for reading the regular file the place's descriptor stands for: through
// /proc/self/fd, which opens that very file whatever stands at its path now. Without /proc
// the path is opened (without waiting, should a pipe stand there since) and the caller's
// device and inode check refuses another file.
int openPlace(int place, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(place);
  int fd = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  // ENOENT or ENOTDIR is taken to mean that /proc is not there; any other failure, such as a
  // denied permission, is final and its errno is left for the caller.
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Reads of a regular file never wait; the flag goes so that stdio sees an ordinary file.
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

ReadableFile openForReading(const std::string& path) {
  ReadableFile file;
  const int place = path.empty() ? -1 : placeOf(path);
  if (place < 0) {
    // An empty path is reported as missing without asking the system.
    const int error = path.empty() ? ENOENT : errno;
    file.kind_ = error == ENOENT || error == ENOTDIR ? OpenedKind::Missing : OpenedKind::Unopenable;
    file.reason_ = refusalOf(file.kind_, path, error);
    return file;
  }
  struct stat judged {};
  if (::fstat(place, &judged) != 0) {
    // Saved before close, which may overwrite errno. The kind stays at its default, Unopenable.
    const int error = errno;
    ::close(place);
    file.reason_ = refusalOf(OpenedKind::Unopenable, path, error);
    return file;
  }
  file.kind_ = kindOfMode(judged.st_mode);
  if (file.kind_ != OpenedKind::File) {
    ::close(place);
    file.reason_ = refusalOf(file.kind_, path, 0);
    return file;
  }
  const int fd = openPlace(place, path);
  const int error = errno;
  ::close(place);
  if (fd < 0) {
    file.kind_ = OpenedKind::Unopenable;
    file.reason_ = refusalOf(file.kind_, path, error);
    return file;
  }
  struct stat opened {};
  // Both numbers are compared because an inode number is unique only within one device.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != judged.st_dev ||
      opened.st_ino != judged.st_ino) {
    ::close(fd);
    file.kind_ = OpenedKind::Other;
    file.reason_ = shownPath(path) + " was replaced by another file while it was opened.";
    return file;
  }
  // From here the object owns the descriptor. The size and times come from the second fstat, that
  // of the file really opened.
  file.fd_ = fd;
  file.size_ = static_cast<long long>(opened.st_size);
  file.device_ = static_cast<unsigned long long>(opened.st_dev);
  file.inode_ = static_cast<unsigned long long>(opened.st_ino);
  // Seconds and nanoseconds become one number: 12 s and 500 ns give 12,000,000,500.
  file.changedNs_ = static_cast<long long>(opened.st_mtim.tv_sec) * 1'000'000'000LL + opened.st_mtim.tv_nsec;
  return file;
}

// The opening itself consults earlier pins, so a nested pin of the same path holds the same file
// as the outer one. A refused path adds no pin.
PinnedFile::PinnedFile(const std::string& path) : file_(openForReading(path)) {
  if (file_) tPins.push_back({normalPath(path), file_.descriptor()});
}

PinnedFile::~PinnedFile() {
  // Matched by descriptor, since nested pins can share a path. This runs before file_ is
  // destroyed, so no pin outlives its open descriptor.
  for (auto pin = tPins.rbegin(); pin != tPins.rend(); ++pin)
    if (pin->descriptor == file_.descriptor()) {
      // A reverse iterator's base is one element further on: for the pin at index 2, base() is at
      // 3 and next(pin).base() is at 2, the one to erase.
      tPins.erase(std::next(pin).base());
      break;
    }
}

// The temporary has given up its descriptor by the time it is destroyed, so the stream stays
// usable.
std::FILE* openStreamForReading(const std::string& path) { return openForReading(path).releaseToStream(); }

bool readOwnFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string* reason) {
  bytes.clear();
  if (reason) reason->clear();
  const ReadableFile file = openForReading(path);
  if (!file) {
    if (reason && file.kind() != OpenedKind::Missing) *reason = file.reason();
    return false;
  }
  bytes.resize(static_cast<std::size_t>(std::min<long long>(file.size(), static_cast<long long>(maxBytes))));
  // Fewer bytes than expected count as a failure, so a file cut short after opening gives no
  // partial text. An empty file succeeds with 0 of 0 bytes.
  if (readDescriptorAt(file.descriptor(), 0, &bytes[0], bytes.size()) == bytes.size()) return true;
  if (reason) *reason = shownPath(path) + " cannot be read: " + std::strerror(errno) + ".";
  bytes.clear();
  return false;
}

std::size_t readDescriptorAt(int fd, long long offset, void* dst, std::size_t bytes) {
  if (fd < 0 || offset < 0) return 0;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(dst) + done, bytes - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    // A signal came before any byte was read, so the same range is asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // A short read goes on from where it stopped: 1000 of 4096 bytes leave 3096 to ask for, 1000
    // bytes further on.
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace platform
