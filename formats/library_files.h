// The file access the import library is given: every file it opens, the one named and
// those beside it (material libraries, textures, parts), goes through
// platform::openForReading, so that a pipe, a socket or a device is refused at once
// instead of holding the import until its time runs out. What was refused is kept for a
// note to the user. Reads no global.
#pragma once

#include <assimp/DefaultIOSystem.h>

#include <string>
#include <vector>

class CheckedLibraryFiles : public Assimp::DefaultIOSystem {
 public:
  bool Exists(const char* path) const override;
  Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;
  // The reasons of the files refused so far ("/tmp/m.mtl is a pipe, not a file: ..."), each once.
  const std::vector<std::string>& refused() const { return refused_; }
  // "Left out: <reason>" lines of the files refused beside the named one; empty when none.
  std::string noteBeside(const std::string& namedPath) const;

 private:
  void remember(const std::string& path, const std::string& reason) const;
  mutable std::vector<std::string> refused_;
  mutable std::vector<std::string> refusedPaths_;
};
