// A folder of the program's own for files a library insists on writing by name.
#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::mutex gFolderMutex;
std::string gFolder;
int gFolderError = 0;
pid_t gFolderMaker = 0;

// Removes every entry of the folder (a library writes plain files there, never folders).
void removeEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// At the end of the process that made it (a child started by fork leaves it alone).
void removeFolderAtExit() {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  if (gFolder.empty() || ::getpid() != gFolderMaker) return;
  removeEntries(gFolder);
  ::rmdir(gFolder.c_str());
  gFolder.clear();
}

}  // namespace

std::string privateTemporaryFolder(int* error) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  if (gFolder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = tmp && *tmp ? tmp : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "kelmar-private-XXXXXX";
    // mkdtemp makes a new folder (never one that was there) that only its maker may enter.
    if (::mkdtemp(pattern.data())) {
      gFolder = pattern;
      gFolderError = 0;
      if (!gFolderMaker) std::atexit(removeFolderAtExit);
      gFolderMaker = ::getpid();
    } else {
      gFolderError = errno;
    }
  }
  if (error) *error = gFolder.empty() ? gFolderError : 0;
  return gFolder;
}

void emptyPrivateTemporaryFolder() {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  if (!gFolder.empty()) removeEntries(gFolder);
}

}  // namespace platform
