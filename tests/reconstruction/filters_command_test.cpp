// The point filters command: the model as a point cloud (survivors as the worker keeps
// them, colours following their points) and as a mesh (only the triangles of surviving
// points stay), the batch objects as clouds (small ones leave the list) and as meshes
// (the merge becomes the model), refusals, the question before every triangle goes, and
// the marks that tell the view.
#include "reconstruction/filters_command.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "editing/editing_state.h"
#include "editing/pick_delete.h"
#include "editing/selection.h"
#include "tests/core/mesh_generators.h"
#include "tests/editing/pixel_projection.h"
#include "tests/reconstruction/mesh_poly_data.h"
#include "tests/reconstruction/pass_through.h"
#include "tests/support/test_support.h"

#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::testing::messages;
using platform::testing::script;
using Points = std::vector<Vector3f>;

// A 10 x 10 grid on z = 0 (spacing 0.1) and three far outliers at x = 5.
Points cloudWithOutliers() {
  // The points go in column by column, so grid point (i, j) has index 10 * i + j and the outliers
  // are 100, 101 and 102. The tests that compare the result point by point rely on this order.
  Points pts;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) pts.emplace_back(0.1f * i, 0.1f * j, 0.0f);
  pts.emplace_back(5.0f, 5.0f, 5.0f);
  pts.emplace_back(5.0f, -5.0f, 3.0f);
  pts.emplace_back(5.0f, 0.5f, -6.0f);
  return pts;
}

// Pass-through on x over [minimum, maximum].
struct FilterCase {
  // `name` labels a failure through SCOPED_TRACE. `choose` writes into settings that the test has
  // just default-constructed, so a case names only the fields it needs; the pass-through cases
  // replace the whole struct instead.
  const char* name;
  std::function<void(PointFilterSettings&)> choose;
};
// Each setting has to drop at least one point of cloudWithOutliers(). The pass-through limits lie
// halfway between grid columns, so rounding of 0.1f * i cannot move a point across them: x = 0 to
// 0.4 stays, which is 5 columns of 10 points. With radius 0.15 a grid corner still has three
// neighbours (two at 0.1, one at about 0.141), while an outlier has none.
const FilterCase kEveryFilter[] = {
    {"pass-through", [](PointFilterSettings& s) { s = passThroughX(-0.05f, 0.45f); }},
    {"statistical", [](PointFilterSettings& s) { s.statistical = true, s.meanK = 8, s.deviationMultiplier = 1; }},
    {"radius outlier", [](PointFilterSettings& s) { s.radiusOutlier = true, s.searchRadius = 0.15f, s.minimumNeighbours = 2; }},
    {"voxel grid", [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = 0.25f; }},
    {"downsampling", [](PointFilterSettings& s) { s.downsampling = true, s.tolerance = 0.05; }},
    {"outlier removal", [](PointFilterSettings& s) { s.outlierRemoval = true, s.percentageToRemove = 0.2; }},
};

// A cloud as a batch object: its points only, the normals filter without input.
void setObjectPoints(ObjectPipeline& object, const Points& pts) {
  // Points are inserted in the order of `pts`, so objectPoints() can later be compared with a
  // vector index by index.
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : pts) points->InsertNextPoint(p.x, p.y, p.z);
  object.surface->SetPoints(points);
}

// A mesh as a batch object: its points, and its surface as the normals filter's output.
void setObjectMesh(ObjectPipeline& object, const meshgen::Mesh& m) {
  // The surface receives the points alone; the triangles reach the object only through the normals
  // filter's input. The Update() is needed because the filter has no output polygons until it has
  // run.
  setObjectPoints(object, m.vertices);
  object.normals->SetInputData(testsupport::polyDataOf(m));
  object.normals->Update();
}

// VTK hands coordinates out as doubles. Values that were stored as floats come back exactly when
// narrowed, which is why the tests can compare with == and need no tolerance.
Points objectPoints(vtkPolyData* pd) {
  Points out;
  for (vtkIdType i = 0; i < pd->GetNumberOfPoints(); ++i) {
    double p[3];
    pd->GetPoint(i, p);
    out.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  }
  return out;
}

// Returns a copy, so a list taken before a command stays valid when the command replaces or
// shortens the global array. With a count of 0 the range is empty.
Points modelPoints() { return Points(gVertices, gVertices + gVertexCount); }

