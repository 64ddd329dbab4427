// Vertex rings, triangle adjacency and border edges of the global mesh. The lists are made
// by the side-by-side builder of core/topology_build.h, in the order cell links over the
// triangle cells give them.
#include "core/topology.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/duplicates.h"
#include "core/hash_index.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/parallel.h"
#include "core/topology_build.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <vector>

int gComputingTopology = 0;

namespace {

// Length of the ring array this file allocated (other code may not resize it).
VertexRing* sRingArray = nullptr;
int sRingArrayCount = 0;

int ringCapacity() {
  if (!gVertexRings) return 0;
  return gVertexRings == sRingArray ? sRingArrayCount : gVertexCount;
}

// The memory limits leave no room for a build: refused before anything is allocated.
struct NoRoomForBuild : std::bad_alloc {
  const char* what() const noexcept override { return "The memory limits leave no room for the topology build."; }
};

// A refusal by the room check says so plainly, as other commands refused for memory do.
void reportNoRoom() {
  showAllocationError(0);
  endProgress();
}

// A build that failed leaves the model as it was; the command that asked is refused: with
// the plain memory message where the room check refused it, else with the message that
// the failure might be the memory's.
void reportTopologyFailure(const std::exception& e) {
  consoleLine("%s", e.what());
  if (dynamic_cast<const NoRoomForBuild*>(&e)) reportNoRoom();
  else reportProcessingError(0);
}

// An array of the topology that was not made: refused by the room check (asked again, it
// refuses again), or by the allocation itself.
void reportArrayFailure(std::size_t bytes) {
  if (!platform::roomForRequest(bytes)) reportNoRoom();
  else reportProcessingError(0);
}

// What a build of the model's topology takes at most besides the ring and adjacency
// arrays: the lists per vertex and their offsets, each range of triangles' counts per
// vertex, and with the rings their neighbour lists (about one per incident triangle); with
// the rings, also what the merge of coincident points before it takes (the points sorted
// with their keys, a table and the new triangles), when that is more.
std::size_t topologyBuildBytes(bool rings) {
  const long long vertices = gVertexCount, corners = 3LL * gTriangleCount;
  const long long ints = vertices + 1 + corners + rangeCount(gTriangleCount, kMinTrianglesPerRange) * vertices +
                         (rings ? corners + vertices : 0);
  const long long merge = rings ? 32 * vertices + 8 * corners : 0;
  return static_cast<std::size_t>(std::max(ints * 4, merge));
}

// Throws std::bad_alloc when the memory limits leave no room for the build, asked for
// before any of its ranges start.
void requireRoomForBuild(bool rings) {
  if (!platform::roomForRequest(topologyBuildBytes(rings))) throw NoRoomForBuild();
}

// False, after the memory message, when the limits leave no room for the merge and the
// build that make the rings (the rings stay stale).
bool roomForRingBuild() {
  if (platform::roomForRequest(topologyBuildBytes(true))) return true;
  reportNoRoom();
  gVertexRingsStale = 1;
  return false;
}

// The builds' progress on the progress bar (they report from this thread only), at the
// steps every long loop shows: a small mesh shows none past its start, so an open from a
// drop or a paste does not run the event loop inside its handler.
void showProgressBar(long long done, long long total) { updateProgress(done, total); }
topology_testing::Report sBuildProgress = showProgressBar;
void showBuildProgress(long long done, long long total) { sBuildProgress(done, total); }

}  // namespace

topology_testing::Report topology_testing::setBuildProgress(Report report) {
  const Report before = sBuildProgress;
  sBuildProgress = report ? report : showProgressBar;
  return before;
}

void allocateVertexRings(int vertexCount) {
  releaseArray(gVertexRings);
  gVertexRingStore.clear();
  sRingArray = nullptr;
  sRingArrayCount = 0;
  const int count = vertexCount > 0 ? vertexCount : 0;
  gVertexRings = newUnwrittenArray<VertexRing>(count);
  if (!gVertexRings) {
    reportArrayFailure(sizeof(VertexRing) * static_cast<std::size_t>(std::max(count, 1)));
    return;
  }
  // Empty records, written side by side so the fresh pages are first touched on every core.
  forEachRange(count, 1 << 14, [](int, long long first, long long last) {
    std::uninitialized_fill(gVertexRings + first, gVertexRings + last, VertexRing{});
  });
  sRingArray = gVertexRings;
  sRingArrayCount = count;
}

