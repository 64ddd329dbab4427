// Smoothing the clouds of the object list: noisy planes drawn towards their plane, clean
// planes left on it, the Jacobi pass on a hand-worked line, the neighbour and weight edge
// cases, small objects left out, meshes refused, allocation failures, and the model's
// points (and arrays) after the write-back.
#include "reconstruction/point_cloud_smoothing.h"

#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "tests/support/test_support.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Points = std::vector<Vector3f>;

// A size x size grid of spacing 0.1 on z = 0; with noise, each point is lifted or lowered
// by up to `noise` (a fixed sequence).
Points plane(int size, float noise, float offsetX = 0) {
  Points pts;
  unsigned state = 777;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) {
      state = state * 1664525u + 1013904223u;
      const float r = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
      pts.emplace_back(offsetX + 0.1f * i, 0.1f * j, noise * r);
    }
  return pts;
}

vtkSmartPointer<vtkPolyData> cloudOf(const Points& pts) {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : pts) points->InsertNextPoint(p.x, p.y, p.z);
  pd->SetPoints(points);
  return pd;
}

Points pointsOf(vtkPolyData* pd) {
  Points out(static_cast<std::size_t>(pd->GetNumberOfPoints()));
  if (!out.empty()) {
    EXPECT_TRUE(copyVtkPoints(pd->GetPoints(), out.data(), static_cast<int>(out.size())));
  }
  return out;
}

double rmsHeight(const Points& pts) {
  double sum = 0;
  for (const Vector3f& p : pts) sum += double(p.z) * p.z;
  return std::sqrt(sum / pts.size());
}

class CloudSmoothingTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    freeObjectPipelines();
    gObjectPipelineCount = 0;
    ModelTest::TearDown();
  }

  // The object list holds these clouds; the model shows them one after another as points.
  void setObjects(const std::vector<Points>& clouds) {
    Points all;
    for (const Points& c : clouds) all.insert(all.end(), c.begin(), c.end());
    testsupport::setModel(all, {});
    freeObjectPipelines();
    gObjectPipelines = new ObjectPipeline[clouds.size()];
    gObjectPipelineCount = static_cast<int>(clouds.size());
    for (std::size_t i = 0; i < clouds.size(); ++i) gObjectPipelines[i].surface->DeepCopy(cloudOf(clouds[i]));
  }
  // Sets another model while the object list stays (the scene reset forgets its count).
  void setModelKeepingObjects(const Points& vertices, const std::vector<int>& triangles) {
    const int objects = gObjectPipelineCount;
    testsupport::setModel(vertices, triangles);
    gObjectPipelineCount = objects;
  }
  Points objectPoints(int i) { return pointsOf(gObjectPipelines[i].surface); }
  Points modelPoints() { return Points(gVertices, gVertices + gVertexCount); }
};

TEST_F(CloudSmoothingTest, NoisyPlanesAreDrawnTowardsTheirPlaneAndCleanOnesStayOnIt) {
  const Points noisy = plane(12, 0.05f);
  const Points clean = plane(12, 0.0f, 5.0f);
  setObjects({noisy, clean});
  takeModelChanges();

  EXPECT_EQ(smoothPointCloudObjects(5, 9, 0.5), CloudSmoothingOutcome::Written);

  const Points smoothed = objectPoints(0);
  ASSERT_EQ(smoothed.size(), noisy.size());
  EXPECT_LT(rmsHeight(smoothed), rmsHeight(noisy) / 3) << "the noise should shrink well below a third";
  for (const Vector3f& p : smoothed) EXPECT_LE(std::fabs(p.z), 0.05f) << "no point leaves the noise band";

  const Points stayed = objectPoints(1);
  ASSERT_EQ(stayed.size(), clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    EXPECT_EQ(stayed[i].z, 0.0f) << "point " << i;
    EXPECT_GE(stayed[i].x, 5.0f - 1e-5f);
    EXPECT_LE(stayed[i].x, 6.1f + 1e-5f);
  }

  // The model now shows both objects' smoothed points, in list order.
  Points expected = smoothed;
  expected.insert(expected.end(), stayed.begin(), stayed.end());
  EXPECT_EQ(modelPoints(), expected);
  EXPECT_TRUE(pendingModelChanges() & kChangedPositions);
  EXPECT_FLOAT_EQ(gModelCenter[0], (gBoundingBoxMax[0] + gBoundingBoxMin[0]) * 0.5f);
}

