// Vertex rings, triangle adjacency and border edges of the global mesh. The builders walk
// a vertex-to-triangle incidence list (triangles in ascending order per vertex), which
// gives the same lists, in the same order, as cell links over the triangle cells would.
#include "core/topology.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/duplicates.h"
#include "core/hash_index.h"
#include "core/messages.h"
#include "platform/platform.h"
#include "core/model_changes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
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

// For every vertex, the triangles using it in ascending order; a triangle that uses a
// vertex at two corners is listed twice, as cell links list it.
struct Incidence {
  std::vector<int> offset;
  std::vector<int> triangle;

  void build(const int* triangles, int triangleCount, int vertexCount) {
    offset.assign(static_cast<std::size_t>(vertexCount) + 1, 0);
    const long long corners = 3LL * triangleCount;
    for (long long i = 0; i < corners; ++i) ++offset[static_cast<std::size_t>(triangles[i]) + 1];
    for (int v = 0; v < vertexCount; ++v) offset[v + 1] += offset[v];
    triangle.resize(static_cast<std::size_t>(corners));
    std::vector<int> fill(offset.begin(), offset.end() - 1);
    for (long long i = 0; i < corners; ++i) triangle[fill[triangles[i]]++] = static_cast<int>(i / 3);
  }
  int begin(int v) const { return offset[v]; }
  int end(int v) const { return offset[v + 1]; }
  int size(int v) const { return offset[v + 1] - offset[v]; }
};

bool indicesValid(const int* triangles, int triangleCount, int vertexCount) {
  return triangleCount <= 0 || (triangles && findInvalidTriangle(triangles, triangleCount, vertexCount) < 0);
}

bool contains(const int* t, int v) { return (t[0] == v) | (t[1] == v) | (t[2] == v); }

void reportTopologyFailure(const std::exception& e) {
  consoleLine("%s", e.what());
  reportProcessingError(1);
}

}  // namespace

void allocateVertexRings(int vertexCount) {
  releaseArray(gVertexRings);
  sRingArray = nullptr;
  sRingArrayCount = 0;
  gVertexRings = newArrayNoThrow<VertexRing>(vertexCount > 0 ? vertexCount : 0);
  if (!gVertexRings) reportProcessingError(1);
  sRingArray = gVertexRings;
  sRingArrayCount = vertexCount > 0 ? vertexCount : 0;
}

bool buildVertexRingsFrom(const Vector3f* vertices, const int* triangles, int vertexCount, int triangleCount,
                          VertexRing* rings) {
  if (!rings || vertexCount <= 0) return false;
  if (!indicesValid(triangles, triangleCount, vertexCount)) return false;
  Incidence inc;
  inc.build(triangles, std::max(triangleCount, 0), vertexCount);
  std::vector<int> seen(static_cast<std::size_t>(vertexCount), -1);
  std::vector<int> neighbours;
  for (int v = 0; v < vertexCount; ++v) {
    VertexRing& ring = rings[v];
    neighbours.clear();
    for (int k = inc.begin(v); k < inc.end(v); ++k) {
      const int* t = triangles + 3LL * inc.triangle[k];
      for (int e = 0; e < 3; ++e) {
        const int a = t[e], b = t[(e + 1) % 3];
        int other = -1;
        if (a == v) {
          other = b;
        } else if (b == v) {
          other = a;
        }
        if (other >= 0 && seen[other] != v) {
          seen[other] = v;
          neighbours.push_back(other);
        }
      }
    }
    const int triangleEntries = inc.size(v);
    if (triangleEntries == 0 || triangleEntries > kMaxRingEntries) {
      ring.triangles.clear();
      ring.triangleCount = 0;
    } else {
      ring.triangles.assign(inc.triangle.begin() + inc.begin(v), inc.triangle.begin() + inc.end(v));
      ring.triangleCount = triangleEntries;
    }
    const int neighbourEntries = static_cast<int>(neighbours.size());
    if (neighbourEntries == 0 || neighbourEntries > kMaxRingEntries) {
      ring.neighbours.clear();
      ring.neighbourCount = 0;
    } else {
      ring.neighbours = neighbours;
      ring.neighbourCount = neighbourEntries;
    }
    updateProgress(v, vertexCount);
  }
  return true;
}

void buildVertexRings() {
  removeDuplicatePointsCb(nullptr, nullptr);
  if (gVertexCount <= 0 || !gVertices) return;
  if (!gVertexRings || ringCapacity() < gVertexCount) allocateVertexRings(gVertexCount);
  try {
    if (buildVertexRingsFrom(gVertices, gTriangles, gVertexCount, gTriangleCount, gVertexRings)) {
      gVertexRingsStale = 0;
    } else {
      consoleLine("Vertex rings were not built: a triangle uses a vertex that does not exist.");
    }
  } catch (const std::exception& e) {
    reportTopologyFailure(e);
  }
}

void allocateTriangleAdjacency() {
  releaseArray(gTriangleAdjacency);
  gTriangleAdjacency = newArrayNoThrow<TriangleAdjacency>(gTriangleCount > 0 ? gTriangleCount : 0);
  if (!gTriangleAdjacency) reportProcessingError(1);
}

