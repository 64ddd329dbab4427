// Moving-least-squares refinement: the points are what pcl::MovingLeastSquares gives when
// run directly with the command's settings, a mesh moves only when every point was kept,
// and with a batch list each entry is refined and the model takes the list's points only
// when they match its arrays.
#include "reconstruction/mls_refinement.h"

#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/mls.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <cmath>
#include <vector>

namespace {

// A plane z = 0.2 x + 0.1 y on a 12 x 10 grid, its heights disturbed by a fixed pattern.
std::vector<Vector3f> noisyPlane(float dx = 0) {
  std::vector<Vector3f> points;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 10; ++j) {
      const float noise = 0.08f * std::sin(7.1f * i + 3.3f * j) * std::cos(5.7f * j);
      points.push_back({dx + float(i), float(j), 0.2f * i + 0.1f * j + noise});
    }
  return points;
}

std::vector<int> gridTriangles() {
  std::vector<int> t;
  for (int i = 0; i + 1 < 12; ++i)
    for (int j = 0; j + 1 < 10; ++j) {
      const int a = i * 10 + j, b = a + 10;
      t.insert(t.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  return t;
}

// The peer: PCL's projection run directly with the command's settings.
std::vector<Vector3f> peerMls(const std::vector<Vector3f>& points, double radius) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const Vector3f& p : points) cloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
  pcl::MovingLeastSquares<pcl::PointXYZ, pcl::PointNormal> mls;
  mls.setInputCloud(cloud);
  mls.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>(true)));
  mls.setPolynomialOrder(1);
  mls.setComputeNormals(false);
  mls.setSearchRadius(radius);
  mls.setSqrGaussParam(radius * radius);
  pcl::PointCloud<pcl::PointNormal> out;
  mls.process(out);
  std::vector<Vector3f> result;
  for (const auto& p : out) result.push_back({p.x, p.y, p.z});
  return result;
}

// Mean distance of the points from the noiseless plane.
double planeError(const std::vector<Vector3f>& points) {
  double sum = 0;
  for (const Vector3f& p : points) sum += std::fabs(p.z - (0.2 * p.x + 0.1 * p.y));
  return sum / points.size();
}

std::vector<Vector3f> modelPoints() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }

std::vector<Vector3f> pointsOf(vtkPolyData* pd) {
  std::vector<Vector3f> out;
  for (vtkIdType k = 0; k < pd->GetNumberOfPoints(); ++k) {
    double p[3];
    pd->GetPoint(k, p);
    out.push_back({float(p[0]), float(p[1]), float(p[2])});
  }
  return out;
}

std::vector<Vector3f> joined(const std::vector<Vector3f>& a, const std::vector<Vector3f>& b) {
  std::vector<Vector3f> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

constexpr double kRadius = 2.5;

class MlsRefinementTest : public testsupport::ModelTest {
 protected:
  // One entry per point set: its poly data, and its surface (normals filter) made from it.
  // triangles: one list per entry (none: point clouds).
  void setList(const std::vector<std::vector<Vector3f>>& sets, const std::vector<std::vector<int>>& triangles = {}) {
    freeObjectPipelines();
    gObjectPipelines = new ObjectPipeline[sets.size()];
    gObjectPipelineCount = static_cast<int>(sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      auto pts = vtkSmartPointer<vtkPoints>::New();
      for (const Vector3f& p : sets[i]) pts->InsertNextPoint(p.x, p.y, p.z);
      auto pd = vtkSmartPointer<vtkPolyData>::New();
      pd->SetPoints(pts);
      if (i < triangles.size()) {
        auto cells = vtkSmartPointer<vtkCellArray>::New();
        const std::vector<int>& tri = triangles[i];
        for (size_t t = 0; t < tri.size(); t += 3) {
          const vtkIdType ids[3] = {tri[t], tri[t + 1], tri[t + 2]};
          cells->InsertNextCell(3, ids);
        }
        pd->SetPolys(cells);
      }
      gObjectPipelines[i].surface = pd;
      gObjectPipelines[i].normals->SetInputData(pd);
      gObjectPipelines[i].normals->SplittingOff();
      gObjectPipelines[i].normals->Update();
    }
  }
  vtkPolyData* surface(int i) { return gObjectPipelines[i].normals->GetOutput(); }
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    testsupport::ModelTest::TearDown();
  }
};

