// The frame every smoothing Apply runs in: the scanning and model checks, the busy state,
// the topology preparation (vertex rings, triangle adjacency, border flags), the progress
// bar around the filter, and the refresh of bounds, border lines, normals and the view
// afterwards. Reads and writes the global model (gVertices, gTriangles, the counts, the
// normals, gVertexRings, gTriangleAdjacency, their stale flags) and gBusySmoothing.
#pragma once

#include "editing/smoothing_umbrella.h"

#include <functional>

// What is refreshed after a filter ran (the filters differ).
enum SmoothingRefresh : unsigned {
  kRefreshBounds = 1u << 0,         // bounding box, model centre and extent
  kRefreshBorderLines = 1u << 1,    // border-edge line end points
  kRefreshFaceNormals = 1u << 2,    // face normals from the new positions
  kRefreshVertexNormals = 1u << 3,  // vertex normals from the face normals
  kRefreshUmbrella = kRefreshBounds | kRefreshBorderLines | kRefreshFaceNormals | kRefreshVertexNormals,
};

extern const char* const kSmoothingMemoryText;

// True when the model has vertices and triangles enough for a mesh filter (2 vertices,
// 1 triangle).
bool smoothingMeshUsable();

// Rebuilds what is stale: the rings first (which may merge coincident vertices and so
// renumber the model and stale the adjacency), then the adjacency with the border flags.
// False when they could not be made (the memory message was shown).
bool prepareSmoothingTopology();

// The whole Apply: refuses while scanning (warning) or without a usable mesh (silently);
// otherwise busy state, topology, filter (which may show its progress as a percentage),
// refresh. filter runs with the topology ready and
// returns false when it could not allocate its work arrays; then a message says so, the
// model is as it was and nothing is refreshed. Returns true when the filter ran.
bool runSmoothingApply(const std::function<bool()>& filter, unsigned refresh);

// The Apply of the four umbrella filters on the global model: holdBorders keeps every
// border vertex in place.
bool applyUmbrellaSmoothing(const UmbrellaParams& params, bool holdBorders);
