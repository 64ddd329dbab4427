// Laplacian, weighted-angle, Laplacian-HC and Taubin smoothing steps. Single precision
// throughout; neighbour sums run over the ring lists in list order and "x / n" is x times
// the float 1/n, so a run gives the same numbers however the vertices are split.
#include "editing/smoothing_umbrella.h"

#include "core/parallel.h"
#include "editing/smoothing_math.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Vertices per range when a step runs side by side.
constexpr long long kVerticesPerRange = 16384;

// A vertex that keeps its position: held by the caller, or without neighbours.
inline bool keeps(const UmbrellaMesh& m, int i) {
  return (m.held && m.held[i]) || m.rings[i].neighbourCount <= 0;
}

// Mean of the ring neighbours of i in `from`.
inline Vector3f ringMean(const VertexRing& ring, const Vector3f* from) {
  Vector3f s;
  for (int j = 0; j < ring.neighbourCount; ++j) s = add(s, from[ring.neighbours[static_cast<std::size_t>(j)]]);
  return scale(s, 1.0f / static_cast<float>(ring.neighbourCount));
}

template <class Body>
void forEachVertex(int count, Body&& body) {
  forEachIndex(count, kVerticesPerRange, body);
}

// One relaxation by factor: every free vertex moves by factor times (ring mean - itself).
void relax(const UmbrellaMesh& m, UmbrellaWork& work, float factor) {
  const Vector3f* p = m.positions;
  Vector3f* next = work.next.data();
  forEachVertex(m.vertexCount, [&](int i) {
    next[i] = keeps(m, i) ? p[i] : add(p[i], scale(sub(ringMean(m.rings[i], p), p[i]), factor));
  });
  std::copy(next, next + m.vertexCount, m.positions);
}

// The corner at a of triangle (a, b, c): angle in radians between the edges to b and c.
inline float cornerAngle(const Vector3f& ab, const Vector3f& ac) {
  return std::acos(std::max(-1.0f, std::min(1.0f, dot(ab, ac))));
}

}  // namespace

void UmbrellaWork::reserveFor(int vertexCount, UmbrellaFilter filter) {
  const std::size_t n = vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0;
  if (filter != UmbrellaFilter::WeightedAngle) next.resize(n);
  if (filter == UmbrellaFilter::WeightedAngle || filter == UmbrellaFilter::LaplacianHc) offsets.resize(n);
  if (filter == UmbrellaFilter::WeightedAngle) weights.resize(n);
}

std::vector<unsigned char> borderVertexMask(const int* triangles, int triangleCount,
                                            const TriangleAdjacency* adjacency, int vertexCount) {
  std::vector<unsigned char> mask(vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0, 0);
  if (!triangles || !adjacency) return mask;
  auto mark = [&](int v) {
    if (v >= 0 && v < vertexCount) mask[static_cast<std::size_t>(v)] = 1;
  };
  for (int t = 0; t < triangleCount; ++t) {
    const int* c = triangles + 3LL * t;
    for (int e = 0; e < 3; ++e)
      if (adjacency[t].neighbour[e] < 0) mark(c[e]), mark(c[(e + 1) % 3]);
  }
  return mask;
}

void laplacianSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work) { relax(mesh, work, 1.0f); }

void taubinSmoothStep(const UmbrellaMesh& mesh, UmbrellaWork& work, float lambda, float mu) {
  relax(mesh, work, lambda);
  relax(mesh, work, mu);
}

