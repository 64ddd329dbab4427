// Susan smoothing pass and its scale statistics: the one Susan pass of the program (the
// Susan Smoothing dialog runs it on the model's arrays).
#include "core/features.h"

#include "core/parallel.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kE = 2.7182817f;
constexpr double kHalfPi = 1.5707963267948966;
constexpr long long kVerticesPerRange = 16384;

double susanExp(double x) { return std::pow(static_cast<double>(kE), x); }

double dot(const Vector3f& a, const Vector3f& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Angle between two normals; rounding can push the dot product of (nearly) equal unit
// normals just past 1, which must read as 0, not as NaN.
double normalAngle(const Vector3f& a, const Vector3f& b) {
  double d = dot(a, b);
  if (d > 1.0) d = 1.0;
  if (d < -1.0) d = -1.0;
  return std::acos(d);
}

double squaredDistance(const Vector3f& a, const Vector3f& b) {
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
  return dx * dx + dy * dy + dz * dz;
}

// Neighbour j of ring i when it is a usable index.
bool validNeighbour(int j, int vertexCount) { return j >= 0 && j < vertexCount; }

// A spread that is zero (a planar mesh has no normal spread) or not a number would make
// every weight exp(-0/0); such a pass leaves the vertices where they are.
bool usableSpread(double s) { return std::isfinite(s) && s > 0.0; }

// The sum of value(i, j) over every ring edge, each once (j < i). Vertices are summed side
// by side and their sums added in vertex order, so the total does not depend on the split.
template <class Value>
double sumOverRingEdges(const VertexRing* rings, int vertexCount, Value&& value) {
  std::vector<double> perVertex(static_cast<std::size_t>(vertexCount), 0.0);
  forEachRange(vertexCount, kVerticesPerRange, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i) {
      const VertexRing& r = rings[i];
      double sum = 0.0;
      for (int k = 0; k < r.neighbourCount; ++k) {
        const int j = r.neighbours[static_cast<std::size_t>(k)];
        if (validNeighbour(j, vertexCount) && j < i) sum += value(static_cast<int>(i), j);
      }
      perVertex[static_cast<std::size_t>(i)] = sum;
    }
  });
  double total = 0.0;
  for (double v : perVertex) total += v;
  return total;
}

}  // namespace

float meanSquaredEdgeLength(const VertexRing* rings, const Vector3f* positions, int vertexCount) {
  if (!rings || !positions || vertexCount <= 0) return 0.0f;
  const double sum =
      sumOverRingEdges(rings, vertexCount, [&](int i, int j) { return squaredDistance(positions[i], positions[j]); });
  return static_cast<float>(sum / vertexCount);
}

float meanNeighbourNormalAngle(const VertexRing* rings, const Vector3f* normals, int vertexCount) {
  if (!rings || !normals || vertexCount <= 0) return 0.0f;
  const double sum = sumOverRingEdges(rings, vertexCount, [&](int i, int j) {
    return dot(normals[i], normals[j]) < 1.0 ? normalAngle(normals[i], normals[j]) : 0.0;
  });
  return static_cast<float>(sum / vertexCount);
}

Vector3f& susanDisplacement(int i, const Vector3f* normals, Vector3f& out, float sS, float sN,
                            const Vector3f* positions, const VertexRing* rings) {
  out = Vector3f();
  const VertexRing& r = rings[i];
  if (r.neighbourCount <= 0 || !usableSpread(sS) || !usableSpread(sN)) return out;
  const double twoSS2 = 2.0 * double(sS) * sS;
  const double twoSN2 = 2.0 * double(sN) * sN;
  double W = 0.0, Sx = 0.0, Sy = 0.0, Sz = 0.0;
  for (int k = 0; k < r.neighbourCount; ++k) {
    const int j = r.neighbours[static_cast<std::size_t>(k)];
    const double dx = double(positions[j].x) - positions[i].x;
    const double dy = double(positions[j].y) - positions[i].y;
    const double dz = double(positions[j].z) - positions[i].z;
    const double q = dx * dx + dy * dy + dz * dz;
    const double ws = susanExp(-(q * q) / twoSS2);
    const double theta = normalAngle(normals[j], normals[i]);
    const double wn = theta < kHalfPi ? susanExp(-(theta * theta) / twoSN2) : 0.0;
    const double w = wn * ws;
    W += w;
    Sx += w * dx;
    Sy += w * dy;
    Sz += w * dz;
  }
  if (W != 0.0) out = Vector3f(float(Sx / W), float(Sy / W), float(Sz / W));
  return out;
}

void susanSmoothVertices(Vector3f* positions, int count, const VertexRing* rings, const Vector3f* normals,
                         float sigmaC, float sigmaS, bool keepBorder, SusanWork& work) {
  if (!positions || !rings || !normals || count <= 0) return;
  const float sS = meanSquaredEdgeLength(rings, positions, count) * sigmaC;
  const float sN = meanNeighbourNormalAngle(rings, normals, count) * sigmaS;
  if (!usableSpread(sS) || !usableSpread(sN)) return;

  const std::size_t n = static_cast<std::size_t>(count);
  work.first.assign(n, Vector3f());
  work.second.assign(n, Vector3f());
  Vector3f* D = work.first.data();
  Vector3f* L = work.second.data();
  auto held = [&](long long i) { return keepBorder && rings[i].border; };
  // Every stage reads the previous one's array only, so vertices run side by side.
  auto forEachFree = [&](auto&& body) {
    forEachRange(count, kVerticesPerRange, [&](int, long long first, long long last) {
      for (long long i = first; i < last; ++i)
        if (!held(i)) body(static_cast<int>(i));
    });
  };

  forEachFree([&](int i) { susanDisplacement(i, normals, D[i], sS, sN, positions, rings); });

  const double twoSS2 = 2.0 * double(sS) * sS;
  const double twoSN2 = 2.0 * double(sN) * sN;
  forEachFree([&](int i) {
    const VertexRing& r = rings[i];
    double W = 0.0, Sx = 0.0, Sy = 0.0, Sz = 0.0;
    for (int k = 0; k < r.neighbourCount; ++k) {
      const int j = r.neighbours[static_cast<std::size_t>(k)];
      if (keepBorder && rings[j].border) break;
      const double theta = normalAngle(normals[i], normals[j]);
      const double q = squaredDistance(positions[i], positions[j]);
      const double wn = theta <= kHalfPi ? susanExp(-(theta * theta) / twoSN2) : 0.0;
      const double w = susanExp(-(q * q) / twoSS2) * wn;
      W += w;
      Sx += w * (double(D[j].x) - D[i].x);
      Sy += w * (double(D[j].y) - D[i].y);
      Sz += w * (double(D[j].z) - D[i].z);
    }
    if (W != 0.0) L[i] = Vector3f(float(Sx / W), float(Sy / W), float(Sz / W));
  });

  forEachFree([&](int i) {
    positions[i].x -= 0.5f * L[i].x;
    positions[i].y -= 0.5f * L[i].y;
    positions[i].z -= 0.5f * L[i].z;
  });
}

void susanSmoothVertices(float spatialFactor, float normalFactor, bool fixBorder) {
  if (!gVertices || !gVertexNormals || !gVertexRings || gVertexCount <= 0) return;
  SusanWork work;
  susanSmoothVertices(gVertices, gVertexCount, gVertexRings, gVertexNormals, spatialFactor, normalFactor, fixBorder,
                      work);
}
