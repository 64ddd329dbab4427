// Scan patches: stored scans, their union as the model, removing the last, the limit of the
// list (refused, never written past), and the alignment of a shifted patch.
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "scanning/patch_registration.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <cmath>

namespace {

// An n x n grid of a wavy surface moved by (dx, dy, dz).
struct Scan {
  std::vector<Vector3f> points;
  std::vector<int> triangles;
};
Scan wavyScan(int n, float dx, float dy, float dz) {
  Scan s;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      s.points.emplace_back(c + dx, r + dy, 2.0f * std::sin(c * 0.5f) * std::cos(r * 0.4f) + dz);
  for (int r = 0; r + 1 < n; ++r)
    for (int c = 0; c + 1 < n; ++c) {
      const int a = r * n + c;
      s.triangles.insert(s.triangles.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
    }
  return s;
}

// A steeper n x n surface (curvature well above 0.5 on its crests), turned by `angle`
// radians about z, then moved by (dx, dy, dz).
Scan bumpyScan(int n, float angle, float dx, float dy, float dz) {
  Scan s = wavyScan(n, 0, 0, 0);
  const float ca = std::cos(angle), sa = std::sin(angle);
  for (Vector3f& p : s.points) {
    const float x = p.x * 0.5f, y = p.y * 0.5f;
    const float z = 1.5f * std::sin(x * 1.2f) * std::cos(y * 1.0f);
    p = Vector3f(ca * x - sa * y + dx, sa * x + ca * y + dy, z + dz);
  }
  return s;
}

class ScanPatchesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(startScanPatches());
  }
  void TearDown() override {
    stopScanPatches();
    gOptimizedAlign = 1;
    gAlignRadius = 5;
    gAlignIterations = 100;
    ModelTest::TearDown();
  }
  static bool add(const Scan& s, std::string& why) {
    return addScanPatchFrom(s.points.data(), nullptr, s.triangles.data(), static_cast<int>(s.points.size()),
                            static_cast<int>(s.triangles.size() / 3), why);
  }
};

TEST_F(ScanPatchesTest, ThreePatchesMakeTheModelAndRemovingKeepsOne) {
  std::string why;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(add(wavyScan(15, 20.0f * i, 0, 0), why)) << why;
    ASSERT_TRUE(showScanPatches(why)) << why;
  }
  EXPECT_EQ(gObjectPipelineCount, 3);
  EXPECT_EQ(gVertexCount, 3 * 15 * 15);
  EXPECT_EQ(gTriangleCount, 3 * 2 * 14 * 14);
  EXPECT_NEAR(gBoundingBoxMax[0] - gBoundingBoxMin[0], 54.0f, 1e-4);  // 0 .. 40 + 14
  EXPECT_TRUE(removeLastScanPatch(why));
  EXPECT_EQ(gVertexCount, 2 * 15 * 15);
  EXPECT_TRUE(removeLastScanPatch(why));
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_FALSE(removeLastScanPatch(why));
  EXPECT_EQ(gObjectPipelineCount, 1);
  EXPECT_EQ(gVertexCount, 15 * 15);
}

TEST_F(ScanPatchesTest, TheListIsNeverWrittenPastItsEnd) {
  const Scan s = wavyScan(3, 0, 0, 0);
  std::string why;
  for (int i = 0; i < kScanPatchCapacity; ++i) ASSERT_TRUE(add(s, why)) << i << why;
  EXPECT_FALSE(add(s, why));
  EXPECT_EQ(why, kTooManyPatchesText);
  EXPECT_EQ(gObjectPipelineCount, kScanPatchCapacity);
  why.clear();
  EXPECT_FALSE(showScanPatches(why));  // above 98 the union is not rebuilt
  EXPECT_EQ(why, kTooManyPatchesText);
  gObjectPipelineCount = 98;
  EXPECT_TRUE(showScanPatches(why));
  EXPECT_EQ(gVertexCount, 98 * 9);
}

TEST_F(ScanPatchesTest, AShiftedPatchIsAlignedToThePreviousOne) {
  std::string why;
  ASSERT_TRUE(add(wavyScan(20, 0, 0, 0), why));
  EXPECT_FALSE(alignLastScanPatch());  // the first patch has nothing to align to
  ASSERT_TRUE(add(wavyScan(20, 0.8f, -0.6f, 0.5f), why));
  const double before = meanPatchDistance(1, 0);
  ASSERT_TRUE(alignLastScanPatch());
  const double after = meanPatchDistance(1, 0);
  EXPECT_GT(before, 0.3);
  EXPECT_LT(after, before / 4);
}