bool buildTriangleAdjacencyFrom(const int* triangles, int triangleCount, int vertexCount,
                                TriangleAdjacency* out, int* outBorderCount) {
  if (outBorderCount) *outBorderCount = 0;
  if (!out || triangleCount <= 0 || vertexCount <= 0) return false;
  if (!indicesValid(triangles, triangleCount, vertexCount)) return false;
  Incidence inc;
  inc.build(triangles, triangleCount, vertexCount);
  // Both lists of an edge's end points are ascending, so the lowest triangle across the
  // edge is the first in either list (other than this one) that uses the other end too.
  // One walk of a's list finds the triangles across a-b and c-a, one walk of b's list
  // those across b-c.
  auto uses = [triangles](int j, int v) {
    const int* u = triangles + 3LL * j;
    return (u[0] == v) | (u[1] == v) | (u[2] == v);
  };
  const long long step = progressStep(triangleCount);
  long long nextProgress = 0;
  int borders = 0;
  for (int i = 0; i < triangleCount; ++i) {
    const int* t = triangles + 3LL * i;
    const int a = t[0], b = t[1], c = t[2];
    int across[3] = {-1, -1, -1};
    for (int k = inc.begin(a), end = inc.end(a); k < end && (across[0] < 0 || across[2] < 0); ++k) {
      const int j = inc.triangle[k];
      if (j == i) continue;
      if (across[0] < 0 && uses(j, b)) across[0] = j;
      if (across[2] < 0 && uses(j, c)) across[2] = j;
    }
    for (int k = inc.begin(b), end = inc.end(b); k < end; ++k) {
      const int j = inc.triangle[k];
      if (j != i && uses(j, c)) {
        across[1] = j;
        break;
      }
    }
    TriangleAdjacency& adj = out[i];
    for (int e = 0; e < 3; ++e) {
      adj.neighbour[e] = across[e];
      if (across[e] < 0) {
        adj.opposite[e] = 0;
        ++borders;
      } else {
        // The corner of the neighbour that is not on this triangle.
        const int* u = triangles + 3LL * across[e];
        const bool in0 = contains(t, u[0]), in1 = contains(t, u[1]), in2 = contains(t, u[2]);
        adj.opposite[e] = (in0 && in1) ? u[2] : (in1 && in2) ? u[0] : (in2 && in0) ? u[1] : -1;
      }
    }
    if (i == nextProgress) {
      updateProgress(i, triangleCount);
      nextProgress += step;
    }
  }
  if (outBorderCount) *outBorderCount = borders;
  return true;
}

void buildTriangleAdjacency(int* outBorderCount) {
  if (outBorderCount) *outBorderCount = 0;
  if (!gTriangleAdjacency) return;
  try {
    if (!buildTriangleAdjacencyFrom(gTriangles, gTriangleCount, gVertexCount, gTriangleAdjacency,
                                    outBorderCount)) {
      consoleLine("Triangle adjacency was not built: a triangle uses a vertex that does not exist.");
      releaseArray(gTriangleAdjacency);
    }
  } catch (const std::exception& e) {
    reportTopologyFailure(e);
  }
}

int oppositeVertexInNeighbour(int a, const int* triangles, int b) {
  const int* ta = triangles + 3LL * a;
  const int* tb = triangles + 3LL * b;
  if (contains(ta, tb[0]) && contains(ta, tb[1])) return tb[2];
  if (contains(ta, tb[1]) && contains(ta, tb[2])) return tb[0];
  if (contains(ta, tb[2]) && contains(ta, tb[0])) return tb[1];
  return -1;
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

void recomputeBorderEdges() {
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  try {
    allocateTriangleAdjacency();
    buildTriangleAdjacency(&gBorderEdgeCount);
    if (!gTriangleAdjacency) {
      gBorderEdgeCount = 0;
      return;
    }
    if (gVertexRings) markBorderVertices();
    gBorderEdgeLines = newArrayNoThrow<Vector3f>(2LL * gBorderEdgeCount);
    checkAllocation(gBorderEdgeLines, 0, AllocFailure::Fatal);
    buildBorderEdgeLines();
    markModelChanged(kChangedBorderEdges);
  } catch (const std::exception& e) {
    reportTopologyFailure(e);
  }
}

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

void ensureVertexRings() {
  if (gVertexRings && !gVertexRingsStale) return;
  gComputingTopology = 1;
  allocateVertexRings(gVertexCount);
  buildVertexRings();
  gVertexRingsStale = 0;
  // Border flags come from the adjacency; mark them when it is current already.
  if (gTriangleAdjacency && !gAdjacencyStale) markBorderVertices();
  gComputingTopology = 0;
}

void ensureTriangleAdjacency() {
  if (gTriangleAdjacency && !gAdjacencyStale) return;
  gComputingTopology = 1;
  recomputeBorderEdges();
  gAdjacencyStale = 0;
  gComputingTopology = 0;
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
