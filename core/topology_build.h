// The vertex rings and triangle adjacency of any triangle arrays, built side by side: the
// corners are counted and listed per vertex over ranges of triangles, then each range of
// vertices makes its rings and each range of triangles finds its neighbours. However the
// work is split, the lists come out as one range would make them, in the same order.
// Reads and writes only the arrays it is given (core/topology.h fills the model's).
#pragma once

#include "core/mesh_model.h"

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
// rings; what it held before is let go), which must live as long as the rings are read. Fills adjacency[0 .. triangleCount-1] when
// adjacency is not null: across each edge (corners 0-1, 1-2, 2-0) the lowest-numbered other
// triangle using both end points and its corner off this triangle, -1 and 0 when none, and
// writes the number of such border edges. False, with nothing written, when a corner index
// is outside [0, vertexCount) or there are no vertices. Throws std::bad_alloc when the
// memory is not there.
bool buildTopology(const int* triangles, int triangleCount, int vertexCount, VertexRing* rings, RingStore* store,
                   TriangleAdjacency* adjacency, int* outBorderCount, const TopologySplit& split = {});
