// "Merge Meshes" and "Voxelize Mesh" on the model: the surfaces are what the filter chains
// give when run directly on the same input, the grid follows the voxel size and the grown
// bounds, only the largest piece survives a merge, colours go, and a result without surface
// shows the command's "Error" box and leaves the model as it was.
#include "reconstruction/merge_meshes.h"
#include "reconstruction/voxelize.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/core/mesh_generators.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/support/test_support.h"
#include "vtkfilters/contour_filter.h"
#include "vtkfilters/implicit_modeller.h"

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkGeometryFilter.h>
#include <vtkMarchingCubes.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>
#include <vtkVoxelModeller.h>

#include <cmath>
#include <vector>

using platform::testing::messages;

namespace {

meshgen::Mesh moved(meshgen::Mesh m, float dx, float scale = 1.0f) {
  for (Vector3f& v : m.vertices) v = Vector3f(v.x * scale + dx, v.y * scale, v.z * scale);
  return m;
}

meshgen::Mesh joined(const meshgen::Mesh& a, const meshgen::Mesh& b) {
  meshgen::Mesh m = a;
  const int base = static_cast<int>(a.vertices.size());
  m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (int i : b.triangles) m.triangles.push_back(i + base);
  return m;
}

using testsupport::polyDataOf;

// The merge chain built here from the filters themselves.
vtkSmartPointer<vtkPolyData> mergeDirectly(const meshgen::Mesh& m, const int dims[3], double relativeDistance) {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->SetInputData(polyDataOf(m));
  auto modeller = vtkSmartPointer<kvtk::vtkImplicitModeller>::Take(kvtk::vtkImplicitModeller::New());
  modeller->SetSampleDimensions(dims);
  modeller->SetMaximumDistance(relativeDistance);
  modeller->SetNumberOfThreads(1);
  modeller->SetProcessMode(0);
  modeller->ScaleToMaximumDistanceOff();
  modeller->AdjustBoundsOff();
  modeller->CappingOff();
  modeller->SetInputConnection(clean->GetOutputPort());
  auto contour = vtkSmartPointer<kvtk::vtkContourFilter>::Take(kvtk::vtkContourFilter::New());
  contour->SetInputConnection(modeller->GetOutputPort());
  contour->UseScalarTreeOn();
  contour->SetValue(0, 0.0);
  auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  largest->SetInputConnection(contour->GetOutputPort());
  largest->SetExtractionModeToLargestRegion();
  auto tidy = vtkSmartPointer<vtkCleanPolyData>::New();
  tidy->SetTolerance(0.0);
  tidy->SetInputConnection(largest->GetOutputPort());
  tidy->Update();
  return tidy->GetOutput();
}

int regionCount() {
  auto all = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  all->SetInputData(polyDataOf(meshgen::Mesh{std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
                                             std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount)}));
  all->SetExtractionModeToAllRegions();
  all->Update();
  return all->GetNumberOfExtractedRegions();
}

void giveColors() {
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(1, 0, 0, 1);
}

class MergeMeshesTest : public testsupport::ModelTest {};

