// Readers parse a file into a StagedMesh (plain vectors, every count and index checked)
// and install it into the global model only once the whole file has been read, so a bad
// file never touches the user's current model.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct StagedMesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;      // 3 per triangle
  std::vector<ColorRGBA> colors;   // empty, or one per vertex
  std::vector<float> uvs;          // empty, or 2 per vertex
  // A reader of large files may hold the triangles instead in an array of the model's own
  // kind (a ModelArray, at least one element), which the install then takes over as it is:
  // `triangles` is empty and triangleInts says how many of the array's ints are used.
  ModelArray<int> triangleArray;
  std::size_t triangleInts = 0;
  // Likewise the vertices, in an array from newUnwrittenArray: `vertices` is then empty and
  // vertexArrayCount says how many the array holds.
  ModelArray<Vector3f> vertexArray;
  std::size_t vertexArrayCount = 0;

  int vertexCount() const { return static_cast<int>(vertexArray ? vertexArrayCount : vertices.size()); }
  const Vector3f* vertexData() const { return vertexArray ? vertexArray.get() : vertices.data(); }
  // Drops the vertices and releases their memory, in either form.
  void releaseVertices();
  int triangleCount() const { return static_cast<int>(triangleIntCount() / 3); }
  const int* triangleData() const { return triangleArray ? triangleArray.get() : triangles.data(); }
  std::size_t triangleIntCount() const { return triangleArray ? triangleInts : triangles.size(); }
  // Drops the triangles and releases their memory, in either form.
  void releaseTriangles();
  // Empty when the mesh can be installed; else the reason (index out of range, count
  // mismatch between colours or UVs and vertices, too many elements for the model, a
  // coordinate that is not a finite number).
  std::string validate() const;
};

// Replaces the model by the staged mesh: resetScene (camera kept unless asked), counts,
// allocateMeshArrays, copy, optional colours and UVs, bounds with centre and extent, face
// and vertex normals, buffer objects. The staged vectors are released as they are copied.
// Returns false (model untouched) when validate() fails.
bool installStagedMesh(StagedMesh&& mesh, bool resetCamera = false);

// Installs points without triangles the way the point readers do: positions and the
// given colours (or light grey 0.9 when none), no normals from triangles.
bool installStagedPoints(StagedMesh&& mesh, bool resetCamera = false);
