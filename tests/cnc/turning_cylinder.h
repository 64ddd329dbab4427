// A work-piece for the CNC tests and benchmarks: an open tube along the x axis, the shape a
// turned bar has, with `sides` corners around and `rings` + 1 rings along, triangles wound
// outward.
#pragma once

#include "core/types.h"

#include <cmath>
#include <vector>

namespace cnctest {

struct TubeMesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};

inline TubeMesh turningTube(float radius, float x0, float x1, int sides, int rings) {
  TubeMesh m;
  m.vertices.reserve(static_cast<size_t>(sides) * (rings + 1));
  for (int i = 0; i <= rings; ++i) {
    const float x = x0 + (x1 - x0) * i / rings;
    for (int k = 0; k < sides; ++k) {
      const double a = 2.0 * 3.14159265358979323846 * k / sides;
      m.vertices.emplace_back(x, float(radius * std::cos(a)), float(radius * std::sin(a)));
    }
  }
  m.triangles.reserve(6ull * sides * rings);
  for (int i = 0; i < rings; ++i)
    for (int k = 0; k < sides; ++k) {
      const int k1 = (k + 1) % sides;
      const int a = i * sides + k, b = i * sides + k1, c = a + sides, d = b + sides;
      // The angle runs from +y towards +z: (a, b, d) and (a, d, c) face outward.
      m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
    }
  return m;
}

}  // namespace cnctest
