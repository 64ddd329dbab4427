// Files written whole or not at all: a temporary beside the target that takes the old file's
// permissions, owner and extended attributes before its first byte and is renamed over it
// once flushed, synced and closed; where the target must keep its inode, the new contents
// copied into it only once they are whole and the room for them is reserved; the path
// walked from folder descriptors, links followed only as the kernel would let the user
// follow them, and every decision taken on the file opened, not on a name looked at
// before; and the reasons of failed writes in a user's words.
#include "platform/platform.h"
#include "platform/memory_limits.h"
#include "platform/shown_bytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local int tLastWriteError = 0;
// The words of the last failure that could say more than its errno value (the file, the
// folder or the disk it names), and the reason they are for.
thread_local int tReasonCode = 0;
thread_local std::string tReason;
bool gNamedTemporaries = false;  // tests: no O_TMPFILE
long long gFailCopyAfter = -1;   // tests: the copy into the target fails past this byte
int gFailCopyError = 0;
testing::FileSystemRefusals gRefusals;  // tests: calls the file system answers with an error
std::function<void()> gInsideSaveLock;  // tests: runs while a save holds the save lock
std::function<void()> gWriteDelay;      // tests: a slow file system's wait before each write
std::chrono::milliseconds gLockWait = std::chrono::seconds(30);
std::mutex gPumpMutex;
std::function<void()> gWaitPump;
std::thread::id gWaitPumpThread;  // the thread that installed the pump, the only one it runs on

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
// How much of a link's text a reason quotes (a path: kShownPathBytes, shownPath).
constexpr std::size_t kShownLinkTextBytes = 120;

void noteReason(int code, std::string words) {
  tReasonCode = code;
  tReason = std::move(words);
}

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

// The path through which the kernel names the file open at fd (for the calls that take a
// path only: the attribute calls on a descriptor opened for its path alone, linkat of a
// file without a name).
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A folder where anyone may make files and only a file's owner may remove it (/tmp): the
// kernel guards the links and files in it against the other users of the folder.
bool isSharedFolder(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// A folder every user may make names in, sticky (/tmp) or not (a drop folder made 0777).
bool othersMayWriteIn(const struct stat& folder) { return S_ISDIR(folder.st_mode) && (folder.st_mode & S_IWOTH); }

// Whether the user may not trust what another user left in the folder: an entry of a shared
// folder owned neither by the user nor by the folder's owner. The kernel's rule for opening
// existing files there; kept whatever the system's switches say.
bool plantedInSharedFolder(const struct stat& folder, uid_t entryOwner) {
  return isSharedFolder(folder) && entryOwner != ::geteuid() && entryOwner != folder.st_uid;
}

// An entry the save may be led from into the saver's own files: the saver's or root's.
bool ownedBySaverOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A step of the walk from one entry (a folder, or a link) into the next that another user
// could have set up to lead the save into the saver's or the system's files: from an entry
// of a user who is neither the saver nor root into one of the saver's or root's.
bool unsafeStep(const struct stat& from, const struct stat& to) {
  return !ownedBySaverOrRoot(from) && ownedBySaverOrRoot(to);
}

// "the user alice (1001)", "you", "the system (root)".
std::string ownerWords(uid_t uid) {
  if (uid == ::geteuid()) return "you";
  if (uid == 0) return "the system (root)";
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return "the user " + shownExcerpt(found->pw_name, 64) + " (" + std::to_string(uid) + ")";
  return "the user " + std::to_string(uid);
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

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What walking a path found: the target's folder (a descriptor for its path alone, which
// every later step starts from) and its status, the target's name in it, the folder as
// shown to the user, and the existing target (a descriptor for its path alone, and its
// status), if any. A target the kernel opened through a link of /proc (an open file of a
// process: a pipe, a terminal) has no folder of its own to be replaced in.
struct Walk {
  int folder = -1;
  struct stat folderSt {};
  std::string shownFolder;  // "" or ending in '/'
  std::string name;
  int entry = -1;
  struct stat st {};
  bool openedByKernel = false;
  ~Walk() {
    closeIfOpen(folder);
    closeIfOpen(entry);
  }
};

void splitInto(const std::string& path, std::deque<std::string>& parts, bool atFront) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) found.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (atFront)
    parts.insert(parts.begin(), found.begin(), found.end());
  else
    parts.insert(parts.end(), found.begin(), found.end());
}