bool buildVertexRingsFrom(const Vector3f* vertices, const int* triangles, int vertexCount, int triangleCount,
                          VertexRing* rings, RingStore& store) {
  if (!rings) return false;
  return buildTopology(triangles, triangleCount, vertexCount, rings, &store, nullptr, nullptr,
                       TopologySplit{0, showBuildProgress});
}

namespace {

// The rings of the model as it stands, into gVertexRings (allocated here when short).
// True when they were built; else they stay stale, and a build that threw left them empty.
bool fillVertexRings() {
  if (gVertexCount <= 0 || !gVertices) return false;
  if (!gVertexRings || ringCapacity() < gVertexCount) allocateVertexRings(gVertexCount);
  if (!gVertexRings) return false;
  // Records past the vertex count point into the lists the build lets go of.
  std::fill(gVertexRings + gVertexCount, gVertexRings + ringCapacity(), VertexRing{});
  try {
    requireRoomForBuild(true);
    if (buildVertexRingsFrom(gVertices, gTriangles, gVertexCount, gTriangleCount, gVertexRings, gVertexRingStore)) {
      gVertexRingsStale = 0;
      return true;
    }
    consoleLine("Vertex rings were not built: a triangle uses a vertex that does not exist.");
  } catch (const std::exception& e) {
    reportTopologyFailure(e);
  }
  gVertexRingsStale = 1;
  return false;
}

}  // namespace

bool buildVertexRings() {
  if (!roomForRingBuild()) return false;
  // A merge that ran out of memory has said so: the rings are not tried on top of it.
  if (!removeDuplicatePoints()) {
    gVertexRingsStale = 1;
    return false;
  }
  return fillVertexRings();
}

void allocateTriangleAdjacency() {
  releaseArray(gTriangleAdjacency);
  // The build writes every record (its ranges touch the fresh pages side by side); one
  // that does not finish releases the array.
  gTriangleAdjacency = newUnwrittenArray<TriangleAdjacency>(gTriangleCount > 0 ? gTriangleCount : 0);
  if (!gTriangleAdjacency)
    reportArrayFailure(sizeof(TriangleAdjacency) * static_cast<std::size_t>(std::max(gTriangleCount, 1)));
}

bool buildTriangleAdjacencyFrom(const int* triangles, int triangleCount, int vertexCount,
                                TriangleAdjacency* out, int* outBorderCount) {
  if (outBorderCount) *outBorderCount = 0;
  if (!out || triangleCount <= 0) return false;
  return buildTopology(triangles, triangleCount, vertexCount, nullptr, nullptr, out, outBorderCount,
                       TopologySplit{0, showBuildProgress});
}

namespace {

// Fills gTriangleAdjacency and, when rings is given, the rings of the model from the same
// walk of the corners; writes the number of border edges. False, with the adjacency
// released, when the build did not finish.
bool fillTriangleAdjacency(VertexRing* rings, int* outBorderCount) {
  if (outBorderCount) *outBorderCount = 0;
  if (!gTriangleAdjacency) return false;
  try {
    requireRoomForBuild(rings != nullptr);
    const bool built = gTriangleCount > 0 && buildTopology(gTriangles, gTriangleCount, gVertexCount, rings,
                                                           rings ? &gVertexRingStore : nullptr, gTriangleAdjacency,
                                                           outBorderCount, TopologySplit{0, showBuildProgress});
    if (!built) {
      if (rings) consoleLine("Vertex rings were not built: a triangle uses a vertex that does not exist.");
      consoleLine("Triangle adjacency was not built: a triangle uses a vertex that does not exist.");
      releaseArray(gTriangleAdjacency);
    }
    return built;
  } catch (const std::exception& e) {
    releaseArray(gTriangleAdjacency);
    reportTopologyFailure(e);
    return false;
  }
}

// recomputeBorderEdges, with the rings made in the same walk when given. True when the
// adjacency (and the rings asked for) were built.
bool recomputeBorderEdgesAndRings(VertexRing* rings) {
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  bool built = false;
  try {
    allocateTriangleAdjacency();
    built = fillTriangleAdjacency(rings, &gBorderEdgeCount);
    if (!gTriangleAdjacency) {
      gBorderEdgeCount = 0;
      return false;
    }
    gBorderEdgeLines = newArrayNoThrow<Vector3f>(2LL * gBorderEdgeCount);
    if (!checkAllocation(gBorderEdgeLines, 0, AllocFailure::Warn)) {
      // Without its lines the build does not count: it is made again next time.
      releaseArray(gTriangleAdjacency);
      gBorderEdgeCount = 0;
      return false;
    }
    if (gVertexRings) markBorderVertices();
    buildBorderEdgeLines();
    markModelChanged(kChangedBorderEdges);
  } catch (const std::exception& e) {
    reportTopologyFailure(e);
  }
  return built;
}

}  // namespace

