// Structured text writers of File > Export: legacy VTK polygon data (with the vertex
// colours when the model has them), GNU triangulated surface (with its derived edge
// list), a JSON mesh description and the IDTF text form (with face normals). They read
// gVertexCount, gTriangleCount, gVertices, gTriangles, gVertexColors and gFaceNormals and
// return false (no file made) without triangles, or when the file cannot be created or
// any write fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

bool writeVtkLegacyFile(const std::string& path);
bool writeGtsFile(const std::string& path);
bool writeJsonMeshFile(const std::string& path);
bool writeIdtfFile(const std::string& path);

// The edge list of a GTS file: the edges {i, j}, {j, k}, {i, k} of every triangle
// (i, j, k) in triangle order, each stored once as (smaller, larger) at its first
// occurrence; triangleEdges gets, per triangle, the 0-based positions in that list of its
// edges {i, j}, {j, k} and {k, i}. Time grows linearly with the triangle and vertex
// counts (the edges are bucketed by their smaller end). Throws std::out_of_range for an
// index outside 0..vertexCount-1 and std::bad_alloc when the arrays cannot be made.
struct GtsEdges {
  std::vector<std::pair<int, int>> edges;
  std::vector<int> triangleEdges;
};
GtsEdges buildGtsEdges(const int* triangles, int triangleCount, int vertexCount);
