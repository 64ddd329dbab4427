// Triangle winding repairs: flood fill over the adjacency, flips against the vertex
// normals, counter-clockwise in XY; the depth guard and the scanning refusal.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "core/winding.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <functional>

namespace {

using testsupport::ModelTest;
using testsupport::setModel;

class WindingTest : public ModelTest {
 protected:
  void TearDown() override {
    winding_testing::setDepthLimit(0);
    ModelTest::TearDown();
  }
};

std::vector<int> modelTriangles() { return std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount); }

// Every face normal of the model points away from the origin.
bool allFacesOutward() {
  for (int t = 0; t < gTriangleCount; ++t) {
    const int* c = gTriangles + 3LL * t;
    Vector3f m((gVertices[c[0]].x + gVertices[c[1]].x + gVertices[c[2]].x) / 3,
               (gVertices[c[0]].y + gVertices[c[1]].y + gVertices[c[2]].y) / 3,
               (gVertices[c[0]].z + gVertices[c[1]].z + gVertices[c[2]].z) / 3);
    const Vector3f& f = gFaceNormals[t];
    if (f.x * m.x + f.y * m.y + f.z * m.z <= 0) return false;
  }
  return true;
}

TEST_F(WindingTest, OneFloodStepFlipsOnlyAnEdgeRunInTheSameDirection) {
  struct Case {
    const char* name;
    std::array<int, 3> cur;
    std::array<int, 3> expected;
  } cases[] = {
      {"opposite directions", {2, 1, 3}, {2, 1, 3}},
      {"same direction on the first edge", {1, 2, 3}, {2, 1, 3}},
      {"same direction on the second edge", {3, 0, 1}, {3, 1, 0}},
      {"same direction on the third edge", {2, 3, 1}, {1, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tris[6] = {0, 1, 2, c.cur[0], c.cur[1], c.cur[2]};
    TriangleAdjacency adj[2];
    for (auto& a : adj) a.neighbour[0] = a.neighbour[1] = a.neighbour[2] = -1;
    gWindingFillActive = 1;
    fixWindingFlood(0, 1, tris, adj);
    EXPECT_EQ((std::array<int, 3>{tris[3], tris[4], tris[5]}), c.expected);
    EXPECT_EQ((std::array<int, 3>{tris[0], tris[1], tris[2]}), (std::array<int, 3>{0, 1, 2}));
  }
}

TEST_F(WindingTest, SphereWithOneFlippedTriangleIsRepairedByBothSurfaceMethods) {
  struct Case {
    const char* name;
    std::function<void()> repair;
  } cases[] = {
      {"edge flood", [] { fixEdgeWindingCb(nullptr, nullptr); }},
      {"vertex normals", [] { fixWindingByNormalsCb(nullptr, nullptr); }},
  };
  meshgen::Mesh sphere = meshgen::icosphere(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(sphere.vertices, sphere.triangles);
    ASSERT_TRUE(allFacesOutward());
    std::vector<int> broken = sphere.triangles;
    meshgen::flipTriangle(broken, 17);
    setModel(sphere.vertices, broken);
    ASSERT_FALSE(allFacesOutward());
    c.repair();
    EXPECT_TRUE(allFacesOutward());
    EXPECT_TRUE(meshgen::consistentlyWound(modelTriangles()));
    EXPECT_EQ(gTriangleCount, sphere.triangleCount());
  }
  // A consistent closed mesh is left exactly as it is.
  setModel(sphere.vertices, sphere.triangles);
  fixWindingByNormalsCb(nullptr, nullptr);
  EXPECT_EQ(modelTriangles(), sphere.triangles);
}

TEST_F(WindingTest, ViewPointMethodTurnsAPlanarMeshTowardsPlusZ) {
  meshgen::Mesh g = meshgen::grid(4, 4);
  for (int t : {0, 5, 6, 31}) meshgen::flipTriangle(g.triangles, t);
  // A zero-area triangle on a line stays as it is.
  g.vertices.emplace_back(0.5f, 0.0f, 0.0f);
  g.triangles.insert(g.triangles.end(), {2, 0, 25});
  setModel(g.vertices, g.triangles);
  fixWindingToViewPointCb(nullptr, nullptr);
  for (int t = 0; t < gTriangleCount - 1; ++t) EXPECT_EQ(gFaceNormals[t].z, 1.0f) << t;
  const int* last = gTriangles + 3LL * (gTriangleCount - 1);
  EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{2, 0, 25}));
}

// Two million triangles, all but the first flipped: the fill chains through the whole strip,
// far deeper than recursion on the thread's stack would allow.
TEST_F(WindingTest, TwoMillionTriangleStripRepairsWithTheDefaultStack) {
  meshgen::Mesh s = meshgen::strip(2000000);
  for (int t = 1; t < s.triangleCount(); ++t) meshgen::flipTriangle(s.triangles, t);
  setModel(s.vertices, s.triangles);
  fixEdgeWindingCb(nullptr, nullptr);
  ASSERT_EQ(gTriangleCount, 2000000);
  int up = 0;
  for (int t = 0; t < gTriangleCount; ++t) up += gFaceNormals[t].z > 0;
  EXPECT_EQ(up, gTriangleCount);
  EXPECT_TRUE(platform::testing::messages().empty());
}

// Moebius strip: no consistent winding exists. The fill ends (guard, then the marked passes)
// and the normals are recomputed.
TEST_F(WindingTest, NonOrientableStripEnds) {
  const int n = 40;
  meshgen::Mesh m;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    for (int s : {-1, 1}) {
      double r = 3 + 0.5 * s * std::cos(a / 2);
      m.vertices.emplace_back(float(r * std::cos(a)), float(r * std::sin(a)), float(0.5 * s * std::sin(a / 2)));
    }
  }
  for (int i = 0; i < n; ++i) {
    int a = 2 * i, b = 2 * i + 1, c = 2 * (i + 1), d = 2 * (i + 1) + 1;
    if (i == n - 1) c = 1, d = 0;  // the half twist joins the ends crosswise
    m.triangles.insert(m.triangles.end(), {a, c, d, a, d, b});
  }
  setModel(m.vertices, m.triangles);
  fixEdgeWindingCb(nullptr, nullptr);
  EXPECT_EQ(gTriangleCount, 2 * n);
  EXPECT_FALSE(meshgen::consistentlyWound(modelTriangles()));
  for (int t = 0; t < gTriangleCount; ++t) EXPECT_FALSE(std::isnan(gFaceNormals[t].x));
}

// When the marked passes reach the guard too, each such pass says so once.
TEST_F(WindingTest, GuardInTheMarkedPassesShowsItsMessage) {
  meshgen::Mesh s = meshgen::strip(200);
  for (int t = 1; t < s.triangleCount(); ++t) meshgen::flipTriangle(s.triangles, t);
  setModel(s.vertices, s.triangles);
  winding_testing::setDepthLimit(5);
  fixEdgeWindingCb(nullptr, nullptr);
  const auto& msgs = platform::testing::messages();
  ASSERT_EQ(msgs.size(), 3u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m.caption, "Information");
    EXPECT_EQ(m.text.rfind("Something went wrong at #E0, this error may occure if mesh winiding is too complicated", 0),
              0u);
  }
  EXPECT_FALSE(meshgen::consistentlyWound(modelTriangles()));
}

}  // namespace
