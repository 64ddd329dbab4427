// A folder of the program's own for files a library insists on writing by name, and the
// removal at the start of those a killed program left.
#include "platform/folder_listing.h"
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

namespace {

constexpr char kPrefix[] = "kelmar-private-";

// When the process started, in clock ticks after the boot (the 22nd field of its
// /proc/PID/stat, which the kernel never changes for a process); 0 when there is no such
// process or /proc cannot be read. A number the kernel gives again to a later process
// comes with another start.
unsigned long long processStart(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The fields after the name (in parentheses, which may hold any character): the state
  // is the 3rd field of the line.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = line.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::strtoull(line.c_str() + at, nullptr, 10);
}

// Empties the folder opened as `folder` of the plain files (and links) in it, never
// following a link; a folder inside stays (and keeps the folder).
void emptyFolder(int folder) {
  DIR* dir = listFolder(folder);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      ::unlinkat(folder, entry->d_name, 0);
  ::closedir(dir);
}

// The machine a folder's program runs on: its host name (letters, digits, '.', '_' and '-';
// any other byte made '_'), and the boot it runs in (the kernel's boot id, without its
// dashes). The temporary folder may be shared between machines (an NFS $TMPDIR), where
// neither a process number nor a lock of one machine says anything of another's.
std::string hostTag() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "host";
  std::string tag = std::string(name).substr(0, 64);
  for (char& c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      c = '_';
  return tag;
}

std::string bootTag() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id, tag;
  std::getline(file, id);
  for (const char c : id)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) tag += c;
  return tag.size() == 32 ? tag : std::string();
}

// What a folder's name says of the program that made it. A name of the earlier form
// ("PID-START-XXXXXX", before the names held the machine and boot) says nothing of the
// machine: `host` and `boot` are empty.
struct FolderMaker {
  std::string host, boot, pid;
  unsigned long long start = 0;
  bool earlierForm = false;
};

// "HOST-BOOT-PID-START-XXXXXX" after the prefix, read from its end (a host name may hold
// '-'), or the earlier "PID-START-XXXXXX"; false for any other name (the first builds'
// "XXXXXX" alone, which says nothing of its program, stays).
bool parseName(const char* name, FolderMaker& maker) {
  const std::size_t prefix = sizeof kPrefix - 1;
  if (std::strncmp(name, kPrefix, prefix) != 0) return false;
  std::string rest = name + prefix;
  // The last field before the rest, which must be of digits (or of 32 hexadecimal digits).
  auto takeLast = [&](std::string& field, const char* digits, std::size_t most) {
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string::npos) {
      field = rest;  // the first field of the name
      rest.clear();
    } else {
      field = rest.substr(dash + 1);
      rest.resize(dash);
    }
    return !field.empty() && field.size() <= most && field.find_first_not_of(digits) == std::string::npos;
  };
  std::string suffix, startText;
  if (!takeLast(suffix, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6) || suffix.size() != 6 ||
      rest.empty() || !takeLast(startText, "0123456789", 20) || rest.empty() ||
      !takeLast(maker.pid, "0123456789", 10))
    return false;
  maker.start = std::strtoull(startText.c_str(), nullptr, 10);
  if (rest.empty()) {
    maker.earlierForm = true;
    return true;
  }
  if (!takeLast(maker.boot, "0123456789abcdef", 32) || maker.boot.size() != 32 || rest.empty()) return false;
  maker.host = rest;
  return true;
}

}  // namespace

PrivateFolder::PrivateFolder() {
  const unsigned long long start = processStart("self");
  const std::string boot = bootTag();
  std::string pattern = userTemporaryFolder() + kPrefix + hostTag() + "-" + (boot.empty() ? std::string(32, '0') : boot) +
                        "-" + std::to_string(::getpid()) + "-" + std::to_string(start) + "-XXXXXX";
  // mkdtemp makes a new folder (never one that was there) that only its maker may enter.
  if (!::mkdtemp(pattern.data())) {
    error_ = errno;
    return;
  }
  path_ = pattern;
  // The lock tells a program started at the same time in another process namespace (the
  // same number and start there) that this folder is in use.
  folder_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_ >= 0) ::flock(folder_, LOCK_EX | LOCK_NB);
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  const int callersError = errno;  // the reason of the library's failure, for the caller
  // A library writes plain files here, never folders.
  const int folder = folder_ >= 0 ? folder_ : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    emptyFolder(folder);
    ::close(folder);
  }
  ::rmdir(path_.c_str());
  errno = callersError;
}

int removeStalePrivateFolders() {
  // Without /proc no process can be told ended, nor without the boot's id an earlier boot:
  // nothing is removed.
  const std::string host = hostTag(), boot = bootTag();
  if (processStart("self") == 0 || boot.empty()) return 0;
  const std::string temporary = userTemporaryFolder();
  const int parent = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  DIR* dir = listFolder(parent);
  if (!dir) {
    ::close(parent);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    FolderMaker maker;
    if (!parseName(entry->d_name, maker)) continue;
    // Another machine's (a temporary folder shared over the network): its processes are not
    // this machine's to see, nor its locks to take.
    if (!maker.earlierForm && maker.host != host) continue;
    // Of this boot, its program may run; of an earlier boot of this machine, it has ended.
    // A name of the earlier form (left by a killed program of a build before an upgrade) is
    // judged as one of this boot: its program runs when its number runs with its start here,
    // or when it holds the folder's lock (which a network file system hands to its server,
    // and where it cannot be taken the folder stays).
    if (maker.earlierForm || maker.boot == boot) {
      const unsigned long long running = processStart(maker.pid);
      if (running != 0 && running == maker.start) continue;  // its program runs
    }
    // The folder itself, never where a link of that name points; judged on what was opened.
    const int folder = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (folder < 0) continue;
    struct stat st {};
    const bool ours =
        ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    // A live program in another process namespace holds the lock of its folder.
    if (ours && ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
      emptyFolder(folder);
      // The name is removed only while it still names the folder that was emptied.
      struct stat named {};
      if (::fstatat(parent, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
          named.st_ino == st.st_ino && ::unlinkat(parent, entry->d_name, AT_REMOVEDIR) == 0)
        ++removed;
    }
    ::close(folder);
  }
  ::closedir(dir);
  ::close(parent);
  return removed;
}

}  // namespace platform
