// Merge of coincident points for any mesh arrays (the STL import and the STL append use it).
#pragma once

#include "core/types.h"

// Merges exactly coincident points of the given arrays. Outputs may be the input arrays;
// colours may be null. Surviving points are numbered by their first use in triangle order
// (unused points are dropped), triangles that collapse are dropped. 1 when at least two
// points (and, with triangles, one triangle) remain and the outputs were written; 0
// otherwise, outputs untouched.
int mergeDuplicatePoints(const Vector3f* inVertices, int vertexCount, const ColorRGBA* inColors,
                         const int* inTriangles, int triangleCount, Vector3f* outVertices, ColorRGBA* outColors,
                         int* outTriangles, int* outVertexCount, int* outTriangleCount);
