// Files written whole or not at all: a temporary beside the target, renamed over it once
// flushed, synced and closed (see ReplacingFile in platform.h), and the reasons of failed
// writes in a user's words.
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local int tLastWriteError = 0;

std::string randomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator(
      static_cast<unsigned>(std::random_device{}() ^ static_cast<unsigned>(getpid()) ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kLetters[pick(generator)];
  return suffix;
}

// The temporary's name: ".~" + six letters + "-" + the target's name, whose end (and so
// its extension) is kept when the whole would be too long for a name.
std::string temporaryName(const std::string& folder, const std::string& name) {
  constexpr std::size_t kPrefix = 9;  // ".~" + 6 + "-"
  std::string kept = name;
  if (kept.size() + kPrefix > NAME_MAX) kept = kept.substr(kept.size() - (NAME_MAX - kPrefix));
  return folder + ".~" + randomSuffix() + "-" + kept;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : final_(target) {
  if (target.empty()) {
    fail(ENOENT);
    return;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe is written in place; a folder cannot be opened for writing.
      inPlace_ = true;
      fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) fail(errno);
      return;
    }
    if (::access(target.c_str(), W_OK) != 0) {
      fail(errno);
      return;
    }
    // Through a link: the file the link names is replaced, the link stays.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      final_ = real;
      std::free(real);
    }
  }
  const std::size_t slash = final_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : final_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  if (name.empty()) {
    fail(EISDIR);
    return;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporaryName(folder, name);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EEXIST) break;
  }
  fail(errno);
  temporary_.clear();
}

ReplacingFile::~ReplacingFile() { abandon(); }

std::FILE* ReplacingFile::stream() {
  if (!stream_ && fd_ >= 0 && !done_) {
    stream_ = ::fdopen(fd_, "wb");
    if (stream_)
      fd_ = -1;  // the stream owns the descriptor now
    else
      fail(errno);
  }
  return stream_;
}

bool ReplacingFile::write(const void* data, std::size_t size) {
  std::FILE* f = stream();
  if (!f) return false;
  if (size == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, size, f) == size) return true;
  noteError(errno ? errno : EIO);
  return false;
}

void ReplacingFile::noteError(int error) {
  if (error_ == 0) error_ = error;
}

void ReplacingFile::fail(int error) {
  noteError(error);
  tLastWriteError = error_;
}

void ReplacingFile::closeTemporary() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ReplacingFile::commit(bool written) {
  if (done_) return false;
  if (!isOpen()) {
    done_ = true;
    if (error_) tLastWriteError = error_;
    return false;
  }
  bool ok = written && error_ == 0;
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      noteError(errno ? errno : EIO);
      ok = false;
    }
  }
  const int fd = stream_ ? fileno(stream_) : fd_;
  if (ok && !inPlace_ && ::fsync(fd) != 0) {
    noteError(errno);
    ok = false;
  }
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0) {
    noteError(errno);
    ok = false;
  }
  stream_ = nullptr;
  fd_ = -1;
  if (ok && !inPlace_ && std::rename(temporary_.c_str(), final_.c_str()) != 0) {
    noteError(errno);
    ok = false;
  }
  if (!ok && !inPlace_) ::unlink(temporary_.c_str());
  done_ = true;
  if (!ok && error_) tLastWriteError = error_;
  return ok;
}

void ReplacingFile::abandon() {
  if (done_) return;
  closeTemporary();
  if (!inPlace_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  done_ = true;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
  ReplacingFile file(path);
  return file.commit(file.write(data, size));
}

int lastWriteError() { return tLastWriteError; }
void clearLastWriteError() { tLastWriteError = 0; }
void noteLastWriteError(int error) { tLastWriteError = error; }

std::string writeErrorText(int error) {
  switch (error) {
    case 0: return std::string();
    case ENOSPC: return "There is no space left on the device.";
    case EDQUOT: return "The disk quota is used up.";
    case EACCES:
    case EPERM: return "Permission denied.";
    case EROFS: return "The file system is read-only.";
    case EFBIG: return "The file is larger than the system allows.";
    case EIO: return "The device reported an input/output error.";
    case ENOENT:
    case ENOTDIR: return "The folder does not exist.";
    case ENAMETOOLONG: return "The file name is too long.";
    case EISDIR: return "A folder of that name is in the way.";
    case EMFILE:
    case ENFILE: return "Too many files are open.";
    default: {
      std::string text = std::strerror(error);
      return text + ".";
    }
  }
}

std::string withWriteError(const std::string& text, int error) {
  return error ? text + "\n" + writeErrorText(error) : text;
}

}  // namespace platform
