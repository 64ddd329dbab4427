// The Assimp adapter.
#include "formats/assimp_import.h"

#include "core/console.h"
#include "core/file_refusals.h"
#include "core/messages.h"
#include "formats/collada.h"
#include "core/isolated_run.h"
#include "formats/library_files.h"
#include "formats/nesting_depth.h"
#include "formats/path_utils.h"
#include "formats/placed_copies.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"
#include "platform/deferred_load.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"

#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

static_assert(kAssimpJoinFlag == aiProcess_JoinIdenticalVertices && (kAssimpImportFlags & kAssimpJoinFlag),
              "the import joins identical vertices, and only after the finiteness check");

namespace {

// Passes Assimp's reading and post-processing progress to the parent's progress bar.
class ChannelProgress : public Assimp::ProgressHandler {
 public:
  explicit ChannelProgress(IsolatedChannel& channel) : channel_(channel) {}
  bool Update(float percentage) override {
    if (percentage >= 0 && percentage <= 1) channel_.progress(percentage);
    return true;
  }

 private:
  IsolatedChannel& channel_;
};

int triangleCountOf(const aiMesh& mesh) {
  if (!mesh.mFaces || !mesh.mVertices || mesh.mNumVertices == 0) return 0;
  long long count = 0;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const unsigned n = mesh.mFaces[f].mNumIndices;
    count += n == 3 ? 1 : n == 4 ? 2 : 0;
  }
  return count > (1LL << 30) ? -1 : static_cast<int>(count);
}

ColorRGBA colorOf(const aiScene& scene, const aiMesh& mesh) {
  if (!scene.mMaterials || scene.mNumMaterials == 0) return ColorRGBA(-1.0f, -1.0f, -1.0f, 1.0f);
  aiColor4D diffuse;
  if (mesh.mMaterialIndex < scene.mNumMaterials && scene.mMaterials[mesh.mMaterialIndex] &&
      aiGetMaterialColor(scene.mMaterials[mesh.mMaterialIndex], "$clr.diffuse", 0, 0, &diffuse) == aiReturn_SUCCESS)
    return ColorRGBA(diffuse.r, diffuse.g, diffuse.b, 1.0f);
  return ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f);
}

bool isFinitePoint(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Where the file holds the number that read as not finite, for a file of text: the line
// of its first nan, inf or number beyond a float. Empty for a binary file or when no such
// word is found.
std::string nonFiniteLineOf(const char* path) {
  ByteBuffer text;
  if (!readFileBytes(path, text)) return std::string();
  const char* begin = text.data();
  const char* end = begin + text.size() - 1;
  if (std::find(begin, end, '\0') != end) return std::string();
  return firstNonFiniteNumberReason(begin, end);
}

}  // namespace

std::string firstNonFiniteScenePoint(const aiScene& scene) {
  for (unsigned m = 0; scene.mMeshes && m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (!mesh || !mesh->mVertices) continue;
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
      if (!isFinitePoint(mesh->mVertices[i]))
        return "Point " + std::to_string(i + 1) + " of mesh " + std::to_string(m + 1) +
               " holds a coordinate that is not a finite number (nan or inf) or is beyond the range of a float.";
  }
  return std::string();
}

std::string flattenedSceneMesh(const aiScene& scene) {
  bool someTriangle = false;
  for (unsigned m = 0; scene.mMeshes && m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (!mesh || !mesh->mVertices || !mesh->mFaces) continue;
    const auto corner = [mesh](unsigned index) {
      const aiVector3D& v = mesh->mVertices[index];
      return Vector3f(v.x, v.y, v.z);
    };
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (!face.mIndices || (face.mNumIndices != 3 && face.mNumIndices != 4)) continue;
      if (!std::all_of(face.mIndices, face.mIndices + face.mNumIndices,
                       [mesh](unsigned i) { return i < mesh->mNumVertices; }))
        continue;  // refused when the scene is staged
      someTriangle = true;
      const Vector3f a = corner(face.mIndices[0]), c = corner(face.mIndices[2]);
      if (triangleHasArea(a, corner(face.mIndices[1]), c)) return std::string();
      if (face.mNumIndices == 4 && triangleHasArea(a, c, corner(face.mIndices[3]))) return std::string();
    }
  }
  return someTriangle ? flattenedSceneReason() : std::string();
}

