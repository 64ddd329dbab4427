// Reading of the cutting-tool models.
#include "cnc/tool_models.h"

#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "formats/obj.h"
#include "platform/platform.h"

#include <algorithm>
#include <new>
#include <optional>

// Loads the two cutting-tool meshes into global arrays that the rest of the program can use. Each
// file is first read and checked in a local ToolModel, and only a complete one is copied into
// newly allocated globals. ToolArrays lets the same release, allocate and load steps serve both
// tools. A failure adds its reason to a shared text, shown once after both attempts.
std::string bitModelPath() { return platform::installPath("C:\\KELMAR\\3DCuttingTools\\HorizontalBit.obj"); }
std::string millModelPath() { return platform::installPath("C:\\KELMAR\\3DCuttingTools\\VerticalEndMill.obj"); }

namespace {

// The arrays of one of the two models.
struct ToolArrays {
  // These are references, so a ToolArrays passed by value still changes the globals themselves,
  // pointers and count alike.
  int& triangleCount;
  Vector3f*& vertices;
  Vector3f*& normals;
  Vector3f*& faceNormals;
  int*& triangles;
};

ToolArrays bitArrays() {
  return {gBitModelTriangleCount, gBitModelVertices, gBitModelNormals, gBitModelFaceNormals, gBitModelTriangles};
}
ToolArrays millArrays() {
  return {gMillModelTriangleCount, gMillModelVertices, gMillModelNormals, gMillModelFaceNormals,
          gMillModelTriangles};
}

void release(ToolArrays a) {
  releaseArray(a.vertices);
  releaseArray(a.normals);
  releaseArray(a.faceNormals);
  releaseArray(a.triangles);
  a.triangleCount = 0;
}

bool allocate(ToolArrays a, int vertexCount) {
  // The caller sets the face count beforehand; it is saved here because release sets it to 0.
  const int faces = a.triangleCount;
  release(a);
  if (vertexCount < 0 || faces < 0) return false;
  a.vertices = newArrayNoThrow<Vector3f>(vertexCount);
  a.normals = newArrayNoThrow<Vector3f>(vertexCount);
  a.faceNormals = newArrayNoThrow<Vector3f>(faces);
  a.triangles = newArrayNoThrow<int>(3LL * faces);
  if (a.vertices && a.normals && a.faceNormals && a.triangles) {
    a.triangleCount = faces;
    return true;
  }
  // One failed allocation gives back the other three, so the arrays exist together or not at all.
  release(a);
  return false;
}

// Reads one model into its arrays; the reason of a failure goes into `problems`.
bool loadInto(ToolArrays a, const std::string& path, float scale, std::string& problems) {
  // The old model goes first, so a failed read leaves no stale tool behind.
  release(a);
  ToolModel model;
  ReadResult r = readToolModel(path, scale, model);
  if (r) {
    // allocate takes its number of faces from this field.
    a.triangleCount = model.triangleCount();
    if (!allocate(a, static_cast<int>(model.vertices.size()))) {
      r = ReadResult::failure("There is not enough memory for the cutting tool model " + path + ".");
    } else {
      std::copy(model.vertices.begin(), model.vertices.end(), a.vertices);
      std::copy(model.normals.begin(), model.normals.end(), a.normals);
      std::copy(model.faceNormals.begin(), model.faceNormals.end(), a.faceNormals);
      std::copy(model.triangles.begin(), model.triangles.end(), a.triangles);
      return true;
    }
  }
  // Separates this reason from that of the other tool, if there is one.
  if (!problems.empty()) problems += "\n";
  problems += r.message;
  return false;
}

}  // namespace

ReadResult readToolModel(const std::string& path, float scale, ToolModel& out) {
  // Emptied at once, so every failure below returns an empty model.
  out = ToolModel();
  const std::optional<ObjToolCounts> counts = countObjWithNormals(path.c_str());
  if (!counts) return ReadResult::failure("The cutting tool model " + path + " was not found.");
  if (counts->vertexCount < 3 || counts->faceCount < 1)
    return ReadResult::failure("The cutting tool model " + path + " holds no usable triangles.");
  // Filled locally and moved to out only after the last step has succeeded.
  ToolModel m;
  try {
    // The reader below fills raw arrays, so they must have their full size from the same counts
    // that are passed to it.
    m.vertices.resize(counts->vertexCount);
    m.normals.resize(counts->vertexCount);
    m.faceNormals.resize(counts->faceCount);
    m.triangles.resize(3LL * counts->faceCount);
  } catch (const std::bad_alloc&) {
    return ReadResult::failure("There is not enough memory for the cutting tool model " + path + ".");
  }
  if (!readObjWithNormals(m.vertices.data(), m.normals.data(), path.c_str(), *counts, m.triangles.data()))
    return ReadResult::failure("The cutting tool model " + path + " could not be read.");
  scalePoints(counts->vertexCount, m.vertices.data(), scale);
  // Runs after the triangles are read and the positions scaled, since it works from both.
  computeFaceNormals(m.vertices.data(), m.triangles.data(), counts->faceCount, m.faceNormals.data());
  out = std::move(m);
  return ReadResult::success();
}

bool allocateBitModelArrays(int vertexCount) { return allocate(bitArrays(), vertexCount); }
bool allocateMillModelArrays(int vertexCount) { return allocate(millArrays(), vertexCount); }

bool loadToolModels() {
  if (!gVertices || !gTriangles || gVertexCount <= 2 || gTriangleCount == 0) {
    platform::showMessage("Error", "Why don't you import a triangular model first?", platform::MessageIcon::Error);
    return false;
  }
  std::string problems;
  const bool bit = loadInto(bitArrays(), bitModelPath(), kBitModelScale, problems);
  // Called in its own statement, so the mill is tried even when the bit failed; joining the calls
  // with && would skip it.
  const bool mill = loadInto(millArrays(), millModelPath(), kMillModelScale, problems);
  if (!problems.empty())
    platform::showMessage("Error", problems + "\nThe tools are drawn without this model.",
                          platform::MessageIcon::Error);
  return bit && mill;
}
