// Installing a fully read file into the global model.
#include "formats/staged_mesh.h"
#include "platform/shown_bytes.h"

#include "core/file_refusals.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "core/open_stages.h"
#include "core/parallel.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {
// True when every index lies in [0, n); long lists are checked in pieces side by side.
bool indicesBelow(const int* indices, std::size_t size, int n) {
  // One flag per piece, so the pieces running side by side write separate elements. The flags are
  // chars because std::vector<bool> packs its bits, and neighbouring pieces would then write to
  // the same byte.
  std::vector<char> ok(static_cast<std::size_t>(rangeCount(static_cast<long long>(size), 1 << 20)), 0);
  forEachRangeIn(static_cast<long long>(size), static_cast<int>(ok.size()), [&](int k, long long first, long long last) {
    // The comparison on unsigned values catches both ends at once: an index of -1 becomes
    // 4294967295, which is not below any n, and an index equal to n fails as well.
    bool inRange = true;
    for (const int* p = indices + first; p < indices + last; ++p)
      inRange &= static_cast<unsigned>(*p) < static_cast<unsigned>(n);
    ok[static_cast<std::size_t>(k)] = inRange;
  });
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}
}  // namespace

// Returns the first reason found, or an empty string when the mesh can be installed. The size
// check stands first because the later checks handle the vertex count as an int.
std::string StagedMesh::validate() const {
  const std::size_t ints = triangleIntCount();
  const std::size_t points = vertexArray ? vertexArrayCount : vertices.size();
  if (points > static_cast<size_t>(INT_MAX) || ints / 3 > static_cast<size_t>(INT_MAX))
    return "The file holds more elements than the program can keep.";
  if (ints % 3 != 0) return "The triangle list is incomplete.";
  if (!colors.empty() && colors.size() != points) return "The colours do not match the vertices.";
  if (!uvs.empty() && uvs.size() != 2 * points) return "The texture coordinates do not match the vertices.";
  // A soup has its index list checked by length alone, one point for each corner: 2 triangles need
  // exactly 6 points. Otherwise each index must name an existing vertex.
  if (soup ? ints != points : !indicesBelow(triangleData(), ints, vertexCount()))
    return "A face refers to a vertex that does not exist.";
  // Measures taken over exactly this many points spare the scan for non-finite coordinates; with
  // any other count the scan runs.
  if (measures.taken && measures.count == static_cast<long long>(points)) return std::string();
  const long long bad = firstNonFiniteVertex(vertexData(), static_cast<long long>(points));
  // The scan counts from 0 and the message from 1, so a bad first point is reported as vertex 1.
  if (bad >= 0) return nonFiniteRecordReason("Vertex", bad + 1);
  return std::string();
}

// Swapping with an empty vector gives the memory back, which clear() need not do. The measures and
// the soup flag describe the points, so they go with them.
void StagedMesh::releaseVertices() {
  std::vector<Vector3f>().swap(vertices);
  vertexArray.reset();
  vertexArrayCount = 0;
  measures = PointMeasures();
  soup = false;
}

// The soup flag must fall with the triangles: left set, validate() would compare 0 indices with
// the point count and refuse a mesh of points alone.
void StagedMesh::releaseTriangles() {
  std::vector<int>().swap(triangles);
  triangleArray.reset();
  triangleInts = 0;
  soup = false;
}

namespace {

// withNormals: face and vertex normals are computed for every triangle and vertex; else
// both normal arrays are zeros.
InstallResult installCommon(StagedMesh& mesh, bool resetCamera, bool withNormals) {
  InstallResult result;
  // This return leaves noRoom unset, so installRefusal answers with its caller's own reason.
  if (!mesh.validate().empty()) return result;
  endOpenStage(kStageChecks);
  NewModelArrays model;
  model.vertexCount = mesh.vertexCount();
  model.triangleCount = mesh.triangleCount();
  // Noted before the moves below, which leave the mesh's own pointers null.
  const bool givenVertices = mesh.vertexArray != nullptr, givenTriangles = mesh.triangleArray != nullptr;
  model.vertices = std::move(mesh.vertexArray);
  model.triangles = std::move(mesh.triangleArray);
  model.soup = mesh.soup;
  const unsigned extras = (mesh.colors.empty() ? 0u : kNewModelColors) | (mesh.uvs.empty() ? 0u : kNewModelUvs);
  result.bytes = newModelBytes(model, extras);
  if (!makeNewModelArrays(model, extras)) {
    // The arrays it was given go back to the staged mesh, which is then as it was.
    mesh.vertexArray = std::move(model.vertices);
    mesh.triangleArray = std::move(model.triangles);
    result.noRoom = true;
    return result;
  }
  const bool normals = withNormals && model.triangleCount > 0 && model.vertexCount > 0;
  // A null source stands for an array the model already took over from the mesh, so only vectors
  // are handed in for copying.
  fillNewModelArrays(model, givenVertices ? nullptr : mesh.vertices.data(),
                     givenTriangles ? nullptr : mesh.triangles.data(), normals);
  // Has to come before releaseVertices(), which resets the measures.
  if (mesh.measures.taken) model.measures = std::move(mesh.measures);
  mesh.releaseVertices();
  mesh.releaseTriangles();
  if (model.colors) std::copy(mesh.colors.begin(), mesh.colors.end(), model.colors.get());
  std::vector<ColorRGBA>().swap(mesh.colors);
  if (model.uvs) std::copy(mesh.uvs.begin(), mesh.uvs.end(), model.uvs.get());
  std::vector<float>().swap(mesh.uvs);
  if (normals) computeNormalsAtInstall(model);
  // The model is given away here, so its colours, texture coordinates and normals must be filled
  // in before.
  installNewModel(std::move(model), resetCamera);
  markModelChanged(kSceneReplaced);
  result.installed = true;
  return result;
}
}  // namespace

InstallResult installStagedMesh(StagedMesh&& mesh, bool resetCamera) { return installCommon(mesh, resetCamera, true); }

// Drops the triangles first, and they stay dropped even if the install is then refused. Points
// without colours get a light grey, one entry per vertex, to meet the count validate() asks for.
InstallResult installStagedPoints(StagedMesh&& mesh, bool resetCamera) {
  mesh.releaseTriangles();
  if (mesh.colors.empty()) {
    try {
      mesh.colors.assign(static_cast<std::size_t>(mesh.vertexCount()), ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f));
    } catch (const std::bad_alloc&) {
      InstallResult result;
      result.noRoom = true;
      // Only the colour list is counted here, since that is the allocation that failed;
      // installCommon has not yet worked out the size of the whole model.
      result.bytes = sizeof(ColorRGBA) * static_cast<std::size_t>(mesh.vertexCount());
      return result;
    }
  }
  return installCommon(mesh, resetCamera, false);
}

ReadResult modelDoesNotFit(const InstallResult& install) { return modelDoesNotFit(std::uint64_t{install.bytes}); }

ReadResult modelDoesNotFit(std::uint64_t bytes) {
  return readFailure(kAllocErrorText, "The new model needs " + platform::shownSize(bytes) +
                                          " for its arrays, more than the memory left holds; the model shown "
                                          "is kept.");
}

// Meant for a result that was not installed: lack of memory takes precedence, and the caller's
// text and reason are used only otherwise.
ReadResult installRefusal(const InstallResult& install, const std::string& boxText, const std::string& reason) {
  return install.noRoom ? modelDoesNotFit(install) : readFailure(boxText, reason);
}
