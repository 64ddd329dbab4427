// Face-normal, Belyaev, mean and median smoothing. Per-triangle and per-vertex work runs
// side by side into separate arrays and is written back afterwards, so results do not
// depend on the split; the face-normal passes update in place and so run serially.
#include "editing/smoothing_normals.h"

#include "core/normals.h"
#include "editing/smoothing_math.h"

#include <algorithm>
#include <cmath>

namespace {

// Smooths face normals and, in the Belyaev, mean and median filters, moves the vertices to fit
// them. Those filters alternate two phases over the same NormalMesh: normals are filtered from
// their neighbours, then each free vertex is shifted along the normals of its triangles. Filtered
// normals no longer match the positions, so they are recomputed from the geometry between rounds.
// Work arrays are passed from step to step to reuse their memory.
constexpr long long kItemsPerRange = 8192;

inline const int* corners(const NormalMesh& m, int t) { return m.triangles + 3 * static_cast<long long>(t); }

// Takes the smaller of the recorded count and the list length, so loops over a ring cannot index
// past its stored triangles.
inline int incidentCount(const VertexRing& r) {
  return std::min(r.triangleCount, static_cast<int>(r.triangles.size()));
}

inline bool isHeld(const NormalMesh& m, int v) { return m.held && m.held[v]; }

void computeCentroids(const NormalMesh& m, std::vector<Vector3f>& centroids) {
  centroids.resize(static_cast<std::size_t>(m.triangleCount));
  forEachIndex(m.triangleCount, kItemsPerRange, [&](int t) { centroids[t] = triangleCentroid(m, t); });
}

// next[v] = p_v + (sum over incident t of weight(t) * n_t (n_t . (c_t - p_v))) / sum weight(t)
// for free vertices, scaled by delta; p_v otherwise. weight null: every triangle weighs 1.
void fitPositions(const NormalMesh& m, const Vector3f* normals, const Vector3f* centroids, const float* weight,
                  float delta, std::vector<Vector3f>& next) {
  next.resize(static_cast<std::size_t>(m.vertexCount));
  forEachIndex(m.vertexCount, kItemsPerRange, [&](int v) {
    const Vector3f p = m.positions[v];
    next[v] = p;
    if (isHeld(m, v)) return;
    const VertexRing& ring = m.rings[v];
    const int k = incidentCount(ring);
    Vector3f u;
    float w = 0.0f;
    for (int j = 0; j < k; ++j) {
      const int t = ring.triangles[static_cast<std::size_t>(j)];
      if (t < 0 || t >= m.triangleCount) continue;
      const Vector3f& n = normals[t];
      const float a = weight ? weight[t] : 1.0f;
      // Adds only the part of the way to the centroid that lies along the normal: with n = (0, 0,
      // 1), a = 1 and the centroid 2 higher and 5 to the side, this adds (0, 0, 2).
      u = add(u, scale(n, a * dot(n, sub(centroids[t], p))));
      w += a;
    }
    // A vertex without valid triangles, or with only zero-area ones, stays at p; this also avoids
    // a division by zero.
    if (!(w > 0.0f)) return;
    const Vector3f step = weight ? Vector3f(u.x / w, u.y / w, u.z / w) : scale(u, 1.0f / w);
    next[v] = add(p, scale(step, delta));
  });
  std::copy(next.begin(), next.end(), m.positions);
}

}  // namespace

Vector3f triangleCentroid(const NormalMesh& m, int t) {
  const int* c = corners(m, t);
  const Vector3f& a = m.positions[c[0]];
  const Vector3f& b = m.positions[c[1]];
  const Vector3f& d = m.positions[c[2]];
  return scale(add(add(a, b), d), 1.0f / 3.0f);
}

Vector3f sumAdjacentFaceNormals(const NormalMesh& m, int t) {
  Vector3f around;
  for (int e = 0; e < 3; ++e) {
    const int x = m.adjacency ? m.adjacency[t].neighbour[e] : -1;
    if (x >= 0 && x < m.triangleCount) around = add(around, m.faceNormals[x]);
  }
  // Preset because unitVector leaves its output untouched when the sum has no usable length.
  Vector3f out = m.faceNormals[t];
  unitVector(add(m.faceNormals[t], around), out);
  return out;
}

