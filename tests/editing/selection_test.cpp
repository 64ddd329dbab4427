// Rectangle selection with given matrices (no GL context): the window projection, the
// inside test, the picked lists and their capacities; the cutting-plane normals.
#include "tests/support/test_support.h"

#include "core/mesh_model.h"
#include "editing/editing_state.h"
#include "editing/reduction_planes.h"
#include "editing/selection.h"
#include "tests/editing/pixel_projection.h"

#include <GL/glu.h>

#include <cmath>
#include <vector>

namespace {

// A perspective of 45 degrees (aspect 4/3, near 0.5, far 100) with the eye moved back by 5.
void perspectiveMatrices(double modelview[16], double projection[16]) {
  const double f = 1.0 / std::tan(22.5 * M_PI / 180), aspect = 4.0 / 3, n = 0.5, fa = 100;
  const double p[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
  const double m[16] = {0.8, 0.6, 0, 0, -0.6, 0.8, 0, 0, 0, 0, 1, 0, 0.3, -0.2, -5, 1};
  for (int i = 0; i < 16; ++i) projection[i] = p[i], modelview[i] = m[i];
}

class SelectionTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    releasePickedVertices();
    releasePickedTriangles();
    testsupport::ModelTest::TearDown();
  }
  // A 4 x 3 grid of points at x = 10, 20, 30, 40 and y = 10, 20, 30, in index order row by row.
  static void setGridPoints() {
    std::vector<Vector3f> points;
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 4; ++x) points.push_back(Vector3f(10.0f * x, 10.0f * y, 0));
    testsupport::setModel(points, {});
  }
  // The picked positions as x, y, z triples.
  static std::vector<float> pickedVertices() {
    return std::vector<float>(gPickedVertices, gPickedVertices + 3 * gPickedVertexCount);
  }
  static std::vector<int> pickedTriangles() { return std::vector<int>(gPickedTriangles, gPickedTriangles + gPickedTriangleCount); }
};

TEST_F(SelectionTest, ProjectionMatchesGluProjectAndRejectsPointsBehindTheEye) {
  double modelview[16], projection[16];
  perspectiveMatrices(modelview, projection);
  const int viewport[4] = {10, 20, 320, 240};
  const WindowProjection wp = WindowProjection::fromMatrices(modelview, projection, viewport);
  const Vector3f points[] = {{0, 0, 0}, {1, -1, 0.5f}, {-2, 1.5f, -3}, {0.25f, 0.75f, 2}};
  for (const Vector3f& p : points) {
    double ex = 0, ey = 0, ez = 0;
    ASSERT_TRUE(gluProject(p.x, p.y, p.z, modelview, projection, viewport, &ex, &ey, &ez));
    float w[3];
    ASSERT_TRUE(wp.project(p, w));
    EXPECT_NEAR(w[0], ex, 1e-3) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(w[1], ey, 1e-3);
    EXPECT_NEAR(w[2], ez, 1e-6);
  }
  // The eye sits at z = 5 of the object: a point beyond it has no window position.
  float w[3];
  EXPECT_FALSE(wp.project(Vector3f(0, 0, 6), w));
  EXPECT_FALSE(wp.project(Vector3f(0.3f, -0.2f, 5), w));
}

TEST_F(SelectionTest, InsideTestIncludesTheBoundsInEveryCornerOrder) {
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {{10, 20, true}, {30, 40, true}, {10, 40, true}, {20, 30, true},
               {9.99f, 30, false}, {30.01f, 30, false}, {20, 19.99f, false}, {20, 40.01f, false}};
  const int orders[4][4] = {{10, 20, 30, 40}, {30, 40, 10, 20}, {30, 20, 10, 40}, {10, 40, 30, 20}};
  for (const auto& o : orders)
    for (const Case& c : cases)
      EXPECT_EQ(insideRectangle(c.x, c.y, o[0], o[1], o[2], o[3]), c.inside)
          << c.x << ", " << c.y << " in " << o[0] << "," << o[1] << " " << o[2] << "," << o[3];
}

