// The vertex rings and triangle adjacency of any triangle arrays, built side by side: the
// corners are counted and listed per vertex over ranges of triangles, then each range of
// vertices makes its rings and each range of triangles finds its neighbours. However the
// work is split, the lists come out as one range would make them, in the same order.
// Reads and writes only the arrays it is given (core/topology.h fills the model's).
#pragma once

#include "core/mesh_model.h"

// True when the triangle with corners t[0], t[1], t[2] has v at one of them.
inline bool contains(const int* t, int v) { return (t[0] == v) | (t[1] == v) | (t[2] == v); }

// The corner of triangle u that triangle t does not share (u shares an edge with t), or -1
// when they share no edge.
inline int oppositeCorner(const int* t, const int* u) {
  const bool in0 = contains(t, u[0]), in1 = contains(t, u[1]), in2 = contains(t, u[2]);
  return (in0 && in1) ? u[2] : (in1 && in2) ? u[0] : (in2 && in0) ? u[1] : -1;
}

// Below these sizes a range of a build costs more to hand over than it takes to run.
constexpr long long kMinTrianglesPerRange = 1 << 14;
constexpr long long kMinVerticesPerRange = 1 << 13;

// How a build is split and how it reports. parts 0 splits by the cores and the mesh size;
// n > 0 cuts every step into n ranges (tests compare splits). progress(done, total) is
// called from the calling thread only, a few times per step.
struct TopologySplit {
  int parts = 0;
  void (*progress)(long long done, long long total) = nullptr;
};

// Fills rings[0 .. vertexCount-1] when rings is not null: per vertex the triangles using it
// (ascending, a triangle that uses the vertex twice listed twice) and its neighbours in the
// order they are met walking those triangles' edges, each once; lists longer than
// kMaxRingEntries are left empty with count 0. The lists are kept in `store` (required with
// rings; what it held before is let go), which must live as long as the rings are read.
// Fills adjacency[0 .. triangleCount-1] when adjacency is not null: across each edge
// (corners 0-1, 1-2, 2-0) the lowest-numbered other triangle using both end points and its
// corner off this triangle, -1 and 0 when none, and writes the number of such border edges.
// False, with nothing written, when a corner index is outside [0, vertexCount) or there
// are no vertices. Throws std::bad_alloc when the memory is not there, and passes on what
// `progress` throws; a build that throws leaves rings[0 .. vertexCount-1] empty (count 0,
// no list), the store empty and the adjacency partly written.
bool buildTopology(const int* triangles, int triangleCount, int vertexCount, VertexRing* rings, RingStore* store,
                   TriangleAdjacency* adjacency, int* outBorderCount, const TopologySplit& split = {});
