// Merging the clouds of the batch object list: the pair merge (removal and averaging, the
// smaller set tested), the walk down the list into a running union, the objects' remainders,
// the small objects dropped, and the union shown as the model; refusals keep list and model.
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/palette.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/merge_point_clouds.h"
#include "tests/reconstruction/batch_list_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using MergePointCloudsTest = BatchListTest;
using Cloud = std::vector<Vector3f>;

// n points on a unit grid four wide, at height z, shifted by dx along x.
Cloud grid(int n, float z, float dx = 0.0f) {
  Cloud points;
  for (int i = 0; i < n; ++i) points.emplace_back(static_cast<float>(i % 4) + dx, static_cast<float>(i / 4), z);
  return points;
}

Cloud concat(Cloud a, const Cloud& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

vtkSmartPointer<vtkPolyData> polyOf(const Cloud& cloud) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : cloud) points->InsertNextPoint(p.x, p.y, p.z);
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  return data;
}

Cloud cloudOf(vtkPolyData* data) {
  Cloud cloud;
  if (!data) return cloud;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i) {
    double p[3];
    data->GetPoint(i, p);
    cloud.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
  }
  return cloud;
}

Cloud modelCloud() { return gVertices ? Cloud(gVertices, gVertices + gVertexCount) : Cloud(); }

// The list of these clouds (no placement), as an import makes it.
void makeList(const std::vector<Cloud>& clouds) {
  BatchListBuilder list(static_cast<int>(clouds.size()));
  std::string why;
  for (const Cloud& c : clouds) ASSERT_TRUE(list.addPointCloud(c.data(), static_cast<int>(c.size()), nullptr, why)) << why;
  list.commit();
}

void expectSameCloud(const Cloud& got, const Cloud& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << what << " point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << what << " point " << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-6) << what << " point " << i;
  }
}

