// Closest-point pull and Susan smoothing. Per-vertex work runs side by side into separate
// arrays; the mesh-wide width sums are added per vertex and then in vertex order, so the
// results do not depend on how the work was split.
#include "editing/smoothing_neighbours.h"

#include "editing/smoothing_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long long kVerticesPerRange = 16384;
constexpr float kE = 2.7182817f;
constexpr float kHalfPi = 1.57079632679f;

// exp(-x^2 / (2 width^2)); for a zero width, 1 at x = 0 and 0 elsewhere.
inline float gauss(float x, float width) {
  if (!(width > 0.0f) || !std::isfinite(width)) return x == 0.0f ? 1.0f : 0.0f;
  return std::pow(kE, -(x * x) / (2.0f * width * width));
}

inline float normalAngle(const Vector3f& a, const Vector3f& b) {
  const float d = dot(a, b);
  if (d >= 1.0f) return 0.0f;
  return std::acos(std::max(-1.0f, d));
}

inline int neighbourCount(const VertexRing& r) {
  return std::min(r.neighbourCount, static_cast<int>(r.neighbours.size()));
}

struct SusanWeights {
  const Vector3f* p;
  const Vector3f* n;
  float sc, ss;
  float operator()(int i, int j, bool angleInclusive) const {
    const Vector3f e = sub(p[j], p[i]);
    const float q = dot(e, e);
    const float theta = normalAngle(n[i], n[j]);
    const bool within = angleInclusive ? theta <= kHalfPi : theta < kHalfPi;
    if (!within) return 0.0f;
    return gauss(q, sc) * gauss(theta, ss);
  }
};

}  // namespace

void moveTowardTargets(Vector3f* positions, int count, const Vector3f* targets, float weight,
                       const unsigned char* held) {
  forEachIndex(count, kVerticesPerRange, [&](int i) {
    if (held && held[i]) return;
    positions[i] = add(positions[i], scale(sub(targets[i], positions[i]), weight));
  });
}

bool runClosestPointPull(Vector3f* positions, int count, int iterations, int closest, float weight,
                         const unsigned char* held, std::string* error) {
  if (count <= 0 || iterations <= 0) return true;
  std::vector<Vector3f> start(positions, positions + count);
  std::vector<Vector3f> targets(static_cast<std::size_t>(count));
  for (int k = 0; k < iterations; ++k) {
    if (!averageClosestPoints(positions, count, closest, targets.data(), error)) {
      std::copy(start.begin(), start.end(), positions);
      return false;
    }
    moveTowardTargets(positions, count, targets.data(), weight, held);
  }
  return true;
}

void susanSmoothVertices(Vector3f* positions, int count, const VertexRing* rings, const Vector3f* normals,
                         float sigmaC, float sigmaS, bool keepBorder, SusanWork& work) {
  if (count <= 0) return;
  const std::size_t n = static_cast<std::size_t>(count);
  // Per-vertex sums over the edges to lower-indexed neighbours (each edge once).
  work.first.resize(n);
  work.second.resize(n);
  forEachIndex(count, kVerticesPerRange, [&](int i) {
    float lengths = 0.0f, angles = 0.0f;
    const VertexRing& ring = rings[i];
    for (int k = 0; k < neighbourCount(ring); ++k) {
      const int j = ring.neighbours[static_cast<std::size_t>(k)];
      if (j >= i) continue;
      const Vector3f e = sub(positions[j], positions[i]);
      lengths += dot(e, e);
      angles += normalAngle(normals[i], normals[j]);
    }
    work.first[i] = Vector3f(lengths, angles, 0.0f);
  });
  float lengthSum = 0.0f, angleSum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    lengthSum += work.first[i].x;
    angleSum += work.first[i].y;
  }
  const SusanWeights weight{positions, normals, sigmaC * lengthSum / static_cast<float>(count),
                            sigmaS * angleSum / static_cast<float>(count)};
  auto held = [&](int i) { return keepBorder && rings[i].border; };

  // The weighted mean of values[j] - values[i] over the ring of i; zero when the weights
  // sum to zero. stopAtBorder ends the walk at the first border neighbour.
  auto weightedMean = [&](int i, const Vector3f* values, bool angleInclusive, bool stopAtBorder) {
    Vector3f sum;
    float total = 0.0f;
    const VertexRing& ring = rings[i];
    for (int k = 0; k < neighbourCount(ring); ++k) {
      const int j = ring.neighbours[static_cast<std::size_t>(k)];
      if (stopAtBorder && rings[j].border) break;
      const float w = weight(i, j, angleInclusive);
      sum = add(sum, scale(sub(values[j], values[i]), w));
      total += w;
    }
    return total != 0.0f ? Vector3f(sum.x / total, sum.y / total, sum.z / total) : Vector3f();
  };
  Vector3f* u = work.first.data();
  forEachIndex(count, kVerticesPerRange,
               [&](int i) { u[i] = held(i) ? Vector3f() : weightedMean(i, positions, false, false); });
  Vector3f* t = work.second.data();
  forEachIndex(count, kVerticesPerRange,
               [&](int i) { t[i] = held(i) ? Vector3f() : weightedMean(i, u, true, keepBorder); });
  forEachIndex(count, kVerticesPerRange, [&](int i) {
    if (!held(i)) positions[i] = sub(positions[i], scale(t[i], 0.5f));
  });
}