// The text of the link open at fd (for its path alone); false, with errno set, when it cannot
// be read.
bool readLinkText(int fd, std::string& text) {
  text.assign(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n >= 0;
}

// Whether the descriptor's file is on the process file system (/proc), whose links name
// open files and other processes' folders by words that are no path ("pipe:[123]",
// "/x (deleted)", a folder of another mount namespace): the kernel opens them, the walk
// never follows their text.
bool onProcessFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Walks the path one name at a time from a folder descriptor, opening each name without
// following it, and refuses any step another user could have set up to lead the save into
// the saver's or root's files: from an entry (a folder, a link) of a user who is neither
// the saver nor root into one of the saver's or root's, and a link such a user made in a
// folder all users may write in (sticky or not). A link is read and followed by the walk
// itself, but a link of /proc is opened by the kernel and the walk goes on from what it
// opened. Another user's entry of any kind (a file, a pipe, a socket, a device) that is the
// target in a sticky shared folder is refused. A link text ending in '/' asks for a folder
// as the path's own ending '/' does. 0, or the reason (with its words noted for the
// writer's own reasons).
int walkPath(const std::string& path, Walk& out) {
  if (path.size() >= PATH_MAX) {
    noteReason(ENAMETOOLONG, "The path " + shownPath(path) + " is longer than the system takes (" +
                                 std::to_string(PATH_MAX - 1) + " bytes): no program could open the file by it.");
    return ENAMETOOLONG;
  }
  std::deque<std::string> parts;
  splitInto(path, parts, false);
  bool endsInSlash = path.back() == '/';
  int folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  std::string shown = path[0] == '/' ? "/" : "";
  // The folder the walk stands in, and the entry it came from (that folder, or the link
  // whose text it follows) as shown and as found.
  struct stat folderSt;
  if (::fstat(folder, &folderSt) != 0) {
    const int error = errno;
    ::close(folder);
    return error;
  }
  struct stat from = folderSt;
  std::string fromShown = shown.empty() ? std::string(".") : shown;
  std::string fromText;  // the text of that link
  int links = 0;
  auto done = [&](int error) {
    if (error == 0) {
      out.folder = folder;
      out.folderSt = folderSt;
      out.shownFolder = shown;
    } else {
      ::close(folder);
    }
    return error;
  };
  // A step from another user's entry into the saver's or root's: refused, naming both.
  auto refuseStep = [&](const std::string& to, const struct stat& toSt, bool fromLink) {
    const std::string whose = ownerWords(toSt.st_uid) + (toSt.st_uid == 0 && ::geteuid() == 0 ? " (root)" : "");
    const std::string words =
        fromLink ? shownPath(fromShown) + " is a link that another user, " + ownerWords(from.st_uid) +
                       ", made (it points to \"" + shownExcerpt(fromText, kShownLinkTextBytes) +
                       "\"), and it leads to " + shownPath(to) + ", which belongs to " + whose +
                       ": that user could lead the save there, so the link is not followed. Nothing was written."
                 : shownPath(to) + " belongs to " + whose + " but stands in " + shownPath(fromShown) +
                       ", which belongs to another user, " + ownerWords(from.st_uid) +
                       ": that user could have put it there, so it is not written. Nothing was written.";
    const int code = fromLink ? kWriteLinkNotFollowed : kWriteUnsafeStep;
    noteReason(code, words);
    return done(code);
  };
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    const bool fromLink = S_ISLNK(from.st_mode);
    if (part == ".") {
      if (last) return done(EISDIR);
      continue;
    }
    const int fd = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error != ENOENT || !last) return done(error);
      if (endsInSlash) {
        noteReason(EISDIR, shownPath(path) + " names a folder (it ends in '/'" +
                               (links ? std::string(", or a link on the way does") : std::string()) +
                               "), and there is none of that name: a file cannot be saved as a folder.");
        return done(EISDIR);
      }
      out.name = part;
      return done(0);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return done(error);
    }
    const std::string entryShown = shown + part;
    if (unsafeStep(from, st)) {
      ::close(fd);
      return refuseStep(entryShown, st, fromLink);
    }
    if (S_ISLNK(st.st_mode)) {
      if (!ownedBySaverOrRoot(st) && othersMayWriteIn(folderSt)) {
        std::string text;
        readLinkText(fd, text);
        ::close(fd);
        noteReason(kWriteLinkNotFollowed,
                   (entryShown == path ? shownPath(entryShown) + " is"
                                       : shownPath(path) + " leads to " + shownPath(entryShown) + ",") +
                       " a link that another user, " + ownerWords(st.st_uid) +
                       ", made in a folder all users may write in; it is not followed (it points to \"" +
                       shownExcerpt(text, kShownLinkTextBytes) + "\"), and nothing was written.");
        return done(kWriteLinkNotFollowed);
      }
      if (onProcessFileSystem(fd)) {
        // Opened by the kernel, which knows what the link stands for.
        std::string text;
        readLinkText(fd, text);
        ::close(fd);
        const int opened = ::openat(folder, part.c_str(), O_PATH | O_CLOEXEC);
        struct stat ost;
        if (opened < 0 || ::fstat(opened, &ost) != 0) {
          const int error = errno;
          if (opened >= 0) ::close(opened);
          return done(error);
        }
        from = st;
        fromShown = entryShown;
        fromText = text;
        if (unsafeStep(from, ost)) {
          ::close(opened);
          return refuseStep(entryShown + " (what it names)", ost, true);
        }
        if (S_ISDIR(ost.st_mode) && !last) {
          ::close(folder);
          folder = opened;
          folderSt = from = ost;
          shown = entryShown + "/";
          fromShown = shown;
          continue;
        }
        if (S_ISDIR(ost.st_mode) || !last || endsInSlash) {
          ::close(opened);
          return done(S_ISDIR(ost.st_mode) ? EISDIR : ENOTDIR);
        }
        if (S_ISLNK(ost.st_mode) || S_ISREG(ost.st_mode)) {
          ::close(opened);
          const bool removed = S_ISREG(ost.st_mode) && ost.st_nlink == 0;
          noteReason(kWriteProcessLink,
                     shownPath(entryShown) + " is the system's link to a file a program holds open" +
                         (removed ? std::string(", and that file has been removed: what is written to it would "
                                                "be lost with it")
                                  : std::string(", not the file's own name: the file is saved by its name")) +
                         ". Nothing was written.");
          return done(kWriteProcessLink);
        }
        // A pipe, a terminal or a device a program holds open: written through what the
        // kernel opened.
        out.name = part;
        out.entry = opened;
        out.st = ost;
        out.openedByKernel = true;
        return done(0);
      }
      std::string text;
      const bool read = readLinkText(fd, text);
      const int error = errno;
      ::close(fd);
      if (!read) return done(error);
      if (++links > 40 || text.empty()) return done(text.empty() ? ENOENT : ELOOP);
      if (last && text.back() == '/') endsInSlash = true;
      from = st;
      fromShown = entryShown;
      fromText = text;
      splitInto(text, parts, true);
      if (text[0] == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat rootSt;
        if (root < 0 || ::fstat(root, &rootSt) != 0) {
          const int rootError = errno;
          if (root >= 0) ::close(root);
          return done(rootError);
        }
        if (unsafeStep(from, rootSt)) {
          ::close(root);
          return refuseStep("/", rootSt, true);
        }
        ::close(folder);
        folder = root;
        folderSt = rootSt;
        shown = "/";
      }
      if (parts.empty()) return done(EISDIR);  // a link to "/"
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        return done(ENOTDIR);
      }
      ::close(folder);
      folder = fd;
      folderSt = from = st;
      shown += part + "/";
      fromShown = shown;
      continue;
    }
    if (S_ISDIR(st.st_mode) || (endsInSlash && !S_ISDIR(st.st_mode))) {
      ::close(fd);
      if (S_ISDIR(st.st_mode)) return done(EISDIR);
      noteReason(ENOTDIR, shownPath(path) + " names a folder (it ends in '/'" +
                              (links ? std::string(", or a link on the way does") : std::string()) + "), but " +
                              shownPath(entryShown) + " is a file: a file cannot be saved as a folder.");
      return done(ENOTDIR);
    }
    if (plantedInSharedFolder(folderSt, st.st_uid)) {
      ::close(fd);
      noteReason(kWriteOthersFileRefused, shownPath(entryShown) +
                                              " belongs to another user and stands in a folder shared by all "
                                              "users; it is not written over.");
      return done(kWriteOthersFileRefused);
    }
    out.name = part;
    out.entry = fd;
    out.st = st;
    return done(0);
  }
  return done(EISDIR);  // the path names a folder ("/", "..")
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

