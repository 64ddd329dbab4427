// Putting a fully read multi-object file in place.
#include "formats/staged_objects.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// Turns a list of parsed objects into either a new object list (stageObjectList) or a whole new
// model (installStagedObjects). Both paths fill a fresh record array first and replace the current
// list only after that has worked. The install runs the check itself; stageObjectList does not, so
// its caller has to.
std::string checkStagedObjects(const std::vector<StagedObject>& objects) {
  long long vertices = 0, triangles = 0;
  for (const StagedObject& object : objects) {
    if (object.triangles.size() % 3 != 0) return "The triangle list of an object is incomplete.";
    if (!object.uvs.empty() && object.uvs.size() != 2 * object.vertices.size())
      return "The texture coordinates of an object do not match its points.";
    // Kept in 64 bits because vertexCount() would already narrow the size to int before the totals
    // are tested.
    const long long n = static_cast<long long>(object.vertices.size());
    // Whatever library or walk read the points, the model never takes nan or inf.
    const long long bad = firstNonFiniteVertex(object.vertices.data(), n);
    if (bad >= 0) return nonFiniteRecordReason("Point", bad + 1);
    for (int index : object.triangles)
      if (index < 0 || index >= n) return "A face refers to a point that its object does not have.";
    vertices += n;
    triangles += object.triangleCount();
    // The limit applies to the index list, three ints per triangle, so 715,827,882 triangles is
    // the largest total accepted.
    if (vertices > INT_MAX || 3 * triangles > INT_MAX) return "The file holds more elements than the program can keep.";
  }
  // Only the totals count: a single object without points or triangles passes.
  if (objects.empty() || vertices <= 0 || triangles <= 0) return "The file holds no triangles.";
  return std::string();
}

namespace {
// The record's counts, colour and name (at most as many bytes as it holds) from the object.
void fillRecordHeader(const StagedObject& from, ObjectRecord& to) {
  to.vertexCount = from.vertexCount();
  to.triangleCount = from.triangleCount();
  to.color = from.color;
  // No terminator is copied, so a name as long as the field fills it to the last byte.
  std::memcpy(to.name, from.name.data(), std::min(from.name.size(), sizeof to.name));
}

template <class T>
bool copyInto(const std::vector<T>& from, T*& to) {
  // Empty input is a success and leaves the pointer as it was.
  if (from.empty()) return true;
  to = new (std::nothrow) T[from.size()];
  if (!to) return false;
  std::copy(from.begin(), from.end(), to);
  return true;
}
}  // namespace

bool stageObjectList(std::vector<StagedObject>&& objects) {
  const std::size_t count = objects.size();
  ObjectRecord* records = new (std::nothrow) ObjectRecord[std::max<std::size_t>(count, 1)];
  if (!records) return false;
  for (std::size_t i = 0; i < count; ++i) {
    StagedObject& from = objects[i];
    ObjectRecord& to = records[i];
    fillRecordHeader(from, to);
    bool made = copyInto(from.vertices, to.vertices) && copyInto(from.triangles, to.triangles);
    // An object without UVs gets zeroed ones, two floats per vertex: 4 vertices give 8 zeros.
    if (made && from.uvs.empty() && to.vertexCount > 0) {
      to.uvs = new (std::nothrow) float[2 * static_cast<std::size_t>(to.vertexCount)]();
      made = to.uvs != nullptr;
    } else if (made) {
      made = copyInto(from.uvs, to.uvs);
    }
    if (!made) {
      delete[] records;
      return false;
    }
    // Frees each source once copied, so only one object at a time is held twice. After a later
    // failure the earlier objects in the caller's list are empty.
    from = StagedObject();
  }
  releaseObjectArrays(true);
  gObjects = records;
  gObjectCount = static_cast<int>(count);
  return true;
}

ReadResult installStagedObjects(std::vector<StagedObject>&& objects, ObjectUvs uvs) {
  const std::string problem = checkStagedObjects(objects);
  if (!problem.empty()) return ReadResult::failure(problem);
  // The records keep names, counts and colours; the model's arrays are filled from the
  // staged objects themselves, with no copy per object between.
  const std::size_t count = objects.size();
  ObjectRecord* records = new (std::nothrow) ObjectRecord[std::max<std::size_t>(count, 1)];
  if (!records) return ReadResult::failure(kAllocErrorText);
  std::vector<ObjectPiece> pieces;
  pieces.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const StagedObject& from = objects[i];
    ObjectRecord& to = records[i];
    fillRecordHeader(from, to);
    // Pieces point into the staged vectors, so objects must stay unchanged until
    // installObjectPieces returns.
    pieces.push_back({from.vertices.data(), from.uvs.empty() ? nullptr : from.uvs.data(), from.triangles.data(),
                      to.vertexCount, to.triangleCount});
  }
  InstallResult refused;
  // The check has already passed, so a refusal below is reported as lack of memory.
  refused.noRoom = true;
  if (!installObjectPieces(pieces, records, static_cast<int>(count), uvs, &refused.bytes)) {
    // The records are still owned here after a refusal; after success they must not be deleted.
    delete[] records;
    return modelDoesNotFit(refused);
  }
  std::vector<StagedObject>().swap(objects);
  // gVertexColors is read after the install, so the flag follows the new model.
  markModelChanged(kChangedEverything | kSceneReplaced | (gVertexColors ? kShowColors : kHideColors));
  return ReadResult::success();
}
