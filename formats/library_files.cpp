// The import library's file access through platform::openForReading.
#include "formats/library_files.h"
#include "platform/shown_bytes.h"

#include "core/file_refusals.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"

#include <assimp/DefaultIOStream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace {
// The library's own stream over a file this program opened. Its size is the one the file
// had when opened (the library's own stream would ask the path, where another file may
// stand by now).
class OpenedStream : public Assimp::DefaultIOStream {
 public:
  OpenedStream(std::FILE* file, const std::string& path, std::size_t size)
      : Assimp::DefaultIOStream(file, path), size_(size) {}
  std::size_t FileSize() const override { return size_; }

 private:
  std::size_t size_;
};
}  // namespace

void CheckedLibraryFiles::remember(const std::string& path, const std::string& reason) const {
  // The library spells one file several ways ("a/b.mtl", "a//b.mtl"): each is named once.
  const std::string plain = std::filesystem::path(path).lexically_normal().string();
  if (std::find(refusedPaths_.begin(), refusedPaths_.end(), plain) != refusedPaths_.end()) return;
  refusedPaths_.push_back(plain);
  std::string shown = reason;
  if (const std::size_t at = shown.find(path); plain != path && at != std::string::npos)
    shown.replace(at, path.size(), plain);
  refused_.push_back(shown);
}

platform::ReadableFile CheckedLibraryFiles::open(const std::string& path) const {
  platform::ReadableFile file = platform::openForReading(path);
  // A missing file is the library's own business (it says so or does without); anything
  // else that is not a file is refused here, so that the library never opens it.
  if (!file) {
    if (file.kind() != platform::OpenedKind::Missing) remember(path, file.reason());
    return file;
  }
  const auto bytes = static_cast<std::uint64_t>(file.size());
  const bool named =
      std::filesystem::path(path).lexically_normal() == std::filesystem::path(named_).lexically_normal();
  if (!named && (bytes > SIZE_MAX / 4 || !platform::roomForRequest(static_cast<std::size_t>(2 * bytes)))) {
    remember(path, platform::shownPath(path) + " is " + platform::shownSize(bytes) +
                       ", more than the memory left holds with what is made of it.");
    return platform::ReadableFile();
  }
  return file;
}

bool CheckedLibraryFiles::Exists(const char* path) const { return path && static_cast<bool>(open(path)); }

Assimp::IOStream* CheckedLibraryFiles::Open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'))
    return Assimp::DefaultIOSystem::Open(path, mode);
  platform::ReadableFile file = open(path);
  const auto size = static_cast<std::size_t>(file.size());
  std::FILE* stream = file ? file.releaseToStream() : nullptr;
  return stream ? new OpenedStream(stream, path, size) : nullptr;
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
