// One pass of the feature-preserving Susan smoothing and its two scale statistics (mean
// squared edge length, mean angle between neighbouring vertex normals), on arrays handed in
// or on the global mesh (reads gVertexRings, gVertexNormals, gVertexCount; moves gVertices
// in place). The caller prepares the rings (ensureVertexRings) and the vertex normals.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <vector>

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
// One Susan pass over the arrays, in place: p -= 1/2 W(W(p)), where W is the weighted mean
// of the differences to the ring neighbours (the second W reads the first's results; its
// normal-angle limit includes 90 degrees). The widths are sigmaC times the mean squared
// edge length and sigmaS times the mean neighbour normal angle; when either comes out zero
// or not a number (a sigma of 0, parallel normals, edges of no length) nothing moves.
// normals are unit vertex normals; with keepBorder the border vertices (the rings' flags)
// stay and a free vertex's second walk ends at its first border neighbour. Vertices are
// handled side by side; the result is the same for every split. work holds the stages.
struct SusanWork {
  std::vector<Vector3f> first;
  std::vector<Vector3f> second;
};
void susanSmoothVertices(Vector3f* positions, int count, const VertexRing* rings, const Vector3f* normals,
                         float sigmaC, float sigmaS, bool keepBorder, SusanWork& work);
// The same over gVertices. With fixBorder, border vertices keep their positions and the
// second stage stops each walk at the first border neighbour. The temporary arrays are
// allocated with the throwing new (the caller handles failures).
void susanSmoothVertices(float spatialFactor, float normalFactor, bool fixBorder);
