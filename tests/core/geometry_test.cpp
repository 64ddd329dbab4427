// Bounding box, normals and the geometry utilities on small meshes with known answers.
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/transforms.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <limits>
#include <vector>

using testsupport::ModelTest;

namespace {

class GeometryTest : public ModelTest {};

TEST_F(GeometryTest, BoundsCentreAndExtentUseAbsoluteSums) {
  struct Case {
    std::vector<Vector3f> pts;
    float min[3], max[3], extent[3];
  } cases[] = {
      {{{-1, 2, 2}, {3, 3, 2}}, {-1, 2, 2}, {3, 3, 2}, {4, 5, 4}},
      {{{1, -2, 3}}, {1, -2, 3}, {1, -2, 3}, {2, 4, 6}},  // one point: extent 2 |p|
  };
  for (const Case& c : cases) {
    testsupport::setModel(c.pts, {});
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(gBoundingBoxMin[k], c.min[k]);
      EXPECT_FLOAT_EQ(gBoundingBoxMax[k], c.max[k]);
      EXPECT_FLOAT_EQ(gModelCenter[k], (c.min[k] + c.max[k]) / 2);
      EXPECT_FLOAT_EQ(gModelExtent[k], c.extent[k]);
    }
  }
}

TEST_F(GeometryTest, CubeFaceAndVertexNormals) {
  testsupport::setUnitCubeModel();
  // Face 0 lies in z = 0 and faces -z; face 2 in z = 1 faces +z.
  EXPECT_FLOAT_EQ(gFaceNormals[0].z, -1.0f);
  EXPECT_FLOAT_EQ(gFaceNormals[2].z, 1.0f);
  // Every corner normal of a cube points out along the diagonal.
  for (int i = 0; i < 8; ++i) {
    const Vector3f& n = gVertexNormals[i];
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
    EXPECT_GT(n.x * (gVertices[i].x - 0.5f), 0);
    EXPECT_GT(n.y * (gVertices[i].y - 0.5f), 0);
    EXPECT_GT(n.z * (gVertices[i].z - 0.5f), 0);
  }
}

TEST_F(GeometryTest, DegenerateTrianglesAndUnusedVertices) {
  // Triangle 1 has two equal corners; vertex 4 is used by nothing; vertex 5 only by
  // a triangle with a zero-length edge.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}, {9, 9, 9}, {3, 3, 3}}, {0, 1, 2, 3, 3, 5});
  EXPECT_EQ(gFaceNormals[1].x, 0.0f);
  EXPECT_EQ(gFaceNormals[1].y, 0.0f);
  EXPECT_EQ(gFaceNormals[1].z, 0.0f);
  EXPECT_EQ(gVertexNormals[4].x, 0.0f);
  EXPECT_EQ(gVertexNormals[4].z, 0.0f);
  EXPECT_EQ(gVertexNormals[5].z, 0.0f);
  EXPECT_FLOAT_EQ(gVertexNormals[0].z, 1.0f);
  // The weighted variants give a zero contribution for zero-length edges, never NaN.
  for (auto fn : {computeAngleWeightedVertexNormals, computeNelsonMaxVertexNormals,
                  accumulateMaxWeightedVertexNormals}) {
    fn();
    for (int i = 0; i < gVertexCount; ++i) {
      EXPECT_FALSE(std::isnan(gVertexNormals[i].x) || std::isnan(gVertexNormals[i].y) ||
                   std::isnan(gVertexNormals[i].z));
    }
    EXPECT_GT(gVertexNormals[0].z, 0.0f);
    EXPECT_EQ(gVertexNormals[3].z, 0.0f);
  }
}

