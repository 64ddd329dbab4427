// Neighbourhood of the global mesh, built on demand and cached until the connectivity
// changes: vertex rings (gVertexRings), triangle adjacency (gTriangleAdjacency), border
// edges (gBorderEdgeCount, gBorderEdgeLines) and small edge utilities.
// Cache protocol: a command that needs the rings or the adjacency calls ensureVertexRings /
// ensureTriangleAdjacency; anything that changes connectivity calls freeVertexRings and
// freeTriangleAdjacency (core/mesh_model.h), which mark them stale.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

class Fl_Widget;

// 1 while rings or adjacency are being built (the view shows a note meanwhile).
extern int gComputingTopology;

// Releases gVertexRings and allocates vertexCount empty records ("#11" and null on failure).
void allocateVertexRings(int vertexCount);
// Merges duplicate points of the model (removeDuplicatePointsCb), then fills the rings.
// False when they were not built (they stay stale; memory that is not there or not
// allowed by the limits is reported with "#11").
bool buildVertexRings();
// Fills rings[0 .. vertexCount-1]: per vertex the triangles using it (ascending, a triangle
// that uses the vertex twice listed twice) and its neighbours in the order they are met
// walking those triangles' edges, each once. Lists longer than kMaxRingEntries are left
// empty with count 0. The lists are kept in `store`, which must outlive the rings' use.
// False (rings untouched) when a corner index is out of range. A build that throws leaves
// the rings empty and the store empty.
bool buildVertexRingsFrom(const Vector3f* vertices, const int* triangles, int vertexCount, int triangleCount,
                          VertexRing* rings, RingStore& store);

// Releases gTriangleAdjacency and allocates gTriangleCount records for buildTriangleAdjacency
// to fill (it writes every one, or releases the array).
void allocateTriangleAdjacency();
// Fills gTriangleAdjacency; writes the number of border edges.
void buildTriangleAdjacency(int* outBorderCount);
// The same for any arrays: across each edge (corners 0-1, 1-2, 2-0) the lowest-numbered
// other triangle that uses both end points, -1 when none. False when an index is out of range.
bool buildTriangleAdjacencyFrom(const int* triangles, int triangleCount, int vertexCount,
                                TriangleAdjacency* out, int* outBorderCount);
// The corner of triangle b that is not shared with triangle a, or -1.
int oppositeVertexInNeighbour(int a, const int* triangles, int b);

void markBorderVertices();
void copyBorderVertexPositions(Vector3f* out);
void buildBorderEdgeLines();
// Adjacency, border count, border flags and border lines in one step; shows the edges.
void recomputeBorderEdges();
// Render > Recompute Border Edges.
void recomputeBorderEdgesCb(Fl_Widget* widget, void* data);
// The loader's step after a new model was installed.
void recomputeBorderEdgesAfterLoad();

// What the model's builds report their progress to: the progress bar unless a test puts
// another report in (null puts the progress bar back). Returns the report it replaces.
namespace topology_testing {
using Report = void (*)(long long done, long long total);
Report setBuildProgress(Report report);
}  // namespace topology_testing

// The cache protocol: rebuild when stale. False when what was asked for is not there: a
// build the memory did not allow (the "#11" message was shown, the model is as it was and
// the lists stay stale, to be built on the next request) or a mesh with a corner off the
// vertex list. The command that asked stops then.
bool ensureVertexRings();
bool ensureTriangleAdjacency();
// Both, for a command that needs both: when both are stale (a first command after the
// points were numbered anew), from one walk of the corners.
bool ensureVertexRingsAndAdjacency();

// {third corner, triangle} of the last triangle other than skip having the edge a-b (either
// direction), or {-1, -1}. The caller owns the returned array (delete[]).
int* findTriangleAcrossEdge(int a, int b, int skip);
// Among the triangles in the ring of ringRow, the last (other than skip) with a corner
// within 0.0001 of vertex on every axis; out untouched when none.
void findCoincidentIncidentTriangle(int vertex, int ringRow, int skip, int* out);
// The edges (a, b), (b, c), (a, c) of every triangle as (smaller, larger) pairs, two ints
// each; returns 3 x count.
int collectSortedTriangleEdges(const int* triangles, int* outPairs, int count);
// Removes repeated pairs (same members, same order) in place, keeping first occurrences.
int uniqueIntPairs(int count, int* pairs);