TEST_F(MlsRefinementTest, NoisyPlaneGivesWhatPclGivesAndComesCloserToThePlane) {
  const std::vector<Vector3f> plane = noisyPlane();
  const std::vector<Vector3f> refined = refineMlsPoints(plane.data(), int(plane.size()), kRadius);
  const std::vector<Vector3f> peer = peerMls(plane, kRadius);
  ASSERT_EQ(refined.size(), plane.size());
  EXPECT_EQ(refined, peer);
  EXPECT_LT(planeError(refined), 0.5 * planeError(plane));

  // The same as a point-cloud model without a list.
  testsupport::setModel(plane, {});
  EXPECT_TRUE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(modelPoints(), peer);
}

TEST_F(MlsRefinementTest, CloudShrinksToPointsWithNeighboursAndAMeshMovesOnlyWhenAllAreKept) {
  std::vector<Vector3f> plane = noisyPlane();
  // Three lone points, far from everything and from each other.
  std::vector<Vector3f> withLoners = plane;
  withLoners.insert(withLoners.end(), {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}});

  // A point cloud keeps the points that had neighbours.
  testsupport::setModel(withLoners, {});
  EXPECT_TRUE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(modelPoints(), peerMls(plane, kRadius));

  // A mesh with a point dropped keeps every vertex where it was.
  std::vector<int> triangles = gridTriangles();
  triangles.insert(triangles.end(), {120, 121, 122});
  testsupport::setModel(withLoners, triangles);
  EXPECT_FALSE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(modelPoints(), withLoners);

  // A mesh whose points were all kept moves them and keeps its triangles.
  testsupport::setModel(plane, gridTriangles());
  EXPECT_TRUE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(modelPoints(), peerMls(plane, kRadius));
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), gridTriangles());
}

TEST_F(MlsRefinementTest, TooSmallARadiusOrTooFewVerticesChangeNothing) {
  const std::vector<Vector3f> plane = noisyPlane();
  struct Case {
    const char* name;
    std::vector<Vector3f> points;
    float radius;
  };
  const Case cases[] = {
      {"no point has three neighbours", plane, 0.5f},
      {"radius 0", plane, 0.0f},
      {"two vertices", {{0, 0, 0}, {0.1f, 0, 0}}, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(c.points, {});
    EXPECT_FALSE(refineSmoothPoints(c.radius));
    EXPECT_EQ(modelPoints(), c.points);
  }
}

TEST_F(MlsRefinementTest, CloudListEntriesAreRefinedAndTheModelTakesThemWhenTheyFit) {
  const std::vector<Vector3f> a = noisyPlane(), b = noisyPlane(20.0f);
  testsupport::setModel(joined(a, b), {});
  setList({a, b});
  EXPECT_TRUE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(pointsOf(gObjectPipelines[0].surface), peerMls(a, kRadius));
  EXPECT_EQ(pointsOf(gObjectPipelines[1].surface), peerMls(b, kRadius));
  EXPECT_EQ(modelPoints(), joined(peerMls(a, kRadius), peerMls(b, kRadius)));

  // A list with more points than the model's arrays refines its entries but leaves the model.
  const std::vector<Vector3f> small(a.begin(), a.begin() + 20);
  testsupport::setModel(small, {});
  setList({a, b});
  EXPECT_FALSE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(gVertexCount, 20);
  EXPECT_EQ(modelPoints(), small);
  EXPECT_EQ(pointsOf(gObjectPipelines[1].surface), peerMls(b, kRadius));
}

TEST_F(MlsRefinementTest, MeshListSurfacesChangeOnlyWhenTheirRefinementKeptEveryPoint) {
  const std::vector<Vector3f> a = noisyPlane();
  std::vector<Vector3f> b = noisyPlane(20.0f);
  b.insert(b.end(), {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}});  // lone points: b loses three
  std::vector<int> trianglesB = gridTriangles();
  trianglesB.insert(trianglesB.end(), {120, 121, 122});
  std::vector<int> modelTriangles = gridTriangles();
  for (int t : trianglesB) modelTriangles.push_back(t + int(a.size()));
  testsupport::setModel(joined(a, b), modelTriangles);
  setList({a, b}, {gridTriangles(), trianglesB});

  EXPECT_TRUE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(pointsOf(surface(0)), peerMls(a, kRadius));
  EXPECT_EQ(pointsOf(surface(1)), b);
  EXPECT_EQ(modelPoints(), joined(peerMls(a, kRadius), b));
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), modelTriangles);

  // A model that is not the list shown (fewer vertices) is not written; the entries are.
  testsupport::setModel(a, gridTriangles());
  setList({a, b}, {gridTriangles(), trianglesB});
  EXPECT_FALSE(refineSmoothPoints(float(kRadius)));
  EXPECT_EQ(modelPoints(), a);
  EXPECT_EQ(pointsOf(surface(0)), peerMls(a, kRadius));
}

}  // namespace
