// Small generated meshes for the topology, duplicate, winding and smoothing tests.
#pragma once

#include "core/types.h"

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace meshgen {

struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// A flat grid in the XY plane of nx x ny squares, two counter-clockwise triangles each.
inline Mesh grid(int nx, int ny, float step = 1.0f) {
  Mesh m;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.vertices.emplace_back(i * step, j * step, 0.0f);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
    }
  return m;
}

// A grid of about `triangles` triangles with waves and a little ripple on it, as the
// benchmarks smooth and merge.
inline Mesh wavyGrid(int triangles) {
  const int side = static_cast<int>(std::sqrt(triangles / 2.0)) + 1;
  Mesh m = grid(side, side);
  for (Vector3f& v : m.vertices) {
    const int i = static_cast<int>(v.x), j = static_cast<int>(v.y);
    v.z = std::sin(i * 0.3f) * std::cos(j * 0.2f) + 0.1f * ((i * 7 + j) % 3);
  }
  return m;
}

// A unit sphere from a subdivided icosahedron: closed, outward counter-clockwise.
inline Mesh icosphere(int subdivisions) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  Mesh m;
  m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  m.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  auto normalise = [](Vector3f v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vector3f(v.x / l, v.y / l, v.z / l);
  };
  for (auto& v : m.vertices) v = normalise(v);
  for (int s = 0; s < subdivisions; ++s) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const Vector3f& p = m.vertices[a];
      const Vector3f& q = m.vertices[b];
      m.vertices.push_back(normalise(Vector3f((p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2)));
      int id = static_cast<int>(m.vertices.size()) - 1;
      mid[key] = id;
      return id;
    };
    std::vector<int> next;
    for (size_t i = 0; i < m.triangles.size(); i += 3) {
      int a = m.triangles[i], b = m.triangles[i + 1], c = m.triangles[i + 2];
      int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    m.triangles.swap(next);
  }
  return m;
}

// A strip of n triangles along x between two rails, consistently counter-clockwise.
inline Mesh strip(int n) {
  Mesh m;
  const int columns = n / 2 + 2;
  for (int i = 0; i < columns; ++i) {
    m.vertices.emplace_back(float(i), 0.0f, 0.0f);
    m.vertices.emplace_back(float(i), 1.0f, 0.0f);
  }
  for (int k = 0; k < n; ++k) {
    int i = k / 2;
    int b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * i + 2, t1 = 2 * i + 3;
    if (k % 2 == 0)
      m.triangles.insert(m.triangles.end(), {b0, b1, t0});
    else
      m.triangles.insert(m.triangles.end(), {b1, t1, t0});
  }
  return m;
}

// Every triangle with its own three vertex copies, as binary STL delivers a mesh.
inline Mesh triangleSoup(const Mesh& in) {
  Mesh m;
  for (int v : in.triangles) {
    m.triangles.push_back(static_cast<int>(m.vertices.size()));
    m.vertices.push_back(in.vertices[v]);
  }
  return m;
}

// True when every edge used twice is used once in each direction.
inline bool consistentlyWound(const std::vector<int>& tris) {
  std::map<std::pair<int, int>, int> directed;
  for (size_t i = 0; i < tris.size(); i += 3)
    for (int e = 0; e < 3; ++e) ++directed[{tris[i + e], tris[i + (e + 1) % 3]}];
  for (const auto& [edge, count] : directed)
    if (count > 1) return false;
  return true;
}

inline void flipTriangle(std::vector<int>& tris, int t) { std::swap(tris[3 * t], tris[3 * t + 2]); }

}  // namespace meshgen
