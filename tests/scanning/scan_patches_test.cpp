// Scan patches: stored scans, their union as the model, removing the last, the limit of the
// list (refused, never written past), and the alignment of a shifted patch.
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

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

class ScanPatchesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(startScanPatches());
  }
  void TearDown() override {
    stopScanPatches();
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
