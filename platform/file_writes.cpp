// Files written whole or not at all: a temporary beside the target that takes the old file's
// permissions, owner and extended attributes before its first byte and is renamed over it
// once flushed, synced and closed; where the target must keep its inode, the new contents
// copied into it only once they are whole and the room for them is reserved; links followed
// only as the kernel would let the user follow them; and the reasons of failed writes in a
// user's words.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local int tLastWriteError = 0;
// The words of the writer's own reasons (kWriteLinkNotFollowed and its kind): they name
// the file, so they are made where the reason is found.
thread_local std::string tOwnReason;
bool gNamedTemporaries = false;  // tests: no O_TMPFILE
long long gFailCopyAfter = -1;   // tests: the copy into the target fails past this byte
int gFailCopyError = 0;

// The attribute that grants a program file privileges: the kernel takes it away on any write
// to the file, so new contents never inherit it.
constexpr const char* kCapabilityAttribute = "security.capability";

// How long a save waits for another program's save into the same file.
constexpr auto kLockWait = std::chrono::seconds(30);
// A hidden temporary of the target's name that no writer holds and that has not changed for
// this long is what a killed save left.
constexpr std::time_t kStaleAfterSeconds = 60;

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

// The temporary's name in its folder: "." + the target's name + "." + six letters, hidden and
// ending in the letters (so never in the target's extension); the target's name is cut at
// its end when the whole would be too long for a name.
std::string temporaryPrefix(const std::string& name) {
  constexpr std::size_t kAdded = 8;  // "." + "." + 6
  return "." + (name.size() + kAdded > NAME_MAX ? name.substr(0, NAME_MAX - kAdded) : name) + ".";
}