TEST_F(MergeMeshesTest, SampleDimensionsFollowTheVoxelEdgeLength) {
  struct Case {
    const char* name;
    double extent[3];
    double voxel;
    bool ok;
    int dims[3];
  } cases[] = {
      {"10 units at 0.4", {10, 10, 10}, 0.4, true, {25, 25, 25}},
      {"10 units at 0.05", {10, 10, 10}, 0.05, true, {200, 200, 200}},
      {"100 units wide at 0.4", {100, 4, 2}, 0.4, true, {250, 10, 5}},
      {"halves round away from zero", {1.25, 1.15, 1.35}, 0.5, true, {3, 2, 3}},
      {"flat axis", {10, 0, 10}, 0.5, true, {20, 0, 20}},
      {"zero voxel size", {10, 10, 10}, 0.0, false, {7, 7, 7}},
      {"negative voxel size", {10, 10, 10}, -0.4, false, {7, 7, 7}},
      {"grid beyond any memory", {1000, 1000, 1000}, 0.05, false, {7, 7, 7}},
      {"count beyond int", {1e12, 1, 1}, 1e-3, false, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double bounds[6] = {-1, -1 + c.extent[0], 2, 2 + c.extent[1], -3, -3 + c.extent[2]};
    int dims[3] = {7, 7, 7};
    EXPECT_EQ(mergedSampleDimensions(bounds, c.voxel, dims), c.ok);
    EXPECT_EQ(std::vector<int>(dims, dims + 3), std::vector<int>(c.dims, c.dims + 3));
  }
}

TEST_F(MergeMeshesTest, OverlappingPartsBecomeTheSurfaceTheChainGivesRunDirectly) {
  // Two overlapping spheres (radius 1, centres 1.2 apart): one surface around both.
  const meshgen::Mesh m = joined(meshgen::icosphere(2), moved(meshgen::icosphere(2), 1.2f));
  testsupport::setModel(m.vertices, m.triangles);
  giveColors();
  takeModelChanges();
  ASSERT_EQ(mergeModelIntoOneSurface(0.1, 0.5), MergeOutcome::Merged);

  // Bounds 3.2 x 2 x 2 at 0.1: 32 x 20 x 20; distance relative to the diagonal.
  const int dims[3] = {32, 20, 20};
  const double diagonal = std::sqrt(3.2 * 3.2 + 2 * 2 + 2 * 2);
  vtkSmartPointer<vtkPolyData> expected = mergeDirectly(m, dims, 0.5 / diagonal);
  ASSERT_GT(expected->GetNumberOfPolys(), 100);
  testsupport::expectModelHolds(expected);
  EXPECT_EQ(regionCount(), 1);
  EXPECT_EQ(gVertexColors, nullptr);
  EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_TRUE(messages().empty());
  // The surface wraps both parts: it reaches from about -1 to 2.2 along x.
  EXPECT_NEAR(gBoundingBoxMin[0], -1.0f, 0.15f);
  EXPECT_NEAR(gBoundingBoxMax[0], 2.2f, 0.15f);
}

TEST_F(MergeMeshesTest, OnlyTheLargestSeparatePieceSurvives) {
  // A sphere of radius 1 and a small one of radius 0.4 far from it.
  const meshgen::Mesh m = joined(meshgen::icosphere(2), moved(meshgen::icosphere(2), 4.0f, 0.4f));
  testsupport::setModel(m.vertices, m.triangles);
  ASSERT_EQ(mergeModelIntoOneSurface(0.1, 0.3), MergeOutcome::Merged);
  EXPECT_EQ(regionCount(), 1);
  EXPECT_LT(gBoundingBoxMax[0], 1.5f);
  EXPECT_GT(gBoundingBoxMin[0], -1.5f);
}

TEST_F(MergeMeshesTest, NoSurfaceShowsTheErrorBoxAndKeepsTheModel) {
  struct Case {
    const char* name;
    double voxel;
  } cases[] = {
      // 3.46 units of diagonal at 1e-4: far more samples than memory holds.
      {"grid too large", 1e-4},
      {"zero voxel size", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::clearRecords();
    const meshgen::Mesh m = meshgen::icosphere(1);
    testsupport::setModel(m.vertices, m.triangles);
    giveColors();
    takeModelChanges();
    EXPECT_EQ(mergeModelIntoOneSurface(c.voxel, 1.0), MergeOutcome::Failed);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text, "Something went wrong. KELMAR v1.8.0 could not perform this operation.");
    EXPECT_EQ(gVertexCount, 42);
    EXPECT_EQ(gTriangleCount, 80);
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
    EXPECT_NE(gVertexColors, nullptr);
    EXPECT_EQ(pendingModelChanges(), 0u);
  }
}

TEST_F(MergeMeshesTest, NothingWithoutAMesh) {
  EXPECT_EQ(mergeModelIntoOneSurface(0.4, 1.0), MergeOutcome::NoModel);
  testsupport::setModel(meshgen::icosphere(1).vertices, {});
  EXPECT_EQ(mergeModelIntoOneSurface(0.4, 1.0), MergeOutcome::NoModel);
  EXPECT_EQ(voxelizeModel({}), VoxelizeOutcome::NoModel);
  EXPECT_EQ(gVertexCount, 42);
  EXPECT_TRUE(messages().empty());
}

// The voxel chain built here from VTK's filters.
vtkSmartPointer<vtkPolyData> voxelizeDirectly(const meshgen::Mesh& m, const int dims[3], const double bounds[6],
                                              double iso, double distance) {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->SetInputData(polyDataOf(m));
  auto voxels = vtkSmartPointer<vtkVoxelModeller>::New();
  voxels->SetSampleDimensions(dims[0], dims[1], dims[2]);
  voxels->SetModelBounds(bounds);
  voxels->SetScalarTypeToFloat();
  voxels->SetMaximumDistance(distance);
  voxels->SetInputConnection(clean->GetOutputPort());
  auto cubes = vtkSmartPointer<vtkMarchingCubes>::New();
  cubes->SetInputConnection(voxels->GetOutputPort());
  cubes->SetValue(0, iso);
  auto geometry = vtkSmartPointer<vtkGeometryFilter>::New();
  geometry->SetInputConnection(cubes->GetOutputPort());
  auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
  triangles->SetInputConnection(geometry->GetOutputPort());
  triangles->Update();
  return triangles->GetOutput();
}

class VoxelizeTest : public testsupport::ModelTest {};

TEST_F(VoxelizeTest, SurfaceIsWhatTheChainGivesOnTheGrownBounds) {
  struct Case {
    const char* name;
    VoxelizeSettings settings;
    int dims[3];  // what the modeller runs with
  } cases[] = {
      {"defaults", {}, {50, 50, 50}},
      {"coarse, truncated", {0.5, 0.05, {20.9, 12, 16}}, {20, 12, 16}},
      // Below what the modeller accepts: its own dimensions stay.
      {"a dimension of 1", {0.5, 0.01, {1, 30, 30}}, {50, 50, 50}},
  };
  // A unit-radius sphere: bounds -1..1 grown by 0.2 on each side.
  const meshgen::Mesh m = meshgen::icosphere(2);
  const double grown[6] = {-1.2, 1.2, -1.2, 1.2, -1.2, 1.2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(m.vertices, m.triangles);
    giveColors();
    takeModelChanges();
    ASSERT_EQ(voxelizeModel(c.settings), VoxelizeOutcome::Voxelized);
    double region[6], bounds[6];
    polyDataOf(m)->GetBounds(bounds);
    voxelizeRegion(bounds, region);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(region[k], grown[k], 1e-6);
    vtkSmartPointer<vtkPolyData> expected =
        voxelizeDirectly(m, c.dims, region, c.settings.isoValue, c.settings.maxDistance);
    ASSERT_GT(expected->GetNumberOfPolys(), 0);
    testsupport::expectModelHolds(expected);
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_TRUE(pendingModelChanges() & kSceneReplaced);
    EXPECT_TRUE(messages().empty());
    // The margin keeps the outermost parts inside the grid: the surface closes around them.
    EXPECT_LE(gBoundingBoxMin[0], -1.0f);
    EXPECT_GE(gBoundingBoxMax[0], 1.0f);
  }
}

TEST_F(VoxelizeTest, IsoValueOutsideTheVoxelValuesGivesTheErrorBoxAndKeepsTheModel) {
  for (double iso : {-0.5, 0.0, 2.5}) {
    SCOPED_TRACE(iso);
    platform::testing::clearRecords();
    const meshgen::Mesh m = meshgen::icosphere(1);
    testsupport::setModel(m.vertices, m.triangles);
    takeModelChanges();
    VoxelizeSettings s;
    s.isoValue = iso;
    s.dimensions[0] = s.dimensions[1] = s.dimensions[2] = 20;
    EXPECT_EQ(voxelizeModel(s), VoxelizeOutcome::Failed);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[0].text, "Could not perform voxelization.");
    EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
    EXPECT_EQ(gTriangleCount, 80);
    EXPECT_EQ(pendingModelChanges(), 0u);
  }
}