void buildTriangleAdjacency(int* outBorderCount) { fillTriangleAdjacency(nullptr, outBorderCount); }

int oppositeVertexInNeighbour(int a, const int* triangles, int b) {
  return oppositeCorner(triangles + 3LL * a, triangles + 3LL * b);
}

void markBorderVertices() {
  if (!gVertexRings || !gTriangleAdjacency || !gTriangles) return;
  const int capacity = ringCapacity();
  auto mark = [&](int v) {
    if (v >= 0 && v < capacity) gVertexRings[v].border = 1;
  };
  for (int i = 0; i < gTriangleCount; ++i) {
    const int* t = gTriangles + 3LL * i;
    const TriangleAdjacency& adj = gTriangleAdjacency[i];
    if (adj.neighbour[0] < 0) mark(t[0]), mark(t[1]);
    if (adj.neighbour[1] < 0) mark(t[1]), mark(t[2]);
    if (adj.neighbour[2] < 0) mark(t[2]), mark(t[0]);
  }
}

void copyBorderVertexPositions(Vector3f* out) {
  if (!out || !gVertexRings || !gVertices) return;
  const int n = std::min(ringCapacity(), gVertexCount);
  for (int i = 0; i < n; ++i)
    if (gVertexRings[i].border) out[i] = gVertices[i];
}

void buildBorderEdgeLines() {
  if (!gBorderEdgeLines || !gTriangleAdjacency || !gTriangles || !gVertices) return;
  const long long capacity = 2LL * gBorderEdgeCount;
  long long n = 0;
  for (int i = 0; i < gTriangleCount; ++i) {
    const int* t = gTriangles + 3LL * i;
    for (int c = 0; c < 3; ++c) {
      if (gTriangleAdjacency[i].neighbour[c] >= 0) continue;
      if (n + 2 > capacity) return;
      gBorderEdgeLines[n++] = gVertices[t[c]];
      gBorderEdgeLines[n++] = gVertices[t[(c + 1) % 3]];
    }
  }
}

void recomputeBorderEdges() { recomputeBorderEdgesAndRings(nullptr); }

void recomputeBorderEdgesCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (!gVertices || !gTriangles || gVertexCount <= 2 || gTriangleCount <= 0) return;
  gComputingTopology = 1;
  beginProgress();
  recomputeBorderEdges();
  endProgress();
  gComputingTopology = 0;
}

void recomputeBorderEdgesAfterLoad() {
  if (!gVertices || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 0) return;
  recomputeBorderEdges();
  // Built for the mesh just installed: the next user need not build it again.
  if (gTriangleAdjacency) gAdjacencyStale = 0;
}

bool ensureVertexRings() {
  if (gVertexRings && !gVertexRingsStale) return true;
  gComputingTopology = 1;
  allocateVertexRings(gVertexCount);
  // Fresh when built (buildVertexRings says so); a build that failed is made again next time.
  if (!gVertexRings || !buildVertexRings()) gVertexRingsStale = 1;
  // Border flags come from the adjacency; mark them when it is current already.
  if (!gVertexRingsStale && gTriangleAdjacency && !gAdjacencyStale) markBorderVertices();
  gComputingTopology = 0;
  return !gVertexRingsStale;
}

