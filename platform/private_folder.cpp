// A folder of the program's own for files a library insists on writing by name.
#include "platform/platform.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

PrivateFolder::PrivateFolder() {
  std::string pattern = userTemporaryFolder() + "kelmar-private-XXXXXX";
  // mkdtemp makes a new folder (never one that was there) that only its maker may enter.
  if (::mkdtemp(pattern.data()))
    path_ = pattern;
  else
    error_ = errno;
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  const int callersError = errno;  // the reason of the library's failure, for the caller
  // A library writes plain files here, never folders.
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
  }
  ::rmdir(path_.c_str());
  errno = callersError;
}

}  // namespace platform
