// Readers parse a file into a StagedMesh (plain vectors, every count and index checked)
// and install it into the global model only once the whole file has been read, so a bad
// file never touches the user's current model.
#pragma once

#include "core/mesh_model.h"
#include "core/point_measures.h"
#include "core/read_result.h"
#include "core/types.h"

#include <cstddef>
#include <cstdint>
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
  // Set by a reader whose triangle i is vertices 3i, 3i+1 and 3i+2 (a triangle soup, as
  // an STL's facets are read): every index is in range, and each vertex normal is its
  // triangle's face normal, without sums or counts.
  bool soup = false;
  // The vertices' measures (every coordinate finite, bounds, centroid sums) when the
  // reader took them as it read: the install and the centring after the open then make
  // no passes of their own for them. Let go with the vertices.
  PointMeasures measures;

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

// How an install ended: done, refused because the staged mesh is not valid (validate()
// says why), or refused because the new model's arrays do not fit in the memory left
// beside the model shown (noRoom; `bytes` is what they take). A refused install leaves the
// model shown as it was.
struct InstallResult {
  bool installed = false;
  bool noRoom = false;
  std::size_t bytes = 0;
  explicit operator bool() const { return installed; }
};

// Replaces the model by the staged mesh: the new model's arrays (positions, triangles,
// normals, colours and UVs when staged) are made and filled, face and vertex normals
// included, while the current model is still in place; only then resetScene (camera kept
// unless asked) and the new arrays become the model's, with bounds, centre and extent.
// The staged arrays are taken over or released as they are copied. Refused, with the
// model untouched, when validate() fails (the staged mesh is then as it was) or when the
// memory does not hold the new arrays (the staged mesh may then be released).
InstallResult installStagedMesh(StagedMesh&& mesh, bool resetCamera = false);

// Installs points without triangles the way the point readers do: positions and the
// given colours (or light grey 0.9 when none), zero normals.
InstallResult installStagedPoints(StagedMesh&& mesh, bool resetCamera = false);

// The refusal of a file whose model does not fit beside the one shown: the memory message
// ("Your computer RAM memory is not enough ..."), then the size of the new model's arrays.
ReadResult modelDoesNotFit(const InstallResult& install);
// The same for a new model of `bytes`.
ReadResult modelDoesNotFit(std::uint64_t bytes);

// A reader's answer to a refused install: modelDoesNotFit when memory refused it, else
// readFailure(boxText, reason).
ReadResult installRefusal(const InstallResult& install, const std::string& boxText, const std::string& reason);