ReadResult stageAssimpScene(const aiScene& scene, std::vector<StagedObject>& objects) {
  objects.clear();
  if (!scene.mMeshes || scene.mNumMeshes == 0) return readFailure(kAssimpNoObjectText, "The scene holds no mesh.");
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (!mesh) continue;
    const int triangles = triangleCountOf(*mesh);
    if (triangles < 0) return readFailure(kAssimpTooLittleText, "A mesh holds more faces than the program can keep.");
    if (triangles == 0) continue;  // points or lines only
    StagedObject object;
    const unsigned n = mesh->mNumVertices;
    object.vertices.resize(n);
    for (unsigned i = 0; i < n; ++i)
      object.vertices[i] = Vector3f(mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z);
    if (mesh->mTextureCoords[0]) {
      object.uvs.resize(2 * static_cast<std::size_t>(n));
      for (unsigned i = 0; i < n; ++i) {
        object.uvs[2 * i] = mesh->mTextureCoords[0][i].x;
        object.uvs[2 * i + 1] = mesh->mTextureCoords[0][i].y;
      }
    }
    object.triangles.reserve(3 * static_cast<std::size_t>(triangles));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (!face.mIndices || (face.mNumIndices != 3 && face.mNumIndices != 4)) continue;
      for (unsigned k = 0; k < face.mNumIndices; ++k)
        if (face.mIndices[k] >= n)
          return readFailure(kAssimpUnreadableText, "A face of mesh " + std::to_string(m + 1) +
                                                        " refers to a point the mesh does not have.");
      const int a = static_cast<int>(face.mIndices[0]), b = static_cast<int>(face.mIndices[1]),
                c = static_cast<int>(face.mIndices[2]);
      object.triangles.insert(object.triangles.end(), {a, b, c});
      if (face.mNumIndices == 4)
        object.triangles.insert(object.triangles.end(), {a, c, static_cast<int>(face.mIndices[3])});
    }
    object.color = colorOf(scene, *mesh);
    objects.push_back(std::move(object));
  }
  long long vertices = 0, triangles = 0;
  for (const StagedObject& object : objects) {
    vertices += object.vertexCount();
    triangles += object.triangleCount();
  }
  if (vertices < 2 || triangles < 1) {
    objects.clear();
    return readFailure(kAssimpTooLittleText, "The file holds no triangle.");
  }
  const std::string problem = checkStagedObjects(objects);
  if (!problem.empty()) {
    objects.clear();
    return readFailure(kAssimpUnreadableText, problem);
  }
  return ReadResult::success();
}

namespace {

// The child's answer: the result, whether it is conclusive, the scene's mesh count and the
// staged objects, as bytes.
std::vector<char> resultBytes(const ReadResult& read, bool conclusive, unsigned meshes,
                              const std::vector<StagedObject>& objects) {
  ByteWriter out;
  out.value<char>(read.ok ? 1 : 0);
  out.value<char>(conclusive ? 1 : 0);
  out.text(read.ok ? read.note : read.message);
  out.value<unsigned>(meshes);
  out.value<std::uint64_t>(objects.size());
  for (const StagedObject& o : objects) {
    out.array(o.vertices);
    out.array(o.uvs);
    out.array(o.triangles);
    out.value(o.color);
  }
  return std::move(out.bytes);
}

// The import as the child process runs it: the result and the staged objects as bytes.
// `room`: the memory the program may still take, and `libraryLimit` the child's memory
// limit, for the measure of a COLLADA scene's copies before the library makes them
// (colladaCopiesBeforeLibrary).
std::vector<char> importAsBytes(const char* path, std::uint64_t room, std::uint64_t libraryLimit,
                                IsolatedChannel& channel) {
  ReadResult read;
  std::vector<StagedObject> objects;
  unsigned meshes = 0;
  bool conclusive = false;  // the refusal is for a point of the scene read, or for the file's nesting
  try {
    const std::string tooDeep = libraryFileNestingProblem(path);
    // What the check cannot follow the library reads within the child's limit, which is no
    // more than the memory the program has left.
    const ReadResult copies = tooDeep.empty() && hasExtension(path, "dae")
                                  ? colladaCopiesBeforeLibrary(path, room, libraryLimit)
                                  : ReadResult::success();
    if (!copies) {
      conclusive = true;
      read = copies;
      return resultBytes(read, conclusive, 0, objects);
    }
    Assimp::Importer importer;
    auto* files = new CheckedLibraryFiles(path);
    importer.SetIOHandler(files);  // the importer owns it
    importer.SetProgressHandler(new ChannelProgress(channel));  // the importer owns it
    // The points are checked before identical ones are joined: a join would merge a point
    // that is not finite into another one and leave no trace of it.
    const aiScene* scene = tooDeep.empty() ? importer.ReadFile(path, kAssimpImportFlags & ~kAssimpJoinFlag) : nullptr;
    const std::string nonFinite = scene ? firstNonFiniteScenePoint(*scene) : std::string();
    // Before the join too: it would leave a mesh shrunk to one place a single point.
    const std::string flattened = scene && nonFinite.empty() ? flattenedSceneMesh(*scene) : std::string();
    if (scene && nonFinite.empty() && flattened.empty()) scene = importer.ApplyPostProcessing(kAssimpJoinFlag);
    if (!tooDeep.empty()) {
      conclusive = true;
      read = readFailure(kAssimpUnreadableText, tooDeep);
    } else if (!nonFinite.empty()) {
      conclusive = true;
      const std::string line = nonFiniteLineOf(path);
      read = readFailure(kAssimpUnreadableText, line.empty() ? nonFinite : line);
    } else if (!flattened.empty()) {
      conclusive = true;
      read = readFailure(kAssimpUnreadableText, flattened);
    } else if (!scene) {
      // A library that cannot read a number as one (some take "nan" for a name) refuses
      // the file for another reason; the number is named after that reason.
      std::string why = importer.GetErrorString();
      if (why.empty()) why = "The import library cannot read the file.";
      const std::string line = nonFiniteLineOf(path);
      read = readFailure(kAssimpUnreadableText, line.empty() ? why : why + "\n" + line);
    } else {
      meshes = scene->mNumMeshes;
      read = stageAssimpScene(*scene, objects);
      if (read) read.note = files->noteBeside(path);
    }
  } catch (const std::bad_alloc&) {
    objects.clear();
    read = readFailure(kAllocErrorText, "There is not enough memory to hold the imported scene.");
  } catch (const std::exception& e) {
    objects.clear();
    read = readFailure(kAssimpUnreadableText, e.what());
  }
  return resultBytes(read, conclusive, meshes, objects);
}

}  // namespace