TEST_F(ScanPatchesTest, TheCurvatureStageAlignsAloneAndKeepsWhatTheClosestPointStageReached) {
  std::string why;
  ASSERT_TRUE(add(bumpyScan(30, 0, 0, 0, 0), why)) << why;
  ASSERT_TRUE(add(bumpyScan(30, 0.04f, 0.3f, -0.2f, 0.25f), why)) << why;
  const double start = meanPatchDistance(1, 0);
  ASSERT_GT(start, 0.15);
  // The curvature stage alone ("Optimized Align" off).
  gOptimizedAlign = 0;
  gAlignRadius = 2;
  gAlignIterations = 100;
  ASSERT_TRUE(alignLastScanPatch());
  const double curvatureOnly = meanPatchDistance(1, 0);
  EXPECT_LT(curvatureOnly, start / 2) << "start " << start;
  gOptimizedAlign = 1;

  // Both stages on a fresh pair: the second never undoes the first.
  ASSERT_TRUE(startScanPatches());
  ASSERT_TRUE(add(bumpyScan(30, 0, 0, 0, 0), why));
  ASSERT_TRUE(add(bumpyScan(30, 0.04f, 0.3f, -0.2f, 0.25f), why));
  ASSERT_TRUE(alignLastScanPatchClosestPoints());
  const double afterFirst = meanPatchDistance(1, 0);
  EXPECT_LT(afterFirst, start);
  EXPECT_GT(registerLastObjectToPrevious(100, 2, 0.5, 0.0001, 0.8), 0);
  EXPECT_LE(meanPatchDistance(1, 0), afterFirst * 1.05 + 1e-3) << "first stage " << afterFirst;
  // Only the newest entry moved, and its normals still have unit length.
  vtkPolyData* moved = gObjectPipelines[1].normals->GetOutput();
  ASSERT_NE(moved->GetPointData()->GetNormals(), nullptr);
  double n[3];
  moved->GetPointData()->GetNormals()->GetTuple(0, n);
  EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6);
  EXPECT_EQ(gObjectPipelineCount, 2);
}

TEST_F(ScanPatchesTest, CurvatureRoundsFollowTheToleranceAndNeedTwoEntries) {
  std::string why;
  ASSERT_TRUE(add(bumpyScan(20, 0, 0, 0, 0), why));
  EXPECT_EQ(registerLastObjectToPrevious(50, 2, 0.5, 0.0001, 0.8), 0);  // one entry: nothing
  ASSERT_TRUE(add(bumpyScan(20, 0.02f, 0.1f, 0, 0.1f), why));
  struct Case {
    int iterations;
    double tolerance;
    int rounds;  // exactly, or -1: at least six
  };
  const Case cases[] = {
      {50, 1.0, 1},    // the change starts at 1.0: one round
      {3, 0.0001, 3},  // fewer rounds than the five-round window
      {0, 0.0001, 1},  // at least one round whatever the count
      {200, 0.0, -1},  // the change is measured from round 6 on
  };
  for (const Case& c : cases) {
    const int rounds = registerLastObjectToPrevious(c.iterations, 2, 0.5, c.tolerance, 0.8);
    if (c.rounds < 0)
      EXPECT_GE(rounds, 6) << c.iterations;
    else
      EXPECT_EQ(rounds, c.rounds) << c.iterations << " " << c.tolerance;
  }
  // A very large curvature threshold leaves no feature points: nothing moves.
  const double before = meanPatchDistance(1, 0);
  registerLastObjectToPrevious(20, 2, 1e9, 0.0001, 0.8);
  EXPECT_DOUBLE_EQ(meanPatchDistance(1, 0), before);
}

TEST(PatchRegistrationLineHit, InsideOnlyStrictlyWithinTheTriangle) {
  const double t1[3] = {0, 0, 0}, t2[3] = {2, 0, 0}, t3[3] = {0, 2, 0};
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {{0.5, 0.5, true}, {1.0, 0.0, false} /* on an edge */, {1.5, 1.5, false}, {-0.1, 0.5, false}};
  for (const Case& c : cases) {
    const double p[3] = {c.x, c.y, 3}, q[3] = {c.x, c.y, 1};
    double n[3], x[3];
    EXPECT_EQ(intersectLineWithTriangle(t1, t2, t3, p, q, n, x), c.inside) << c.x << "," << c.y;
    EXPECT_NEAR(x[2], 0.0, 1e-12);  // the whole line meets the plane below q
    EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  }
}

TEST_F(ScanPatchesTest, TinyUnionsLeaveTheModel) {
  std::string why;
  testsupport::setUnitCubeModel();
  const int vertices = gVertexCount;
  const Vector3f p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const int t[3] = {0, 1, 2};
  ASSERT_TRUE(addScanPatchFrom(p, nullptr, t, 3, 1, why));
  EXPECT_FALSE(showScanPatches(why));
  EXPECT_EQ(gVertexCount, vertices);
}

}  // namespace