// Large meshes sum their vertex normals side by side; every sum must still be formed in
// triangle order as one pass forms it, bit for bit. The indices are scattered (each
// triangle reaches the first vertices and a far stretch, as after a subdivision); some
// vertices are used twice by one triangle, some by none.
TEST_F(GeometryTest, LargeMeshVertexNormalsEqualTheOnePassSums) {
  for (int vertexCount : {70001, 131072, 300007}) {
    const int triangleCount = 2 * vertexCount;
    std::vector<Vector3f> faces(static_cast<std::size_t>(triangleCount));
    std::vector<int> triangles;
    unsigned seed = 12345u + static_cast<unsigned>(vertexCount);
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (int t = 0; t < triangleCount; ++t) {
      const int near = static_cast<int>(next() % 1000u);
      const int far = static_cast<int>(next() % static_cast<unsigned>(vertexCount - 10));
      const int third = t % 97 == 0 ? far : vertexCount - 1 - static_cast<int>(next() % 3u);
      triangles.insert(triangles.end(), {near, far, third});
      faces[t] = Vector3f(static_cast<float>(next() % 2001u) / 1000.0f - 1.0f, 0.001f * (t % 13),
                          static_cast<float>(next() % 1001u) / 997.0f);
    }
    std::vector<Vector3f> sum(static_cast<std::size_t>(vertexCount));
    std::vector<int> count(static_cast<std::size_t>(vertexCount), 0);
    for (int t = 0; t < triangleCount; ++t)
      for (int k = 0; k < 3; ++k) {
        const int v = triangles[3 * t + k];
        count[v] += 1;
        sum[v].x += faces[t].x;
        sum[v].y += faces[t].y;
        sum[v].z += faces[t].z;
      }
    std::vector<Vector3f> expected(static_cast<std::size_t>(vertexCount));
    for (int v = 0; v < vertexCount; ++v) {
      if (count[v] == 0) continue;
      const double a = double(sum[v].x) / count[v], b = double(sum[v].y) / count[v], c = double(sum[v].z) / count[v];
      const double length = std::sqrt(a * a + b * b + c * c);
      if (length > 0) expected[v] = Vector3f(float(a / length), float(b / length), float(c / length));
    }
    std::vector<Vector3f> normals(static_cast<std::size_t>(vertexCount), Vector3f(9, 9, 9));
    computeVertexNormals(faces.data(), triangles.data(), vertexCount, triangleCount, normals.data());
    int differing = 0;
    for (int v = 0; v < vertexCount; ++v) differing += !(normals[v] == expected[v]);
    EXPECT_EQ(differing, 0) << vertexCount << " vertices";
    EXPECT_EQ(normals[vertexCount - 5], Vector3f()) << "a vertex no triangle uses has no direction";
  }
}

TEST_F(GeometryTest, FlipTwiceRestoresTriangles) {
  testsupport::setUnitCubeModel();
  std::vector<int> before(gTriangles, gTriangles + 36);
  flipMeshWithNormalsCommand();
  EXPECT_EQ(gTriangles[0], before[2]);
  EXPECT_FLOAT_EQ(gFaceNormals[0].z, 1.0f);
  flipMeshWithNormalsCommand();
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 36), before);
}

TEST_F(GeometryTest, AreaVolumeAndCentreOfUnitCube) {
  testsupport::setUnitCubeModel();
  float volume, area, centre[3];
  computeModelStatistics(&volume, &area, centre);
  EXPECT_NEAR(area, 6.0, 1e-5);
  EXPECT_NEAR(volume, 1.0, 1e-5);
  for (float c : centre) EXPECT_NEAR(c, 0.5, 1e-5);
}

