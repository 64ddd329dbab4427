// Reconstruction of the model's points: each VTK method gives what its VTK chain gives when
// run directly on the same points, the old and appended parts are reconstructed apart, the
// implicit surfaces sit on the points' box, failures and empty results keep the model, and
// the PCL front gives one normal per point facing along the surface's normal.
#include "reconstruction/implicit_surface_methods.h"
#include "reconstruction/surface_reconstruction.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Check_Button.H>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkDelaunay2D.h>
#include <vtkDelaunay3D.h>
#include <vtkGeometryFilter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

using platform::testing::messages;

namespace {

using testsupport::expectModelHolds;
using testsupport::pointSet;

// A wavy height field over a jittered grid: the z values are not constant.
std::vector<Vector3f> heightField(int n, float dx = 0.0f) {
  std::vector<Vector3f> v;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float x = i + 0.17f * std::sin(7.0f * j + i), y = j + 0.13f * std::cos(5.0f * i + j);
      v.emplace_back(x + dx, y, 0.3f * std::sin(0.9f * x) * std::cos(0.7f * y));
    }
  return v;
}

// Points on a sphere; with jitter each radius differs a little, so that no five points lie
// on one sphere and the 3D Delaunay triangulation is unique.
std::vector<Vector3f> spherePoints(int subdivisions, float radius, Vector3f centre, float jitter = 0.0f) {
  std::vector<Vector3f> v;
  int i = 0;
  for (const Vector3f& p : meshgen::icosphere(subdivisions).vertices) {
    const float r = radius * (1.0f + jitter * std::sin(12.9898f * ++i));
    v.emplace_back(centre.x + r * p.x, centre.y + r * p.y, centre.z + r * p.z);
  }
  return v;
}

// The clean pass of the program, run directly.
vtkSmartPointer<vtkPolyData> cleaned(vtkDataObject* in) {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->ConvertLinesToPointsOn();
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->SetInputData(in);
  clean->Update();
  return clean->GetOutput();
}

vtkSmartPointer<vtkPolyData> delaunay2DDirectly(vtkPolyData* in, double alpha, double tolerance) {
  auto d = vtkSmartPointer<vtkDelaunay2D>::New();
  d->SetInputData(in);
  d->SetAlpha(alpha);
  d->SetTolerance(tolerance);
  d->Update();
  return cleaned(d->GetOutput());
}

vtkSmartPointer<vtkPolyData> delaunay3DDirectly(vtkPolyData* in, double alpha, double tolerance) {
  auto d = vtkSmartPointer<vtkDelaunay3D>::New();
  d->SetInputData(in);
  d->BoundingTriangulationOn();
  d->SetAlpha(alpha);
  d->SetTolerance(tolerance);
  auto g = vtkSmartPointer<vtkGeometryFilter>::New();
  g->SetInputConnection(d->GetOutputPort());
  auto t = vtkSmartPointer<vtkTriangleFilter>::New();
  t->SetInputConnection(g->GetOutputPort());
  auto c = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  c->SetInputConnection(t->GetOutputPort());
  c->SetExtractionModeToLargestRegion();
  c->Update();
  return cleaned(c->GetOutput());
}

using testsupport::trianglesByPosition;

void expectModelHasTheSameSurface(vtkPolyData* expected) {
  std::vector<Vector3f> points;
  for (vtkIdType i = 0; i < expected->GetNumberOfPoints(); ++i) {
    double p[3];
    expected->GetPoint(i, p);
    points.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  }
  std::vector<int> ids;
  vtkIdType n;
  const vtkIdType* cell;
  vtkCellArray* polys = expected->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(n, cell);)
    for (int k = 0; k < 3; ++k) ids.push_back(static_cast<int>(cell[k]));
  ASSERT_EQ(gVertexCount, expected->GetNumberOfPoints());
  EXPECT_EQ(trianglesByPosition(std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
                                std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount)),
            trianglesByPosition(points, ids));
}

std::vector<Vector3f> modelVertices() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }

class SurfaceReconstructionTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gReconstructedFirstPartCount = 0;
  }
  static void setPoints(const std::vector<Vector3f>& points, int oldCount = -1) {
    testsupport::setModel(points, {});
    if (oldCount >= 0) gOldVertexCount = oldCount;
  }
};