TEST_F(SelectionTest, VerticesInsideAreCopiedInIndexOrderWhicheverWayTheRectangleWasDragged) {
  setGridPoints();
  ASSERT_TRUE(allocatePickedVertices(gVertexCount));
  EXPECT_EQ(gPickedVertexCapacity, 12);
  EXPECT_EQ(gPickedVertices[0], 1e9f);
  EXPECT_EQ(gPickedVertices[3 * 12 - 1], 1e9f);
  const std::vector<float> expected = {20, 10, 0, 30, 10, 0, 20, 20, 0, 30, 20, 0};
  const int drags[4][4] = {{15, 5, 30, 20}, {30, 20, 15, 5}, {30, 5, 15, 20}, {15, 20, 30, 5}};
  for (const auto& d : drags) {
    selectVerticesInRectangle(d[0], d[1], d[2], d[3], pixelProjection());
    EXPECT_EQ(pickedVertices(), expected) << d[0] << "," << d[1] << " " << d[2] << "," << d[3];
  }
  // The selection follows the rectangle: a smaller one leaves fewer, a miss leaves none.
  selectVerticesInRectangle(35, 25, 45, 35, pixelProjection());
  EXPECT_EQ(pickedVertices(), std::vector<float>({40, 30, 0}));
  selectVerticesInRectangle(0, 0, 5, 5, pixelProjection());
  EXPECT_EQ(gPickedVertexCount, 0);
}

TEST_F(SelectionTest, VertexSelectionNeedsThePickedListAndVertices) {
  setGridPoints();
  selectVerticesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedVertexCount, 0);
  EXPECT_EQ(gPickedVertices, nullptr);

  testsupport::setModel({}, {});
  ASSERT_TRUE(allocatePickedVertices(4));
  gPickedVertexCount = 3;
  selectVerticesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedVertexCount, 3);  // untouched without vertices
}

TEST_F(SelectionTest, PickedListsGrowToAModelThatGrewSinceTheyWereMade) {
  // Lists made for a smaller model than the one selected on.
  setGridPoints();
  ASSERT_TRUE(allocatePickedVertices(2));
  selectVerticesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedVertexCount, 12);
  EXPECT_EQ(gPickedVertexCapacity, 12);
  EXPECT_EQ(std::vector<float>(gPickedVertices + 33, gPickedVertices + 36), std::vector<float>({40, 30, 0}));

  testsupport::setModel({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}, {10, 20, 0}}, {0, 1, 2, 0, 2, 3, 1, 2, 3});
  ASSERT_TRUE(allocatePickedTriangles(1));
  selectTrianglesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(pickedTriangles(), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(gPickedTriangleCapacity, 3);
}

TEST_F(SelectionTest, WhenAListCannotGrowOnlyItsCapacityIsFilled) {
  setGridPoints();
  ASSERT_TRUE(allocatePickedVertices(5));
  allocation_testing::failAllocationAfter(0);
  selectVerticesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedVertexCapacity, 5);
  EXPECT_EQ(gPickedVertexCount, 5);
  EXPECT_EQ(std::vector<float>(gPickedVertices + 12, gPickedVertices + 15), std::vector<float>({10, 20, 0}));

  testsupport::setModel({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}}, {0, 1, 2, 0, 2, 1, 1, 2, 0});
  ASSERT_TRUE(allocatePickedTriangles(2));
  allocation_testing::failAllocationAfter(0);
  selectTrianglesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(pickedTriangles(), std::vector<int>({0, 1}));

  allocation_testing::failAllocationAfter(0);
  EXPECT_FALSE(allocatePickedTriangles(4));
  EXPECT_EQ(gPickedTriangles, nullptr);
  EXPECT_EQ(gPickedTriangleCapacity, 0);
}