// A name `stem` + six random letters made by make(name) (0, or -1 with errno set), tried
// again while the name is taken: the name, or empty with errno set.
template <class Make>
std::string freshName(const std::string& stem, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + randomSuffix();
    if (make(name) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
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
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name)) continue;
    const int file = ::openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) continue;
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        now - st.st_mtime >= kStaleAfterSeconds && ::flock(file, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(fd, entry->d_name, 0);
    ::close(file);
  }
  ::closedir(dir);
}

void pumpWhileWaiting() {
  std::function<void()> pump;
  {
    const std::lock_guard<std::mutex> lock(gPumpMutex);
    // A save on another thread (a camera's snapshot) waits without it: the pump drives
    // the window's events, which belong to the thread that installed it.
    if (std::this_thread::get_id() == gWaitPumpThread) pump = gWaitPump;
  }
  if (pump) pump();
}

// The save's lock on a file that keeps its inode. Two saves must not write into one file at
// once, and a program reading it must not hold a save up; but a reader's lock may cover
// every byte of the file (a whole-file fcntl read lock; over NFS an flock too, which the
// client makes one), so no lock on the file itself is for saves alone. Hence two locks:
// - On this machine, an flock on a lock file in the machine's lock folder named for the
//   file's device and inode, which only saves open: the saves of every user, through every
//   name of the file, exclude each other there, and no reader's lock touches it. Its holder
//   removes it when done; a save that got the lock of a file removed meanwhile takes the new
//   one.
// - Between machines (NFS: each has its own lock folder), an open-file write lock on one
//   byte far past any end of the file, which the client takes on the server. A save that
//   cannot take it waits only while a write lock stands there (another machine's save, or
//   an older save's lock); where only readers' read locks cover the byte it goes on without
//   it. So two saves from two machines exclude each other except while a third program
//   holds a read lock over the whole file.
// Where the lock folder serves no lock file (missing, not open to the user, another kind of
// entry under the name), the byte lock alone keeps saves apart.
constexpr const char kLockFolder[] = "/run/lock";
constexpr off_t kSaveLockByte = std::numeric_limits<off_t>::max() - 1;

struct flock byteLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSaveLockByte;
  lock.l_len = 1;
  return lock;
}

// The process holding a lock of the kind ("FLOCK", "POSIX") for writing on the file of that
// device and inode, as this machine's lock table names it: "kelmar (process 1234)"; empty
// where it names none (a lock another machine holds, an open-file lock).
std::string lockHolder(const std::string& kind, dev_t device, ino_t inode) {
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, lockKind, advisory, access, pid, file;
    if (!(fields >> number >> lockKind >> advisory >> access >> pid >> file)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if (lockKind != kind || access != "WRITE" || std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3 ||
        makedev(major, minor) != device || ino != inode)
      continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
    std::string name;
    std::getline(comm, name);
    return (name.empty() ? std::string("a program") : shownExcerpt(name, 64)) + " (process " +
           std::to_string(holder) + ")";
  }
  return std::string();
}

class SaveLock {
 public:
  SaveLock() = default;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() { release(); }

  // Waits, by the clock and with the program's window answering (the wait pump), until no
  // other save writes into the file open at `target`: 0, or EWOULDBLOCK with the holder
  // named for the file shown.
  int take(int target, const std::string& shown) {
    struct stat st;
    if (::fstat(target, &st) != 0) return errno;
    const auto deadline = std::chrono::steady_clock::now() + gLockWait;
    auto giveUp = [&](const std::string& holder, const std::string& doing) {
      release();
      noteReason(EWOULDBLOCK, "Another program" + (holder.empty() ? std::string() : ", " + holder + ",") + " " +
                                  doing + " " + shownPath(shown) + ".");
      return EWOULDBLOCK;
    };
    folder_ = ::open(kLockFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    name_ = "kelmar-save-" + std::to_string(major(st.st_dev)) + "." + std::to_string(minor(st.st_dev)) + "-" +
            std::to_string(st.st_ino);
    while (folder_ >= 0) {
      if (file_ < 0 && (file_ = openLockFile()) < 0) break;
      if (::flock(file_, LOCK_EX | LOCK_NB) == 0) {
        if ((held_ = stillNamed())) break;
        closeIfOpen(file_);  // its holder removed it: the one under the name now
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        closeIfOpen(file_);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        struct stat lockFile;
        const bool known = ::fstat(file_, &lockFile) == 0;
        return giveUp(known ? lockHolder("FLOCK", lockFile.st_dev, lockFile.st_ino) : std::string(),
                      "is saving into");
      }
      pumpWhileWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;) {
      struct flock lock = byteLock(F_WRLCK);
      if (::fcntl(target, F_OFD_SETLK, &lock) == 0) {
        target_ = target;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EACCES) break;  // a file system without locks: nothing to wait for
      struct flock writer = byteLock(F_RDLCK);
      if (::fcntl(target, F_OFD_GETLK, &writer) == 0 && writer.l_type == F_UNLCK) break;  // readers' locks only
      if (std::chrono::steady_clock::now() >= deadline)
        return giveUp(lockHolder("POSIX", st.st_dev, st.st_ino), "holds a lock for writing on");
      pumpWhileWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  void release() {
    if (target_ >= 0) {
      struct flock lock = byteLock(F_UNLCK);
      ::fcntl(target_, F_OFD_SETLK, &lock);
      target_ = -1;
    }
    if (held_) ::unlinkat(folder_, name_.c_str(), 0);  // before the lock goes with the descriptor
    held_ = false;
    closeIfOpen(file_);
    closeIfOpen(folder_);
  }

 private:
  // The lock file under its name, made when missing (readable by every user, who may lock
  // it); -1 where there is none to be had.
  int openLockFile() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
        if (fd >= 0) (void)::fchmod(fd, 0444);
      }
      if (fd < 0) {
        if (errno == EEXIST || errno == ENOENT) continue;  // made or removed by another save meanwhile
        return -1;
      }
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      ::close(fd);
      return -1;
    }
    return -1;
  }
  bool stillNamed() const {
    struct stat held, named;
    return ::fstat(file_, &held) == 0 && ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

  int folder_ = -1;
  int file_ = -1;      // the lock file
  bool held_ = false;  // its lock is this save's
  int target_ = -1;    // the file whose byte lock is held
  std::string name_;
};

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

// Whether a failure is the file system's (what a folder can be named for), not a writer's
// own reason.
bool isFileSystemFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR: return true;
    default: return false;
  }
}