TEST_F(CloudSmoothingTest, InnerPointsOfACleanGridKeepTheirPlaceWithTheirFourNeighbours) {
  // Itself and its four nearest points: the mean is the point itself inside the grid.
  const Points grid = plane(8, 0.0f);
  auto cloud = cloudOf(grid);
  smoothCloudStep(cloud, 5, 1.0);
  const Points after = pointsOf(cloud);
  for (int i = 1; i < 7; ++i)
    for (int j = 1; j < 7; ++j) {
      const Vector3f& a = after[i * 8 + j];
      const Vector3f& b = grid[i * 8 + j];
      EXPECT_NEAR(a.x, b.x, 1e-6) << i << "," << j;
      EXPECT_NEAR(a.y, b.y, 1e-6) << i << "," << j;
      EXPECT_EQ(a.z, 0.0f);
    }
}

TEST_F(CloudSmoothingTest, OnePassTakesEveryMeanFromThePositionsBeforeThePass) {
  // Points 0, 1, 3, 10 on a line, two nearest each (itself and one other), weight 1.
  auto cloud = cloudOf({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {10, 0, 0}});
  smoothCloudStep(cloud, 2, 1.0);
  const Points after = pointsOf(cloud);
  const float expected[] = {0.5f, 0.5f, 2.0f, 6.5f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(after[i].x, expected[i]) << "point " << i;
  EXPECT_EQ(cloud->GetNumberOfCells(), 0);
}

TEST_F(CloudSmoothingTest, NeighbourAndWeightEdgeCases) {
  const Points three = {{0, 0, 0}, {3, 0, 0}, {0, 3, 3}};
  const Vector3f centroid(1, 1, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double closest, weight;
    bool collapses;  // onto the centroid; otherwise unchanged
  } cases[] = {
      {"weight 0", 3, 0, false},          {"negative weight", 3, -1, false},
      {"weight NaN", 3, nan, false},      {"no neighbours", 0, 1, false},
      {"negative count", -4, 1, false},   {"count NaN", nan, 1, false},
      {"the point alone", 1, 1, false},   {"the point alone, below 2", 1.9, 0.7, false},
      {"all three", 3, 1, true},          {"far more than the cloud", 1e12, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cloud = cloudOf(three);
    smoothCloudStep(cloud, c.closest, c.weight);
    const Points after = pointsOf(cloud);
    ASSERT_EQ(after.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const Vector3f want = c.collapses ? centroid : three[i];
      EXPECT_NEAR(after[i].x, want.x, 1e-6);
      EXPECT_NEAR(after[i].y, want.y, 1e-6);
      EXPECT_NEAR(after[i].z, want.z, 1e-6);
    }
  }
  // A point that is not a number stays as it is and moves nobody.
  const float inf = std::numeric_limits<float>::infinity();
  auto withNan = cloudOf({{0, 0, 0}, {3, 0, 0}, {std::nanf(""), 1, 1}, {0, 3, 3}, {inf, 0, 0}});
  smoothCloudStep(withNan, 5, 1.0);
  const Points after = pointsOf(withNan);
  EXPECT_TRUE(std::isnan(after[2].x));
  EXPECT_EQ(after[4].x, inf);
  for (int i : {0, 1, 3}) {
    EXPECT_NEAR(after[i].x, 1, 1e-6) << i;
    EXPECT_NEAR(after[i].y, 1, 1e-6) << i;
    EXPECT_NEAR(after[i].z, 1, 1e-6) << i;
  }

  // Empty or missing clouds are left alone.
  auto empty = vtkSmartPointer<vtkPolyData>::New();
  smoothCloudStep(empty, 6, 0.3);
  EXPECT_EQ(empty->GetNumberOfPoints(), 0);
  smoothCloudStep(nullptr, 6, 0.3);
}

TEST_F(CloudSmoothingTest, IterationsRepeatThePassFromEachResult) {
  const Points noisy = plane(6, 0.05f);
  setObjects({noisy});
  auto byHand = cloudOf(noisy);
  for (int pass = 0; pass < 5; ++pass) smoothCloudStep(byHand, 6, 0.3);
  EXPECT_EQ(smoothPointCloudObjects(5, 6, 0.3), CloudSmoothingOutcome::Written);
  EXPECT_EQ(objectPoints(0), pointsOf(byHand));

  // Zero or negative iterations smooth nothing but still write the points back.
  setObjects({noisy});
  EXPECT_EQ(smoothPointCloudObjects(-3, 6, 0.3), CloudSmoothingOutcome::Written);
  EXPECT_EQ(modelPoints(), noisy);
}

TEST_F(CloudSmoothingTest, ObjectsOfTwoPointsAreLeftOutOfTheWrittenPoints) {
  const Points first = plane(3, 0.02f);
  const Points pair = {{9, 9, 9}, {9, 9, 8}};
  const Points last = plane(2, 0.02f, 4.0f);
  setObjects({first, pair, last});
  EXPECT_EQ(smoothPointCloudObjects(1, 4, 0.5), CloudSmoothingOutcome::Written);
  EXPECT_EQ(gVertexCount, 9 + 4);
  EXPECT_EQ(objectPoints(1), pair) << "the pair is not smoothed";
  Points expected = objectPoints(0);
  const Points tail = objectPoints(2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(modelPoints(), expected);
}

TEST_F(CloudSmoothingTest, NothingHappensForMeshesEmptyListsOrTooFewPoints) {
  // A mesh in the model (as after importing meshes): the command stays away.
  setObjects({plane(4, 0.05f)});
  setModelKeepingObjects(testsupport::cubeVertices(), testsupport::cubeTriangles());
  const Points cube = modelPoints();
  const Points object = objectPoints(0);
  EXPECT_EQ(smoothPointCloudObjects(5, 6, 0.3), CloudSmoothingOutcome::NothingToDo);
  EXPECT_EQ(modelPoints(), cube);
  EXPECT_EQ(objectPoints(0), object);

  freeObjectPipelines();
  gObjectPipelineCount = 0;
  testsupport::setModel(plane(3, 0.05f), {});
  const Points model = modelPoints();
  EXPECT_EQ(smoothPointCloudObjects(5, 6, 0.3), CloudSmoothingOutcome::NothingToDo);
  EXPECT_EQ(modelPoints(), model);

  // Only objects of two points: nothing to write.
  setObjects({{{0, 0, 0}, {1, 1, 1}}, {{2, 2, 2}}});
  const Points before = modelPoints();
  EXPECT_EQ(smoothPointCloudObjects(5, 6, 0.3), CloudSmoothingOutcome::TooFewPoints);
  EXPECT_EQ(modelPoints(), before);
  EXPECT_TRUE(platform::testing::messages().empty());
}

TEST_F(CloudSmoothingTest, ObjectsHoldingMorePointsThanTheModelGrowItsArrays) {
  const Points a = plane(4, 0.01f);
  const Points b = plane(3, 0.01f, 3.0f);
  setObjects({a, b});
  // The model holds fewer points than the objects (as after a merge thinned it), with colours.
  setModelKeepingObjects(Points(a.begin(), a.begin() + 10), {});
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA{0.1f * i, 0.5f, 0.25f, 1};

  EXPECT_EQ(smoothPointCloudObjects(2, 4, 0.5), CloudSmoothingOutcome::Written);
  ASSERT_EQ(gVertexCount, 16 + 9);
  Points expected = objectPoints(0);
  const Points tail = objectPoints(1);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(modelPoints(), expected);
  ASSERT_NE(gVertexColors, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].r, 0.1f * i) << "kept colour " << i;
  for (int i = 10; i < gVertexCount; ++i) EXPECT_FLOAT_EQ(gVertexColors[i].r, 0.9f) << "new vertex " << i;
  gVertexNormals[gVertexCount - 1] = Vector3f(0, 0, 1);  // the normals array holds them all
}

TEST_F(CloudSmoothingTest, AFailedAllocationEndsOnlyThatPassWithMessageOne) {
  const Points noisy = plane(5, 0.05f);
  // Positions, means and differences: whichever of the three cannot be had.
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    platform::testing::clearRecords();
    auto cloud = cloudOf(noisy);
    allocation_testing::failAllocationAfter(failing);
    smoothCloudStep(cloud, 6, 0.3);
    allocation_testing::failAllocationAfter(-1);
    EXPECT_EQ(pointsOf(cloud), noisy);
    const auto& messages = platform::testing::messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Memory Allocation Error - #1");
    EXPECT_EQ(messages[0].text, "Your computer RAM memory is not enough to process this operation.");

    // The next pass goes on as usual.
    smoothCloudStep(cloud, 6, 0.3);
    EXPECT_LT(rmsHeight(pointsOf(cloud)), rmsHeight(noisy));
  }
}

}  // namespace