TEST_F(SurfaceReconstructionTest, DelaunayMethodsGiveWhatTheirVtkChainsGive) {
  struct Case {
    const char* name;
    int method;
    std::vector<Vector3f> points;
    float alpha, tolerance;
    vtkSmartPointer<vtkPolyData> (*direct)(vtkPolyData*, double, double);
    bool sameNumbering;  // the 3D chain's point numbering may differ from run to run
  } cases[] = {
      {"2D", 3, heightField(9), 1.0f, 0.0f, delaunay2DDirectly, true},
      {"2D, small alpha", 3, heightField(9), 0.75f, 0.0f, delaunay2DDirectly, true},
      {"2D, tolerance 0.02", 3, heightField(9), 1.0f, 0.02f, delaunay2DDirectly, true},
      // A big sphere and a small one apart: only the largest boundary piece stays.
      {"3D", 4, [] {
         std::vector<Vector3f> v = spherePoints(2, 1.0f, {0, 0, 0}, 0.02f);
         const std::vector<Vector3f> small = spherePoints(1, 0.3f, {4, 0, 0}, 0.02f);
         v.insert(v.end(), small.begin(), small.end());
         return v;
       }(),
       0.7f, 0.01f, delaunay3DDirectly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPoints(c.points);
    takeModelChanges();
    // The dialog values arrive through single precision.
    vtkSmartPointer<vtkPolyData> expected = c.direct(pointSet(c.points), c.alpha, c.tolerance);
    ASSERT_GT(expected->GetNumberOfPolys(), 0);
    ASSERT_TRUE(generateMeshFromModelPoints(c.method, c.alpha, c.tolerance, 0, 0, 0, 0, 0));
    if (c.sameNumbering) expectModelHolds(expected);
    else expectModelHasTheSameSurface(expected);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_EQ(gReconstructedFirstPartCount, 0);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_TRUE(messages().empty());
  }
  // 2D keeps the z values; 3D kept only the big sphere (nothing beyond x = 1.01).
  setPoints(cases[0].points);
  ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
  float zmin = 1, zmax = -1;
  for (const Vector3f& v : modelVertices()) zmin = std::min(zmin, v.z), zmax = std::max(zmax, v.z);
  EXPECT_LT(zmin, -0.1f);
  EXPECT_GT(zmax, 0.1f);
  setPoints(cases[3].points);
  ASSERT_TRUE(generateMeshFromModelPoints(4, 0.7f, 0.01f, 0, 0, 0, 0, 0));
  for (const Vector3f& v : modelVertices()) ASSERT_LT(v.x, 1.03f);

  // A tolerance above 1 acts as 1: the whole box is one point, so no polygon, and the
  // model stays as it was.
  for (float tolerance : {1.0f, 40.0f}) {
    SCOPED_TRACE(tolerance);
    auto out = vtkSmartPointer<vtkPolyData>::New();
    EXPECT_TRUE(reconstructSurface(3, 0, 0, 0, pointSet(cases[0].points), out, 1.0, tolerance, 0, 0));
    EXPECT_EQ(out->GetNumberOfPolys(), 0);
    setPoints(cases[0].points);
    EXPECT_FALSE(generateMeshFromModelPoints(3, 1.0f, tolerance, 0, 0, 0, 0, 0));
    EXPECT_EQ(gTriangleCount, 0);
    EXPECT_EQ(modelVertices(), cases[0].points);
  }
}

TEST_F(SurfaceReconstructionTest, ReconstructionUnticksThePointsSwitchOnly) {
  Fl_Check_Button points(0, 0, 10, 10);
  gToolbarButtons[kSwitchPoints] = &points;
  struct Case {
    const char* name;
    bool reconstruct;  // else an install without the option
  } cases[] = {{"reconstructed", true}, {"installed as is", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    points.value(1);
    setPoints(heightField(5));
    if (c.reconstruct) {
      ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
    } else {
      ASSERT_TRUE(installSurfaceAsModel(delaunay2DDirectly(pointSet(heightField(5)), 1.0, 0.0), {}));
    }
    EXPECT_EQ(points.value(), c.reconstruct ? 0 : 1);
  }
  gToolbarButtons[kSwitchPoints] = nullptr;
}

TEST_F(SurfaceReconstructionTest, OldAndAppendedPartsAreReconstructedApart) {
  const std::vector<Vector3f> first = heightField(6), second = heightField(5, 20.0f);
  std::vector<Vector3f> both = first;
  both.insert(both.end(), second.begin(), second.end());
  vtkSmartPointer<vtkPolyData> a = delaunay2DDirectly(pointSet(first), 1.0, 0.0);
  vtkSmartPointer<vtkPolyData> b = delaunay2DDirectly(pointSet(second), 1.0, 0.0);

  setPoints(both, static_cast<int>(first.size()));
  ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(gVertexCount, a->GetNumberOfPoints() + b->GetNumberOfPoints());
  ASSERT_EQ(gTriangleCount, a->GetNumberOfPolys() + b->GetNumberOfPolys());
  EXPECT_EQ(gReconstructedFirstPartCount, a->GetNumberOfPoints());
  // The old part's surface first; no triangle joins the two parts.
  for (int i = 0; i < gReconstructedFirstPartCount; ++i) ASSERT_LT(gVertices[i].x, 10.0f);
  for (int i = gReconstructedFirstPartCount; i < gVertexCount; ++i) ASSERT_GT(gVertices[i].x, 10.0f);
  for (int t = 0; t < gTriangleCount; ++t) {
    const bool firstPart = gTriangles[3 * t] < gReconstructedFirstPartCount;
    for (int k = 1; k < 3; ++k) ASSERT_EQ(gTriangles[3 * t + k] < gReconstructedFirstPartCount, firstPart);
  }

  // An appended part without a polygon (two points): the old part's surface alone, and the
  // count of the last two-part run stays.
  const int kept = gReconstructedFirstPartCount;
  std::vector<Vector3f> withPair = first;
  withPair.insert(withPair.end(), {Vector3f(30, 0, 0), Vector3f(31, 0, 0)});
  setPoints(withPair, static_cast<int>(first.size()));
  ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
  expectModelHolds(a);
  EXPECT_EQ(gReconstructedFirstPartCount, kept);

  // No old part at all (the split at 0): the appended part's surface alone, after an
  // empty first surface.
  setPoints(first, 0);
  ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
  expectModelHolds(a);
  EXPECT_EQ(gReconstructedFirstPartCount, 0);

  // A split count left beyond the model is bounded by it: one part.
  setPoints(first, static_cast<int>(first.size()) + 50);
  ASSERT_TRUE(generateMeshFromModelPoints(3, 1.0f, 0, 0, 0, 0, 0, 0));
  expectModelHolds(a);
  EXPECT_TRUE(messages().empty());
}

TEST_F(SurfaceReconstructionTest, NothingUsableLeavesTheModelWithoutAMessage) {
  struct Case {
    const char* name;
    std::vector<Vector3f> points;
    int method;
  } cases[] = {
      {"one vertex", {Vector3f(1, 2, 3)}, 3},
      {"points on a line give no polygon", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0)}, 3},
      {"a method that is not there", heightField(4), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPoints(c.points);
    const std::vector<Vector3f> before = modelVertices();
    takeModelChanges();
    EXPECT_FALSE(generateMeshFromModelPoints(c.method, 1.0f, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(modelVertices(), before);
    EXPECT_EQ(gTriangleCount, 0);
    EXPECT_EQ(pendingModelChanges(), 0u);
    EXPECT_TRUE(messages().empty());
  }
  // A method number it does not know leaves the output alone and counts as done.
  auto out = pointSet({Vector3f(5, 5, 5)});
  EXPECT_TRUE(reconstructSurface(0, 0, 0, 0, pointSet(heightField(4)), out, 1, 0, 0, 0));
  EXPECT_TRUE(reconstructSurface(6, 0, 0, 0, pointSet(heightField(4)), out, 1, 0, 0, 0));
  EXPECT_EQ(out->GetNumberOfPoints(), 1);
}

TEST_F(SurfaceReconstructionTest, ImplicitSurfacesSitOnThePointsBox) {
  const std::vector<Vector3f> sphere = spherePoints(3, 2.0f, {1, -1, 3});
  struct Case {
    const char* name;
    int method;
    float p1, p3;
    double p4;
    int dims;
    float innerRadius;  // a splat shell has an inner wall too
  } cases[] = {
      {"unorganized points", 1, 20, 0, 0, 0, 1.75f},
      {"gaussian splat", 2, 0, 0.2f, 0.05, 30, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPoints(sphere);
    ASSERT_TRUE(generateMeshFromModelPoints(c.method, c.p1, 0, c.p3, c.p4, c.dims, c.dims, c.dims));
    ASSERT_GT(gTriangleCount, 100);
    float mn[3] = {1e9f, 1e9f, 1e9f}, mx[3] = {-1e9f, -1e9f, -1e9f};
    for (const Vector3f& v : modelVertices()) {
      const float p[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], p[k]), mx[k] = std::max(mx[k], p[k]);
    }
    // The box minimum on the points' minimum, the x extent the points' (float rounding).
    EXPECT_NEAR(mn[0], -1.0f, 1e-4);
    EXPECT_NEAR(mn[1], -3.0f, 1e-4);
    EXPECT_NEAR(mn[2], 1.0f, 1e-4);
    EXPECT_NEAR(mx[0] - mn[0], 4.0f, 1e-4);
    // Around the sphere's centre, nothing outside its radius (plus rounding of the grid).
    for (const Vector3f& v : modelVertices()) {
      const float r = std::sqrt((v.x - 1) * (v.x - 1) + (v.y + 1) * (v.y + 1) + (v.z - 3) * (v.z - 3));
      ASSERT_LT(r, 2.25f) << v;
      ASSERT_GT(r, c.innerRadius) << v;
    }
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(SurfaceReconstructionTest, SplatRadiusAboveOneActsAsOne) {
  const std::vector<Vector3f> sphere = spherePoints(2, 1.0f, {0, 0, 0});
  auto run = [&](double radius) {
    auto out = vtkSmartPointer<vtkPolyData>::New();
    EXPECT_TRUE(reconstructSurface(2, 20, 20, 20, pointSet(sphere), out, 0, 0, radius, 0.9));
    return out;
  };
  vtkSmartPointer<vtkPolyData> one = run(1.0), many = run(7.5), small = run(0.1);
  ASSERT_GT(one->GetNumberOfPolys(), 0);
  EXPECT_EQ(one->GetNumberOfPoints(), many->GetNumberOfPoints());
  EXPECT_EQ(one->GetNumberOfPolys(), many->GetNumberOfPolys());
  EXPECT_NE(one->GetNumberOfPoints(), small->GetNumberOfPoints());
}

TEST_F(SurfaceReconstructionTest, SurfaceMovedOntoThePoints) {
  struct Case {
    const char* name;
    std::vector<Vector3f> points, surface;
    std::vector<Vector3f> expected;  // the surface's points after the move
  } cases[] = {
      // Scale by the x extents' ratio (2) on all axes.
      {"x ratio",
       {Vector3f(10, 20, 30), Vector3f(14, 21, 31)},
       {Vector3f(0, 0, 0), Vector3f(2, 1, 1)},
       {Vector3f(10, 20, 30), Vector3f(14, 22, 32)}},
      // A surface flat in x: the y extents give the factor.
      {"flat in x",
       {Vector3f(5, 0, 0), Vector3f(5, 3, 6)},
       {Vector3f(1, 1, 1), Vector3f(1, 2, 3)},
       {Vector3f(5, 0, 0), Vector3f(5, 3, 6)}},
      // A single point: moved only.
      {"single point", {Vector3f(1, 1, 1), Vector3f(1, 1, 1)}, {Vector3f(4, 4, 4)}, {Vector3f(1, 1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPolyData> points = pointSet(c.points);
    vtkSmartPointer<vtkPolyData> moved = transformSurfaceToPoints(points->GetPoints(), pointSet(c.surface));
    ASSERT_EQ(moved->GetNumberOfPoints(), static_cast<vtkIdType>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      double p[3];
      moved->GetPoint(static_cast<vtkIdType>(i), p);
      EXPECT_NEAR(p[0], c.expected[i].x, 1e-9);
      EXPECT_NEAR(p[1], c.expected[i].y, 1e-9);
      EXPECT_NEAR(p[2], c.expected[i].z, 1e-9);
    }
  }
  // An empty surface comes back as it was.
  auto empty = vtkSmartPointer<vtkPolyData>::New();
  EXPECT_EQ(transformSurfaceToPoints(pointSet(heightField(3))->GetPoints(), empty).Get(), empty.Get());
}

TEST_F(SurfaceReconstructionTest, InstallingFlipsTheWindingOnlyWhenAsked) {
  const meshgen::Mesh sphere = meshgen::icosphere(1);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(pointSet(sphere.vertices));
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  for (int t = 0; t < sphere.triangleCount(); ++t) {
    const vtkIdType ids[3] = {sphere.triangles[3 * t], sphere.triangles[3 * t + 1], sphere.triangles[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  surface->SetPolys(cells);
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    testsupport::setUnitCubeModel();
    SurfaceInstallOptions options;
    options.flipWinding = flip;
    ASSERT_TRUE(installSurfaceAsModel(surface, options));
    ASSERT_EQ(gTriangleCount, sphere.triangleCount());
    for (int t = 0; t < gTriangleCount; ++t) {
      const int* tri = &gTriangles[3 * t];
      const int* src = &sphere.triangles[3 * t];
      if (flip) ASSERT_EQ((std::vector<int>{tri[0], tri[1], tri[2]}), (std::vector<int>{src[2], src[1], src[0]}));
      else ASSERT_EQ((std::vector<int>{tri[0], tri[1], tri[2]}), (std::vector<int>{src[0], src[1], src[2]}));
      // Face normals follow the winding: outward, or inward after the flip.
      const Vector3f& n = gFaceNormals[t];
      const Vector3f& a = gVertices[tri[0]];
      ASSERT_EQ(n.x * a.x + n.y * a.y + n.z * a.z > 0, !flip) << "triangle " << t;
    }
    EXPECT_EQ(gOldVertexCount, gVertexCount);
    EXPECT_NEAR(gBoundingBoxMax[1], 1.0f, 1e-6);
  }
}

TEST_F(SurfaceReconstructionTest, FailedMethodKeepsTheModelOrDropsOnlyTheAppendedPart) {
  // Coincident points give the distance volume no extent (its sample counts overflow): there
  // is no surface, so the worker fails without a message and the model stays.
  const std::vector<Vector3f> coincident(5, Vector3f(1, 1, 1));
  setPoints(coincident);
  gReconstructedFirstPartCount = 7;
  takeModelChanges();
  EXPECT_FALSE(generateMeshFromModelPoints(1, 20, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(modelVertices(), coincident);
  EXPECT_EQ(pendingModelChanges(), 0u);
  EXPECT_EQ(gReconstructedFirstPartCount, 7);

  // The same in the appended part: the old part's surface alone becomes the model.
  const std::vector<Vector3f> sphere = spherePoints(2, 1.0f, {0, 0, 0});
  std::vector<Vector3f> both = sphere;
  both.insert(both.end(), coincident.begin(), coincident.end());
  auto alone = vtkSmartPointer<vtkPolyData>::New();
  ASSERT_TRUE(reconstructSurface(1, 0, 0, 0, pointSet(sphere), alone, 20, 0, 0, 0));
  setPoints(both, static_cast<int>(sphere.size()));
  platform::testing::clearRecords();
  ASSERT_TRUE(generateMeshFromModelPoints(1, 20, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(messages().empty());
  expectModelHolds(alone);
  EXPECT_EQ(gReconstructedFirstPartCount, 7);
}

TEST_F(SurfaceReconstructionTest, CommandFrameReportsExceptionsAndClearsTheBusyFlag) {
  int seenBusy = -1;
  EXPECT_TRUE(runGeneratingCommand([&] { seenBusy = gBusyGenerating; }));
  EXPECT_EQ(seenBusy, 1);
  EXPECT_EQ(gBusyGenerating, 0);
  EXPECT_TRUE(messages().empty());

  EXPECT_FALSE(runGeneratingCommand([] { throw std::runtime_error("splat grid too large"); }));
  EXPECT_EQ(gBusyGenerating, 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #11");
}

TEST_F(SurfaceReconstructionTest, CloudWithNormalsHasOneRadialNormalPerPoint) {
  const std::vector<Vector3f> sphere = spherePoints(3, 1.0f, {0, 0, 0});
  auto cloud = buildCloudWithNormals(pointSet(sphere), 10);
  ASSERT_TRUE(cloud);
  ASSERT_EQ(cloud->size(), sphere.size());
  for (size_t i = 0; i < sphere.size(); ++i) {
    const pcl::PointNormal& p = (*cloud)[i];
    ASSERT_EQ(Vector3f(p.x, p.y, p.z), sphere[i]);
    const float dot = p.normal_x * p.x + p.normal_y * p.y + p.normal_z * p.z;
    ASSERT_GT(std::fabs(dot), 0.95f) << "point " << i;
  }
}

}  // namespace