void smoothFaceNormals(const NormalMesh& m, int iterations, bool enhance, float weightA, float weightB) {
  std::vector<Vector3f> before;
  if (enhance) before.assign(m.faceNormals, m.faceNormals + m.triangleCount);
  // Within a pass a triangle reads already smoothed normals from lower-numbered neighbours and
  // older ones from higher-numbered neighbours, so another order gives another result.
  for (int pass = 0; pass < iterations; ++pass)
    for (int t = 0; t < m.triangleCount; ++t) m.faceNormals[t] = sumAdjacentFaceNormals(m, t);
  if (!enhance) return;
  forEachIndex(m.triangleCount, kItemsPerRange, [&](int t) {
    const Vector3f& s = before[t];
    // With both weights 1 this is 2s - n, which tips the normal away from its smoothed direction.
    // Each triangle uses only its own two normals, so this part can run side by side.
    unitVector(add(scale(s, weightB), scale(sub(s, m.faceNormals[t]), weightA)), m.faceNormals[t]);
  });
}

float belyaevThreshold(float deltaDegrees) {
  // 10 degrees gives about 0.985; 120 degrees gives -0.5, which is raised to 0.
  const float tau = std::cos(deltaDegrees * 3.14159265358979f / 180.0f);
  return tau < 0.0f ? 0.0f : tau;
}

void averageNormalsBelyaev(const NormalMesh& m, float tau, std::vector<Vector3f>& work) {
  work.resize(static_cast<std::size_t>(m.triangleCount));
  forEachIndex(m.triangleCount, kItemsPerRange, [&](int i) {
    const Vector3f ni = m.faceNormals[i];
    Vector3f sum;
    const int* c = corners(m, i);
    // Triangles are not deduplicated across the corners: with complete rings, triangle i counts
    // three times, one sharing an edge twice and one sharing a single corner once.
    for (int k = 0; k < 3; ++k) {
      const VertexRing& ring = m.rings[c[k]];
      const int count = incidentCount(ring);
      for (int j = 0; j < count; ++j) {
        const int t = ring.triangles[static_cast<std::size_t>(j)];
        if (t < 0 || t >= m.triangleCount) continue;
        float cosine = dot(m.faceNormals[t], ni);
        // The lower clamp matters when tau is 0: a triangle facing away then still passes the
        // test, but with a weight of only about 1e-8.
        if (cosine <= 0.0001f) cosine = 0.0001f;
        else if (cosine >= 1.0f) cosine = 1.0f;
        if (cosine >= tau) {
          // The weight grows from 0 at the threshold: with tau 0.5, a cosine of 0.5 weighs 0 and a
          // cosine of 1 weighs 0.25.
          const float w = (cosine - tau) * (cosine - tau);
          sum = add(sum, scale(m.faceNormals[t], w));
        }
      }
    }
    work[i] = ni;
    unitVector(sum, work[i]);
  });
  // Written back after the loop, so every triangle averages the normals from the start of the
  // step.
  std::copy(work.begin(), work.end(), m.faceNormals);
}

void fitVerticesToNormals(const NormalMesh& m, std::vector<Vector3f>& centroids, std::vector<Vector3f>& next) {
  // Recomputed on every call, since the previous fitting step moved the corners; the face normals
  // stay fixed meanwhile.
  computeCentroids(m, centroids);
  fitPositions(m, m.faceNormals, centroids.data(), nullptr, 1.0f, next);
}

void runBelyaevSmoothing(const NormalMesh& m, const BelyaevParams& params) {
  std::vector<Vector3f> normals, centroids, next;
  // Reserving full capacity here keeps the resizes inside the loop from allocating once vertices
  // have started to move.
  normals.reserve(static_cast<std::size_t>(m.triangleCount));
  centroids.reserve(static_cast<std::size_t>(m.triangleCount));
  next.reserve(static_cast<std::size_t>(m.vertexCount));
  const float tau = belyaevThreshold(params.deltaDegrees);
  for (int round = 0; round < params.iterations; ++round) {
    for (int k = 0; k < params.averagingIterations; ++k) averageNormalsBelyaev(m, tau, normals);
    for (int k = 0; k < params.fittingIterations; ++k) fitVerticesToNormals(m, centroids, next);
    computeFaceNormals(m.positions, m.triangles, m.triangleCount, m.faceNormals);
  }
}

