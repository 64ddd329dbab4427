// The fast reconstruction: the same triangles as the library's greedy projection run
// directly with the same settings on the same sampled surface, the re-orientation keeping
// those triangles, the angles in single-precision radians, inputs it cannot mesh, the model
// path (cleared first, an empty scene after a failure) and the batch path (every object
// meshed where its points sit, in its colour, the list kept).
#include "reconstruction/greedy_projection.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/palette.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <pcl/PolygonMesh.h>
#include <pcl/common/io.h>
#include <pcl/conversions.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/gp3.h>
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Points on the upper half of a sphere (rings of latitude, a few degrees of twist per ring).
std::vector<Vector3f> hemisphere(float radius, int rings = 9, int perRing = 24) {
  std::vector<Vector3f> v{Vector3f(0, 0, radius)};
  for (int r = 1; r <= rings; ++r) {
    const float polar = 1.5f * r / rings;
    for (int k = 0; k < perRing; ++k) {
      const float a = 6.2831853f * k / perRing + 0.3f * r;
      v.emplace_back(radius * std::sin(polar) * std::cos(a), radius * std::sin(polar) * std::sin(a),
                     radius * std::cos(polar));
    }
  }
  return v;
}

vtkSmartPointer<vtkPolyData> pointSet(const std::vector<Vector3f>& points) {
  meshgen::Mesh m;
  m.vertices = points;
  return testsupport::polyDataOf(m);
}

using Corner = std::array<float, 3>;
using Triangle = std::array<Corner, 3>;

// A triangle by its corners' coordinates, turned so that the smallest corner leads (the
// winding kept); with unordered the corners are sorted (the winding forgotten).
Triangle canonical(Triangle t, bool unordered) {
  if (unordered) {
    std::sort(t.begin(), t.end());
  } else {
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  }
  return t;
}

std::vector<Triangle> trianglesOf(vtkPolyData* pd, bool unordered) {
  std::vector<Triangle> out;
  auto ids = vtkSmartPointer<vtkIdList>::New();
  vtkCellArray* polys = pd->GetPolys();
  polys->InitTraversal();
  while (polys->GetNextCell(ids)) {
    EXPECT_EQ(ids->GetNumberOfIds(), 3);
    Triangle t;
    for (int c = 0; c < 3; ++c) {
      double p[3];
      pd->GetPoint(ids->GetId(c), p);
      t[c] = {float(p[0]), float(p[1]), float(p[2])};
    }
    out.push_back(canonical(t, unordered));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The library run directly: normals from the k nearest neighbours, then greedy projection.
std::vector<Triangle> libraryTriangles(const std::vector<Vector3f>& points, const GreedyProjectionSettings& s,
                                       bool unordered, bool consistentOrdering) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const Vector3f& v : points) cloud->push_back(pcl::PointXYZ(v.x, v.y, v.z));
  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimation;
  pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
  tree->setInputCloud(cloud);
  estimation.setSearchMethod(tree);
  estimation.setInputCloud(cloud);
  estimation.setKSearch(s.kSearch);
  pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
  estimation.compute(*normals);
  pcl::PointCloud<pcl::PointNormal>::Ptr withNormals(new pcl::PointCloud<pcl::PointNormal>);
  pcl::concatenateFields(*cloud, *normals, *withNormals);
  pcl::search::KdTree<pcl::PointNormal>::Ptr tree2(new pcl::search::KdTree<pcl::PointNormal>);
  tree2->setInputCloud(withNormals);

  pcl::GreedyProjectionTriangulation<pcl::PointNormal> gp3;
  gp3.setSearchRadius(s.searchRadius);
  gp3.setMu(s.mu);
  gp3.setMaximumNearestNeighbors(s.maxNearestNeighbors);
  gp3.setMaximumSurfaceAngle(float(float(s.maxSurfaceAngle) / 57.29577951308232));
  gp3.setMinimumAngle(float(float(s.minAngle) / 57.29577951308232));
  gp3.setMaximumAngle(float(float(s.maxAngle) / 57.29577951308232));
  gp3.setConsistentVertexOrdering(consistentOrdering);
  gp3.setInputCloud(withNormals);
  gp3.setSearchMethod(tree2);
  std::vector<pcl::Vertices> polygons;
  gp3.reconstruct(polygons);

  std::vector<Triangle> out;
  for (const pcl::Vertices& poly : polygons) {
    Triangle t;
    for (int c = 0; c < 3; ++c) {
      const pcl::PointNormal& p = (*withNormals)[poly.vertices[c]];
      t[c] = {p.x, p.y, p.z};
    }
    out.push_back(canonical(t, unordered));
  }
  std::sort(out.begin(), out.end());
  return out;
}