TEST_F(GeometryTest, SegmentTriangleIntersection) {
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
  struct Case {
    float P[3], Q[3];
    bool hit;
  } cases[] = {
      {{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, true},
      {{0.00005f, 0.25f, -1}, {0.00005f, 0.25f, 1}, false},  // inside the edge margin
      {{0.1f, 0.1f, 0}, {0.5f, 0.1f, 0}, false},            // in the plane
      {{0.25f, 0.25f, 1}, {0.25f, 0.25f, 2}, false},         // both ends above
      {{2, 2, -1}, {2, 2, 1}, false},                        // outside
  };
  for (const Case& c : cases) {
    Vector3f x;
    EXPECT_EQ(intersectSegmentTriangle(p0, p1, p2, c.P, c.Q, &x), c.hit);
    if (c.hit) {
      EXPECT_NEAR(x.x, 0.25, 1e-6);
      EXPECT_NEAR(x.y, 0.25, 1e-6);
      EXPECT_NEAR(x.z, 0.0, 1e-6);
    }
  }
}

TEST_F(GeometryTest, MedianAndListHelpers) {
  float a[] = {3, 1, 2};
  EXPECT_EQ(medianOfFloats(3, a), 2);
  float b[] = {4, 1, 3, 2};
  EXPECT_EQ(medianOfFloats(4, b), 2);
  float c[] = {5, 5, 5, 1, 9, 7, 5};
  EXPECT_EQ(medianOfFloats(7, c), 5);
  std::vector<float> big(1001);
  for (int i = 0; i < 1001; ++i) big[i] = float((i * 37) % 1001);
  EXPECT_EQ(medianOfFloats(1001, big.data()), 500);

  Vector3f pts[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(eraseVector3At(3, 2, pts), 2);
  EXPECT_EQ(pts[1].x, 2);
  EXPECT_EQ(eraseVector3At(3, 0, pts), 2);
  EXPECT_EQ(pts[0].x, 2);
  EXPECT_EQ(pts[1].x, 3);

  int v[] = {3, 9, 1, 7};
  sortIntsDescending(v, 4);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[3], 1);
}

TEST_F(GeometryTest, MatrixHelpers) {
  Matrix4f m;  // rotate 90 degrees about z, then translate by (1, 2, 3)
  m[0] = 0; m[1] = 1; m[4] = -1; m[5] = 0;
  m[12] = 1; m[13] = 2; m[14] = 3;
  Vector3f p[1] = {{1, 0, 0}};
  transformPoints(m, 1, p);
  EXPECT_FLOAT_EQ(p[0].x, 1);
  EXPECT_FLOAT_EQ(p[0].y, 3);
  EXPECT_FLOAT_EQ(p[0].z, 3);
  Matrix4f inv;
  invertRigidMatrix(m, &inv);
  transformPoints(inv, 1, p);
  EXPECT_NEAR(p[0].x, 1, 1e-6);
  EXPECT_NEAR(p[0].y, 0, 1e-6);
  EXPECT_NEAR(p[0].z, 0, 1e-6);

  double d[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  Vector3f q[2] = {{1, 1, 1}, {1, 1, 1}};
  transformPointsByMatrix4d(d, 2, q, 1);
  EXPECT_EQ(q[0].x, 1);
  EXPECT_EQ(q[1].x, 2);

  Vector3f box[2] = {{0, 0, 0}, {4, 2, 2}};
  normalizeToUnitBox(2, box, 0, 0, 0, 4, 2, 2);
  EXPECT_FLOAT_EQ(box[0].x, -1);
  EXPECT_FLOAT_EQ(box[1].x, 1);
  EXPECT_FLOAT_EQ(box[0].y, -0.5f);
  EXPECT_FLOAT_EQ(box[1].z, 0.5f);
}

// The centroid of many points far from the origin: a float running sum stops growing and
// left such a model visibly off-centre; the mean must be the true one.
TEST_F(GeometryTest, CentringManyPointsFarFromTheOriginUsesTheirTrueMean) {
  const int n = 5000000;
  std::vector<Vector3f> p(n);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    // 90 .. 110 in x, -1010 .. -990 in y, 0.5 .. 0.7 in z, spread evenly.
    const float f = static_cast<float>((i * 7919LL) % 10007) / 10007.0f;
    p[i] = Vector3f(90 + 20 * f, -1010 + 20 * f, 0.5f + 0.2f * f);
    sum[0] += p[i].x;
    sum[1] += p[i].y;
    sum[2] += p[i].z;
  }
  const Vector3f first = p[0], last = p[n - 1];
  centerPointsAtCentroid(n, p.data(), p.data());
  EXPECT_NEAR(first.x - p[0].x, sum[0] / n, 1e-4);
  EXPECT_NEAR(first.y - p[0].y, sum[1] / n, 1e-3);
  EXPECT_NEAR(first.z - p[0].z, sum[2] / n, 1e-6);
  EXPECT_NEAR(last.x - p[n - 1].x, sum[0] / n, 1e-4) << "every point moves by the same amount";
  // A single point goes to the origin.
  Vector3f one[1] = {{3, -4, 5}};
  centerPointsAtCentroid(1, one, one);
  EXPECT_EQ(one[0].x, 0.0f);
  EXPECT_EQ(one[0].y, 0.0f);
  EXPECT_EQ(one[0].z, 0.0f);
}

TEST_F(GeometryTest, ToleranceTests) {
  EXPECT_TRUE(nearlyEqual(1.0f, 1.00001f, 1e-4f));
  EXPECT_FALSE(lessBeyondTolerance(1.0f, 1.00001f, 1e-4f));
  EXPECT_TRUE(lessBeyondTolerance(1.0f, 2.0f, 1e-4f));
  EXPECT_TRUE(insideRangeBeyondTolerance(0.5f, 0.0f, 1.0f, 1e-3f));
  EXPECT_FALSE(insideRangeBeyondTolerance(0.9999f, 0.0f, 1.0f, 1e-3f));
  EXPECT_TRUE(betweenBeyondTolerance(0.5f, 1.0f, 0.0f, 1e-3f));
  EXPECT_FALSE(betweenBeyondTolerance(1.5f, 1.0f, 0.0f, 1e-3f));
}

// A triangle's normal does not depend on the model's units: a scanned part in metres has
// triangles a thousandth of a unit wide, a CAD part in millimetres ones of hundreds. Only a
// triangle without area, or with a corner that is not a number, has no normal.
TEST_F(GeometryTest, FaceNormalsAreUnitAtEveryScaleAndZeroOnlyWithoutArea) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // A slanted right triangle: its normal is (0, -1, 1) / sqrt 2 at any size.
  const Vector3f slanted[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  for (double scale : {1e-9, 1e-6, 1e-4, 1e-2, 1.0, 1e4, 1e8, 1e18}) {
    SCOPED_TRACE(scale);
    std::vector<Vector3f> v;
    for (const Vector3f& p : slanted) v.emplace_back(float(p.x * scale), float(p.y * scale), float(p.z * scale));
    // Far from the origin too, where the edges are differences of large coordinates.
    for (const Vector3f& p : slanted)
      v.emplace_back(float(100 * scale + p.x * scale), float(p.y * scale), float(p.z * scale));
    testsupport::setModel(v, {0, 1, 2, 3, 4, 5});
    for (int t = 0; t < 2; ++t) {
      // The far copy's corners carry the rounding of coordinates a hundred times its size.
      const double tolerance = t == 0 ? 1e-6 : 1e-4;
      EXPECT_NEAR(gFaceNormals[t].x, 0.0, tolerance) << t;
      EXPECT_NEAR(gFaceNormals[t].y, -std::sqrt(0.5), tolerance) << t;
      EXPECT_NEAR(gFaceNormals[t].z, std::sqrt(0.5), tolerance) << t;
    }
    // Vertex normals follow: every corner of the lone triangle has its direction.
    EXPECT_NEAR(gVertexNormals[0].z, std::sqrt(0.5), 1e-6);
    // The generators' path, which stores a triangle with its normal, gives the same normal.
    gFaceNormals[1] = Vector3f();
    setTriangleWithNormal(0, 1, 2, 1);
    EXPECT_NEAR(gFaceNormals[1].z, std::sqrt(0.5), 1e-6);
  }
  struct Case {
    const char* name;
    Vector3f a, b, c;
  } zero[] = {
      {"repeated corner", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}},
      {"corners on one line", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {"all corners equal", {7, 7, 7}, {7, 7, 7}, {7, 7, 7}},
      {"infinite corner", {0, 0, 0}, {inf, 0, 0}, {0, 1, 0}},
      {"corner not a number", {0, 0, 0}, {1, 0, 0}, {0, nan, 0}},
  };
  for (const Case& c : zero) {
    const Vector3f n = triangleUnitNormal(c.a, c.b, c.c);
    EXPECT_TRUE(n.x == 0 && n.y == 0 && n.z == 0) << c.name << ": " << n.x << " " << n.y << " " << n.z;
  }
  // Just above the float limits the normal is still exact: corners 1e-30 apart, and corners
  // near the largest float whose cross product overflows a float.
  const Vector3f tiny = triangleUnitNormal({0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0});
  EXPECT_FLOAT_EQ(tiny.z, 1.0f);
  const Vector3f huge = triangleUnitNormal({0, 0, 0}, {0, 3e38f, 0}, {0, 0, 3e38f});
  EXPECT_FLOAT_EQ(huge.x, 1.0f);
}

}  // namespace
