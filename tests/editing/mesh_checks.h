// Checks on the global mesh shared by the editing tests: edge use, Euler characteristic,
// signed volume, and the nearest-point distance between point sets.
#pragma once

#include "core/mesh_model.h"
#include "core/types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace meshchecks {

inline std::vector<Vector3f> modelVertices() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }
inline std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount); }

// Uses of each directed edge of the model.
inline std::map<std::pair<int, int>, int> directedEdgeUses() {
  std::map<std::pair<int, int>, int> uses;
  for (int t = 0; t < gTriangleCount; ++t)
    for (int k = 0; k < 3; ++k) ++uses[{gTriangles[3 * t + k], gTriangles[3 * t + (k + 1) % 3]}];
  return uses;
}

// True when every edge is used by exactly two triangles, once in each direction (a
// closed, consistently oriented surface).
inline bool closedAndOriented() {
  const auto uses = directedEdgeUses();
  for (const auto& [edge, count] : uses) {
    if (count != 1) return false;
    auto back = uses.find({edge.second, edge.first});
    if (back == uses.end() || back->second != 1) return false;
  }
  return true;
}

inline int undirectedEdgeCount() {
  std::map<std::pair<int, int>, int> edges;
  for (int t = 0; t < gTriangleCount; ++t)
    for (int k = 0; k < 3; ++k) {
      const int a = gTriangles[3 * t + k], b = gTriangles[3 * t + (k + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  return static_cast<int>(edges.size());
}

// V - E + F over the vertices the triangles use.
inline int eulerCharacteristic() {
  std::vector<char> used(static_cast<std::size_t>(gVertexCount), 0);
  for (long long i = 0; i < 3LL * gTriangleCount; ++i) used[static_cast<std::size_t>(gTriangles[i])] = 1;
  const int v = static_cast<int>(std::count(used.begin(), used.end(), 1));
  return v - undirectedEdgeCount() + gTriangleCount;
}

inline double signedVolume() {
  double volume = 0;
  for (int t = 0; t < gTriangleCount; ++t) {
    const Vector3f& a = gVertices[gTriangles[3 * t]];
    const Vector3f& b = gVertices[gTriangles[3 * t + 1]];
    const Vector3f& c = gVertices[gTriangles[3 * t + 2]];
    volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) / 6.0;
  }
  return volume;
}

inline double distance(const Vector3f& a, const Vector3f& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The largest distance from a point of `from` to its nearest point of `to`.
inline double farthestNearest(const std::vector<Vector3f>& from, const std::vector<Vector3f>& to) {
  double worst = 0;
  for (const Vector3f& p : from) {
    double best = std::numeric_limits<double>::max();
    for (const Vector3f& q : to) best = std::min(best, distance(p, q));
    worst = std::max(worst, best);
  }
  return worst;
}

}  // namespace meshchecks
