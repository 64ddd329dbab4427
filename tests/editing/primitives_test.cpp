// Primitive generators: counts, closedness, outward orientation and radii of the created
// models, the refusals that keep the current model, and a large torus built quickly
// enough to stay in a unit test (the builders and the merge are linear).
#include "tests/editing/mesh_checks.h"
#include "tests/support/test_support.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "editing/primitives.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::setModel;

// Calls the create functions and reads the result back from the global model: the vertex, triangle
// and colour arrays, their counts and the bounding box. A create call that returns true has
// replaced that model, while a refused one leaves the former model in place, so the return value
// is checked before the globals are read. Table rows hold their create call in a std::function,
// which lets one loop run them in turn.
class PrimitivesTest : public testsupport::ModelTest {};

TEST_F(PrimitivesTest, CreatedModelsHaveTheirCountsAndAreClosedOutwardSurfaces) {
  struct Case {
    const char* name;
    std::function<bool()> create;
    // The euler column is V - E + F. The closed cylinder has 2 * 36 + 2 = 74 vertices and 216
    // edges: 74 - 216 + 144 = 2. The open one keeps a single cap, so 73 - 180 + 108 = 1, and its
    // free rim makes closed false. The torus gives 900 - 2700 + 1800 = 0.
    int vertices, triangles, euler;
    bool closed;
  } cases[] = {
      {"cylinder", [] { return createCylinder(36, 100, 20, 20, true); }, 74, 144, 2, true},
      {"open cylinder", [] { return createCylinder(36, 100, 20, 20, false); }, 73, 108, 1, false},
      {"sphere", [] { return createSphere(3, 5); }, 258, 512, 2, true},
      {"octahedron", [] { return createSphere(0, 1); }, 6, 8, 2, true},
      {"box", [] { return createBox(2.5f, 2.5f, 2.5f); }, 8, 12, 2, true},
      {"torus", [] { return createTorus(30, 32, 10); }, 900, 1800, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.create());
    EXPECT_EQ(gVertexCount, c.vertices);
    EXPECT_EQ(gTriangleCount, c.triangles);
    EXPECT_EQ(meshchecks::eulerCharacteristic(), c.euler);
    EXPECT_EQ(meshchecks::closedAndOriented(), c.closed);
    // The sign tells outward from inward winding, which a count cannot show.
    EXPECT_GT(meshchecks::signedVolume(), 0);
    EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  }
}

TEST_F(PrimitivesTest, SphereVerticesLieOnTheRadius) {
  const float radius = 7.5f;
  ASSERT_TRUE(createSphere(4, radius));
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    ASSERT_NEAR(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z), radius, 1e-6 * radius) << i;
  }
}

TEST_F(PrimitivesTest, CylinderLiesAlongXWithItsRadii) {
  ASSERT_TRUE(createCylinder(36, 100, 20, 10, true));
  // The second argument is half the length: 100 spans x from -100 to 100.
  EXPECT_NEAR(gBoundingBoxMin[0], -100, 1e-3);
  EXPECT_NEAR(gBoundingBoxMax[0], 100, 1e-3);
  EXPECT_NEAR(gBoundingBoxMax[1], 20, 1e-3);  // the first radius is the larger one here
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    const double r = std::sqrt(double(p.y) * p.y + double(p.z) * p.z);
    if (r < 1e-3) continue;  // cap centres
    EXPECT_NEAR(r, p.x < 0 ? 20 : 10, 1e-3) << i;
  }
  EXPECT_EQ(currentWindowTitle().find(" - Cylinder.stl") != std::string::npos, true) << currentWindowTitle();
}

TEST_F(PrimitivesTest, BoxCornersCarryTheirColours) {
  ASSERT_TRUE(createBox(1, 2, 3));
  ASSERT_NE(gVertexColors, nullptr);
  // The arguments are half extents, so (1, 2, 3) puts the corners at +-1, +-2 and +-3.
  EXPECT_EQ(gVertices[0], Vector3f(1, 2, -3));
  EXPECT_EQ(gVertices[4], Vector3f(-1, -2, -3));
  struct Corner {
    int index;
    float r, g, b;
  } corners[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {4, 0.7f, 0.7f, 0.7f}, {5, 0, 0, 1}, {7, 1, 0, 0}};
  for (const Corner& c : corners) {
    EXPECT_FLOAT_EQ(gVertexColors[c.index].r, c.r) << c.index;
    EXPECT_FLOAT_EQ(gVertexColors[c.index].g, c.g) << c.index;
    EXPECT_FLOAT_EQ(gVertexColors[c.index].b, c.b) << c.index;
  }
}

TEST_F(PrimitivesTest, RefusedInputKeepsTheCurrentModel) {
  struct Case {
    const char* name;
    std::function<bool()> create;
  } cases[] = {
      {"three sides", [] { return createCylinder(3, 1, 1, 1, true); }},
      {"zero radius", [] { return createCylinder(36, 1, 0, 1, true); }},
      {"absurd sides", [] { return createCylinder(1000000000, 1, 1, 1, true); }},
      {"seven iterations", [] { return createSphere(7, 1); }},
      {"zero sphere", [] { return createSphere(2, 0); }},
      {"flat box", [] { return createBox(1, 0, 1); }},
      {"two rings", [] { return createTorus(2, 3, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so that a row is judged against one known triangle and not against
    // what the row before left behind.
    setModel({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2});
    EXPECT_FALSE(c.create());
    EXPECT_EQ(gVertexCount, 3);
    EXPECT_EQ(gTriangleCount, 1);
  }
  // A large torus builds and merges its seam without a quadratic step.
  ASSERT_TRUE(createTorus(1000, 32, 10));
  EXPECT_EQ(gVertexCount, 1000 * 1000);
  EXPECT_EQ(gTriangleCount, 2 * 1000 * 1000);
}

}  // namespace
