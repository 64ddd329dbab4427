// Triangle winding correction: the three repairs of the "Triangle Winding Correction"
// window of app/winding_dialog.h (counter-clockwise in XY, a flood fill over the triangle
// adjacency, and flips against the vertex normals). Rewrites gTriangles in place,
// recomputes the normals and marks the mesh rewritten. The flood fill uses gTriangleAdjacency (core/topology.h).
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

class Fl_Widget;

// The refusal while scanning runs (caption "Warning").
extern const char* const kScanningWarning;
// 1 while the flood fill may go on; the depth guard clears it.
extern int gWindingFillActive;

// "Fix Triangle Winiding to View Point".
void fixWindingToViewPointCb(Fl_Widget* widget, void* data);
// "Fix Triangle Edges Winding in 3D - 1" and "... - 2".
void fixEdgeWindingCb(Fl_Widget* widget, void* data);
// "Fix Triangle Winiding based on Normal".
void fixWindingByNormalsCb(Fl_Widget* widget, void* data);

// Flips every triangle whose signed area in the XY plane is negative.
void orientTrianglesCounterClockwiseXY(int* triangles, int count, const Vector3f* vertices);
// Repeated passes: a triangle whose face normal opposes the vertex normal of any of its
// corners is flipped; face and vertex normals are recomputed after each pass.
void orientTrianglesToVertexNormals(int repeat, const Vector3f* vertices, Vector3f* faceNormals,
                                    Vector3f* vertexNormals, int* triangles, int vertexCount, int triangleCount);
// The flood fill over the whole model (needs gTriangleAdjacency).
void fixTriangleWinding();
// One fill from triangle prev into triangle cur, and everything it flips on from there.
// Works with an explicit stack, so the depth of the fill is not bounded by the thread's stack.
void fixWindingFlood(int prev, int cur, int* triangles, const TriangleAdjacency* adjacency);
// The same with visited marks (one int per triangle): each triangle flips at most once.
void fixWindingFloodVisited(int prev, int cur, int* triangles, const TriangleAdjacency* adjacency, int* marks);

namespace winding_testing {
// Depth at which a fill gives up (chasing flips on a non-orientable mesh); 0 restores
// the default (one more than the triangle count, which an orientable mesh never reaches).
void setDepthLimit(long long frames);
}
