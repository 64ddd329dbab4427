// The own subdivision schemes of the Subdivision menu: modified Loop, modified Butterfly,
// 3-Split and Bi-tri. Each grows the model arrays in place (growMeshArrays), overwrites
// the old triangles and appends the new vertices and triangles behind the old ones, so
// old vertices and triangles keep their indices. Reads and writes gVertices, gTriangles,
// gFaceNormals, gVertexNormals, the other per-vertex arrays and the counts; uses the
// vertex rings and the triangle adjacency of core/topology (rebuilt when stale).
#pragma once

#include "core/types.h"

class Fl_Widget;

// Counts before the running pass (the loops run over the old triangles only).
extern int gSubdivOldTriangleCount;
extern int gSubdivOldVertexCount;
// Which edge rule a modified pass uses; exactly one is 1 during such a pass.
extern int gSubdivLoopMode;
extern int gSubdivButterflyMode;

// Re-allocates every existing per-vertex array to vertexCapacity and the triangle arrays
// to triangleCapacity, keeping the first old entries; new entries are zero (colours
// (0,0,0,1)). All new arrays are made before any old one is released: on a failed
// allocation the numbered memory message is shown, the model is left as it was and the
// result is false.
bool growMeshArrays(int oldVertexCount, int oldTriangleCount, long long vertexCapacity,
                    long long triangleCapacity);

// The passes over the model (no questions but the empty-model message). Each returns
// false when it did nothing (empty model, a model too large to grow, memory).
bool loopSubdivideMesh();
bool butterflySubdivideMesh();
bool threeSplitMesh();
bool bitriMesh();

// Bi-tri case 0..6 of a triangle from its corner positions (0 = no two edges clearly
// ordered: the triangle is split at its centroid instead).
int classifyBitriCase(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2);

// Menu commands: preconditions, the pass, then normals, bounds and the view's refresh.
void loopModifiedCb(Fl_Widget* widget, void* data);
void butterflyModifiedCb(Fl_Widget* widget, void* data);
void threeSplitCb(Fl_Widget* widget, void* data);
void bitriCb(Fl_Widget* widget, void* data);
