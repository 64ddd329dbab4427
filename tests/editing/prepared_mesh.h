// A small mesh with the topology the smoothing steps read: vertex rings (with their border
// flags), triangle adjacency and the border-vertex mask.
#pragma once

#include "core/mesh_model.h"
#include "core/topology.h"
#include "editing/smoothing_umbrella.h"
#include "tests/core/mesh_generators.h"

#include <gtest/gtest.h>

#include <vector>

// Copies a generated mesh and derives the vertex rings, triangle adjacency and border mask in its
// constructor, so that tests can pass them on as raw pointers. The order of the steps matters,
// because the mask is computed from the adjacency. A builder that fails is recorded by
// EXPECT_TRUE, but construction goes on.
struct PreparedMesh {
  std::vector<Vector3f> positions;
  std::vector<int> triangles;
  std::vector<VertexRing> rings;
  RingStore ringStore;
  std::vector<TriangleAdjacency> adjacency;
  std::vector<unsigned char> border;

  explicit PreparedMesh(const meshgen::Mesh& m) : positions(m.vertices), triangles(m.triangles) {
    const int n = static_cast<int>(positions.size()), t = m.triangleCount();
    rings.resize(positions.size());
    EXPECT_TRUE(buildVertexRingsFrom(positions.data(), triangles.data(), n, t, rings.data(), ringStore));
    adjacency.resize(static_cast<std::size_t>(t));
    int borders = 0;
    EXPECT_TRUE(buildTriangleAdjacencyFrom(triangles.data(), t, n, adjacency.data(), &borders));
    border = borderVertexMask(triangles.data(), t, adjacency.data(), n);
    // The smoothing steps that take no mask read this flag, so it must agree with border.
    for (std::size_t i = 0; i < rings.size(); ++i) rings[i].border = border[i];
  }
  int vertexCount() const { return static_cast<int>(positions.size()); }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};