TEST_F(SelectionTest, TrianglesArePickedOnlyWithAllThreeCornersInside) {
  // A strip of four triangles along x; vertex 6 lies far outside every rectangle below.
  testsupport::setModel({{10, 10, 0}, {20, 10, 0}, {30, 10, 0}, {10, 20, 0}, {20, 20, 0}, {30, 20, 0}, {90, 90, 0}},
                        {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 4, 5, 6});
  ASSERT_TRUE(allocatePickedTriangles(gTriangleCount));
  const int drags[2][4] = {{5, 5, 20, 25}, {20, 25, 5, 5}};
  for (const auto& d : drags) {
    selectTrianglesInRectangle(d[0], d[1], d[2], d[3], pixelProjection());
    EXPECT_EQ(pickedTriangles(), std::vector<int>({0, 1}));
  }
  selectTrianglesInRectangle(5, 5, 35, 25, pixelProjection());
  EXPECT_EQ(pickedTriangles(), std::vector<int>({0, 1, 2, 3}));
  selectTrianglesInRectangle(15, 5, 35, 25, pixelProjection());
  EXPECT_EQ(pickedTriangles(), std::vector<int>({2, 3}));
  selectTrianglesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedTriangleCount, 5);
}

TEST_F(SelectionTest, TrianglesWithAnIndexOutsideTheVerticesAreNeverPicked) {
  testsupport::setModel({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}}, {0, 1, 2, 0, 1, 2});
  gTriangles[3] = 3;    // one past the last vertex
  gTriangles[4] = -1;
  ASSERT_TRUE(allocatePickedTriangles(gTriangleCount));
  selectTrianglesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(pickedTriangles(), std::vector<int>({0}));

  releasePickedTriangles();
  selectTrianglesInRectangle(0, 0, 100, 100, pixelProjection());
  EXPECT_EQ(gPickedTriangleCount, 0);
}

TEST_F(SelectionTest, CuttingPlaneNormalsPointSoThatTheSectorFromThePickIsKept) {
  // With the pick on +x and an angle of 0.15 the reduction keeps corners P with
  // G . P < 0 and R . P > 0: directions at 0.1 radians are inside, at 0.2 outside.
  float green[3], red[3];
  computeCuttingPlaneNormals(1, 0, 0.5f, -1, 0.15f, green, red);
  EXPECT_NEAR(green[0], 0, 1e-6);
  EXPECT_NEAR(green[1], -1, 1e-6);
  EXPECT_NEAR(red[0], std::sin(0.15f), 1e-6);
  EXPECT_NEAR(red[1], -std::cos(0.15f), 1e-6);
  EXPECT_EQ(green[2], 0.0f);
  EXPECT_EQ(red[2], 0.0f);
  auto dot = [](const float n[3], float a) { return n[0] * std::cos(a) + n[1] * std::sin(a); };
  EXPECT_LT(dot(green, 0.1f), 0);
  EXPECT_GT(dot(red, 0.1f), 0);
  EXPECT_LT(dot(red, 0.2f), 0);

  // A depth at the top of the box leaves the planes without height: both normals are zero.
  computeCuttingPlaneNormals(1, 0, 0.5f, 0.5f, 0.15f, green, red);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(green[i], 0.0f);
    EXPECT_EQ(red[i], 0.0f);
  }
  // A pick on the z axis gives no direction either.
  computeCuttingPlaneNormals(0, 0, 2, -1, 0.15f, green, red);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(green[i], 0.0f);
    EXPECT_EQ(red[i], 0.0f);
  }
}

TEST_F(SelectionTest, PlanesAreShownOnlyWithAPickAModelAndTheReductionWindowsToggle) {
  gPointPicked = 1;
  EXPECT_FALSE(cuttingPlanesShown());  // no Model Reduction window
  drawReductionPlanes();               // and without a window nothing is drawn (no context needed)
}

}  // namespace