TEST_F(VoxelizeTest, FlatMeshIsSampledOnAGridWithSpacingOnEveryAxis) {
  // A flat 4 x 4 grid in z = 0: without a margin on z the grid would have zero spacing.
  const double flat[6] = {0, 3, 0, 3, 0, 0};
  double region[6];
  voxelizeRegion(flat, region);
  EXPECT_DOUBLE_EQ(region[0], -0.3);
  EXPECT_DOUBLE_EQ(region[1], 3.3);
  EXPECT_DOUBLE_EQ(region[4], -0.3);
  EXPECT_DOUBLE_EQ(region[5], 0.3);
  const meshgen::Mesh plate = meshgen::grid(4, 4);
  testsupport::setModel(plate.vertices, plate.triangles);
  VoxelizeSettings s;
  s.dimensions[0] = s.dimensions[1] = s.dimensions[2] = 20;
  ASSERT_EQ(voxelizeModel(s), VoxelizeOutcome::Voxelized);
  // A closed slab around the plate.
  EXPECT_LT(gBoundingBoxMin[2], 0.0f);
  EXPECT_GT(gBoundingBoxMax[2], 0.0f);
}

}  // namespace

namespace {

TEST_F(MergeMeshesTest, FlatOrPointLikeMeshesEndCleanly) {
  // A flat plate (no extent along z) and a mesh whose corners all coincide: the modeller
  // refuses the grid or finds no surface; either way the command ends with its box or a
  // surface, never with a broken model.
  meshgen::Mesh plate = meshgen::grid(4, 4);
  meshgen::Mesh point{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2}};
  for (const meshgen::Mesh* m : {&plate, &point}) {
    platform::testing::clearRecords();
    testsupport::setModel(m->vertices, m->triangles);
    gModelLoaded = 1;
    const MergeOutcome outcome = mergeModelIntoOneSurface(0.4, 1.0);
    if (outcome == MergeOutcome::Failed) {
      ASSERT_EQ(messages().size(), 1u);
      EXPECT_EQ(gVertexCount, static_cast<int>(m->vertices.size()));
    } else {
      ASSERT_EQ(outcome, MergeOutcome::Merged);
      EXPECT_GT(gTriangleCount, 0);
      for (int i = 0; i < 3 * gTriangleCount; ++i) ASSERT_LT(gTriangles[i], gVertexCount);
    }
    EXPECT_EQ(gModelLoaded, 1);
  }
}

}  // namespace
