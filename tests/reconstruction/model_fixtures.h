// Meshes shared by the mesh-tool tests: an open box and a bumpy sphere (the model check
// against a poly data is testsupport::expectModelHolds).
#pragma once

#include "core/mesh_model.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkPolyData.h>

#include <cmath>
#include <vector>

namespace meshfix {

// The unit cube without its top (z = 1) face: a square hole of circumradius sqrt(2) / 2.
inline meshgen::Mesh openCube() {
  meshgen::Mesh m;
  m.vertices = testsupport::cubeVertices();
  const std::vector<int> all = testsupport::cubeTriangles();
  m.triangles.assign(all.begin(), all.begin() + 6);
  m.triangles.insert(m.triangles.end(), all.begin() + 12, all.end());
  return m;
}

// A sphere of 320 triangles with every vertex pushed in or out a little, so that smoothing
// has work to do.
inline meshgen::Mesh bumpySphere() {
  meshgen::Mesh m = meshgen::icosphere(2);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const float s = 1.0f + 0.15f * std::sin(static_cast<float>(i) * 1.7f);
    m.vertices[i] = Vector3f(m.vertices[i].x * s, m.vertices[i].y * s, m.vertices[i].z * s);
  }
  return m;
}

}  // namespace meshfix