// The mesh is taken by value, so the caller's mesh keeps its place; the triangles need no change
// because only x moves.
meshgen::Mesh shifted(meshgen::Mesh m, float dx) {
  for (Vector3f& v : m.vertices) v.x += dx;
  return m;
}

// The command works on global state: the model arrays, the batch object list, the picked count and
// the pending change marks. The fixture puts the list and the count back around each test, so that
// one test's objects do not steer the next test onto the batch path.
class PointFiltersCommandTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gPickedTriangleCount = 0;
  }
  void TearDown() override {
    // The objects are freed while their count still stands, and the count is zeroed afterwards.
    // The loops below that build objects afresh in each pass keep the same order.
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    gPickedTriangleCount = 0;
    ModelTest::TearDown();
  }
  void makeObjects(int n) {
    // The array belongs to the global list and is released by freeObjectPipelines(). Nothing is
    // freed here, so a test that calls this more than once must free the previous list first.
    gObjectPipelines = new ObjectPipeline[n];
    gObjectPipelineCount = n;
  }
  // The cloud as the model, each point with a colour of its own.
  void setCloudModel(const Points& pts) {
    // An empty triangle list is what makes this model a cloud and not a mesh.
    testsupport::setModel(pts, {});
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    // Red encodes the point's index: point 37, at (0.3, 0.7), gets 37 / 200 = 0.185. The highest
    // index, 102, gives 0.51, so the values stay within 0 to 1 and no two points share one.
    for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA{float(i) / 200.0f, 0.5f, 1.0f, 1.0f};
    // Discards the marks left by building the model, so that marks seen later come from the
    // command under test.
    takeModelChanges();
  }
};

// The worker is run directly on the same points and its result serves as the expected one, so the
// test checks how the command feeds the worker and stores the answer, not the filter's arithmetic.
TEST_F(PointFiltersCommandTest, ModelCloudKeepsWhatTheWorkerKeepsWithEachPointsColour) {
  const Points cloud = cloudWithOutliers();
  for (const FilterCase& c : kEveryFilter) {
    SCOPED_TRACE(c.name);
    setCloudModel(cloud);
    PointFilterSettings s;
    c.choose(s);

    // `s` itself stays without points, because the command has to supply those of the model. The
    // output buffer is as long as the input and is cut afterwards to the count the worker reports.
    PointFilterSettings direct = s;
    direct.points = cloud.data();
    direct.count = static_cast<int>(cloud.size());
    Points expected(cloud.size());
    int expectedCount = 0;
    ASSERT_EQ(filterPointCloud(direct, expected.data(), &expectedCount), PointFilterOutcome::Filtered);
    expected.resize(expectedCount);
    ASSERT_LT(expectedCount, static_cast<int>(cloud.size()));  // every case drops something

    EXPECT_EQ(applyPointFilters(s), PointFiltersOutcome::Filtered);
    EXPECT_EQ(modelPoints(), expected);
    EXPECT_TRUE(pendingModelChanges() & kChangedPositions);
    // The bounds follow the survivors.
    float maxX = -1e30f;
    for (const Vector3f& p : expected) maxX = std::max(maxX, p.x);
    EXPECT_EQ(gBoundingBoxMax[0], maxX);
    // Each survivor keeps the colour of the original point nearest to it.
    for (int i = 0; i < gVertexCount; ++i) {
      // Comparing squared distances finds an owner even for a survivor that lies between original
      // points. The strict < gives a tie to the lowest index.
      std::size_t nearest = 0;
      float best = 1e30f;
      for (std::size_t j = 0; j < cloud.size(); ++j) {
        const float dx = cloud[j].x - gVertices[i].x, dy = cloud[j].y - gVertices[i].y, dz = cloud[j].z - gVertices[i].z;
        if (dx * dx + dy * dy + dz * dz < best) best = dx * dx + dy * dy + dz * dz, nearest = j;
      }
      ASSERT_FLOAT_EQ(gVertexColors[i].r, float(nearest) / 200.0f) << "point " << i;
    }
  }
}

TEST_F(PointFiltersCommandTest, ModelCloudFilteredToNothingIsEmpty) {
  setCloudModel(cloudWithOutliers());
  // The largest x in the cloud is 5, so this range rejects every point. For a cloud the outcome is
  // plain Filtered; the question tested further down concerns triangles.
  EXPECT_EQ(applyPointFilters(passThroughX(100, 200)), PointFiltersOutcome::Filtered);
  EXPECT_EQ(gVertexCount, 0);
}