ReadResult readAssimpObjects(const char* path, std::vector<StagedObject>& objects, bool* conclusive) {
  objects.clear();
  if (conclusive) *conclusive = false;
  if (!path || !*path) return readFailure(kAssimpUnreadableText, "No file was named.");
  beginProgress();
  platform::loadDeferredLibraryOf(&aiGetMaterialColor);  // the child finds Assimp loaded
  const std::uint64_t room = hasExtension(path, "dae") ? placedMemoryRoom() : UINT64_MAX;
  const IsolationLimits limits = isolationLimits();
  // The child reads the file judged here, whatever stands at the path by then.
  const platform::PinnedFile judged(path);
  if (!judged.file()) {
    endProgress();
    return unopenedFileRefusal(judged.file());
  }
  const IsolatedOutcome outcome = runIsolated(
      [path, room, &limits](IsolatedChannel& channel) {
        channel.result(importAsBytes(path, room, limits.memoryBytes, channel));
      },
      limits);
  endProgress();
  if (!outcome.ok) {
    if (conclusive) *conclusive = outcome.pastLimit;
    return readFailureOrRefusal(kAssimpUnreadableText, outcome.failure);
  }
  try {
    ByteReader in(outcome.bytes);
    const bool ok = in.value<char>() != 0;
    const bool conclusiveRefusal = in.value<char>() != 0;
    const std::string message = in.text();
    const unsigned meshes = in.value<unsigned>();
    const std::uint64_t count = in.value<std::uint64_t>();
    if (in.ok() && ok) consoleLine("Number of Total Objects = %u", meshes);
    for (std::uint64_t i = 0; in.ok() && i < count; ++i) {
      StagedObject o;
      o.vertices = in.array<Vector3f>();
      o.uvs = in.array<float>();
      o.triangles = in.array<int>();
      o.color = in.value<ColorRGBA>();
      objects.push_back(std::move(o));
    }
    if (!in.ok()) {
      objects.clear();
      return readFailure(kAssimpUnreadableText, "The import library's result was incomplete.");
    }
    if (!ok) {
      objects.clear();
      if (conclusive) *conclusive = conclusiveRefusal;
      return ReadResult::failure(message);
    }
    const std::string problem = checkStagedObjects(objects);
    if (!problem.empty()) {
      objects.clear();
      return readFailure(kAssimpUnreadableText, problem);
    }
    return ReadResult::success(message);  // the note of a loaded file
  } catch (const std::bad_alloc&) {
    objects.clear();
    return readFailure(kAllocErrorText, "There is not enough memory to hold the imported scene.");
  }
}

ReadResult loadAssimpFile(const char* path, bool* conclusive) {
  std::vector<StagedObject> objects;
  ReadResult read = readAssimpObjects(path, objects, conclusive);
  if (!read) return read;
  ReadResult installed = installStagedObjects(std::move(objects), ObjectUvs::Copy);
  if (installed) installed.note = read.note;
  return installed;
}

ReadResult readAssimpObjectList(const char* path) {
  std::vector<StagedObject> objects;
  ReadResult read = readAssimpObjects(path, objects);
  if (!read) return read;
  if (!stageObjectList(std::move(objects))) return ReadResult::failure(kAllocErrorText);
  return read;
}
