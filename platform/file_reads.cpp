// Opening files for reading: one open without waiting, judged by fstat of its descriptor.
#include "platform/file_reads.h"

#include "platform/shown_bytes.h"

#include <cerrno>
#include <cstring>
#include <utility>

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
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), kind_(other.kind_), reason_(std::move(other.reason_)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    kind_ = other.kind_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::FILE* ReadableFile::releaseToStream() {
  if (fd_ < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd_, "rb");
  if (!stream) ::close(fd_);
  fd_ = -1;
  return stream;
}

ReadableFile openForReading(const std::string& path) {
  ReadableFile file;
  int error = ENOENT;
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (!path.empty()) error = errno;
    // A folder opens for reading on Linux; a missing path and a dangling link do not. A
    // socket does not open for reading at all: a descriptor of the path alone tells it.
    file.kind_ = error == ENOENT || error == ENOTDIR ? OpenedKind::Missing : OpenedKind::Unopenable;
    if (file.kind_ == OpenedKind::Unopenable) {
      const int place = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      struct stat st {};
      if (place >= 0 && ::fstat(place, &st) == 0 && !S_ISREG(st.st_mode)) file.kind_ = kindOfMode(st.st_mode);
      if (place >= 0) ::close(place);
    }
    file.reason_ = refusalOf(file.kind_, path, error);
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    file.reason_ = refusalOf(OpenedKind::Unopenable, path, error);
    return file;
  }
  file.kind_ = kindOfMode(st.st_mode);
  if (file.kind_ != OpenedKind::File) {
    ::close(fd);
    file.reason_ = refusalOf(file.kind_, path, 0);
    return file;
  }
  // Reads of a regular file never wait; the flag goes so that stdio sees an ordinary file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd_ = fd;
  file.size_ = static_cast<long long>(st.st_size);
  return file;
}

std::FILE* openStreamForReading(const std::string& path) { return openForReading(path).releaseToStream(); }

std::size_t readDescriptorAt(int fd, long long offset, void* dst, std::size_t bytes) {
  if (fd < 0 || offset < 0) return 0;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(dst) + done, bytes - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace platform