// Where the file open at fd is mounted, from /proc/self/mountinfo: the mount it is reached
// through (told by statx's mount id, else by its device); with `wholeDisk`, where that
// mount shows a folder of its file system only (a bind mount), a mount of the whole file
// system that this process sees, the disk's own mount point. Empty when it cannot be told.
std::string mountPointOf(int fd, bool wholeDisk) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return std::string();
  const bool byId = sx.stx_mask & STATX_MNT_ID;
  struct Mount {
    std::string id, device, root, point;
  };
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    Mount m;
    std::string parent;
    if (fields >> m.id >> parent >> m.device >> m.root >> m.point) mounts.push_back(m);
  }
  const std::string device = std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor);
  const auto own = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& m) {
    return byId ? m.id == std::to_string(sx.stx_mnt_id) : m.device == device;
  });
  if (own == mounts.end()) return std::string();
  if (wholeDisk && own->root != "/") {
    const auto whole = std::find_if(mounts.begin(), mounts.end(),
                                    [&](const Mount& m) { return m.device == own->device && m.root == "/"; });
    if (whole != mounts.end()) return unescapeMountPath(whole->point);
  }
  return unescapeMountPath(own->point);
}

// The disk a folder is on, in a box's words: "the disk of /data/models/ (mounted at /data)".
std::string diskOf(int folder, const std::string& shownFolder) {
  const std::string point = mountPointOf(folder, true);
  const std::string named = shownFolder.empty() ? std::string("the current folder") : shownPath(shownFolder);
  return "the disk of " + named + (point.empty() ? std::string() : " (mounted at " + shownPath(point) + ")");
}

}  // namespace

std::string userTemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

