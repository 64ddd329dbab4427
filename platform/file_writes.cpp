// Files written whole or not at all: a temporary beside the target that takes the old file's
// permissions, owner and extended attributes and is renamed over it once flushed, synced and
// closed; the in-place write where it cannot be (see ReplacingFile in platform.h); and the
// reasons of failed writes in a user's words.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local int tLastWriteError = 0;
bool gNamedTemporaries = false;  // tests: no O_TMPFILE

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

// The temporary's name: "." + the target's name + "." + six letters, hidden and ending in
// the letters (so never in the target's extension); the name is cut at its end when the
// whole would be too long for a name.
std::string temporaryName(const std::string& folder, const std::string& name) {
  constexpr std::size_t kAdded = 8;  // "." + "." + 6
  const std::string kept = name.size() + kAdded > NAME_MAX ? name.substr(0, NAME_MAX - kAdded) : name;
  return folder + "." + kept + "." + randomSuffix();
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at, existing or not (realpath needs it to
// exist): each link's text is read in turn, relative to the link's folder. Sets st when the
// file exists; false with errno set when a step fails (ELOOP for a chain that does not end).
bool resolveLinks(std::string& path, struct stat& st, bool& exists) {
  for (int step = 0; step < 40; ++step) {
    if (::lstat(path.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) return true;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return false;
    text.resize(static_cast<std::size_t>(n));
    path = !text.empty() && text[0] == '/' ? text : folderOf(path) + text;
  }
  errno = ELOOP;
  return false;
}

mode_t processUmask() {
  // Read, not set and put back: another thread may be making a file meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The permission bits a file made new in the folder gets (0666 under the umask, or under
// the folder's default ACL, which the umask does not apply to).
mode_t newFileMode(const std::string& folder) {
  // The ACL's extended-attribute form: a 4-byte version, then 8-byte entries
  // {tag (16 bits), permissions (16 bits), id (32 bits)}, little-endian.
  unsigned char acl[4 + 8 * 64];
  const ssize_t n = ::getxattr(folder.empty() ? "." : folder.c_str(), "system.posix_acl_default", acl, sizeof acl);
  if (n < 4) return 0666 & ~processUmask();
  unsigned owner = 0, group = 0, mask = 8, other = 0;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    const unsigned tag = acl[at] | acl[at + 1] << 8, perm = (acl[at + 2] | acl[at + 3] << 8) & 7u;
    if (tag == 0x01) owner = perm;
    if (tag == 0x04) group = perm;
    if (tag == 0x10) mask = perm;
    if (tag == 0x20) other = perm;
  }
  return static_cast<mode_t>((owner << 6 | (mask != 8 ? mask : group) << 3 | other) & 0666);
}

// The extended attributes of a file (ACLs among them: system.posix_acl_*). False when they
// cannot all be read.
bool readAttributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  std::string names(256, '\0');
  for (;;) {
    const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENOTSUP) return true;  // a file system without them: none to keep
    if (errno != ERANGE) return false;
    names.resize(names.size() * 4);
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value(64, '\0');
    for (;;) {
      const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (n >= 0) {
        value.resize(static_cast<std::size_t>(n));
        break;
      }
      if (errno != ERANGE) return false;
      value.resize(value.size() * 4);
    }
    out.emplace_back(name, value);
  }
  return true;
}

// Gives the open file exactly the attributes read (the ones it got from its folder and
// the old file lacks are removed). False when one cannot be set.
bool writeAttributes(int fd, const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string names(4096, '\0');
  const ssize_t n = ::flistxattr(fd, names.data(), names.size());
  for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const bool kept =
        std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
    if (!kept) ::fremovexattr(fd, name.c_str());
  }
  for (const auto& [name, value] : attributes)
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  return true;
}

// Copies the file open at `from` (from its start) into the existing file `to`, truncated
// first: the write in place of a replacement the rename refused.
int copyInto(int from, const std::string& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) return errno;
  std::vector<char> buffer(1 << 20);
  int error = 0;
  for (off_t at = 0; error == 0;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t put = 0; put < got && error == 0;) {
      const ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? errno : EIO;
      put += std::max<ssize_t>(n, 0);
    }
    at += got;
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  return error;
}

// Syncs the folder so that a rename in it lasts; a file system that cannot sync a folder
// (EINVAL, EROFS, ...) has nothing to sync, and only a device error counts.
int syncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EIO ? EIO : 0;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : final_(target) {
  if (target.empty()) {
    fail(ENOENT);
    return;
  }
  struct stat st;
  bool exists = false;
  if (!resolveLinks(final_, st, exists)) {
    fail(errno);
    return;
  }
  folder_ = folderOf(final_);
  const char* folder = folder_.empty() ? "." : folder_.c_str();
  if (exists) {
    regular_ = S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      fail(EISDIR);
      return;
    }
    if (::access(final_.c_str(), W_OK) != 0) {
      fail(errno);
      return;
    }
    existed_ = true;
    oldMode_ = st.st_mode & 07777;
    oldOwner_ = st.st_uid;
    oldGroup_ = st.st_gid;
    // A device or a pipe, a file with other names (which would keep the old contents) and
    // one in a folder the user may not make files in are written in place.
    inPlace_ = !regular_ || st.st_nlink > 1 || ::access(folder, W_OK | X_OK) != 0;
  } else {
    if (final_.back() == '/') {
      fail(EISDIR);
      return;
    }
    if (::access(folder, W_OK | X_OK) != 0) {
      fail(errno);
      return;
    }
  }
  ready_ = true;
}

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::openInPlace() {
  inPlace_ = true;
  fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ >= 0) return true;
  ready_ = false;
  return fail(errno);
}