bool isTemporaryOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* folderArgument(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

// A folder where anyone may make files and only a file's owner may remove it (/tmp): the
// kernel guards the links and files in it against the other users of the folder.
bool isSharedFolder(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// Whether the user may not trust what another user left in the shared folder `folder`: an
// entry owned neither by the user nor by the folder's owner. The kernel's rule for links
// there, and for opening existing files there; kept whatever the system's switches say.
bool plantedInSharedFolder(const std::string& folder, uid_t entryOwner) {
  struct stat st;
  if (::stat(folderArgument(folder), &st) != 0 || !isSharedFolder(st)) return false;
  return entryOwner != ::geteuid() && entryOwner != st.st_uid;
}

// The file a chain of symbolic links ends at, existing or not (realpath needs it to exist):
// each link's text is read in turn, relative to the link's folder. A link that another user
// left in a shared folder is not followed (kWriteLinkNotFollowed), nor is another user's
// file there written (kWriteOthersFileRefused). Sets st when the file exists; 0 or the
// reason (ELOOP for a chain that does not end).
int resolveLinks(std::string& path, struct stat& st, bool& exists) {
  const std::string named = path;
  for (int step = 0; step < 40; ++step) {
    if (::lstat(path.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT ? 0 : errno;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) {
      if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && plantedInSharedFolder(folderOf(path), st.st_uid)) {
        tOwnReason = path +
                     " belongs to another user and stands in a folder shared by all users; it is not "
                     "written over.";
        return kWriteOthersFileRefused;
      }
      return 0;
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return errno;
    text.resize(static_cast<std::size_t>(n));
    if (plantedInSharedFolder(folderOf(path), st.st_uid)) {
      tOwnReason = (path == named ? path + " is" : named + " leads to " + path + ",") +
                   " a link that another user made in a folder that all users share; it is not followed (it points "
                   "to " +
                   text + "), and nothing was written.";
      return kWriteLinkNotFollowed;
    }
    path = !text.empty() && text[0] == '/' ? text : folderOf(path) + text;
  }
  return ELOOP;
}

// The text after `key` on its line of /proc/self/status; empty where there is none.
std::string processStatusField(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::size_t length = std::strlen(key);
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, length, key) == 0) return line.substr(length);
  return std::string();
}

mode_t processUmask() {
  // Read, not set and put back: another thread may be making a file meanwhile.
  const std::string umask = processStatusField("Umask:");
  if (!umask.empty()) return static_cast<mode_t>(std::strtoul(umask.c_str(), nullptr, 8));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Whether the process may keep the set-id bits of a file it writes (CAP_FSETID): without
// it, the kernel clears them on a write.
bool mayKeepSetIdBits() {
  const std::string capabilities = processStatusField("CapEff:");
  if (!capabilities.empty()) return (std::strtoull(capabilities.c_str(), nullptr, 16) >> 4) & 1u;
  return ::geteuid() == 0;
}

// The bits the new contents keep of the old file's: a write by a user without CAP_FSETID
// takes away the set-user-ID bit, and the set-group-ID bit of a group-executable file.
mode_t keptMode(mode_t mode) {
  if (mayKeepSetIdBits()) return mode;
  mode &= ~static_cast<mode_t>(S_ISUID);
  if (mode & S_IXGRP) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// The permission bits a file made new in the folder gets (0666 under the umask, or under
// the folder's default ACL, which the umask does not apply to).
mode_t newFileMode(const std::string& folder) {
  // The ACL's extended-attribute form: a 4-byte version, then 8-byte entries
  // {tag (16 bits), permissions (16 bits), id (32 bits)}, little-endian.
  unsigned char acl[4 + 8 * 64];
  const ssize_t n = ::getxattr(folderArgument(folder), "system.posix_acl_default", acl, sizeof acl);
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

// The names of a file's extended attributes, by the list call given (listxattr or
// flistxattr), however long the list is. False when they cannot be read; none on a file
// system without them.
template <typename List>
bool attributeNames(List list, std::vector<std::string>& out) {
  std::string names(256, '\0');
  for (;;) {
    const ssize_t n = list(names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENOTSUP) return true;
    if (errno != ERANGE) return false;
    names.resize(names.size() * 4);
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (!name.empty()) out.push_back(name);
  }
  return true;
}

// The extended attributes of a file (ACLs among them: system.posix_acl_*) that new contents
// keep: all but the capability. False when they cannot all be read.
bool readAttributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> names;
  if (!attributeNames([&](char* list, std::size_t size) { return ::listxattr(path.c_str(), list, size); }, names))
    return false;
  for (const std::string& name : names) {
    if (name == kCapabilityAttribute) continue;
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
// the old file lacks are removed). False when one cannot be set or removed.
bool writeAttributes(int fd, const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::vector<std::string> present;
  if (!attributeNames([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); }, present))
    return false;
  for (const std::string& name : present) {
    const bool kept =
        std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  for (const auto& [name, value] : attributes)
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  return true;
}

// Syncs the folder so that a rename in it lasts; a file system that cannot sync a folder
// (EINVAL, EROFS, ...) has nothing to sync, and only a device error counts.
int syncFolder(const std::string& folder) {
  const int fd = ::open(folderArgument(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EIO ? EIO : 0;
}

// The folder for temporaries that cannot stand beside their target.
std::string userTemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A file without a name can be given one later only through /proc/self/fd (linkat with
// AT_EMPTY_PATH needs a capability on some kernels).
bool unnamedFilesCanBeLinked() {
  static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
  return yes;
}

// A name `stem` + six random letters made by make(path) (0, or -1 with errno set), tried
// again while the name is taken: the name, or empty with errno set.
template <class Make>
std::string freshName(const std::string& stem, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = stem + randomSuffix();
    if (make(path) == 0) return path;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Gives the open file without a name the name `stem` + six letters.
std::string linkUnnamed(int fd, const std::string& stem) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return freshName(stem, [&](const std::string& path) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  });
}

// Removes what killed saves left beside the target: hidden temporaries of its name that are
// the user's, no writer holds (a writer keeps a lock on its temporary) and that have not
// changed for a minute.
void sweepStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folderArgument(folder));
  if (!dir) return;
  const std::string prefix = temporaryPrefix(name);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTemporaryOf(entry->d_name, prefix)) continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        now - st.st_mtime >= kStaleAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Waits, by the clock, for the other saves into the file to end: 0, or EWOULDBLOCK.
int lockForWriting(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return 0;  // a file system without locks: nothing to wait for
    if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Reserves the room for `size` bytes in the file of `oldSize` bytes, so that writing them
// cannot run out of space after the first old byte is gone: 0, or the reason with the file
// as it was.
int reserveRoom(int fd, off_t oldSize, off_t size) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(size) > limit.rlim_cur)
    return EFBIG;
  if (size == 0) return 0;
  int error = ::posix_fallocate(fd, 0, size);
  if (error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) {
    // A file system that reserves nothing: the part past the old end is written as zeros
    // (the old bytes are not touched), which takes its blocks.
    error = 0;
    static const char zeros[1 << 16] = {};
    for (off_t at = oldSize; at < size && error == 0;) {
      const ssize_t n = ::pwrite(fd, zeros, static_cast<std::size_t>(std::min<off_t>(size - at, sizeof zeros)), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? errno : EIO;
      at += std::max<ssize_t>(n, 0);
    }
  }
  if (error != 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size != oldSize) (void)::ftruncate(fd, oldSize);
  }
  return error;
}

// Writes the file open at `from` over the file open at `to` from its start and cuts it to
// that length: 0, or the reason. `started` tells whether a byte of the old file was
// overwritten before the failure.
int copyOver(int from, int to, off_t size, bool& started) {
  started = false;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0; at < size;) {
    const ssize_t got =
        ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(size - at, buffer.size())), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      ssize_t n;
      if (gFailCopyAfter >= 0 && at + put >= gFailCopyAfter) {
        n = -1;
        errno = gFailCopyError;
      } else {
        std::size_t count = static_cast<std::size_t>(got - put);
        if (gFailCopyAfter >= 0)
          count = std::min<std::size_t>(count, static_cast<std::size_t>(gFailCopyAfter - (at + put)));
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

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : final_(target) {
  if (target.empty()) {
    fail(ENOENT);
    return;
  }
  struct stat st;
  bool exists = false;
  if (const int error = resolveLinks(final_, st, exists)) {
    fail(error);
    return;
  }
  folder_ = folderOf(final_);
  folderWritable_ = ::access(folderArgument(folder_), W_OK | X_OK) == 0;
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
    inPlace_ = !regular_ || st.st_nlink > 1 || !folderWritable_;
  } else {
    if (final_.back() == '/') {
      fail(EISDIR);
      return;
    }
    if (!folderWritable_) {
      fail(errno);
      return;
    }
  }
  ready_ = true;
}

ReplacingFile::~ReplacingFile() { abandon(); }

void ReplacingFile::dropTemporary() {
  closeTemporary();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

// A temporary in the folder, readable by its writer alone: a file without a name (O_TMPFILE)
// where the file system offers it and it can be named later, else a hidden name the writer
// holds a lock on. The descriptor, or -1 with errno set.
int ReplacingFile::makeTemporary(const std::string& folder) {
  if (!gNamedTemporaries && unnamedFilesCanBeLinked()) {
    const int fd = ::open(folderArgument(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  int fd = -1;
  temporary_ = freshName(folder + temporaryPrefix(final_.substr(folder_.size())), [&](const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 ? 0 : -1;
  });
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// Gives the temporary the old file's owner and group (chown is for root, chgrp for a member
// of the group), its extended attributes but the capability, and its permission bits as a
// write by this user leaves them (the owner, given first, would clear the set-id bits; an
// ACL sets the bits too). Then, until the commit, only its writer may read it. False when
// one cannot be given.
bool ReplacingFile::giveOldAttributes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != oldOwner_ || st.st_gid != oldGroup_) &&
      ::fchown(fd, st.st_uid != oldOwner_ ? static_cast<uid_t>(oldOwner_) : static_cast<uid_t>(-1),
               st.st_gid != oldGroup_ ? static_cast<gid_t>(oldGroup_) : static_cast<gid_t>(-1)) != 0)
    return false;
  std::vector<std::pair<std::string, std::string>> attributes;
  if (!readAttributes(final_, attributes) || !writeAttributes(fd, attributes)) return false;
  newMode_ = keptMode(static_cast<mode_t>(oldMode_));
  if (::fchmod(fd, static_cast<mode_t>(newMode_)) != 0) return false;
  return ::fchmod(fd, 0600) == 0;
}

bool ReplacingFile::start() {
  if (fd_ >= 0 || stream_) return true;
  if (!ready_ || done_) return false;
  if (!regular_) {
    // A device or a pipe is written as it is; it keeps no contents to lose.
    fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0) return true;
    ready_ = false;
    return fail(errno);
  }
  const std::string name = final_.substr(folder_.size());
  if (folderWritable_) {
    sweepStaleTemporaries(folder_, name);
    fd_ = makeTemporary(folder_);
  } else {
    fd_ = makeTemporary(userTemporaryFolder());
  }
  if (fd_ < 0) {
    ready_ = false;
    return fail(errno);
  }
  if (inPlace_) return true;
  if (!existed_) {
    newMode_ = newFileMode(folder_);
    return true;
  }
  // Where the old file's owner, group or attributes cannot be given to a new file, the
  // contents go into the old file; this temporary only holds them until they are whole.
  if (!giveOldAttributes(fd_)) inPlace_ = true;
  return true;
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

// The finished contents in the temporary `fd` go into the existing target, which keeps its
// inode, names and attributes: under a lock (two saves give one whole file), once the room
// for them is reserved (a failure before that leaves the old file as it was). A failure
// after the first old byte was overwritten says so, and where the new contents were kept.
bool ReplacingFile::writeInPlaceFrom(int fd) {
  struct stat from;
  if (::fstat(fd, &from) != 0) return fail(errno);
  const int out = ::open(final_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (out < 0) return fail(errno == ELOOP ? EACCES : errno);
  struct stat st;
  int error = lockForWriting(out);
  if (error == 0 && ::fstat(out, &st) != 0) error = errno;
  if (error == 0 && !S_ISREG(st.st_mode)) error = EACCES;  // no longer the file that was checked
  if (error == 0) error = reserveRoom(out, st.st_size, from.st_size);
  bool started = false;
  if (error == 0) error = copyOver(fd, out, from.st_size, started);
  ::close(out);  // the lock goes with it
  if (error == 0) return true;
  if (!started) return fail(error);
  // The old contents are partly overwritten: the new ones are kept under a name of their own
  // for the user (not a temporary's, which a later save would sweep away).
  const std::string kept = keepNewContents(fd);
  tOwnReason = "The old contents of " + final_ + " are damaged: writing into it failed part way (" +
               writeErrorText(error) + ")." +
               (kept.empty() ? std::string(" The new contents could not be kept.")
                             : " The new contents are kept in " + kept + ".");
  return fail(kWriteOldDamaged);
}

// Gives the finished temporary a lasting name beside the target or, where the user may not
// make files there, in the user's temporary folder: "name.new-xxxxxx". The name, or empty.
std::string ReplacingFile::keepNewContents(int fd) {
  const std::string stem =
      (folderWritable_ ? folder_ : userTemporaryFolder()) + final_.substr(folder_.size()) + ".new-";
  if (temporary_.empty()) return linkUnnamed(fd, stem);
  const std::string kept = freshName(stem, [&](const std::string& path) {
    return ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  });
  if (kept.empty()) {
    // A named temporary that cannot be renamed is kept as it is.
    keepTemporary_ = true;
    return temporary_;
  }
  temporary_.clear();
  return kept;
}

bool ReplacingFile::replaceTarget(int fd) {
  if (temporary_.empty()) {
    // The nameless file gets a name to be renamed from.
    temporary_ = linkUnnamed(fd, folder_ + temporaryPrefix(final_.substr(folder_.size())));
    if (temporary_.empty()) return fail(errno);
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
  if (!regular_) {
    // A device or a pipe has had its bytes.
  } else if (ok && inPlace_) {
    ok = writeInPlaceFrom(fd);
  } else if (ok) {
    // The bits given at the start, now that the contents are whole; before the sync, so
    // that they last with them.
    if (::fchmod(fd, static_cast<mode_t>(newMode_)) != 0) ok = fail(errno);
    if (ok && ::fsync(fd) != 0) ok = fail(errno);
    if (ok) ok = replaceTarget(fd);
  }
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && ok) ok = fail(errno);
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_.empty() && !keepTemporary_) ::unlink(temporary_.c_str());
  temporary_.clear();
  done_ = true;
  ready_ = false;
  if (!ok && error_) tLastWriteError = error_;
  return ok;
}

void ReplacingFile::abandon() {
  if (done_) return;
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
void failCopiesIntoFiles(long long afterBytes, int error) {
  gFailCopyAfter = afterBytes;
  gFailCopyError = error;
}
}  // namespace testing

int lastWriteError() { return tLastWriteError; }
void clearLastWriteError() { tLastWriteError = 0; }
void noteLastWriteError(int error) { tLastWriteError = error; }
std::string writeErrorText(int error) {
  switch (error) {
    case 0: return std::string();
    case kWriteLinkNotFollowed:
    case kWriteOthersFileRefused:
    case kWriteOldDamaged: return tOwnReason;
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
    case EWOULDBLOCK: return "Another program is writing the file.";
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