void collectNormalNeighbourhood(const NormalMesh& m, int t, std::vector<int>& out) {
  out.clear();
  int edge[3] = {-1, -1, -1};
  for (int e = 0; e < 3; ++e) {
    const int x = m.adjacency ? m.adjacency[t].neighbour[e] : -1;
    if (x >= 0 && x < m.triangleCount) {
      edge[e] = x;
      out.push_back(x);
    }
  }
  const int* c = corners(m, t);
  for (int k = 0; k < 3; ++k) {
    const VertexRing& ring = m.rings[c[k]];
    const int count = incidentCount(ring);
    for (int j = 0; j < count; ++j) {
      const int x = ring.triangles[static_cast<std::size_t>(j)];
      // Edge neighbours are already in the list, and each would otherwise come up again at both
      // shared corners and count too often.
      if (x < 0 || x >= m.triangleCount || x == t || x == edge[0] || x == edge[1] || x == edge[2]) continue;
      out.push_back(x);
    }
  }
}

void normalFilterStep(const NormalMesh& m, NormalFilter filter, float delta, NormalFilterWork& work) {
  const std::size_t n = static_cast<std::size_t>(m.triangleCount);
  computeCentroids(m, work.centroids);
  work.areas.resize(n);
  work.filtered.resize(n);
  forEachIndex(m.triangleCount, kItemsPerRange, [&](int t) {
    const int* c = corners(m, t);
    const Vector3f& a = m.positions[c[0]];
    work.areas[t] = 0.5f * length(cross(sub(m.positions[c[1]], a), sub(m.positions[c[2]], a)));
  });
  // Works on ranges rather than single indices so that each range has its own scratch lists and
  // reuses their memory from triangle to triangle.
  forEachRange(m.triangleCount, kItemsPerRange, [&](int, long long first, long long last) {
    std::vector<int> around;
    std::vector<float> angles, ranked;
    for (long long tl = first; tl < last; ++tl) {
      const int t = static_cast<int>(tl);
      const Vector3f own = m.faceNormals[t];
      work.filtered[t] = own;
      collectNormalNeighbourhood(m, t, around);
      if (around.empty()) continue;
      if (filter == NormalFilter::Mean) {
        Vector3f sum;
        // Weighting by area keeps many small triangles from outvoting a large one.
        for (int x : around) sum = add(sum, scale(m.faceNormals[x], work.areas[x]));
        unitVector(sum, work.filtered[t]);
        continue;
      }
      angles.clear();
      for (int x : around)
        angles.push_back(std::acos(std::max(-1.0f, std::min(1.0f, dot(m.faceNormals[x], own)))));
      // Ranked in a copy, because nth_element reorders its input while angles must stay paired
      // with around.
      ranked = angles;
      // Takes the lower middle for an even count: 6 angles give rank 2, the third smallest, and 7
      // give rank 3. The median is thus an angle that really occurs, and the exact comparison
      // below finds it.
      const std::size_t rank = (ranked.size() - 1) / 2;
      std::nth_element(ranked.begin(), ranked.begin() + static_cast<long>(rank), ranked.end());
      const float median = ranked[rank];
      // Without an early exit, the last neighbour in collection order wins when several share the
      // median angle.
      for (std::size_t k = 0; k < angles.size(); ++k)
        if (angles[k] == median) work.filtered[t] = m.faceNormals[around[k]];
    }
  });
  std::copy(work.filtered.begin(), work.filtered.end(), m.faceNormals);
  // Uses the new normals with the centroids and areas measured at the start of the step; no vertex
  // has moved since.
  fitPositions(m, m.faceNormals, work.centroids.data(), work.areas.data(), delta, work.next);
}

void runNormalFilter(const NormalMesh& m, NormalFilter filter, int iterations, float delta) {
  NormalFilterWork work;
  work.centroids.reserve(static_cast<std::size_t>(m.triangleCount));
  work.filtered.reserve(static_cast<std::size_t>(m.triangleCount));
  work.areas.reserve(static_cast<std::size_t>(m.triangleCount));
  work.next.reserve(static_cast<std::size_t>(m.vertexCount));
  for (int k = 0; k < iterations; ++k) {
    // The previous step left filtered normals in this array, so each round starts again from the
    // geometry. After the last round the filtered normals remain there until the caller refreshes
    // them.
    computeFaceNormals(m.positions, m.triangles, m.triangleCount, m.faceNormals);
    normalFilterStep(m, filter, delta, work);
  }
}