TEST_F(PointFiltersCommandTest, ModelMeshKeepsOnlyTrianglesOfSurvivingPoints) {
  // A 4 x 4 grid of unit squares (x, y in 0 .. 4) and a lone triangle far away whose
  // corners are 5 apart: no neighbour of any point within 1.5.
  meshgen::Mesh m = meshgen::grid(4, 4);
  // The grid has 5 x 5 = 25 vertices, so the lone triangle uses 25, 26 and 27. Together with the
  // grid's 4 x 4 x 2 = 32 triangles the mesh has 33.
  const int lone = static_cast<int>(m.vertices.size());
  m.vertices.insert(m.vertices.end(), {{20, 20, 0}, {25, 20, 0}, {20, 25, 0}});
  m.triangles.insert(m.triangles.end(), {lone, lone + 1, lone + 2});
  struct Case {
    const char* name;
    PointFilterSettings settings;
    int trianglesLeft, pointsLeft;
    float maxX;
  };
  PointFilterSettings radius;
  radius.radiusOutlier = true, radius.searchRadius = 1.5f, radius.minimumNeighbours = 2;
  // Pass-through leaves the point columns x = 0, 1 and 2, hence 3 x 5 = 15 points and two columns
  // of squares with 2 x 4 x 2 = 16 triangles. The radius case keeps the whole grid, since even a
  // corner has three neighbours within 1.5.
  const Case cases[] = {
      // x = 3 and 4 rejected: the squares of columns 2 and 3 go (16 triangles), and the lone one.
      {"pass-through", passThroughX(-0.5f, 2.5f), 16, 15, 2.0f},
      {"radius outlier", radius, 32, 25, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(m.vertices, m.triangles);
    takeModelChanges();
    EXPECT_EQ(applyPointFilters(c.settings), PointFiltersOutcome::Filtered);
    EXPECT_EQ(gTriangleCount, c.trianglesLeft);
    EXPECT_EQ(gVertexCount, c.pointsLeft);
    // After a mesh filter this count holds the number of triangles deleted: 33 - 16 = 17 for the
    // pass-through, 33 - 32 = 1 for the radius filter.
    EXPECT_EQ(gPickedTriangleCount, 33 - c.trianglesLeft);
    for (int i = 0; i < gVertexCount; ++i) EXPECT_LE(gVertices[i].x, c.maxX);
    // Dropping vertices means renumbering the corners that remain; an old index such as 24 would
    // point past the 15 vertices left.
    for (int t = 0; t < 3 * gTriangleCount; ++t) ASSERT_LT(gTriangles[t], gVertexCount);
    EXPECT_TRUE(pendingModelChanges() & kChangedTriangles);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(PointFiltersCommandTest, PickAndDeleteApplyAfterAMeshFilterDeletesNothing) {
  const meshgen::Mesh m = meshgen::grid(4, 4);
  testsupport::setModel(m.vertices, m.triangles);
  setPickTrianglesOn(true);
  // The cell 3..4 x 3..4 is picked; the filter then removes columns 2 and 3 with it.
  selectTrianglesInRectangle(5, 5, 3, 3, pixelProjection());
  // The picked cell makes two triangles, both of which the filter is about to remove, so no picked
  // triangle survives it.
  ASSERT_EQ(gPickedTriangleCount, 2);
  EXPECT_EQ(applyPointFilters(passThroughX(-0.5f, 2.5f)), PointFiltersOutcome::Filtered);
  ASSERT_EQ(gTriangleCount, 16);
  // Here the 16 is the number deleted, 32 - 16, which happens to equal the number left. The
  // deletion below must therefore not take this count for a pick still in force, and the triangle
  // list is copied first to prove that it does not.
  EXPECT_EQ(gPickedTriangleCount, 16);
  const std::vector<int> triangles(gTriangles, gTriangles + 3 * gTriangleCount);
  EXPECT_EQ(deletePickedTriangles(), 0);
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), triangles);
  // Picking mode is global, so it is switched off again for the tests that follow.
  setPickTrianglesOn(false);
}

TEST_F(PointFiltersCommandTest, CloudOnlyFiltersAndRangesKeepingEverythingLeaveAModelMeshAlone) {
  const meshgen::Mesh m = meshgen::grid(3, 3);
  const FilterCase cases[] = {
      {"voxel grid", [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = 0.5f; }},
      {"downsampling", [](PointFilterSettings& s) { s.downsampling = true, s.tolerance = 0.5; }},
      {"outlier removal", [](PointFilterSettings& s) { s.outlierRemoval = true, s.percentageToRemove = 0.5; }},
      // A cloud-only filter with a value it could not use is not refused on a mesh.
      {"voxel grid of leaf 0", [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = 0; }},
      {"range holding the whole mesh", [](PointFilterSettings& s) { s = passThroughX(-1, 10); }},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(m.vertices, m.triangles);
    takeModelChanges();
    // An arbitrary non-zero count: if the command reset or rewrote it without deleting anything,
    // the check for 7 below would show it.
    gPickedTriangleCount = 7;
    PointFilterSettings s;
    c.choose(s);
    EXPECT_EQ(applyPointFilters(s), PointFiltersOutcome::NothingToDo);
    EXPECT_EQ(gTriangleCount, 18);
    EXPECT_EQ(gVertexCount, 16);
    EXPECT_EQ(gPickedTriangleCount, 7);
    // No mark may be left either, since marks are what tell the view that the model changed.
    EXPECT_EQ(pendingModelChanges(), 0u);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(PointFiltersCommandTest, RemovingEveryTriangleIsAskedFirst) {
  const meshgen::Mesh m = meshgen::grid(2, 2);
  testsupport::setModel(m.vertices, m.triangles);
  // The scripted answer stands in for the user. No must leave all 8 triangles and 9 vertices; the
  // same call answered with Yes then empties the same mesh.
  script().messageAnswers = {platform::MessageAnswer::No};
  EXPECT_EQ(applyPointFilters(passThroughX(50, 60)), PointFiltersOutcome::Declined);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "All mesh triangles will be removed using these parameters. Do you want to continue?");
  EXPECT_EQ(gTriangleCount, 8);
  EXPECT_EQ(gVertexCount, 9);

  script().messageAnswers = {platform::MessageAnswer::Yes};
  EXPECT_EQ(applyPointFilters(passThroughX(50, 60)), PointFiltersOutcome::Filtered);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gPickedTriangleCount, 8);
}

TEST_F(PointFiltersCommandTest, UnusableSettingsAreRefusedWithTheReasonAndNothingChanges) {
  const FilterCase cases[] = {
      {"radius 0", [](PointFilterSettings& s) { s.radiusOutlier = true, s.searchRadius = 0, s.minimumNeighbours = 6; }},
      {"N points 0", [](PointFilterSettings& s) { s.statistical = true, s.meanK = 0, s.deviationMultiplier = 0.9f; }},
      {"leaf size 0", [](PointFilterSettings& s) { s.voxelGrid = true, s.leafSize = 0; }},
  };
  const Points cloud = cloudWithOutliers();
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    PointFilterSettings s;
    c.choose(s);
    setCloudModel(cloud);
    // Clears the messages of the previous pass, so that the count of one below belongs to this
    // call alone.
    platform::testing::clearRecords();
    EXPECT_EQ(applyPointFilters(s), PointFiltersOutcome::Refused);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Warning");
    // The expected text comes from the same function that judges the settings, so rewording a
    // reason does not break this test.
    EXPECT_EQ(messages()[0].text, pointFilterSettingsProblem(s));
    EXPECT_EQ(modelPoints(), cloud);
    EXPECT_EQ(pendingModelChanges(), 0u);

    // The batch clouds are refused in the same way before any is touched.
    makeObjects(1);
    setObjectPoints(gObjectPipelines[0], cloud);
    platform::testing::clearRecords();
    EXPECT_EQ(applyPointFilters(s), PointFiltersOutcome::Refused);
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(objectPoints(gObjectPipelines[0].surface), cloud);
    // The list must be empty again before the next pass, whose first call is meant to reach the
    // model and not the batch objects.
    freeObjectPipelines();
    gObjectPipelineCount = 0;
  }
}

