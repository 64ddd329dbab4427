// Installing a fully read file into the global model.
#include "formats/staged_mesh.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/parallel.h"
#include "formats/read_failure.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {
// True when every index lies in [0, n); long lists are checked in pieces side by side.
bool indicesBelow(const int* indices, std::size_t size, int n) {
  std::vector<char> ok(static_cast<std::size_t>(rangeCount(static_cast<long long>(size), 1 << 20)), 0);
  forEachRangeIn(static_cast<long long>(size), static_cast<int>(ok.size()), [&](int k, long long first, long long last) {
    bool inRange = true;
    for (const int* p = indices + first; p < indices + last; ++p)
      inRange &= static_cast<unsigned>(*p) < static_cast<unsigned>(n);
    ok[static_cast<std::size_t>(k)] = inRange;
  });
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}
}  // namespace

std::string StagedMesh::validate() const {
  const std::size_t ints = triangleIntCount();
  const std::size_t points = vertexArray ? vertexArrayCount : vertices.size();
  if (points > static_cast<size_t>(INT_MAX) || ints / 3 > static_cast<size_t>(INT_MAX))
    return "The file holds more elements than the program can keep.";
  if (ints % 3 != 0) return "The triangle list is incomplete.";
  if (!colors.empty() && colors.size() != points) return "The colours do not match the vertices.";
  if (!uvs.empty() && uvs.size() != 2 * points) return "The texture coordinates do not match the vertices.";
  if (!indicesBelow(triangleData(), ints, vertexCount())) return "A face refers to a vertex that does not exist.";
  const long long bad = firstNonFiniteVertex(vertexData(), static_cast<long long>(points));
  if (bad >= 0) return nonFiniteRecordReason("Vertex", bad + 1);
  return std::string();
}

void StagedMesh::releaseVertices() {
  std::vector<Vector3f>().swap(vertices);
  vertexArray.reset();
  vertexArrayCount = 0;
}

void StagedMesh::releaseTriangles() {
  std::vector<int>().swap(triangles);
  triangleArray.reset();
  triangleInts = 0;
}

namespace {

// normalsNext: the caller computes the normals of every triangle and vertex right after.
bool installCommon(StagedMesh& mesh, bool resetCamera, bool normalsNext) {
  if (!mesh.validate().empty()) return false;
  resetScene(resetCamera);
  gVertexCount = mesh.vertexCount();
  gTriangleCount = mesh.triangleCount();
  const int* triangles = mesh.triangleData();
  allocateMeshArraysFilled(mesh.vertices.data(), triangles, std::move(mesh.triangleArray),
                           normalsNext && gTriangleCount > 0 && gVertexCount > 0, std::move(mesh.vertexArray));
  mesh.releaseVertices();
  mesh.releaseTriangles();
  if (!mesh.colors.empty()) {
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    if (gVertexColors) std::copy(mesh.colors.begin(), mesh.colors.end(), gVertexColors);
    std::vector<ColorRGBA>().swap(mesh.colors);
  }
  if (!mesh.uvs.empty()) {
    gVertexUVs = newArrayNoThrow<float>(2LL * gVertexCount);
    if (gVertexUVs) std::copy(mesh.uvs.begin(), mesh.uvs.end(), gVertexUVs);
    std::vector<float>().swap(mesh.uvs);
  }
  updateModelBounds();
  return true;
}
}  // namespace

bool installStagedMesh(StagedMesh&& mesh, bool resetCamera) {
  if (!installCommon(mesh, resetCamera, true)) return false;
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  markModelChanged(kSceneReplaced);
  return true;
}

bool installStagedPoints(StagedMesh&& mesh, bool resetCamera) {
  mesh.releaseTriangles();
  if (mesh.colors.empty())
    mesh.colors.assign(static_cast<std::size_t>(mesh.vertexCount()), ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f));
  if (!installCommon(mesh, resetCamera, false)) return false;
  markModelChanged(kSceneReplaced);
  return true;
}
