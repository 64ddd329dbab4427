// Fujiwara and border smoothing steps. The edge walks add to both end points and so run
// in one pass; the ring walk and the final move run side by side per vertex.
#include "editing/smoothing_edges.h"

#include "editing/smoothing_math.h"

#include <algorithm>
#include <limits>

namespace {

constexpr long long kVerticesPerRange = 16384;
constexpr float kNoEdge = std::numeric_limits<float>::infinity();

inline int corner(const NormalMesh& m, int t, int k) { return m.triangles[3 * static_cast<long long>(t) + k]; }
inline bool hasNeighbour(const NormalMesh& m, int t, int e) { return m.adjacency && m.adjacency[t].neighbour[e] >= 0; }

// The edge from x to y: e = P_y - P_x added to x, subtracted from y; |e| to both.
void addEdge(const NormalMesh& m, EdgeSmoothWork& w, int x, int y) {
  const Vector3f e = sub(m.positions[y], m.positions[x]);
  const float l = length(e);
  if (!(l > 0.0f)) return;
  w.sums[x] = add(w.sums[x], e);
  w.sums[y] = sub(w.sums[y], e);
  w.lengths[x] += l;
  w.lengths[y] += l;
  w.shortest[x] = std::min(w.shortest[x], l);
  w.shortest[y] = std::min(w.shortest[y], l);
}

void clearVertex(EdgeSmoothWork& w, int v) {
  w.sums[v] = Vector3f();
  w.lengths[v] = 0.0f;
  w.shortest[v] = kNoEdge;
}

// Calls edge(x, y) for every edge (a, b), (b, c), (c, a) of every triangle, in index order,
// whose neighbour across it exists (interior) or not (border).
template <class Edge>
void forEachTriangleEdge(const NormalMesh& m, bool border, Edge&& edge) {
  for (int t = 0; t < m.triangleCount; ++t)
    for (int e = 0; e < 3; ++e)
      if (hasNeighbour(m, t, e) != border) edge(corner(m, t, e), corner(m, t, (e + 1) % 3));
}

// P_i += lambda D_i / L_i where L_i > 0, the step limited to the shortest contributing edge.
void moveByEdges(const NormalMesh& m, const EdgeSmoothWork& w, float lambda) {
  forEachIndex(m.vertexCount, kVerticesPerRange, [&](int v) {
    if (!(w.lengths[v] > 0.0f)) return;
    Vector3f step = scale(w.sums[v], lambda / w.lengths[v]);
    const float size = length(step);
    if (size > w.shortest[v]) step = scale(step, w.shortest[v] / size);
    m.positions[v] = add(m.positions[v], step);
  });
}

}  // namespace

void EdgeSmoothWork::reset(int vertexCount) {
  const std::size_t n = vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0;
  sums.assign(n, Vector3f());
  lengths.assign(n, 0.0f);
  shortest.assign(n, kNoEdge);
}

void fujiwaraSmoothStep(const NormalMesh& m, EdgeSmoothWork& w, float lambda, bool borders) {
  w.reset(m.vertexCount);
  forEachTriangleEdge(m, false, [&](int x, int y) { addEdge(m, w, x, y); });
  if (borders) {
    forEachTriangleEdge(m, true, [&](int x, int y) {
      clearVertex(w, x);
      clearVertex(w, y);
    });
    forEachTriangleEdge(m, true, [&](int x, int y) { addEdge(m, w, x, y); });
  }
  moveByEdges(m, w, lambda);
}

void borderSmoothStep(const NormalMesh& m, EdgeSmoothWork& w, float lambda, bool bordersOnly) {
  w.reset(m.vertexCount);
  if (bordersOnly) {
    forEachTriangleEdge(m, true, [&](int x, int y) { addEdge(m, w, x, y); });
  } else {
    forEachIndex(m.vertexCount, kVerticesPerRange, [&](int v) {
      const VertexRing& ring = m.rings[v];
      const int count = std::min(ring.neighbourCount, static_cast<int>(ring.neighbours.size()));
      for (int j = 0; j < count; ++j) {
        const Vector3f e = sub(m.positions[ring.neighbours[static_cast<std::size_t>(j)]], m.positions[v]);
        const float l = length(e);
        if (!(l > 0.0f)) continue;
        w.sums[v] = add(w.sums[v], e);
        w.lengths[v] += l;
        w.shortest[v] = std::min(w.shortest[v], l);
      }
    });
  }
  moveByEdges(m, w, lambda);
}
