// Cutting-plane reduction: which corners lie between the planes, the rebuilt mesh (dense
// renumbering, order kept, every per-vertex array following) and the Apply on the model
// with its messages.
#include "tests/support/test_support.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "editing/cutting_reduction.h"
#include "editing/editing_state.h"
#include "editing/reduction_planes.h"

#include <cmath>
#include <set>
#include <vector>

namespace {

using platform::testing::messages;

struct Planes {
  float green[3], red[3];
};
Planes planesFor(float px, float py, float zmax, float depth, float angle) {
  Planes p;
  computeCuttingPlaneNormals(px, py, zmax, depth, angle, p.green, p.red);
  return p;
}

Vector3f onCircle(double angle, float radius, float z) {
  return Vector3f(float(radius * std::cos(angle)), float(radius * std::sin(angle)), z);
}

TEST(CuttingPlaneSector, CornersAreKeptStrictlyInsideTheSectorAndAboveTheDepth) {
  const struct Case {
    const char* what;
    float angle, depth;
    Vector3f corner;
    bool kept;
  } cases[] = {
      {"inside the sector", 0.15f, -10, onCircle(0.1, 1, 0), true},
      {"beyond the red plane", 0.15f, -10, onCircle(0.2, 1, 0), false},
      {"behind the green plane", 0.15f, -10, onCircle(-0.05, 1, 0), false},
      {"far out along the sector", 0.15f, -10, onCircle(0.07, 50, 3), true},
      {"opposite side of the axis", 0.15f, -10, onCircle(0.1 + M_PI, 1, 0), false},
      {"on the green plane", 0.15f, -10, Vector3f(2, 0, 0), false},
      {"on the axis", 0.15f, -10, Vector3f(0, 0, 0), false},
      {"at the depth", 0.15f, 0, onCircle(0.1, 1, 0), false},
      {"just above the depth", 0.15f, 0, onCircle(0.1, 1, 0.001f), true},
      {"below the depth", 0.15f, 0.5f, onCircle(0.1, 1, 0.25f), false},
      {"negative angle: turned clockwise", -0.15f, -10, onCircle(-0.1, 1, 0), true},
      {"negative angle: counter-clockwise side", -0.15f, -10, onCircle(0.1, 1, 0), false},
      {"zero angle keeps nothing", 0.0f, -10, onCircle(0.0, 1, 0), false},
  };
  for (const Case& c : cases) {
    const Planes p = planesFor(1, 0, 5, c.depth, c.angle);
    EXPECT_EQ(cornerBetweenPlanes(c.corner, p.green, p.red, c.depth, c.angle), c.kept) << c.what;
  }
  // A depth at the top of the box gives zero normals: nothing is between the planes.
  const Planes flat = planesFor(1, 0, 5, 5, 0.15f);
  EXPECT_EQ(flat.green[0], 0.0f);
  EXPECT_EQ(flat.red[1], 0.0f);
  EXPECT_FALSE(cornerBetweenPlanes(onCircle(0.1, 1, 6), flat.green, flat.red, 5, 0.15));
}

// An annulus of `segments` quads between radius 1 and 2 around the z axis, over the full
// circle, heights rising with the angle; vertex 2k inner, 2k+1 outer.
std::vector<Vector3f> annulusVertices(int segments) {
  std::vector<Vector3f> v;
  for (int k = 0; k < segments; ++k) {
    const double a = 2 * M_PI * k / segments;
    v.push_back(onCircle(a, 1, 0.01f * k));
    v.push_back(onCircle(a, 2, 0.01f * k + 0.005f));
  }
  return v;
}
std::vector<int> annulusTriangles(int segments) {
  std::vector<int> t;
  for (int k = 0; k < segments; ++k) {
    const int a = 2 * k, b = 2 * k + 1, c = 2 * ((k + 1) % segments), d = c + 1;
    t.insert(t.end(), {a, b, d, a, d, c});
  }
  return t;
}

TEST(CuttingPlaneRebuild, UsedVerticesAreRenumberedInAscendingOrderAndTrianglesKeepTheirOrder) {
  // Vertices out of order on purpose: the highest index is used by one kept triangle only.
  const std::vector<Vector3f> v = {onCircle(0.05, 1, 1), onCircle(3, 1, 1),  onCircle(0.08, 2, 1),
                                   onCircle(0.02, 3, 1), onCircle(0.1, 1, 1), onCircle(0.12, 4, 1)};
  const std::vector<int> t = {4, 0, 2,    // kept
                              1, 0, 2,    // corner 1 outside
                              2, 3, 0,    // kept
                              3, 4, 5,    // kept, the only user of 5
                              0, 7, 2};   // corner out of range: never kept
  const Planes p = planesFor(1, 0, 2, -1, 0.15f);
  const ReducedMesh r = reduceByCuttingPlanes(v.data(), 6, t.data(), 5, p.green, p.red, -1, 0.15);
  EXPECT_EQ(r.sourceOfVertex, (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_EQ(r.triangles, (std::vector<int>{3, 0, 1, 1, 2, 0, 2, 3, 4}));
  const ReducedMesh none = reduceByCuttingPlanes(v.data(), 6, t.data(), 5, p.green, p.red, 1, 0.15);
  EXPECT_TRUE(none.triangles.empty());
  EXPECT_TRUE(none.sourceOfVertex.empty());
}

class ModelReductionTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    const int segments = 120;
    testsupport::setModel(annulusVertices(segments), annulusTriangles(segments));
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    gVertexUVs = newArrayNoThrow<float>(2LL * gVertexCount);
    allocateTexCoords();
    for (int i = 0; i < gVertexCount; ++i) {
      gVertexColors[i] = ColorRGBA(i / 240.0f, 1 - i / 240.0f, (i % 5) / 5.0f, 1);
      gVertexUVs[2 * i] = float(i), gVertexUVs[2 * i + 1] = float(-i);
      for (int k = 0; k < 3; ++k) gTexCoords[3 * i + k] = 100.0f * i + k;
    }
    gModelLoaded = 1;
  }
  void TearDown() override {
    gPointPicked = 0;
    gCuttingDepth = 0.15;
    testsupport::ModelTest::TearDown();
  }
  // Corner positions, colours, UVs and texture coordinates of each triangle, in order.
  static std::vector<float> cornerRecords(const std::vector<int>& triangleIds) {
    std::vector<float> out;
    for (int t : triangleIds)
      for (int k = 0; k < 3; ++k) {
        const int i = gTriangles[3 * t + k];
        const Vector3f& p = gVertices[i];
        const ColorRGBA& c = gVertexColors[i];
        out.insert(out.end(), {p.x, p.y, p.z, c.r, c.g, c.b, gVertexUVs[2 * i], gVertexUVs[2 * i + 1],
                               gTexCoords[3 * i], gTexCoords[3 * i + 1], gTexCoords[3 * i + 2]});
      }
    return out;
  }
  static void pick(float x, float y) {
    gPickPoint = Vector3f(x, y, 0.5f);
    gPointPicked = 1;
  }
};

TEST_F(ModelReductionTest, KeepsTheWedgeWithEveryPerVertexArrayFollowing) {
  pick(1.5f, 0);  // the direction of angle 0; the sector 0 .. 0.5 radians
  const float depth = -1;
  const double angle = 0.5;
  const Planes p = planesFor(1.5f, 0, gBoundingBoxMax[2], depth, float(angle));
  std::vector<int> expectedTriangles;
  std::set<int> used;
  for (int t = 0; t < gTriangleCount; ++t) {
    bool in = true;
    for (int k = 0; k < 3; ++k) in = in && cornerBetweenPlanes(gVertices[gTriangles[3 * t + k]], p.green, p.red, depth, angle);
    if (in) {
      expectedTriangles.push_back(t);
      for (int k = 0; k < 3; ++k) used.insert(gTriangles[3 * t + k]);
    }
  }
  ASSERT_GT(expectedTriangles.size(), 10u);
  ASSERT_LT(expectedTriangles.size(), 40u);
  const std::vector<float> before = cornerRecords(expectedTriangles);
  buildVertexRings();

  ASSERT_EQ(reduceModelByCuttingPlanes(depth, angle), ReductionOutcome::Reduced);
  EXPECT_EQ(gTriangleCount, static_cast<int>(expectedTriangles.size()));
  EXPECT_EQ(gVertexCount, static_cast<int>(used.size())) << "the vertex count is the distinct corners used";
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  std::vector<int> all(gTriangleCount);
  for (int t = 0; t < gTriangleCount; ++t) all[t] = t;
  EXPECT_EQ(cornerRecords(all), before);
  EXPECT_EQ(gVertexRings, nullptr) << "topology marked stale";
  // The bounds follow the wedge: every point now lies at angles 0 .. 0.5.
  EXPECT_GT(gBoundingBoxMin[0], 0.8f);
  EXPECT_GE(gBoundingBoxMin[1], -1e-5f);

  // The pick stays: a second Apply cuts the reduced model with the same planes (nothing goes).
  EXPECT_EQ(reduceModelByCuttingPlanes(depth, angle), ReductionOutcome::Reduced);
  EXPECT_EQ(gTriangleCount, static_cast<int>(expectedTriangles.size()));
}

TEST_F(ModelReductionTest, ApplyUsesThePlanesOfTheCurrentPickNotTheLastDrawnOnes) {
  // Normals left from planes drawn elsewhere (a pick on the other side of the axis).
  computeCuttingPlaneNormals(-1.5f, 0, gBoundingBoxMax[2], -1, 0.5f, gCuttingPlaneNormal1, gCuttingPlaneNormal2);
  pick(0, 1.5f);  // the direction of angle pi/2
  ASSERT_EQ(reduceModelByCuttingPlanes(-1, 0.5), ReductionOutcome::Reduced);
  for (int v = 0; v < gVertexCount; ++v) {
    const double a = std::atan2(gVertices[v].y, gVertices[v].x);
    EXPECT_GT(a, M_PI / 2 - 1e-4) << v;
    EXPECT_LT(a, M_PI / 2 + 0.5 + 1e-4) << v;
  }
}

TEST_F(ModelReductionTest, ApplyExplainsWhatIsMissingAndKeepsTheModel) {
  const int vertices = gVertexCount, triangles = gTriangleCount;
  const Vector3f first = gVertices[0];
  // No pick yet.
  applyModelReductionCb(nullptr, nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Error");
  EXPECT_EQ(messages()[0].text,
            "Why don't you press [Ctrl_Key+Left_Mouse_Btn] on model profile first? It only works on triangular mesh "
            "model.");
  // A pick, but a depth above every point (the window's spinner is absent: depth 0 would
  // keep some; an angle of zero keeps none).
  pick(1.5f, 0);
  gCuttingDepth = 0.0;
  applyModelReductionCb(nullptr, nullptr);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1].text, "Triangles are not detected inside of cutting planes. Try again...");
  EXPECT_EQ(messages()[1].icon, platform::MessageIcon::Error);
  EXPECT_EQ(gVertexCount, vertices);
  EXPECT_EQ(gTriangleCount, triangles);
  EXPECT_EQ(gVertices[0], first);
  // While scanning runs nothing happens but the warning.
  gScanningOn = 1;
  gCuttingDepth = 0.5;
  applyModelReductionCb(nullptr, nullptr);
  gScanningOn = 0;
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[2].caption, "Warning");
  EXPECT_EQ(gTriangleCount, triangles);
  // And with everything in place the callback reduces.
  applyModelReductionCb(nullptr, nullptr);
  EXPECT_EQ(messages().size(), 3u);
  EXPECT_LT(gTriangleCount, triangles);
}

}  // namespace
