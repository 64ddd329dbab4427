// Susan smoothing pass, its statistics, and the feature-angle normals command.
#include "core/feature_angle_normals.h"
#include "core/features.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <random>

namespace {

using testsupport::ModelTest;
using testsupport::setModel;

// Runs smoothing on generated grids, checks the displacement and averages on three-vertex arrays
// with hand-worked answers, and drives the normals command through scripted answers. The grid
// tests load a model, call prepare, copy gVertices and compare it with the result, because
// smoothing writes in place. The three-vertex tests pass their own arrays and rings instead of the
// global mesh. The command test leaves prepare out, since it has to see gVertexRings go from null
// to built.
class FeaturesTest : public ModelTest {
 protected:
  // Call after setModel: the rings and adjacency describe the model loaded at that moment.
  void prepare() {
    ensureVertexRings();
    ensureTriangleAdjacency();
  }
};

TEST_F(FeaturesTest, PlanarGridStaysWhereItIs) {
  // All normals agree: the normal spread is zero. Nothing may move, nothing may become NaN.
  meshgen::Mesh g = meshgen::grid(6, 6);
  setModel(g.vertices, g.triangles);
  prepare();
  EXPECT_EQ(meanNeighbourNormalAngle(gVertexRings, gVertexNormals, gVertexCount), 0.0f);
  std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  // The model is not reloaded between the two passes; both compare with the same copy, so drift in
  // either one shows.
  for (bool fixBorder : {false, true}) {
    susanSmoothVertices(1.0f, 1.0f, fixBorder);
    for (int i = 0; i < gVertexCount; ++i) {
      EXPECT_EQ(gVertices[i].x, before[i].x) << i;
      EXPECT_EQ(gVertices[i].y, before[i].y) << i;
      EXPECT_EQ(gVertices[i].z, before[i].z) << i;
    }
  }
}

TEST_F(FeaturesTest, BumpyGridSmoothsInsideAndKeepsFixedBorders) {
  meshgen::Mesh g = meshgen::grid(8, 8);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (auto& v : g.vertices) v.z = noise(rng);
  setModel(g.vertices, g.triangles);
  prepare();
  std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  susanSmoothVertices(1.0f, 1.0f, true);
  int moved = 0;
  for (int i = 0; i < gVertexCount; ++i) {
    // Must come before the comparison: NaN equals nothing, so a broken inner vertex would
    // otherwise count as moved.
    ASSERT_FALSE(std::isnan(gVertices[i].z)) << i;
    const bool same = gVertices[i].x == before[i].x && gVertices[i].y == before[i].y && gVertices[i].z == before[i].z;
    if (gVertexRings[i].border) {
      EXPECT_TRUE(same) << i;
    }
    moved += !same;
  }
  // Without this, a pass that moves nothing would also satisfy the border check.
  EXPECT_GT(moved, 0);
}

TEST_F(FeaturesTest, NeighboursWithNormalsBeyondNinetyDegreesDoNotCount) {
  const Vector3f positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
  const Vector3f normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}};
  // Only ring 0 is filled; ring 1 stays empty for the no-neighbours call below.
  VertexRing rings[3];
  const int ring0[] = {1, 2};
  rings[0].neighbours = RingList(ring0, 2);
  rings[0].neighbourCount = 2;
  Vector3f out;
  susanDisplacement(0, normals, out, 1.0f, 1.0f, positions, rings);
  // Neighbour 2's normal is 180 degrees away, so only neighbour 1 pulls, by (1, 0, 0) - (0, 0, 0).
  // Counting neighbour 2 would make y non-zero.
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 0.0f);
  // No neighbours, or a zero spread: no displacement.
  susanDisplacement(1, normals, out, 1.0f, 1.0f, positions, rings);
  // The first call left 1 in out, so the zero has to be written, not just skipped.
  EXPECT_EQ(out.x, 0.0f);
  susanDisplacement(0, normals, out, 1.0f, 0.0f, positions, rings);
  EXPECT_EQ(out.x, 0.0f);
}

TEST_F(FeaturesTest, StatisticsDivideByTheVertexCount) {
  const Vector3f positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Vector3f normals[3] = {{0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
  std::vector<VertexRing> rings(3);
  const int tri[3] = {0, 1, 2};
  RingStore store;
  ASSERT_TRUE(buildVertexRingsFrom(positions, tri, 3, 1, rings.data(), store));
  // Squared edges 1 + 1 + 2 = 4, over 3 vertices. The angles below sum to 90 + 90 + 0 = 180
  // degrees, so their mean is 60.
  EXPECT_FLOAT_EQ(meanSquaredEdgeLength(rings.data(), positions, 3), 4.0f / 3.0f);
  // Two edges at 90 degrees, one with equal normals.
  EXPECT_FLOAT_EQ(meanNeighbourNormalAngle(rings.data(), normals, 3), float(M_PI / 3.0));
}

TEST_F(FeaturesTest, FeatureAngleCommandStartsFromTheLastTriangleAndBuildsRings) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool keepsLastFaceNormal;
  } cases[] = {
      {"ninety degrees: no face contributes", std::string("90"), true},
      {"cancelled: seventy degrees", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setUnitCubeModel();
    ASSERT_EQ(gVertexRings, nullptr);
    platform::testing::script().textAnswers = {c.answer};
    recomputeFeatureAngleNormalsCommand();
    ASSERT_NE(gVertexRings, nullptr);
    ASSERT_EQ(platform::testing::questions().back(), "Specify the angle that defines a sharp edge.");
    // Later triangles overwrite earlier ones, leaving each vertex the normal of the last triangle
    // that uses it.
    std::vector<Vector3f> last(gVertexCount);
    for (int t = 0; t < gTriangleCount; ++t)
      for (int k = 0; k < 3; ++k) last[gTriangles[3 * t + k]] = gFaceNormals[t];
    int same = 0;
    for (int v = 0; v < gVertexCount; ++v)
      same += gVertexNormals[v].x == last[v].x && gVertexNormals[v].y == last[v].y && gVertexNormals[v].z == last[v].z;
    if (c.keepsLastFaceNormal) {
      EXPECT_EQ(same, gVertexCount);
    } else {
      EXPECT_LT(same, gVertexCount);
    }
    platform::testing::clearRecords();
  }
}

}  // namespace
