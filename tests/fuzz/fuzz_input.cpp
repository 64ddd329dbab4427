#include "tests/fuzz/fuzz_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <unistd.h>

namespace fuzzing {

const char* inputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
  static std::map<std::string, std::string> paths;
  std::string& path = paths[extension];
  if (path.empty()) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path = std::string(folder) + "/kelmar-fuzz-" + std::to_string(getpid()) + extension;
    // The file goes with the process.
    static struct Cleanup {
      ~Cleanup() {
        for (const auto& entry : paths) std::remove(entry.second.c_str());
      }
    } cleanup;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    broken("fuzz input", "cannot write " + path);
    return path.c_str();
  }
  if (size && std::fwrite(data, 1, size, file) != size) broken("fuzz input", "cannot write " + path);
  std::fclose(file);
  return path.c_str();
}

namespace {
BrokenHandler gBrokenHandler = nullptr;
}  // namespace

void setBrokenHandler(BrokenHandler handler) { gBrokenHandler = handler; }

void broken(const char* reader, const std::string& what) {
  if (gBrokenHandler) return gBrokenHandler(reader, what);
  std::fprintf(stderr, "%s: %s\n", reader, what.c_str());
  std::abort();
}

void expectFinite(const char* reader, const Vector3f* points, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
      broken(reader, "accepted a coordinate that is not finite at point " + std::to_string(i));
}

void expectInstallable(const char* reader, const StagedMesh& mesh) {
  const std::string reason = mesh.validate();
  if (!reason.empty()) broken(reader, "accepted a mesh the model refuses: " + reason);
  expectFinite(reader, mesh.vertices.data(), mesh.vertices.size());
}

void expectInstallable(const char* reader, const std::vector<StagedObject>& objects) {
  const std::string reason = checkStagedObjects(objects);
  if (!reason.empty()) broken(reader, "accepted objects the model refuses: " + reason);
  for (const StagedObject& object : objects) expectFinite(reader, object.vertices.data(), object.vertices.size());
}

}  // namespace fuzzing