TEST_F(PointFiltersCommandTest, TooFewModelPointsDoNothing) {
  setCloudModel({{0, 0, 0}, {1, 0, 0}});
  // The range would reject the point at x = 1, so an unchanged count of 2 shows that the command
  // stopped before filtering.
  EXPECT_EQ(applyPointFilters(passThroughX(-1, 0.5f)), PointFiltersOutcome::NothingToDo);
  EXPECT_EQ(gVertexCount, 2);
}

TEST_F(PointFiltersCommandTest, BatchCloudsAreFilteredEachAndSmallOnesLeaveTheList) {
  // Object 0: the 10 x 10 grid, half of it in range. Object 1: 12 points of which `inRange`
  // are in range. Object 2: two points, neither filtered nor appended nor dropped.
  struct Case {
    int inRange;
    bool dropped;
  };
  // The two cases sit on either side of the limit: an object left with 9 points is dropped from
  // the list, one left with 10 stays.
  for (const Case c : {Case{9, true}, Case{10, false}}) {
    SCOPED_TRACE(c.inRange);
    Points second;
    for (int i = 0; i < 12; ++i) second.emplace_back(i < c.inRange ? 0.2f : 3.0f, 0.1f * i, 1.0f);
    const Points third = {{9, 9, 9}, {8, 8, 8}};
    testsupport::setModel(cloudWithOutliers(), {});
    makeObjects(3);
    setObjectPoints(gObjectPipelines[0], cloudWithOutliers());
    setObjectPoints(gObjectPipelines[1], second);
    setObjectPoints(gObjectPipelines[2], third);
    // The translation tags the third object, so the test can tell that its transform moved along
    // with its points when the list closes up.
    gObjectPipelines[2].transform->Translate(1, 2, 3);
    takeModelChanges();

    EXPECT_EQ(applyPointFilters(passThroughX(-0.05f, 0.45f)), PointFiltersOutcome::Filtered);
    Points firstKept;
    // Only the upper limit needs testing, because no x in the cloud is below 0. Columns 0 to 4
    // pass and the outliers at x = 5 do not, which gives 50 points.
    for (const Vector3f& p : cloudWithOutliers())
      if (p.x <= 0.45f) firstKept.push_back(p);
    ASSERT_EQ(firstKept.size(), 50u);
    EXPECT_EQ(objectPoints(gObjectPipelines[0].surface), firstKept);
    Points expectedModel = firstKept;
    if (c.dropped) {
      ASSERT_EQ(gObjectPipelineCount, 2);
      // With object 1 gone, the third object has slid from index 2 to 1. Its points lie outside
      // the range and are still all there, as an object of two points is not filtered.
      EXPECT_EQ(objectPoints(gObjectPipelines[1].surface), third);
      EXPECT_EQ(gObjectPipelines[1].transform->GetPosition()[2], 3.0);
    } else {
      ASSERT_EQ(gObjectPipelineCount, 3);
      const Points secondKept = objectPoints(gObjectPipelines[1].surface);
      EXPECT_EQ(secondKept.size(), 10u);
      expectedModel.insert(expectedModel.end(), secondKept.begin(), secondKept.end());
      EXPECT_EQ(objectPoints(gObjectPipelines[2].surface), third);
    }
    // The new model is the filtered clouds joined in list order; neither the dropped object nor
    // the two-point one contributes to it.
    EXPECT_EQ(modelPoints(), expectedModel);
    EXPECT_TRUE(pendingModelChanges() & kChangedPositions);
    freeObjectPipelines();
    gObjectPipelineCount = 0;
  }
}

