// The file access the import library is given: every file it opens, the one named and
// those beside it (material libraries, textures, parts), goes through
// platform::openForReading, so that a pipe, a socket or a device is refused at once
// instead of holding the import until its time runs out, and a file beside the named one
// that the memory left would not hold twice (a sparse file of gigabytes named as a material
// library) is refused before the library reads it. What was refused is kept for a note to
// the user. Reads no global.
#pragma once

#include "platform/file_reads.h"

#include <assimp/DefaultIOSystem.h>

#include <string>
#include <utility>
#include <vector>

class CheckedLibraryFiles : public Assimp::DefaultIOSystem {
 public:
  // namedPath: the file asked for, whose size was measured before.
  explicit CheckedLibraryFiles(std::string namedPath = std::string()) : named_(std::move(namedPath)) {}
  bool Exists(const char* path) const override;
  Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;
  // The reasons of the files refused so far ("/tmp/m.mtl is a pipe, not a file: ..."), each once.
  const std::vector<std::string>& refused() const { return refused_; }
  // "Left out: <reason>" lines of the files refused beside the named one; empty when none.
  std::string noteBeside(const std::string& namedPath) const;

 private:
  void remember(const std::string& path, const std::string& reason) const;
  // The file at path opened, or refused (with the reason remembered); null when missing.
  platform::ReadableFile open(const std::string& path) const;
  std::string named_;
  mutable std::vector<std::string> refused_;
  mutable std::vector<std::string> refusedPaths_;
};