ReplacingFile::ReplacingFile(const std::string& target) : shown_(target), path_(target) {
  if (target.empty()) {
    fail(ENOENT);
    return;
  }
  Walk walk;
  if (const int error = walkPath(target, walk)) {
    fail(error);
    return;
  }
  std::swap(folder_, walk.folder);
  name_ = walk.name;
  shownFolder_ = walk.shownFolder;
  shown_ = shownFolder_ + name_;
  existed_ = walk.entry >= 0;
  if (existed_) {
    const struct stat& st = walk.st;
    regular_ = S_ISREG(st.st_mode);
    if (S_ISSOCK(st.st_mode)) {
      noteReason(kWriteNotAFile, shownPath(shown_) +
                                     " is a socket: programs talk through it, and it holds no file. Nothing was "
                                     "written.");
      fail(kWriteNotAFile);
      return;
    }
    std::swap(entry_, walk.entry);
    if (!regular_) {
      // A pipe or a device is written through at the commit: opened now, without waiting
      // for a pipe's reader, so that a pipe no program reads is refused at once.
      target_ = openFoundForWriting();
      if (target_ < 0) {
        const int error = errno;
        if (error == ENXIO && S_ISFIFO(st.st_mode)) {
          noteReason(kWriteNoReader, shownPath(shown_) +
                                         " is a pipe, and no program reads it: what is written to a pipe goes to "
                                         "the program reading it. Nothing was written.");
          fail(kWriteNoReader);
        } else {
          fail(error);
        }
        return;
      }
    } else if (::faccessat(AT_FDCWD, descriptorPath(entry_).c_str(), W_OK, AT_EACCESS) != 0 &&
               (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // A file the user may not write is not replaced either. Asked of the file found, not
      // opened: opening it for writing would break another program's lease on it, copy it up
      // from a lower layer of an overlay and tell watchers it was written.
      fail(errno);
      return;
    }
  }
  folderWritable_ = ::faccessat(folder_, ".", W_OK | X_OK, 0) == 0;
  const int folderError = errno;
  appendOnly_ = folderWritable_ && folderIsAppendOnly(folder_);
  if (existed_) {
    const struct stat& st = walk.st;
    oldMode_ = st.st_mode & 07777;
    oldOwner_ = st.st_uid;
    oldGroup_ = st.st_gid;
    // In a folder every user may write in, another user may have made one of the file's
    // names (a hard link to a file of the saver's or root's, which the kernel lets him make
    // where fs.protected_hardlinks is off): such a file is replaced, never written into.
    linkedWhereOthersWrite_ = regular_ && st.st_nlink > 1 && othersMayWriteIn(walk.folderSt);
    // A device or a pipe, a file with other names (which would keep the old contents), one
    // in a folder the user may not make files in and one in a folder that keeps every name
    // made in it are written in place.
    inPlace_ = !regular_ || (st.st_nlink > 1 && !linkedWhereOthersWrite_) || !folderWritable_ || appendOnly_;
    if (inPlace_ && linkedWhereOthersWrite_) {
      refuseLinkedFile();
      return;
    }
  } else if (!folderWritable_) {
    fail(folderError);
    return;
  }
  ready_ = true;
}

bool ReplacingFile::refuseLinkedFile() {
  noteReason(kWriteLinkedFileRefused,
             shownPath(shown_) +
                 " has other names (hard links) and stands in a folder all users may write in, where another "
                 "user may have made its name: it is replaced, never written into, and here it cannot be "
                 "replaced. Nothing was written.");
  return fail(kWriteLinkedFileRefused);
}

// The file the walk found, opened for writing without following a link, without waiting for
// a pipe's reader and without becoming the controlling terminal: through /proc, which opens
// that very file, or else by its name in its folder, which must still be that file (ESTALE
// when another one has the name now). The descriptor, or -1 with errno set.
int ReplacingFile::openFoundForWriting() {
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = unnamedFilesCanBeLinked() ? ::open(descriptorPath(entry_).c_str(), kFlags)
                                           : ::openat(folder_, name_.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat found, opened;
  if (::fstat(entry_, &found) != 0 || ::fstat(fd, &opened) != 0 || found.st_dev != opened.st_dev ||
      found.st_ino != opened.st_ino) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// Opens the existing file for its write in place, now that it is known to be written so.
// A program holding a lease on it (a file server) is asked to let it go and waited for, with
// the window answering, as long as a save waits for another save. 0, or the reason.
int ReplacingFile::openTargetForWriting() {
  if (target_ >= 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + gLockWait;
  for (;;) {
    target_ = openFoundForWriting();
    if (target_ >= 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ESTALE) {
      noteReason(kWriteTargetChanged, shownPath(shown_) +
                                          " was replaced by another file while it was being saved; nothing was "
                                          "written.");
      return kWriteTargetChanged;
    }
    if (error != EWOULDBLOCK) return error;
    if (std::chrono::steady_clock::now() >= deadline) {
      noteReason(EWOULDBLOCK, "Another program (one that shares the file, as a file server does) holds " +
                                  shownPath(shown_) + " and did not let it go; nothing was written.");
      return EWOULDBLOCK;
    }
    pumpWhileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether the path still leads to the folder the save set up in, by the same walk, and,
// for a file written in place, to that file: a folder renamed away and another made in its
// place, a file system mounted over it or one unmounted since would otherwise get, or hide,
// the file the box names. When it does not, the reason says so.
bool ReplacingFile::pathStillLeadsHere() {
  Walk again;
  struct stat folder, entry;
  bool same = walkPath(path_, again) == 0 && ::fstat(folder_, &folder) == 0 &&
              again.folderSt.st_dev == folder.st_dev && again.folderSt.st_ino == folder.st_ino && again.name == name_;
  if (same && inPlace_ && existed_)
    same = again.entry >= 0 && ::fstat(entry_, &entry) == 0 && again.st.st_dev == entry.st_dev &&
           again.st.st_ino == entry.st_ino;
  if (same) return true;
  noteReason(kWriteFolderChanged,
             "The folder " + (shownFolder_.empty() ? std::string("the file was saved in") : shownPath(shownFolder_)) +
                 " changed while " + shownPath(shown_) +
                 " was being saved (it was renamed or removed, another was put in its place, or a file system was "
                 "mounted or unmounted there): nothing was written there.");
  return false;
}

ReplacingFile::~ReplacingFile() {
  abandon();
  closeIfOpen(target_);
  closeIfOpen(entry_);
  closeIfOpen(tempFolder_);
  closeIfOpen(folder_);
}

void ReplacingFile::dropTemporary() {
  closeTemporary();
  if (!temporary_.empty()) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
  temporary_.clear();
}

// A temporary in the folder open at `folder`, made with the permission bits given (readable
// by its writer alone unless the file system sets no bits later): a file without a name
// (O_TMPFILE) where the file system offers it and it can be named later, else a hidden name
// with the program's mark that the writer holds a lock on. The descriptor, or -1 with errno
// set.
int ReplacingFile::makeTemporary(int folder, mode_t mode) {
  if (!gNamedTemporaries && unnamedFilesCanBeLinked()) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
  }
  int fd = -1;
  temporary_ = freshName(temporaryPrefix(name_), [&](const std::string& name) {
    fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
  if (!readAttributes(entry_, attributes) || !writeAttributes(fd, attributes)) return false;
  newMode_ = keptMode(static_cast<mode_t>(oldMode_));
  if (modesAtCreation_) return true;
  if (changeMode(fd, static_cast<mode_t>(newMode_)) != 0) return false;
  return changeMode(fd, 0600) == 0;
}

bool ReplacingFile::start() {
  if (fd_ >= 0 || stream_) return true;
  if (!ready_ || done_) return false;
  // Beside the target, unless the folder takes no new names, or keeps every name made in
  // it and the target already exists, or the target is a pipe or a device (which keeps no
  // contents to lose, and whose folder is no place for them): then in the user's temporary
  // folder, whose failures are named as its own.
  const bool beside = regular_ && folderWritable_ && !(appendOnly_ && existed_);
  if (beside) {
    sweepStaleTemporaries(folder_);
    tempFolder_ = ::fcntl(folder_, F_DUPFD_CLOEXEC, 0);
  } else {
    tempFolder_ = ::open(userTemporaryFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  temporaryAside_ = !beside;
  fd_ = tempFolder_ < 0 ? -1 : makeTemporary(tempFolder_, 0600);
  if (fd_ < 0) {
    ready_ = false;
    return fail(errno);
  }
  if (inPlace_) return true;
  // A file system that sets no permission bits by chmod (FUSE's ENOSYS where a file system
  // leaves it out, FAT's EPERM): the temporary is made again with the bits the file is to
  // end with, as cp makes a file, and keeps what the file system gives it. The file is
  // still replaced whole, its contents written once.
  if (changeMode(fd_, 0600) != 0 && isModeRefusal(errno)) {
    modesAtCreation_ = true;
    dropTemporary();
    fd_ = makeTemporary(tempFolder_, existed_ ? keptMode(static_cast<mode_t>(oldMode_)) & 0777 : 0666);
    if (fd_ < 0) {
      ready_ = false;
      return fail(errno);
    }
  }
  if (!existed_) {
    newMode_ = newFileMode(folder_);
    return true;
  }
  // Where the old file's owner, group or attributes cannot be given to a new file, the
  // contents go into the old file; this temporary only holds them until they are whole.
  if (!giveOldAttributes(fd_)) {
    inPlace_ = true;
    if (linkedWhereOthersWrite_) {
      dropTemporary();
      ready_ = false;
      return refuseLinkedFile();
    }
  }
  return true;
}

std::FILE* ReplacingFile::stream() {
  streamHandedOut_ = true;
  return openStream();
}

std::FILE* ReplacingFile::openStream() {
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
  if (countOnly_) {
    offered_ += size;
    return true;
  }
  std::FILE* f = openStream();
  if (!f) return false;
  if (size == 0) return true;
  offered_ += size;
  if (gWriteDelay) gWriteDelay();
  errno = 0;
  if (std::fwrite(data, 1, size, f) == size) return true;
  const int error = errno ? errno : EIO;
  noteError(error);
  if (error != ENOSPC && error != EDQUOT && error != EFBIG) return false;
  // No room (a full disk, a used-up quota, the file-size limit): the rest is counted, not
  // written, so that the writer goes on to its end and the commit names the room the whole
  // file needs; what the temporary holds is given back to the disk at once.
  countOnly_ = true;
  ::__fpurge(f);
  (void)::ftruncate(fileno(f), 0);
  return true;
}

void ReplacingFile::noteError(int error) {
  if (error_ == 0) error_ = error;
}

bool ReplacingFile::fail(int error) {
  noteError(error);
  if (error_ == EROFS && tReasonCode != EROFS) describeReadOnly();
  publishError();
  return false;
}

// The words of a read-only file system: the file, and the disk that takes no writes where
// it is mounted (the mount the folder is reached through: a bind mount may be read-only
// where the disk is not).
void ReplacingFile::describeReadOnly() {
  const bool aside = temporaryAside_ && tempFolder_ >= 0;
  const int folder = aside ? tempFolder_ : folder_;
  if (folder < 0) return;
  const std::string shownFolder = aside ? userTemporaryFolder() : shownFolder_;
  const std::string point = mountPointOf(folder, false);
  noteReason(0, std::string());
  noteReason(EROFS, writeErrorText(EROFS) + " " + shownPath(shown_) + " is on the disk of " +
                        (shownFolder.empty() ? std::string("the current folder") : shownPath(shownFolder)) +
                        (point.empty() ? std::string() : " (mounted at " + shownPath(point) + ")") +
                        ", which takes no writes.");
}

// The first failure becomes the thread's last one; words noted for another reason are not
// its words.
void ReplacingFile::publishError() {
  tLastWriteError = error_;
  if (tReasonCode != error_) noteReason(0, std::string());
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

// The finished contents in the temporary `fd` go into the existing target, the file the
// walk judged and opened, which keeps its inode, names and attributes: under the save's
// lock (two saves give one whole file), once the room for them is reserved (a failure
// before that leaves the old file as it was). A copy that fails before its first byte
// leaves the old file's size and bytes too; one that fails after it says that the old
// contents are damaged, and where the new contents were kept.
bool ReplacingFile::writeInPlaceFrom(int fd) {
  if (linkedWhereOthersWrite_) return refuseLinkedFile();
  struct stat from;
  if (::fstat(fd, &from) != 0) return fail(errno);
  if (const int error = openTargetForWriting()) return fail(error);
  SaveLock lock;
  int error = lock.take(target_, shown_);
  // Checked under the lock, after any wait for another save.
  if (error == 0 && !pathStillLeadsHere()) error = kWriteFolderChanged;
  struct stat st;
  if (error == 0 && ::fstat(target_, &st) != 0) error = errno;
  if (error == 0 && gInsideSaveLock) gInsideSaveLock();
  if (error == 0) {
    error = reserveRoom(target_, st.st_size, from.st_size);
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
      describeNoRoom(error, folder_, static_cast<unsigned long long>(from.st_size), true, false);
  }
  bool started = false;
  if (error == 0) {
    error = copyOver(fd, target_, from.st_size, started, true);
    // Nothing overwritten: the file gets its old size back (and the room reserved past its
    // end goes); where it cannot, its end is not what it was.
    if (error != 0 && !started && from.st_size > st.st_size && ::ftruncate(target_, st.st_size) != 0) started = true;
  }
  lock.release();
  if (error == 0) return true;
  if (!started) return fail(error);
  // The old contents are partly overwritten: the new ones are kept under a name of their own
  // for the user.
  const std::string kept = keepNewContents(fd);
  std::string where = " The new contents could not be kept.";
  if (keepTemporary_)
    where = " The new contents are in " + shownPath(kept) +
            " for now: the first save into that folder a minute from now removes it, so move it to keep it.";
  else if (!kept.empty())
    where = " The new contents are kept in " + shownPath(kept) + ".";
  noteReason(kWriteOldDamaged, "The old contents of " + shownPath(shown_) +
                                   " are damaged: writing into it failed part way (" + writeErrorText(error) + ")." +
                                   where);
  return fail(kWriteOldDamaged);
}

// Gives the finished contents of the temporary `fd` a lasting name in its folder (beside the
// target or, where the user may not make files there, in the user's temporary folder):
// "name.new-xxxxxx", which the sweep never takes, made so that it replaces no other file and
// never leaves the only copy under a temporary's name: a second name for the temporary by a
// link, or by a rename that replaces nothing; where the file system makes neither (FUSE,
// exFAT), a file made new under that name (O_CREAT | O_EXCL) that the temporary is renamed
// over, or, where that rename is refused too or the temporary has no name, that the
// contents are copied into. The file and its folder are synced. The name as shown, or
// empty; where no name could be made, the temporary's own (keepTemporary_).
std::string ReplacingFile::keepNewContents(int fd) {
  constexpr const char* kKeptMark = ".new-";
  const std::string stem = nameWithRoomFor(name_, std::strlen(kKeptMark) + 6) + kKeptMark;
  const std::string self = descriptorPath(fd);
  bool renamed = false;
  std::string kept = freshName(stem, [&](const std::string& name) {
    const bool named = !temporary_.empty();
    if ((named ? linkEntry(tempFolder_, temporary_.c_str(), tempFolder_, name.c_str(), 0)
               : linkEntry(AT_FDCWD, self.c_str(), tempFolder_, name.c_str(), AT_SYMLINK_FOLLOW)) == 0)
      return 0;
    if (errno == EEXIST) return -1;
    if (named && renameWithoutReplacing(tempFolder_, temporary_.c_str(), name.c_str()) == 0) return renamed = true, 0;
    if (named && errno == EEXIST) return -1;
    const int made = ::openat(tempFolder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return -1;
    int error = 0;
    if (named && ::renameat(tempFolder_, temporary_.c_str(), tempFolder_, name.c_str()) == 0) {
      renamed = true;
    } else {
      bool started = false;
      struct stat whole;
      error = ::fstat(fd, &whole) == 0 ? copyOver(fd, made, whole.st_size, started, false) : errno;
      if (error != 0) ::unlinkat(tempFolder_, name.c_str(), 0);
    }
    ::close(made);
    return error == 0 ? 0 : refused(error == EEXIST ? EIO : error);
  });
  if (kept.empty()) {
    if (temporary_.empty()) return kept;
    // No lasting name could be made (not even an empty file): the temporary holds the only
    // copy, and stays.
    keepTemporary_ = true;
    kept = temporary_;
  } else if (!temporary_.empty()) {
    if (!renamed) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  ::fsync(fd);
  syncFolder(tempFolder_);
  return (temporaryAside_ ? userTemporaryFolder() : shownFolder_) + kept;
}

// The words of a full disk, a used-up quota or a file-size limit: which disk, how much room
// the save needs there and how much is free once it has failed (the figure df shows then),
// or what the limit is. `needed`: the size of the new contents; `inPlace`: they are copied
// into the target, whose disk also needs the room it grows by; `atLeast`: the need is what
// was written when the failure came (the whole may be more).
void ReplacingFile::describeNoRoom(int error, int folder, unsigned long long needed, bool inPlace, bool atLeast) {
  noteReason(0, std::string());  // the plain words of the reason come first
  const std::string least = atLeast ? "at least " : "";
  const bool aside = folder == tempFolder_ && temporaryAside_;
  const std::string where = aside ? userTemporaryFolder() : shownFolder_;
  if (error == EFBIG) {
    struct rlimit limit;
    const std::string need = least + shownSize(needed);
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      noteReason(EFBIG, writeErrorText(EFBIG) + " It needs " + need +
                            ", and this program may write files of at most " + shownSize(limit.rlim_cur) +
                            " (the file-size limit, ulimit -f).");
    else
      noteReason(EFBIG, writeErrorText(EFBIG) + " It needs " + need + ", more than " + diskOf(folder, where) +
                            " takes in one file.");
    return;
  }
  // What the save needs on that disk: the temporary where it is there (it goes once the save
  // has failed, so its blocks count as free), and the room a file written in place grows by.
  struct stat disk, temporary, file;
  const int written = stream_ ? fileno(stream_) : fd_;
  const bool known = ::fstat(folder, &disk) == 0;
  const bool temporaryThere =
      known && written >= 0 && ::fstat(written, &temporary) == 0 && temporary.st_dev == disk.st_dev;
  const unsigned long long held = temporaryThere ? static_cast<unsigned long long>(temporary.st_blocks) * 512 : 0;
  unsigned long long grows = 0;
  const int old = target_ >= 0 ? target_ : entry_;  // the target opened for writing, or for its path
  if (inPlace && known && old >= 0 && ::fstat(old, &file) == 0 && file.st_dev == disk.st_dev &&
      needed > static_cast<unsigned long long>(file.st_size))
    grows = needed - static_cast<unsigned long long>(file.st_size);
  const unsigned long long total = (temporaryThere || grows == 0 ? needed : 0) + grows;
  struct statvfs room;
  const std::string free =
      ::fstatvfs(folder, &room) == 0
          ? ", and " + shownSize(static_cast<unsigned long long>(room.f_bavail) * room.f_frsize + held) + " are free"
          : std::string();
  const std::string more = inPlace && !temporaryThere && grows ? " more" : "";
  std::string words = writeErrorText(error) + " The file needs " + least + shownSize(total) + more + " on " +
                      diskOf(folder, where) + (aside ? ", the user's temporary folder" : "") + free + ".";
  if (inPlace && temporaryThere)
    words += " It keeps its place: its new contents (" + least + shownSize(needed) + ") are written whole first" +
             (grows ? ", then it grows by " + shownSize(grows) : std::string()) + ".";
  noteReason(error, words);
}

bool ReplacingFile::replaceTarget(int fd) {
  if (temporary_.empty()) {
    // A new file: the nameless file takes the target's name at once, so nothing else is
    // ever named (a folder that keeps every name made in it keeps only the target).
    if (!existed_ &&
        linkEntry(AT_FDCWD, descriptorPath(fd).c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (const int error = syncFolder(folder_)) return fail(error);
      return true;
    }
    // The nameless file gets a name to be renamed from.
    temporary_ = linkUnnamed(fd, folder_, temporaryPrefix(name_));
    if (temporary_.empty()) return fail(errno);
  }
  if (::renameat(tempFolder_, temporary_.c_str(), folder_, name_.c_str()) == 0) {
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
    if (error_ == 0) return false;
    // The temporary could not be made: in the user's temporary folder, that folder is
    // named as what failed.
    if (temporaryAside_ && isFileSystemFailure(error_)) describeTemporaryFolderFailure(error_, 0, true);
    publishError();
    return false;
  }
  unsigned long long produced = 0;
  if (stream_) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      noteError(errno ? errno : EIO);
      ok = false;
    }
    // What the writer produced: at least what reached the stream, and all it handed to
    // write() when it wrote through it.
    const off_t at = ::ftello(stream_);
    produced = std::max(at > 0 ? static_cast<unsigned long long>(at) : 0ull, offered_);
  }
  // A failure while the temporary was written: a full disk and a limit name the disk, the
  // room and the limit; in the user's temporary folder, the folder is named as what failed.
  // The size is the whole file's where the writer wrote it all through write() and the
  // bytes past the failure were counted.
  const bool atLeast = !written || streamHandedOut_;
  if (!ok && isFileSystemFailure(error_)) {
    if (temporaryAside_)
      describeTemporaryFolderFailure(error_, produced, atLeast);
    else if (error_ == ENOSPC || error_ == EDQUOT || error_ == EFBIG)
      describeNoRoom(error_, tempFolder_, produced, inPlace_ && regular_, atLeast);
  }
  const int fd = stream_ ? fileno(stream_) : fd_;
  if (ok && !regular_) {
    if (const int error = streamInto(fd, target_, shown_)) ok = fail(error);
  } else if (ok && inPlace_) {
    ok = writeInPlaceFrom(fd);
  } else if (ok) {
    // The bits given at the start, now that the contents are whole; before the sync, so
    // that they last with them.
    if (!modesAtCreation_ && changeMode(fd, static_cast<mode_t>(newMode_)) != 0) ok = fail(errno);
    if (ok && ::fsync(fd) != 0) ok = fail(errno);
    if (ok && !pathStillLeadsHere()) ok = fail(kWriteFolderChanged);
    if (ok) ok = replaceTarget(fd);
  }
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && ok) ok = fail(errno);
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_.empty() && !keepTemporary_) ::unlinkat(tempFolder_, temporary_.c_str(), 0);
  temporary_.clear();
  done_ = true;
  ready_ = false;
  if (!ok && error_) publishError();
  return ok;
}

// The user's temporary folder failed while it held the new contents for a target that
// keeps its inode: the reason names that folder and says why, not the target's. A file-size
// limit is the process's, whichever folder: it keeps its own words.
void ReplacingFile::describeTemporaryFolderFailure(int error, unsigned long long produced, bool atLeast) {
  if (error == EFBIG) {
    describeNoRoom(EFBIG, tempFolder_, produced, regular_, atLeast);
    return;
  }
  noteReason(0, std::string());
  std::string why = writeErrorText(error);
  if ((error == ENOSPC || error == EDQUOT) && tempFolder_ >= 0) {
    describeNoRoom(error, tempFolder_, produced, regular_, atLeast);
    why = tReason;
  }
  const std::string folder = userTemporaryFolder();
  noteReason(
      kWriteTemporaryFolder,
      "The new contents of " + shownPath(shown_) + " are written whole to the temporary folder " + shownPath(folder) +
          " first, " +
          (!regular_ ? std::string("as it is a pipe or a device") : std::string("as the file must keep its place")) +
          ", and that folder failed: " + why);
  error_ = kWriteTemporaryFolder;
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

void ignoreSignalsOfWrites() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void setWaitPump(std::function<void()> pump) {
  const std::lock_guard<std::mutex> lock(gPumpMutex);
  gWaitPump = std::move(pump);
  gWaitPumpThread = std::this_thread::get_id();
}

namespace testing {
void useNamedTemporaries(bool named) { gNamedTemporaries = named; }
void failCopiesIntoFiles(long long afterBytes, int error) {
  gFailCopyAfter = afterBytes;
  gFailCopyError = error;
}
void setSaveWait(std::chrono::milliseconds wait) { gLockWait = wait; }
void refuseOnFileSystem(const FileSystemRefusals& refusals) { gRefusals = refusals; }
void forgetSweptFolders() {
  const std::lock_guard<std::mutex> lock(gSweptMutex);
  gSwept.clear();
}
void setInsideSaveLock(std::function<void()> inside) { gInsideSaveLock = std::move(inside); }
void setWriteDelay(std::function<void()> delay) { gWriteDelay = std::move(delay); }
}  // namespace testing

int lastWriteError() { return tLastWriteError; }
WriteFailure lastWriteFailure() { return {tLastWriteError, tReasonCode, tReason}; }
void setLastWriteFailure(const WriteFailure& failure) {
  tLastWriteError = failure.error;
  tReasonCode = failure.reasonCode;
  tReason = failure.reason;
}
void clearLastWriteError() {
  tLastWriteError = 0;
  tReasonCode = 0;
  tReason.clear();
}
void noteLastWriteError(int error) {
  tLastWriteError = error;
  tReasonCode = 0;
  tReason.clear();
}
std::string writeErrorText(int error) {
  if (error != 0 && error == tReasonCode && !tReason.empty()) return tReason;
  switch (error) {
    case 0: return std::string();
    case kWriteLinkNotFollowed: return "A link another user made in a folder all users share is not followed.";
    case kWriteOthersFileRefused: return "Another user's file in a folder all users share is not written over.";
    case kWriteOldDamaged: return "The old contents are damaged: writing into the file failed part way.";
    case kWriteNotAFile: return "It is a socket, which holds no file.";
    case kWriteNoReader: return "No program reads the pipe.";
    case kWriteTargetChanged: return "The file was replaced while it was being saved.";
    case kWriteTemporaryFolder: return "The user's temporary folder failed.";
    case kWriteUnsafeStep:
      return "Another user's folder leads to a file of yours or the system's; it is not followed.";
    case kWriteProcessLink: return "It is the system's link to a file a program holds open, not the file's name.";
    case kWriteFolderChanged: return "The folder changed while the file was being saved.";
    case kWriteLinkedFileRefused:
      return "A file with other names in a folder all users may write in is not written into.";
    case ENOSPC: return "There is no space left on the device.";
    case EDQUOT: return "The disk quota is used up.";
    case EACCES:
    case EPERM: return "Permission denied.";
    case EROFS: return "The file system is read-only.";
    case EFBIG: return "The file is larger than the system allows.";
    case EIO: return "The device reported an input/output error.";
    case ENOENT: return "The folder does not exist.";
    case ENOTDIR: return "The path names a file as a folder.";
    case ENAMETOOLONG: return "The file name is too long.";
    case EISDIR: return "A folder of that name is in the way.";
    case EMFILE:
    case ENFILE: return "Too many files are open.";
    case EWOULDBLOCK: return "Another program is writing the file.";
    case ETXTBSY: return "The file is a program that is running.";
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
