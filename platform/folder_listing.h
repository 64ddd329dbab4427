// A listing of the folder opened as a descriptor, read through a descriptor of its own (the
// folder's stays open and unmoved); null when it cannot be opened. closedir ends it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

inline DIR* listFolder(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return nullptr;
  DIR* dir = ::fdopendir(listed);
  if (!dir) ::close(listed);
  return dir;
}

}  // namespace platform
