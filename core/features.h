// One pass of the feature-preserving Susan smoothing of the global mesh and its two scale
// statistics (mean squared edge length, mean angle between neighbouring vertex normals).
// Reads gVertexRings, gVertexNormals, gVertexCount; moves gVertices in place. The caller
// prepares the rings (ensureVertexRings) and the vertex normals.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

// Sum of |p_j - p_i|^2 over every ring edge (once, j < i), divided by the vertex count.
float meanSquaredEdgeLength(const VertexRing* rings, const Vector3f* positions, int vertexCount);
// Sum of the angles (radians) between the normals of every ring edge, divided by the
// vertex count; pairs whose normals agree exactly add nothing.
float meanNeighbourNormalAngle(const VertexRing* rings, const Vector3f* normals, int vertexCount);
// Weighted mean of p_j - p_i over the ring of vertex i; weights fall off with the squared
// distance (spread sS) and the normal angle (spread sN; none beyond 90 degrees). Zero for a
// vertex without neighbours, and for a spread of zero.
Vector3f& susanDisplacement(int i, const Vector3f* normals, Vector3f& out, float sS, float sN,
                            const Vector3f* positions, const VertexRing* rings);
// One pass over gVertices. With fixBorder, border vertices keep their positions and the
// second stage stops each walk at the first border neighbour. The temporary arrays are
// allocated with the throwing new (the caller handles failures).
void susanSmoothVertices(float spatialFactor, float normalFactor, bool fixBorder);
