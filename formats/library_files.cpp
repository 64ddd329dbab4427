// The import library's file access through platform::openForReading.
#include "formats/library_files.h"

#include "platform/file_reads.h"

#include <assimp/DefaultIOStream.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {
// The library's own stream over a file this program opened.
class OpenedStream : public Assimp::DefaultIOStream {
 public:
  OpenedStream(std::FILE* file, const std::string& path) : Assimp::DefaultIOStream(file, path) {}
};
}  // namespace

void CheckedLibraryFiles::remember(const std::string& path, const std::string& reason) const {
  // The library spells one file several ways ("a/b.mtl", "a//b.mtl"): each is named once.
  const std::string plain = std::filesystem::path(path).lexically_normal().string();
  if (std::find(refusedPaths_.begin(), refusedPaths_.end(), plain) != refusedPaths_.end()) return;
  refusedPaths_.push_back(plain);
  refused_.push_back(plain == path ? reason : platform::openForReading(plain).reason());
}

bool CheckedLibraryFiles::Exists(const char* path) const {
  if (!path) return false;
  const platform::ReadableFile file = platform::openForReading(path);
  // A missing file is the library's own business (it says so or does without); anything
  // else that is not a file is refused here, so that the library never opens it.
  if (!file && file.kind() != platform::OpenedKind::Missing) remember(path, file.reason());
  return static_cast<bool>(file);
}

Assimp::IOStream* CheckedLibraryFiles::Open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'))
    return Assimp::DefaultIOSystem::Open(path, mode);
  platform::ReadableFile file = platform::openForReading(path);
  if (!file) {
    if (file.kind() != platform::OpenedKind::Missing) remember(path, file.reason());
    return nullptr;
  }
  std::FILE* stream = file.releaseToStream();
  return stream ? new OpenedStream(stream, path) : nullptr;
}

std::string CheckedLibraryFiles::noteBeside(const std::string& namedPath) const {
  std::string note;
  const std::string named = std::filesystem::path(namedPath).lexically_normal().string();
  for (std::size_t i = 0; i < refused_.size(); ++i) {
    if (refusedPaths_[i] == named) continue;
    if (!note.empty()) note += "\n";
    note += "Left out: " + refused_[i];
  }
  return note;
}
