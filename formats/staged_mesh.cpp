// Installing a fully read file into the global model.
#include "formats/staged_mesh.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/services.h"

#include <algorithm>
#include <climits>

std::string StagedMesh::validate() const {
  if (vertices.size() > static_cast<size_t>(INT_MAX) || triangles.size() / 3 > static_cast<size_t>(INT_MAX))
    return "The file holds more elements than the program can keep.";
  if (triangles.size() % 3 != 0) return "The triangle list is incomplete.";
  if (!colors.empty() && colors.size() != vertices.size()) return "The colours do not match the vertices.";
  if (!uvs.empty() && uvs.size() != 2 * vertices.size()) return "The texture coordinates do not match the vertices.";
  const int nV = vertexCount();
  for (int idx : triangles)
    if (idx < 0 || idx >= nV) return "A face refers to a vertex that does not exist.";
  return std::string();
}

namespace {
bool installCommon(StagedMesh& mesh, bool resetCamera) {
  if (!mesh.validate().empty()) return false;
  resetScene(resetCamera);
  gVertexCount = mesh.vertexCount();
  gTriangleCount = mesh.triangleCount();
  allocateMeshArrays();
  std::copy(mesh.vertices.begin(), mesh.vertices.end(), gVertices);
  std::copy(mesh.triangles.begin(), mesh.triangles.end(), gTriangles);
  std::vector<Vector3f>().swap(mesh.vertices);
  std::vector<int>().swap(mesh.triangles);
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
  deleteModelBuffers();
  createModelBuffers();
  return true;
}

bool installStagedPoints(StagedMesh&& mesh, bool resetCamera) {
  mesh.triangles.clear();
  if (mesh.colors.empty()) mesh.colors.assign(mesh.vertices.size(), ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f));
  if (!installCommon(mesh, resetCamera)) return false;
  deleteModelBuffers();
  createModelBuffers();
  return true;
}
