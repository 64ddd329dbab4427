// Poisson and marching-cubes reconstruction of the model's points: a sampled sphere becomes
// a surface on the samples facing outward, the model holds what PCL's classes give when run
// directly with the same settings (winding reversed), and refusals, empty results and
// exceptions leave the model or the empty scene with the right messages.
#include "reconstruction/pcl_reconstruction.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "reconstruction/surface_reconstruction.h"
#include "tests/core/mesh_generators.h"
#include "tests/editing/mesh_checks.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Check_Button.H>
#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/surface/marching_cubes_hoppe.h>
#include <pcl/surface/poisson.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::pointSet;
using testsupport::trianglesByPosition;

constexpr float kRadius = 10.0f;

// 642 points on a sphere of radius 10 round the origin (so that normals estimated towards
// the origin all face inward, as PCL's Poisson expects them consistently).
std::vector<Vector3f> spherePoints() {
  std::vector<Vector3f> v;
  for (const Vector3f& p : meshgen::icosphere(3).vertices) v.emplace_back(kRadius * p.x, kRadius * p.y, kRadius * p.z);
  return v;
}

// Points with no surface through them.
std::vector<Vector3f> linePoints() {
  std::vector<Vector3f> v;
  for (int i = 0; i < 50; ++i) v.emplace_back(0.5f * i, 1, 2);
  return v;
}

// The model's triangles as corner positions, and a PCL mesh's with the first and third
// corner of every polygon swapped (as installed) and without those that coincident corners
// make lines of (the clean pass drops them).
std::vector<testsupport::TriangleCorners> modelTriangles() {
  return trianglesByPosition(std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
                             std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount));
}
std::vector<testsupport::TriangleCorners> flippedPclTriangles(const pcl::PolygonMesh& mesh) {
  pcl::PointCloud<pcl::PointXYZ> cloud;
  pcl::fromPCLPointCloud2(mesh.cloud, cloud);
  std::vector<Vector3f> points;
  for (const pcl::PointXYZ& p : cloud) points.emplace_back(p.x, p.y, p.z);
  std::vector<int> ids;
  for (const pcl::Vertices& polygon : mesh.polygons) {
    EXPECT_EQ(polygon.vertices.size(), 3u);
    const Vector3f &a = points[polygon.vertices[0]], &b = points[polygon.vertices[1]], &c = points[polygon.vertices[2]];
    if (a == b || b == c || a == c) continue;
    ids.insert(ids.end(), {int(polygon.vertices[2]), int(polygon.vertices[1]), int(polygon.vertices[0])});
  }
  return trianglesByPosition(points, ids);
}

class PclReconstructionTest : public testsupport::ModelTest {
 protected:
  // A loaded model of points only.
  static void setPoints(const std::vector<Vector3f>& points) {
    testsupport::setModel(points, {});
    gModelLoaded = 1;
  }
};

TEST_F(PclReconstructionTest, SampledSphereBecomesAnOutwardSurfaceOnTheSamples) {
  struct Case {
    const char* name;
    std::function<bool()> run;
    bool closed;         // Poisson closes the surface; the cubes stop at the points' box
    float offSurface;    // how far a vertex may lie from the sphere
  } cases[] = {
      {"poisson", [] { return poissonFromModelPoints(20, 6.0f, 8.0f, 8.0f); }, true, 0.05f * kRadius},
      {"marching cubes", [] { return marchingCubesFromModelPoints(24); }, false, 0.05f * kRadius},
  };
  const double sphereVolume = 4.0 / 3.0 * M_PI * kRadius * kRadius * kRadius;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPoints(spherePoints());
    takeModelChanges();
    ASSERT_TRUE(c.run());
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_GT(gTriangleCount, 500);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    for (int i = 0; i < gVertexCount; ++i) {
      const Vector3f& v = gVertices[i];
      ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), kRadius, c.offSurface) << "vertex " << i;
    }
    if (c.closed) {
      EXPECT_TRUE(meshchecks::closedAndOriented());
      EXPECT_NEAR(meshchecks::signedVolume(), sphereVolume, 0.1 * sphereVolume);
    } else {
      EXPECT_GT(meshchecks::signedVolume(), 0.5 * sphereVolume);
    }
  }
}