void laplacianHcSmoothStep(const UmbrellaMesh& m, UmbrellaWork& work, const Vector3f* original, float alpha,
                           float beta) {
  const Vector3f* p = m.positions;
  Vector3f* q = work.next.data();
  Vector3f* b = work.offsets.data();
  // q: the Laplacian positions; b: how far they moved from a blend of the original and
  // the step's starting positions.
  forEachVertex(m.vertexCount, [&](int i) {
    if (keeps(m, i)) {
      q[i] = p[i];
      b[i] = Vector3f();
      return;
    }
    q[i] = ringMean(m.rings[i], p);
    b[i] = sub(q[i], add(scale(original[i], alpha), scale(p[i], 1.0f - alpha)));
  });
  // Push back by a blend of the vertex's own offset and the mean offset of its ring.
  forEachVertex(m.vertexCount, [&](int i) {
    if (keeps(m, i)) {
      m.positions[i] = q[i];
      return;
    }
    const Vector3f d = add(scale(b[i], beta), scale(ringMean(m.rings[i], b), 1.0f - beta));
    m.positions[i] = sub(q[i], d);
  });
}

void weightedAngleSmoothStep(const UmbrellaMesh& m, UmbrellaWork& work, float delta) {
  Vector3f* sum = work.offsets.data();
  float* angles = work.weights.data();
  std::fill(sum, sum + m.vertexCount, Vector3f());
  std::fill(angles, angles + m.vertexCount, 0.0f);
  const Vector3f* p = m.positions;
  const float third = 1.0f / 3.0f;
  for (int t = 0; t < m.triangleCount; ++t) {
    const int* c = m.triangles + 3LL * t;
    const int a = c[0], bb = c[1], cc = c[2];
    if (a < 0 || bb < 0 || cc < 0 || a >= m.vertexCount || bb >= m.vertexCount || cc >= m.vertexCount) continue;
    const Vector3f &pa = p[a], &pb = p[bb], &pc = p[cc];
    Vector3f uab, uac, ubc, toA, toB, toC;
    if (!unitVector(sub(pb, pa), uab) || !unitVector(sub(pc, pa), uac) || !unitVector(sub(pc, pb), ubc)) continue;
    const Vector3f centroid = scale(add(pc, add(pa, pb)), third);
    if (!unitVector(sub(centroid, pa), toA) || !unitVector(sub(centroid, pb), toB) || !unitVector(sub(centroid, pc), toC)) continue;
    const float thetaA = cornerAngle(uab, uac);
    const float thetaB = cornerAngle(ubc, scale(uab, -1.0f));
    const float thetaC = cornerAngle(scale(uac, -1.0f), scale(ubc, -1.0f));
    sum[a] = add(sum[a], scale(toA, thetaA));
    sum[bb] = add(sum[bb], scale(toB, thetaB));
    sum[cc] = add(sum[cc], scale(toC, thetaC));
    angles[a] += thetaA;
    angles[bb] += thetaB;
    angles[cc] += thetaC;
  }
  forEachVertex(m.vertexCount, [&](int i) {
    if ((m.held && m.held[i]) || !(angles[i] > 0.0f)) return;
    m.positions[i] = add(p[i], scale(sum[i], delta / angles[i]));
  });
}

bool runUmbrellaSmoothing(const UmbrellaMesh& mesh, const UmbrellaParams& params,
                          const std::function<void(int, int)>& afterIteration) {
  if (!mesh.positions || !mesh.rings || mesh.vertexCount <= 0 || params.iterations <= 0) return true;
  UmbrellaWork work;
  std::vector<Vector3f> original;
  try {
    work.reserveFor(mesh.vertexCount, params.filter);
    if (params.filter == UmbrellaFilter::LaplacianHc)
      original.assign(mesh.positions, mesh.positions + mesh.vertexCount);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (int k = 0; k < params.iterations; ++k) {
    switch (params.filter) {
      case UmbrellaFilter::Laplacian: laplacianSmoothStep(mesh, work); break;
      case UmbrellaFilter::WeightedAngle: weightedAngleSmoothStep(mesh, work, params.first); break;
      case UmbrellaFilter::LaplacianHc:
        laplacianHcSmoothStep(mesh, work, original.data(), params.first, params.second);
        break;
      case UmbrellaFilter::Taubin: taubinSmoothStep(mesh, work, params.first, params.second); break;
    }
    if (afterIteration) afterIteration(k + 1, params.iterations);
  }
  return true;
}
