// Installing a fully read file into the global model.
#include "formats/staged_mesh.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "formats/text_scan.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace {
// True when every index lies in [0, n); long lists are checked in pieces side by side.
bool indicesBelow(const int* indices, std::size_t size, int n) {
  auto inRange = [n](const int* first, const int* last) {
    bool ok = true;
    for (const int* p = first; p < last; ++p) ok &= static_cast<unsigned>(*p) < static_cast<unsigned>(n);
    return ok;
  };
  constexpr std::size_t kPiece = 1 << 20;
  if (size < 2 * kPiece) return inRange(indices, indices + size);
  const std::size_t parts = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), size / kPiece);
  std::vector<char> ok(parts, 0);
  runPartsSideBySide(static_cast<int>(parts), [&](int k) {
    ok[k] = inRange(indices + size * k / parts, indices + size * (k + 1) / parts);
  });
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}
}  // namespace

std::string StagedMesh::validate() const {
  const std::size_t ints = triangleIntCount();
  if (vertices.size() > static_cast<size_t>(INT_MAX) || ints / 3 > static_cast<size_t>(INT_MAX))
    return "The file holds more elements than the program can keep.";
  if (ints % 3 != 0) return "The triangle list is incomplete.";
  if (!colors.empty() && colors.size() != vertices.size()) return "The colours do not match the vertices.";
  if (!uvs.empty() && uvs.size() != 2 * vertices.size()) return "The texture coordinates do not match the vertices.";
  if (!indicesBelow(triangleData(), ints, vertexCount())) return "A face refers to a vertex that does not exist.";
  return std::string();
}

void StagedMesh::releaseTriangles() {
  std::vector<int>().swap(triangles);
  triangleArray.reset();
  triangleInts = 0;
}

namespace {

// Meshes below this many vertices plus triangles are set up on the calling thread.
constexpr long long kParallelInstall = 1 << 18;

void runSideBySide(std::vector<std::function<void()>>& jobs) {
  runPartsSideBySide(static_cast<int>(jobs.size()), [&jobs](int k) { jobs[static_cast<std::size_t>(k)](); });
}

template <class T>
T* allocateZeroed(long long count) {
  return new (std::nothrow) T[static_cast<std::size_t>(std::max(count, 1LL))]();
}

// The four arrays of allocateMeshArrays, for a large mesh: the allocations' zero passes
// over fresh pages and the copies of the staged positions and triangles run side by
// side. Failures (the test hook's included) are decided and reported in the order and
// with the codes of allocateMeshArrays.
void allocateMeshArraysFrom(StagedMesh& mesh) {
  const long long nV = gVertexCount, nT = gTriangleCount;
  int injected = 4;
  for (int i = 0; i < 4 && injected == 4; ++i)
    if (allocation_testing::shouldFail()) injected = i;
  Vector3f* vertices = nullptr;
  int* triangles = nullptr;
  Vector3f* faceNormals = nullptr;
  Vector3f* vertexNormals = nullptr;
  std::vector<std::function<void()>> jobs;
  if (injected > 0)
    jobs.emplace_back([&] {
      vertices = allocateZeroed<Vector3f>(nV);
      if (vertices) std::copy(mesh.vertices.begin(), mesh.vertices.end(), vertices);
    });
  if (injected > 1 && mesh.triangleArray) {
    triangles = mesh.triangleArray.release();  // the reader's array, taken over as it is
  } else if (injected > 1) {
    jobs.emplace_back([&] {
      triangles = new (std::nothrow) int[static_cast<std::size_t>(std::max(3 * nT, 1LL))];
      if (triangles) {
        triangles[0] = 0;  // the one element kept for a mesh without triangles
        std::copy(mesh.triangles.begin(), mesh.triangles.end(), triangles);
      }
    });
  }
  if (injected > 2) jobs.emplace_back([&] { faceNormals = allocateZeroed<Vector3f>(nT); });
  if (injected > 3) jobs.emplace_back([&] { vertexNormals = allocateZeroed<Vector3f>(nV); });
  runSideBySide(jobs);
  gVertices = vertices;
  gTriangles = triangles;
  gFaceNormals = faceNormals;
  gVertexNormals = vertexNormals;
  const int codes[4] = {0, 1, 0, 0};
  const void* made[4] = {vertices, triangles, faceNormals, vertexNormals};
  for (int i = 0; i < 4; ++i)
    if (i == injected || !made[i]) fatalAllocationError(codes[i]);
  gOldTriangleCount = gTriangleCount;
  gOldVertexCount = gVertexCount;
}

bool installCommon(StagedMesh& mesh, bool resetCamera) {
  if (!mesh.validate().empty()) return false;
  resetScene(resetCamera);
  gVertexCount = mesh.vertexCount();
  gTriangleCount = mesh.triangleCount();
  if (static_cast<long long>(gVertexCount) + gTriangleCount >= kParallelInstall) {
    allocateMeshArraysFrom(mesh);
  } else {
    allocateMeshArrays();
    std::copy(mesh.vertices.begin(), mesh.vertices.end(), gVertices);
    std::copy(mesh.triangleData(), mesh.triangleData() + mesh.triangleIntCount(), gTriangles);
  }
  std::vector<Vector3f>().swap(mesh.vertices);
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
  if (!installCommon(mesh, resetCamera)) return false;
  computeFaceNormals(gFaceNormals, gTriangleCount, gVertices, gTriangles);
  updateVertexNormals();
  markModelChanged(kSceneReplaced);
  return true;
}

bool installStagedPoints(StagedMesh&& mesh, bool resetCamera) {
  mesh.releaseTriangles();
  if (mesh.colors.empty()) mesh.colors.assign(mesh.vertices.size(), ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f));
  if (!installCommon(mesh, resetCamera)) return false;
  markModelChanged(kSceneReplaced);
  return true;
}