bool ensureTriangleAdjacency() {
  if (gTriangleAdjacency && !gAdjacencyStale) return true;
  gComputingTopology = 1;
  recomputeBorderEdges();
  // An adjacency that is not there is made again next time.
  gAdjacencyStale = 0;
  gComputingTopology = 0;
  return gTriangleAdjacency != nullptr;
}

bool ensureVertexRingsAndAdjacency() {
  if (gVertexRings && !gVertexRingsStale) return ensureTriangleAdjacency();
  if (!gVertices || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 0) {
    const bool rings = ensureVertexRings();
    return ensureTriangleAdjacency() && rings;
  }
  gComputingTopology = 1;
  // The merge comes first: when it numbers the points anew, it leaves the adjacency stale
  // too, and the rings are allocated once, for the merged count.
  if (!roomForRingBuild()) {
    gComputingTopology = 0;
    return false;
  }
  if (!removeDuplicatePoints()) {
    gVertexRingsStale = 1;
    gComputingTopology = 0;
    return false;
  }
  allocateVertexRings(gVertexCount);
  if (!gVertexRings) {
    gVertexRingsStale = 1;
    gComputingTopology = 0;
    return false;
  }
  bool built;
  if (gTriangleAdjacency && !gAdjacencyStale) {
    built = fillVertexRings();
    if (built) markBorderVertices();
  } else {
    built = recomputeBorderEdgesAndRings(gVertexRings);
    gAdjacencyStale = 0;
  }
  // Rings of a build that did not finish are empty and made again next time.
  gVertexRingsStale = built ? 0 : 1;
  gComputingTopology = 0;
  return built;
}

int* findTriangleAcrossEdge(int a, int b, int skip) {
  int* result = new int[2]{-1, -1};
  if (!gTriangles) return result;
  for (int t = 0; t < gTriangleCount; ++t) {
    if (t == skip) continue;
    const int* c = gTriangles + 3LL * t;
    for (int e = 0; e < 3; ++e) {
      const int u = c[e], v = c[(e + 1) % 3];
      if ((u == a && v == b) || (u == b && v == a)) {
        result[0] = c[(e + 2) % 3];
        result[1] = t;
        break;
      }
    }
  }
  return result;
}

void findCoincidentIncidentTriangle(int vertex, int ringRow, int skip, int* out) {
  if (!out || !gVertexRings || !gVertices || !gTriangles) return;
  if (ringRow < 0 || ringRow >= ringCapacity() || vertex < 0 || vertex >= gVertexCount) return;
  const VertexRing& ring = gVertexRings[ringRow];
  const Vector3f& p = gVertices[vertex];
  for (int j = 0; j < ring.triangleCount; ++j) {
    const int t = ring.triangles[static_cast<std::size_t>(j)];
    if (t == skip || t < 0 || t >= gTriangleCount) continue;
    for (int c = 0; c < 3; ++c) {
      const Vector3f& q = gVertices[gTriangles[3LL * t + c]];
      if (std::fabs(q.x - p.x) < 0.0001 && std::fabs(q.y - p.y) < 0.0001 && std::fabs(q.z - p.z) < 0.0001) {
        *out = t;
        break;
      }
    }
  }
}

int collectSortedTriangleEdges(const int* triangles, int* outPairs, int count) {
  if (!triangles || !outPairs || count <= 0) return 0;
  for (int t = 0; t < count; ++t) {
    const int a = triangles[3LL * t], b = triangles[3LL * t + 1], c = triangles[3LL * t + 2];
    const int edges[3][2] = {{a, b}, {b, c}, {a, c}};
    for (int e = 0; e < 3; ++e) {
      outPairs[6LL * t + 2 * e] = std::min(edges[e][0], edges[e][1]);
      outPairs[6LL * t + 2 * e + 1] = std::max(edges[e][0], edges[e][1]);
    }
  }
  return 3 * count;
}

int uniqueIntPairs(int count, int* pairs) {
  if (!pairs || count <= 0) return 0;
  struct Pair {
    int a, b;
  };
  hashindex::Table<Pair> table(static_cast<std::size_t>(count));
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const Pair p{pairs[2LL * i], pairs[2LL * i + 1]};
    if (table.findOrInsert(p, kept) != kept) continue;
    pairs[2LL * kept] = p.a;
    pairs[2LL * kept + 1] = p.b;
    ++kept;
  }
  return kept;
}