TEST_F(MergePointCloudsTest, PairMergeRemovesOrAveragesTheFirstSetsOverlap) {
  const Cloud base = grid(8, 0.0f);
  struct Case {
    const char* name;
    char averaging;
    Cloud first, second;
    double radius;
    Cloud leftFirst, leftSecond;
  } cases[] = {
      {"apart, removal", 0, grid(4, 5.0f), base, 1.0, grid(4, 5.0f), base},
      {"apart, averaging", 1, grid(4, 5.0f), base, 1.0, grid(4, 5.0f), base},
      {"same points, removal", 0, base, base, 0.1, {}, base},
      // Each point has its partner 0.2 away: the partners leave the second set, the means follow.
      {"one partner each, averaging", 1, grid(8, 0.2f), base, 0.5, {}, grid(8, 0.1f)},
      // The first point of the first set sees two points of the second: dropped, second unchanged.
      {"two neighbours, averaging", 1, {Vector3f(0.5f, 0, 0)}, base, 0.6, {}, base},
      {"empty first set", 1, {}, base, 1.0, {}, base},
      {"radius 0 keeps what does not coincide", 0, concat({Vector3f(0, 0, 0)}, {Vector3f(0.01f, 0, 0)}), base, 0.0,
       {Vector3f(0.01f, 0, 0)}, base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPolyData> leftFirst, leftSecond, both;
    ASSERT_TRUE(mergeCloudPair(c.averaging, polyOf(c.first), polyOf(c.second), &leftFirst, &leftSecond, &both,
                               c.radius));
    ASSERT_NE(leftFirst, nullptr);
    ASSERT_NE(leftSecond, nullptr);
    ASSERT_NE(both, nullptr);
    expectSameCloud(cloudOf(leftFirst), c.leftFirst, "left of the first set");
    expectSameCloud(cloudOf(leftSecond), c.leftSecond, "left of the second set");
    expectSameCloud(cloudOf(both), concat(c.leftFirst, c.leftSecond), "both");
    EXPECT_EQ(both->GetNumberOfCells(), 0);
  }
}

TEST_F(MergePointCloudsTest, PairMergeRefusesARadiusThatIsNoDistance) {
  for (double radius : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(radius);
    vtkSmartPointer<vtkPolyData> leftFirst, leftSecond, both;
    EXPECT_FALSE(mergeCloudPair(1, polyOf(grid(3, 0)), polyOf(grid(3, 0)), &leftFirst, &leftSecond, &both, radius));
    EXPECT_EQ(leftFirst, nullptr);
    EXPECT_EQ(both, nullptr);
  }
}

TEST_F(MergePointCloudsTest, CloudsApartKeepEveryPointWithTheSmallerFirst) {
  const Cloud larger = grid(14, 0.0f), smaller = grid(12, 5.0f);
  for (char averaging : {0, 1}) {
    SCOPED_TRACE(averaging ? "averaging" : "removal");
    makeList({larger, smaller});
    takeModelChanges();
    EXPECT_EQ(mergePointCloudObjects(averaging, 1.0), CloudMergeOutcome::Shown);
    ASSERT_EQ(gObjectPipelineCount, 2);
    expectSameCloud(cloudOf(gObjectPipelines[0].surface), larger, "object 0");
    expectSameCloud(cloudOf(gObjectPipelines[1].surface), smaller, "object 1");
    expectSameCloud(modelCloud(), concat(smaller, larger), "model");
    EXPECT_EQ(gTriangleCount, 0);
    EXPECT_EQ(gOldVertexCount, gVertexCount);
    EXPECT_EQ(gModelLoaded, 1);
    EXPECT_TRUE(takeModelChanges() & kSceneReplaced);
    // The colours follow the objects' counts in list order.
    ASSERT_NE(gVertexColors, nullptr);
    for (int v : {0, 13, 14, 25}) {
      const ColorRGBA want = gObjectPalette[v < 14 ? 0 : 1];
      EXPECT_FLOAT_EQ(gVertexColors[v].r, want.r) << "vertex " << v;
      EXPECT_FLOAT_EQ(gVertexColors[v].g, want.g) << "vertex " << v;
      EXPECT_FLOAT_EQ(gVertexColors[v].b, want.b) << "vertex " << v;
    }
  }
}

// The camera wish of every scene reset while listening.
std::vector<bool>& sceneResets() {
  static std::vector<bool> seen;
  return seen;
}

TEST_F(MergePointCloudsTest, MergeKeepsTheCameraWhereShowingTheListResetsIt) {
  static const bool listening = [] {
    SceneListener listener;
    listener.newScene = [](bool resetCamera) { sceneResets().push_back(resetCamera); };
    addSceneListener(listener);
    return true;
  }();
  ASSERT_TRUE(listening);
  makeList({grid(14, 0.0f), grid(12, 5.0f)});
  sceneResets().clear();
  EXPECT_EQ(mergePointCloudObjects(1, 1.0), CloudMergeOutcome::Shown);
  EXPECT_EQ(sceneResets(), std::vector<bool>{false});
  sceneResets().clear();
  EXPECT_TRUE(showBatchPointClouds());
  EXPECT_EQ(sceneResets(), std::vector<bool>{true});
}

TEST_F(MergePointCloudsTest, CoincidingCloudsLeaveOneCopy) {
  const Cloud cloud = grid(12, 0.0f), near = grid(12, 0.05f), shifted = grid(12, 0.2f);
  struct Case {
    const char* name;
    char averaging;
    Cloud second;
    Cloud model;
  } cases[] = {
      // Object 0 (equal counts) is tested: it is emptied and dropped with the small objects;
      // object 1's points are the copy kept.
      {"removal", 0, near, near},
      {"averaging", 1, shifted, grid(12, 0.1f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeList({cloud, c.second, grid(5, 40.0f)});
    EXPECT_EQ(mergePointCloudObjects(c.averaging, 0.5), CloudMergeOutcome::Shown);
    // Objects of 10 points or fewer left the list: the emptied object 0 and the 5-point object.
    ASSERT_EQ(gObjectPipelineCount, 1);
    expectSameCloud(cloudOf(gObjectPipelines[0].surface), c.model, "the one object left");
    // The model still holds the union, the small object's points included.
    expectSameCloud(modelCloud(), concat(grid(5, 40.0f), c.model), "model");
  }
}

TEST_F(MergePointCloudsTest, ThirdCloudMergesIntoTheUnionOfTheFirstTwo) {
  const Cloud a = grid(12, 0.0f), b = grid(12, 10.0f);
  // Object 2: object 0's points again plus three further points beyond them.
  const Cloud extra = {Vector3f(0, 3, 0), Vector3f(1, 3, 0), Vector3f(2, 3, 0)};
  makeList({a, b, concat(a, extra)});
  EXPECT_EQ(mergePointCloudObjects(0, 0.1), CloudMergeOutcome::Shown);
  ASSERT_EQ(gObjectPipelineCount, 3);
  // Objects 0 and 1 are not merged again; object 2 (smaller than the union) keeps its extras.
  expectSameCloud(cloudOf(gObjectPipelines[0].surface), a, "object 0");
  expectSameCloud(cloudOf(gObjectPipelines[1].surface), b, "object 1");
  expectSameCloud(cloudOf(gObjectPipelines[2].surface), extra, "object 2");
  expectSameCloud(modelCloud(), concat(extra, concat(a, b)), "model");
}

TEST_F(MergePointCloudsTest, TheSmallerOfUnionAndNextObjectIsTested) {
  // Objects 0 and 1 coincide; object 2 is larger than their union and covers it.
  const Cloud a = grid(12, 0.0f), big = grid(40, 0.0f);
  makeList({a, a, big});
  EXPECT_EQ(mergePointCloudObjects(0, 0.1), CloudMergeOutcome::Shown);
  // The union (object 1's 12 points) is tested against object 2 and vanishes; object 2 keeps
  // all its points. Only the emptied object 0 leaves the list.
  ASSERT_EQ(gObjectPipelineCount, 2);
  expectSameCloud(cloudOf(gObjectPipelines[0].surface), a, "object 1, now first");
  expectSameCloud(cloudOf(gObjectPipelines[1].surface), big, "object 2, now second");
  expectSameCloud(modelCloud(), big, "model");

  // An object as large as the union is the tested set: here it is emptied and leaves the list.
  const Cloud b = grid(12, 10.0f);
  makeList({a, b, concat(grid(12, 0.05f), grid(12, 10.05f))});
  EXPECT_EQ(mergePointCloudObjects(0, 0.1), CloudMergeOutcome::Shown);
  ASSERT_EQ(gObjectPipelineCount, 2);
  expectSameCloud(modelCloud(), concat(a, b), "model after an object as large as the union");
}

TEST_F(MergePointCloudsTest, TooFewObjectsOrPointsLeaveTheModel) {
  testsupport::setModel(grid(6, 3.0f), {});
  const Cloud before = modelCloud();
  // No list, one object: nothing happens.
  EXPECT_EQ(mergePointCloudObjects(1, 1.0), CloudMergeOutcome::NothingToDo);
  testsupport::setModel(before, {});
  makeList({grid(12, 0.0f)});
  EXPECT_EQ(mergePointCloudObjects(1, 1.0), CloudMergeOutcome::NothingToDo);
  EXPECT_EQ(gObjectPipelineCount, 1);
  expectSameCloud(modelCloud(), before, "model after one object");

  // Two single points on top of each other: the union is one point and the model stays.
  testsupport::setModel(before, {});
  makeList({{Vector3f(1, 1, 1)}, {Vector3f(1, 1, 1)}});
  EXPECT_EQ(mergePointCloudObjects(0, 0.5), CloudMergeOutcome::TooFewPoints);
  expectSameCloud(modelCloud(), before, "model after a one-point union");

  // A radius that is no distance: the list and the model stay.
  testsupport::setModel(before, {});
  makeList({grid(12, 0.0f), grid(12, 0.0f)});
  EXPECT_EQ(mergePointCloudObjects(1, -1.0), CloudMergeOutcome::Error);
  ASSERT_EQ(gObjectPipelineCount, 2);
  EXPECT_EQ(batchObjectPointCount(0), 12);
  EXPECT_EQ(batchObjectPointCount(1), 12);
  expectSameCloud(modelCloud(), before, "model after a bad radius");
}

}  // namespace
