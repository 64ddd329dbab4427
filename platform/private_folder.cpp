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

// "PID-START-XXXXXX" after the prefix: the process's number and start; false for any other
// name (one of an older build, which cannot be judged, stays).
bool parseName(const char* name, std::string& pid, unsigned long long& start) {
  const std::size_t prefix = sizeof kPrefix - 1;
  if (std::strncmp(name, kPrefix, prefix) != 0) return false;
  const std::string rest = name + prefix;
  const std::size_t dash = rest.find('-'), second = dash == std::string::npos ? dash : rest.find('-', dash + 1);
  if (dash == 0 || second == std::string::npos || second == dash + 1 || rest.size() - second - 1 != 6) return false;
  pid = rest.substr(0, dash);
  const std::string startText = rest.substr(dash + 1, second - dash - 1);
  if (pid.find_first_not_of("0123456789") != std::string::npos ||
      startText.find_first_not_of("0123456789") != std::string::npos || pid.size() > 10 || startText.size() > 20)
    return false;
  start = std::strtoull(startText.c_str(), nullptr, 10);
  return true;
}

}  // namespace

PrivateFolder::PrivateFolder() {
  const unsigned long long start = processStart("self");
  std::string pattern =
      userTemporaryFolder() + kPrefix + std::to_string(::getpid()) + "-" + std::to_string(start) + "-XXXXXX";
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
  // Without /proc no process can be told ended: nothing is removed.
  if (processStart("self") == 0) return 0;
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
    std::string pid;
    unsigned long long start = 0;
    if (!parseName(entry->d_name, pid, start)) continue;
    const unsigned long long running = processStart(pid);
    if (running != 0 && running == start) continue;  // its program runs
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