GreedyProjectionSettings hemisphereSettings() {
  GreedyProjectionSettings s;  // the dialog's start values
  s.searchRadius = 1.0;        // a few point spacings on the unit hemisphere
  s.mu = 2.5;
  return s;
}

class GreedyProjectionTest : public BatchListTest {};

TEST_F(GreedyProjectionTest, AnglesReachTheLibraryInSinglePrecisionRadians) {
  EXPECT_EQ(greedyAngleRadians(45.0), 0.7853981852531433);
  EXPECT_EQ(greedyAngleRadians(-45.0), -0.7853981852531433);
  EXPECT_EQ(greedyAngleRadians(120.0), double(float(120.0f / 57.29577951308232)));
  EXPECT_EQ(greedyAngleRadians(0.0), 0.0);
}

TEST_F(GreedyProjectionTest, TrianglesMatchTheLibraryRunDirectly) {
  const std::vector<Vector3f> points = hemisphere(1.0f);
  struct Case {
    bool fixNormals, fixFaces;
    bool consistentOrdering;  // what the library is to be given
  };
  for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, false},
                       Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << "fixNormals " << c.fixNormals << " fixFaces " << c.fixFaces);
    GreedyProjectionSettings s = hemisphereSettings();
    s.fixNormals = c.fixNormals;
    s.fixFaces = c.fixFaces;
    vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
    ASSERT_TRUE(greedyProjectionTriangulate(pointSet(points), s, out));
    // The re-orientation may turn triangles round, never add or drop one.
    const bool unordered = c.fixNormals;
    const std::vector<Triangle> expected = libraryTriangles(points, s, unordered, c.consistentOrdering);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(trianglesOf(out, unordered), expected);
  }
}

TEST_F(GreedyProjectionTest, FixedNormalsFaceOutOfTheHemisphere) {
  // Counter-clockwise seen from +z, then agreeing with the corners' normals: on a cap seen
  // from above every triangle ends up facing up and out.
  const std::vector<Vector3f> points = hemisphere(1.0f, 5, 16);
  GreedyProjectionSettings s = hemisphereSettings();
  vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
  ASSERT_TRUE(greedyProjectionTriangulate(pointSet(points), s, out));
  int outward = 0;
  for (const Triangle& t : trianglesOf(out, false)) {
    const std::array<double, 3> u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const std::array<double, 3> v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double centre[3] = {(t[0][0] + t[1][0] + t[2][0]) / 3.0, (t[0][1] + t[1][1] + t[2][1]) / 3.0,
                              (t[0][2] + t[1][2] + t[2][2]) / 3.0};
    if (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] > 0) ++outward;
  }
  EXPECT_EQ(outward, out->GetNumberOfPolys());
}

TEST_F(GreedyProjectionTest, InputsThatCannotBeMeshedGiveFalse) {
  struct Case {
    const char* name;
    std::vector<Vector3f> points;
    int kSearch, neighbors;
  };
  // Points further apart than the search radius reaches.
  std::vector<Vector3f> sparse;
  for (int i = 0; i < 36; ++i) sparse.emplace_back(5.0f * (i % 6), 5.0f * (i / 6), 0.1f * (i % 5));
  const Case cases[] = {
      {"no point", {}, 20, 20},
      {"one point", {Vector3f(1, 2, 3)}, 20, 20},
      {"two points", {Vector3f(0, 0, 0), Vector3f(1, 0, 0)}, 20, 20},
      {"points beyond the radius", sparse, 20, 20},
      {"no neighbour for the normals", hemisphere(1.0f), 0, 20},
      {"no neighbour to mesh with", hemisphere(1.0f), 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreedyProjectionSettings s = hemisphereSettings();
    s.kSearch = c.kSearch;
    s.maxNearestNeighbors = c.neighbors;
    vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
    EXPECT_FALSE(greedyProjectionTriangulate(pointSet(c.points), s, out));
  }
  vtkSmartPointer<vtkPolyData> out;
  EXPECT_FALSE(greedyProjectionTriangulate(nullptr, hemisphereSettings(), out));
}

TEST_F(GreedyProjectionTest, ModelPointsBecomeTheMesh) {
  const std::vector<Vector3f> points = hemisphere(1.0f);
  testsupport::setModel(points, {});
  gModelLoaded = 1;
  setToolbarSwitch(kSwitchPoints, 1);
  ASSERT_TRUE(applyGreedyProjection(hemisphereSettings()));
  const std::vector<Triangle> expected = libraryTriangles(points, hemisphereSettings(), true, false);
  EXPECT_EQ(gTriangleCount, static_cast<int>(expected.size()));
  std::vector<Corner> used;
  for (const Triangle& t : expected) used.insert(used.end(), t.begin(), t.end());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  EXPECT_EQ(gVertexCount, static_cast<int>(used.size()));
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 0);
}

