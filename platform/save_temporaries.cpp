// The temporaries of saves: their names, the sweep of what killed saves left, the
// permission bits and extended attributes new contents keep, the folder syncs, and the
// calls a file system may lack, which the tests can make it refuse.
#include "platform/folder_listing.h"
#include "platform/platform.h"
#include "platform/save_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

testing::FileSystemRefusals gRefusals;  // tests: calls the file system answers with an error

// The attribute that grants a program file privileges: the kernel takes it away on any write
// to the file, so new contents never inherit it.
constexpr const char* kCapabilityAttribute = "security.capability";

// A temporary of this program that no writer holds and that has not changed for this long
// is what a killed save left.
constexpr std::time_t kStaleAfterSeconds = 60;
// The mark in every temporary's name: ".NAME" + kTemporaryMark + six letters. No user file
// is named so, and the sweep removes nothing else.
constexpr const char kTemporaryMark[] = ".kelmar-save-";
constexpr std::size_t kTemporaryMarkSize = sizeof kTemporaryMark - 1;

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

}  // namespace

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

// The start of a temporary's name in its folder: "." + the target's name + the mark; the
// target's name is cut at its end when the whole would be too long for a name.
// The name cut at its end so that `added` more bytes still make a name the system takes.
std::string nameWithRoomFor(const std::string& name, std::size_t added) {
  return name.size() + added > NAME_MAX ? name.substr(0, NAME_MAX - added) : name;
}

std::string temporaryPrefix(const std::string& name) {
  return "." + nameWithRoomFor(name, 1 + kTemporaryMarkSize + 6) + kTemporaryMark;
}

// Whether the name is one of this program's temporaries: "." + a name + the mark + six
// letters or digits.
bool isTemporaryName(const std::string& entry) {
  if (entry.size() < 2 + kTemporaryMarkSize + 6 || entry[0] != '.') return false;
  const std::size_t mark = entry.size() - 6 - kTemporaryMarkSize;
  if (entry.compare(mark, kTemporaryMarkSize, kTemporaryMark) != 0) return false;
  return std::all_of(entry.end() - 6, entry.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The calls a file system may lack (FUSE file systems, exFAT and FAT make no links, set no
// permission bits and reserve no room), answered as the tests' refusals say where they say.
int refused(int error) {
  errno = error;
  return -1;
}
int linkEntry(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return gRefusals.link ? refused(gRefusals.link) : ::linkat(fromFolder, from, toFolder, to, flags);
}
int renameWithoutReplacing(int folder, const char* from, const char* to) {
  return gRefusals.noReplaceRename ? refused(gRefusals.noReplaceRename)
                                   : ::renameat2(folder, from, folder, to, RENAME_NOREPLACE);
}
int changeMode(int fd, mode_t mode) { return gRefusals.chmod ? refused(gRefusals.chmod) : ::fchmod(fd, mode); }
// Reserves the blocks for the first `size` bytes of the file without changing its size.
int reserveBlocks(int fd, off_t size) {
  return gRefusals.fallocate ? refused(gRefusals.fallocate) : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
}

// Whether chmod's failure on a file of the user's own says the file system keeps no
// permission bits of its own choosing: FUSE answers ENOSYS where a file system leaves chmod
// out, FAT's drivers EPERM, others EOPNOTSUPP.
bool isModeRefusal(int error) { return error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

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
mode_t newFileMode(int folder) {
  // The ACL's extended-attribute form: a 4-byte version, then 8-byte entries
  // {tag (16 bits), permissions (16 bits), id (32 bits)}, little-endian.
  unsigned char acl[4 + 8 * 64];
  const ssize_t n = ::getxattr(descriptorPath(folder).c_str(), "system.posix_acl_default", acl, sizeof acl);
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

// The extended attributes of the file open at fd (ACLs among them: system.posix_acl_*) that
// new contents keep: all but the capability. False when they cannot all be read.
bool readAttributes(int fd, std::vector<std::pair<std::string, std::string>>& out) {
  // Through the descriptor's path: a descriptor opened for its path alone has no
  // attribute calls of its own.
  const std::string path = descriptorPath(fd);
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

// Syncs the folder open at fd so that a name made or changed in it lasts; a file system
// that cannot sync a folder (EINVAL, EROFS, ...) has nothing to sync, and only a device
// error counts.
int syncFolder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EIO ? EIO : 0;
}

// Whether the folder keeps every name made in it (chattr +a): nothing can be removed from
// it or renamed in it.
bool folderIsAppendOnly(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool appendOnly = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
  ::close(fd);
  return appendOnly;
}

// A file without a name can be given one later only through /proc/self/fd (linkat with
// AT_EMPTY_PATH needs a capability on some kernels).
bool unnamedFilesCanBeLinked() {
  static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
  return yes;
}

// Gives the open file without a name the name `stem` + six letters in the folder.
std::string linkUnnamed(int fd, int folder, const std::string& stem) {
  const std::string self = descriptorPath(fd);
  return freshName(stem, [&](const std::string& name) {
    return linkEntry(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
  });
}

// Removes what killed saves left in the folder: this program's temporaries that are the
// user's, that no writer holds (a writer keeps a lock on its temporary) and that have not
// changed for a minute. The folder is read once a run (a save into a folder of a hundred
// thousand files would otherwise read them all each time); a killed save leaves such a name
// only where the file system makes no files without a name.
// The folders swept in this run, each told by its device, inode and birth time: a folder
// removed and made anew may get the inode number of the old one.
std::mutex gSweptMutex;
std::set<std::tuple<dev_t, ino_t, long long, unsigned>> gSwept;

void sweepStaleTemporaries(int folder) {
  struct statx sx {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return;
  {
    const std::lock_guard<std::mutex> lock(gSweptMutex);
    const bool born = sx.stx_mask & STATX_BTIME;
    if (!gSwept
             .insert({makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, born ? sx.stx_btime.tv_sec : 0,
                      born ? sx.stx_btime.tv_nsec : 0})
             .second)
      return;
  }
  struct stat st;
  DIR* dir = listFolder(folder);
  if (!dir) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name)) continue;
    const int file = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) continue;
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        now - st.st_mtime >= kStaleAfterSeconds && ::flock(file, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(folder, entry->d_name, 0);
    ::close(file);
  }
  ::closedir(dir);
}

}  // namespace saving

namespace testing {
void refuseOnFileSystem(const FileSystemRefusals& refusals) { saving::gRefusals = refusals; }
void forgetSweptFolders() {
  const std::lock_guard<std::mutex> lock(saving::gSweptMutex);
  saving::gSwept.clear();
}
}  // namespace testing

}  // namespace platform