void ReplacingFile::dropTemporary() {
  closeTemporary();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ReplacingFile::start() {
  if (fd_ >= 0 || stream_) return true;
  if (!ready_ || done_) return false;
  if (inPlace_) return openInPlace();
  // A file without a name (O_TMPFILE) where the file system offers it: a write that is
  // killed leaves nothing. Else a hidden name; 0600 either way until the commit.
  fd_ =
      gNamedTemporaries ? -1 : ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const std::string name = final_.substr(folder_.size());
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temporary_ = temporaryName(folder_, name);
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    ready_ = false;
    return fail(error);
  }
  if (!existed_) return true;
  // The old file's owner and group (chown is for root, chgrp for a member of the group)
  // and its extended attributes are kept, or the file is written in place.
  struct stat st;
  bool keep = ::fstat(fd_, &st) == 0;
  if (keep && (st.st_uid != oldOwner_ || st.st_gid != oldGroup_))
    keep = ::fchown(fd_, st.st_uid != oldOwner_ ? static_cast<uid_t>(oldOwner_) : static_cast<uid_t>(-1),
                    st.st_gid != oldGroup_ ? static_cast<gid_t>(oldGroup_) : static_cast<gid_t>(-1)) == 0;
  if (keep) keep = readAttributes(final_, attributes_);
  if (keep) return true;
  dropTemporary();
  return openInPlace();
}

std::FILE* ReplacingFile::stream() {
  if (!stream_ && !done_ && start()) {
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

bool ReplacingFile::fail(int error) {
  noteError(error);
  tLastWriteError = error_;
  return false;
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

bool ReplacingFile::writeInPlaceFrom(int fd) {
  if (const int error = copyInto(fd, final_)) return fail(error);
  return true;
}

bool ReplacingFile::replaceTarget(int fd) {
  if (temporary_.empty()) {
    // The nameless file gets a name to be renamed from.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = temporaryName(folder_, final_.substr(folder_.size()));
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, temporary_.c_str(), AT_EMPTY_PATH) == 0))
        break;
      const int error = errno;
      temporary_.clear();
      if (error != EEXIST) return fail(error);
    }
    if (temporary_.empty()) return fail(EEXIST);
  }
  if (std::rename(temporary_.c_str(), final_.c_str()) == 0) {
    temporary_.clear();
    if (const int error = syncFolder(folder_)) return fail(error);
    return true;
  }
  // A file bind-mounted in place (EBUSY), one on another device (EXDEV) or in a folder
  // that refuses the rename: written in place from the finished temporary.
  const int error = errno;
  if (existed_ && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES))
    return writeInPlaceFrom(fd);
  return fail(error);
}

bool ReplacingFile::commit(bool written) {
  if (done_) return false;
  bool ok = written && error_ == 0;
  if (ok) ok = start();  // nothing written yet: the file is made empty
  if (fd_ < 0 && !stream_) {
    done_ = true;
    ready_ = false;
    if (error_) tLastWriteError = error_;
    return false;
  }
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      noteError(errno ? errno : EIO);
      ok = false;
    }
  }
  const int fd = stream_ ? fileno(stream_) : fd_;
  // Before the sync, so that they last with the contents: the old file's extended
  // attributes, then its permissions (an ACL sets them too; the owner, given at the start,
  // would clear the set-id bits), or the bits a file made new there gets. Where they cannot
  // be given, the contents go into the old file instead.
  bool copyBack = false;
  if (ok && !inPlace_) {
    if (existed_)
      copyBack = !writeAttributes(fd, attributes_) || ::fchmod(fd, static_cast<mode_t>(oldMode_)) != 0;
    else if (::fchmod(fd, newFileMode(folder_)) != 0)
      ok = fail(errno);
  }
  if (ok && regular_ && ::fsync(fd) != 0) {
    noteError(errno);
    ok = false;
  }
  if (ok && !inPlace_) ok = copyBack ? writeInPlaceFrom(fd) : replaceTarget(fd);
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0) {
    noteError(errno);
    ok = false;
  }
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  done_ = true;
  ready_ = false;
  if (!ok && error_) tLastWriteError = error_;
  return ok;
}

void ReplacingFile::abandon() {
  if (done_) return;
  if (inPlace_)
    closeTemporary();
  else
    dropTemporary();
  done_ = true;
  ready_ = false;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
  ReplacingFile file(path);
  return file.commit(file.write(data, size));
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

namespace testing {
void useNamedTemporaries(bool named) { gNamedTemporaries = named; }
}  // namespace testing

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