TEST_F(GreedyProjectionTest, ModelPathFailuresAndTinyModels) {
  // A model of one point is left as it is.
  testsupport::setModel({Vector3f(1, 2, 3)}, {});
  gModelLoaded = 1;
  EXPECT_FALSE(applyGreedyProjection(hemisphereSettings()));
  EXPECT_EQ(gVertexCount, 1);
  EXPECT_EQ(gModelLoaded, 1);
  // The model is cleared before meshing: points the radius cannot join leave an empty scene.
  std::vector<Vector3f> sparse;
  for (int i = 0; i < 36; ++i) sparse.emplace_back(5.0f * (i % 6), 5.0f * (i / 6), 0.1f * (i % 5));
  testsupport::setModel(sparse, {});
  gModelLoaded = 1;
  EXPECT_FALSE(applyGreedyProjection(hemisphereSettings()));
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gModelLoaded, 0);
}

TEST_F(GreedyProjectionTest, BatchObjectsAreMeshedInTheirOwnFramesAndShownInTheirColours) {
  // Object 0 as sampled; object 1 placed by a matrix (turned a quarter about x and moved);
  // object 2 has too few points and keeps its empty surface.
  const std::vector<Vector3f> cap = hemisphere(1.0f);
  const float placement[16] = {1, 0, 0, 5, 0, 0, -1, 1, 0, 1, 0, -2, 0, 0, 0, 1};
  const std::vector<Vector3f> two{Vector3f(0, 0, 0), Vector3f(1, 1, 1)};
  BatchListBuilder list(3);
  std::string why;
  ASSERT_TRUE(list.addPointCloud(cap.data(), int(cap.size()), nullptr, why)) << why;
  ASSERT_TRUE(list.addPointCloud(cap.data(), int(cap.size()), placement, why)) << why;
  ASSERT_TRUE(list.addPointCloud(two.data(), 2, nullptr, why)) << why;
  list.commit();
  ASSERT_TRUE(showBatchPointClouds());

  ASSERT_TRUE(applyGreedyProjection(hemisphereSettings()));
  EXPECT_EQ(gObjectPipelineCount, 3);
  const std::vector<Triangle> expected = libraryTriangles(cap, hemisphereSettings(), true, false);
  vtkPolyData* first = gObjectPipelines[0].normals->GetOutput();
  vtkPolyData* second = gObjectPipelines[1].normals->GetOutput();
  EXPECT_EQ(trianglesOf(first, true), expected);
  ASSERT_EQ(second->GetNumberOfPolys(), static_cast<vtkIdType>(expected.size()));
  EXPECT_EQ(gObjectPipelines[2].normals->GetOutput()->GetNumberOfPoints(), 0);
  // The second surface sits where the second object's points sit.
  double surfaceBounds[6], pointBounds[6];
  second->GetBounds(surfaceBounds);
  gObjectPipelines[1].surface->GetBounds(pointBounds);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(surfaceBounds[k], pointBounds[k], 1e-5) << k;

  // The model: both surfaces, in palette colours 0 and 1, points off.
  const int n0 = static_cast<int>(first->GetNumberOfPoints());
  EXPECT_EQ(gVertexCount, n0 + second->GetNumberOfPoints());
  EXPECT_EQ(gTriangleCount, static_cast<int>(2 * expected.size()));
  expectTwoObjectColours(n0);
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 0);
  EXPECT_EQ(gModelLoaded, 1);
}

TEST_F(GreedyProjectionTest, BatchWithoutAnySurfaceKeepsTheModel) {
  std::vector<Vector3f> sparse;
  for (int i = 0; i < 36; ++i) sparse.emplace_back(5.0f * (i % 6), 5.0f * (i / 6), 0.1f * (i % 5));
  testsupport::setUnitCubeModel();
  BatchListBuilder list(1);
  std::string why;
  ASSERT_TRUE(list.addPointCloud(sparse.data(), int(sparse.size()), nullptr, why)) << why;
  list.commit();
  EXPECT_FALSE(applyGreedyProjection(hemisphereSettings()));
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gObjectPipelineCount, 1);
}

}  // namespace