TEST_F(PointFiltersCommandTest, BatchCloudsFilteredBelowThreePointsLeaveTheModel) {
  const Points cloud = cloudWithOutliers();
  testsupport::setModel(cloud, {});
  makeObjects(1);
  setObjectPoints(gObjectPipelines[0], cloud);
  takeModelChanges();
  // ObjectsOnly means that the objects were filtered but too little was left to build a model
  // from. The model keeps its points and gets no marks, and the emptied object stays in the list.
  EXPECT_EQ(applyPointFilters(passThroughX(100, 200)), PointFiltersOutcome::ObjectsOnly);
  EXPECT_EQ(modelPoints(), cloud);
  EXPECT_EQ(gObjectPipelines[0].surface->GetNumberOfPoints(), 0);
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_EQ(pendingModelChanges(), 0u);
}

TEST_F(PointFiltersCommandTest, BatchMeshesLoseTrianglesOfRejectedPointsAndBecomeTheModel) {
  const meshgen::Mesh a = meshgen::grid(4, 4);             // x 0 .. 4
  const meshgen::Mesh b = shifted(meshgen::grid(2, 2), -10);  // x -10 .. -8
  struct Case {
    const char* name;
    PointFilterSettings settings;
    int firstTrianglesLeft, picked;
  };
  PointFilterSettings voxel;
  voxel.voxelGrid = true, voxel.leafSize = 0.5f;
  const Case cases[] = {
      // x above 2.5 rejected: 16 triangles of the first object go, none of the second.
      {"pass-through", passThroughX(-20, 2.5f), 16, 16},
      // A cloud-only filter deletes nothing, yet the model is rebuilt from the objects.
      {"voxel grid", voxel, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::setModel(a.vertices, a.triangles);
    makeObjects(2);
    setObjectMesh(gObjectPipelines[0], a);
    setObjectMesh(gObjectPipelines[1], b);
    // Starting from 5 makes the voxel grid case meaningful: its expected 0 shows that the count is
    // written even when no triangle goes.
    gPickedTriangleCount = 5;
    takeModelChanges();

    EXPECT_EQ(applyPointFilters(c.settings), PointFiltersOutcome::Filtered);
    vtkPolyData* first = gObjectPipelines[0].normals->GetOutput();
    EXPECT_EQ(first->GetNumberOfPolys(), c.firstTrianglesLeft);
    EXPECT_EQ(gObjectPipelines[1].normals->GetOutput()->GetNumberOfPolys(), 8);
    EXPECT_TRUE(first->GetPointData()->GetNormals() != nullptr);
    EXPECT_EQ(gTriangleCount, c.firstTrianglesLeft + 8);
    // The 9 is the untouched second grid of 3 x 3 vertices; likewise the 8 triangles added above
    // are its 2 x 2 x 2.
    EXPECT_EQ(gVertexCount, first->GetNumberOfPoints() + 9);
    EXPECT_EQ(gPickedTriangleCount, c.picked);
    for (int i = 0; i < gVertexCount; ++i) EXPECT_LE(gVertices[i].x, 4.0f);
    EXPECT_TRUE(pendingModelChanges() & kChangedTriangles);
    // Updating the normals filter again keeps the deletions.
    gObjectPipelines[0].normals->Modified();
    // Modified() forces the filter to run again from its input. Had the command altered only the
    // output, this run would bring the deleted triangles back.
    gObjectPipelines[0].normals->Update();
    EXPECT_EQ(gObjectPipelines[0].normals->GetOutput()->GetNumberOfPolys(), c.firstTrianglesLeft);
    freeObjectPipelines();
    gObjectPipelineCount = 0;
  }
}

TEST_F(PointFiltersCommandTest, BatchMeshesWithoutASurfaceInTheFirstObjectDoNothing) {
  const meshgen::Mesh a = meshgen::grid(2, 2);
  testsupport::setModel(a.vertices, a.triangles);
  makeObjects(1);
  setObjectPoints(gObjectPipelines[0], a.vertices);  // points, but no surface
  takeModelChanges();
  // The range would reject points of both the object and the model. That the model keeps its 8
  // triangles shows that the command does not fall back to it while the batch list holds an
  // object.
  EXPECT_EQ(applyPointFilters(passThroughX(-1, 0.5f)), PointFiltersOutcome::NothingToDo);
  EXPECT_EQ(gTriangleCount, 8);
  EXPECT_EQ(pendingModelChanges(), 0u);
}

}  // namespace

namespace {

TEST_F(PointFiltersCommandTest, BatchMeshKeptWhenRemovingAllItsTrianglesIsDeclined) {
  const meshgen::Mesh a = meshgen::grid(2, 2);
  testsupport::setModel(a.vertices, a.triangles);
  makeObjects(1);
  setObjectMesh(gObjectPipelines[0], a);
  script().messageAnswers = {platform::MessageAnswer::No};
  // Declining for a batch object still ends in Filtered, unlike the single model mesh, where it
  // gives Declined. The object and the model both show 8 triangles, and the count of deleted ones
  // is 0.
  EXPECT_EQ(applyPointFilters(passThroughX(50, 60)), PointFiltersOutcome::Filtered);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].buttons, platform::MessageButtons::YesNo);
  EXPECT_EQ(gObjectPipelines[0].normals->GetOutput()->GetNumberOfPolys(), 8);
  EXPECT_EQ(gTriangleCount, 8);
  EXPECT_EQ(gPickedTriangleCount, 0);
}

}  // namespace