TEST_F(PclReconstructionTest, ModelHoldsWhatPclGivesWithTheWindingReversed) {
  const std::vector<Vector3f> sphere = spherePoints();
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::function<void(pcl::PolygonMesh&)> direct;  // PCL's class on the same cloud with normals
  } cases[] = {
      {"poisson: settings truncated", [] { return poissonFromModelPoints(15, 5.9f, 6.7f, 7.99f); },
       [&](pcl::PolygonMesh& mesh) {
         pcl::Poisson<pcl::PointNormal> poisson;
         poisson.setDepth(5);
         poisson.setSolverDivide(6);
         poisson.setIsoDivide(7);
         poisson.setInputCloud(buildCloudWithNormals(pointSet(sphere), 15));
         poisson.reconstruct(mesh);
       }},
      {"marching cubes", [] { return marchingCubesFromModelPoints(20); },
       [&](pcl::PolygonMesh& mesh) {
         pcl::MarchingCubesHoppe<pcl::PointNormal> cubes;
         cubes.setGridResolution(20, 20, 20);
         cubes.setPercentageExtendGrid(0);
         cubes.setIsoLevel(0);
         cubes.setInputCloud(buildCloudWithNormals(pointSet(sphere), 100));
         cubes.reconstruct(mesh);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcl::PolygonMesh mesh;
    c.direct(mesh);
    ASSERT_GT(mesh.polygons.size(), 100u);
    setPoints(sphere);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(modelTriangles(), flippedPclTriangles(mesh));
  }
}

TEST_F(PclReconstructionTest, PointsSwitchKeepsItsState) {
  Fl_Check_Button points(0, 0, 10, 10);
  gToolbarButtons[kSwitchPoints] = &points;
  for (int state : {0, 1}) {
    points.value(state);
    setPoints(spherePoints());
    ASSERT_TRUE(marchingCubesFromModelPoints(12));
    EXPECT_EQ(points.value(), state);
  }
  gToolbarButtons[kSwitchPoints] = nullptr;
}

TEST_F(PclReconstructionTest, RefusalsKeepTheModelAndEmptyResultsLeaveAnEmptyScene) {
  struct Case {
    const char* name;
    std::vector<Vector3f> points;
    std::function<bool()> run;
    bool modelKept;
    const char* message;  // null: none
  } cases[] = {
      {"poisson with one point", {{1, 2, 3}}, [] { return poissonFromModelPoints(100, 8, 8, 8); }, true, nullptr},
      {"cubes with one point", {{1, 2, 3}}, [] { return marchingCubesFromModelPoints(50); }, true, nullptr},
      {"poisson depth below one", spherePoints(), [] { return poissonFromModelPoints(20, 0.9f, 8, 8); }, true,
       "The depth must be between 1 and 12."},
      {"poisson depth beyond the tables", spherePoints(), [] { return poissonFromModelPoints(20, 13.0f, 8, 8); },
       true, "The depth must be between 1 and 12."},
      {"cubes grid beyond memory", spherePoints(), [] { return marchingCubesFromModelPoints(513); }, true,
       "The grid resolution must be at most 512."},
      {"cubes grid of no cells", spherePoints(), [] { return marchingCubesFromModelPoints(0); }, false, nullptr},
      {"cubes grid of one cell", spherePoints(), [] { return marchingCubesFromModelPoints(1); }, false, nullptr},
      {"poisson on points in a line", linePoints(), [] { return poissonFromModelPoints(10, 6, 8, 8); }, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPoints(c.points);
    platform::testing::clearRecords();
    EXPECT_FALSE(c.run());
    if (c.modelKept) {
      EXPECT_EQ(gVertexCount, static_cast<int>(c.points.size()));
      EXPECT_EQ(gModelLoaded, 1);
    } else {
      EXPECT_EQ(gVertexCount, 0);
      EXPECT_EQ(gTriangleCount, 0);
      EXPECT_EQ(gModelLoaded, 0);
    }
    ASSERT_EQ(messages().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(messages()[0].caption, "Error");
      EXPECT_EQ(messages()[0].text, c.message);
    }
  }
}

TEST_F(PclReconstructionTest, ExceptionInTheReconstructionLeavesAnEmptySceneAndSaysSo) {
  setPoints(spherePoints());
  EXPECT_FALSE(runGeneratingCommand([] {
    reconstructModelPointsWithPcl([](vtkPolyData* points, vtkSmartPointer<vtkPolyData>&) {
      EXPECT_EQ(points->GetNumberOfPoints(), 642);
      EXPECT_EQ(gVertexCount, 0);  // the model went first
      throw std::runtime_error("grid too large");
    });
  }));
  EXPECT_EQ(gBusyGenerating, 0);
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gModelLoaded, 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #11");
}

}  // namespace
