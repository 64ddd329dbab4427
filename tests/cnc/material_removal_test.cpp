// Material removal: the triangle-box test, the slab index against a full scan, and what each
// tool leaves of the work piece.
#include "cnc/cnc_step.h"
#include "cnc/slab_index.h"
#include "tests/cnc/cnc_fixture.h"

#include <algorithm>
#include <random>
#include <vector>

namespace cnctest {
namespace {

using MaterialRemovalTest = CncTest;

TEST(TriangleBox, OverlapOfTrianglesLargerAndSmallerThanTheBox) {
  const Vector3f lo(-1, -1, -1), hi(1, 1, 1);
  struct Case {
    const char* name;
    Vector3f a, b, c;
    bool overlaps;
  } cases[] = {
      {"inside", {-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, true},
      {"far larger, through the middle", {-100, -100, 0}, {100, -100, 0}, {0, 200, 0}, true},
      {"larger, no corner within any range", {-50, 0, -50}, {50, 0, -50}, {0, 0, 60}, true},
      {"beside the box", {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, false},
      {"bounds overlap, plane misses the corner", {2.5f, 0, -5}, {0, 2.5f, -5}, {1.25f, 1.25f, 5}, false},
      {"touches a face", {1, -0.5f, 0}, {1, 0.5f, 0}, {3, 0, 0}, true},
      {"edge passes a corner", {0.8f, 2, 2}, {2, 0.8f, 2}, {2, 2, 0.8f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(triangleOverlapsBox(c.a, c.b, c.c, lo, hi), c.overlaps) << c.name;
}

TEST(SlabIndex, FindsWhatAFullScanFindsWhileVerticesMove) {
  const TubeMesh m = turningTube(10, 0, 60, 16, 30);
  std::vector<Vector3f> v = m.vertices;
  std::vector<int> t = m.triangles;
  // One triangle across the whole length, as a coarse cylinder's sides are.
  t.insert(t.end(), {0, 30 * 16, 5});
  const int nT = static_cast<int>(t.size() / 3);
  TriangleSlabIndex index;
  index.sync(v.data(), static_cast<int>(v.size()), t.data(), nT);
  auto fullScan = [&](float lo, float hi) {
    std::vector<int> out;
    for (int i = 0; i < nT; ++i) {
      float a = v[t[3 * i]].x, b = v[t[3 * i + 1]].x, c = v[t[3 * i + 2]].x;
      if (std::max({a, b, c}) >= lo && std::min({a, b, c}) <= hi) out.push_back(i);
    }
    return out;
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> where(-5, 65), shift(-8, 8);
  std::uniform_int_distribution<int> which(0, static_cast<int>(v.size()) - 1);
  for (int round = 0; round < 300; ++round) {
    const int k = which(rng);
    v[k].x += shift(rng);  // a cut moved it
    index.noteMovedVertex(k);
    const float lo = where(rng), hi = lo + 6;
    ASSERT_EQ(index.trianglesNearX(lo, hi), fullScan(lo, hi)) << "round " << round;
  }
  const std::vector<int>& middle = index.trianglesNearX(30, 31);
  EXPECT_TRUE(std::binary_search(middle.begin(), middle.end(), nT - 1)) << "the long triangle is near every x";

  // A change the index was not told about (an edit of the model) is found by sync.
  v[3].x = 1000;
  index.sync(v.data(), static_cast<int>(v.size()), t.data(), nT);
  EXPECT_EQ(index.trianglesNearX(999, 1001), fullScan(999, 1001));
  std::swap(t[0], t[3]);
  index.sync(v.data(), static_cast<int>(v.size()), t.data(), nT);
  EXPECT_EQ(index.trianglesNearX(0, 2), fullScan(0, 2));
}

TEST_F(MaterialRemovalTest, BallMillLeavesNoVertexInsideItsBall) {
  setTube(0, 40, 180, 80);
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolX = 20, gToolY = 27, gToolZ = 1.3f;  // 3 mm deep, a little off the top line
  cutWorkpiece();
  const Vector3f centre(gToolX, gToolY, gToolZ);
  int moved = 0;
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    EXPECT_GE(distance(p, centre), 5 - 1e-4f) << "vertex " << i;
    if (distance(p, before[i]) > 0) {
      ++moved;
      EXPECT_LE(p.y, before[i].y + 1e-5f) << "vertex " << i << " was lifted";
    }
  }
  EXPECT_GT(moved, 20);
  // Nothing outside the tool's reach moved.
  for (int i = 0; i < gVertexCount; ++i) {
    if (std::fabs(before[i].x - 20) > 5.01f) {
      EXPECT_EQ(distance(gVertices[i], before[i]), 0) << "vertex " << i;
    }
  }
}

TEST_F(MaterialRemovalTest, VertexOnTheBallCentreGoesToTheTip) {
  testsupport::setModel({{0, 0, 0}, {4, 0, 0}, {0, 0, 4}}, {0, 2, 1});
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolX = 0, gToolY = 0, gToolZ = 0;
  cutWorkpiece();
  EXPECT_FLOAT_EQ(gVertices[0].x, 0);
  EXPECT_FLOAT_EQ(gVertices[0].y, -5);
  EXPECT_FLOAT_EQ(gVertices[0].z, 0);
}

TEST_F(MaterialRemovalTest, EndMillOnlyRemovesDownToItsEndFace) {
  // A flat plate at y = 25 with a ridge at 26: the end face stands at 25.5.
  std::vector<Vector3f> v;
  std::vector<int> t;
  const int n = 41;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float x = -10 + 0.5f * i, z = -10 + 0.5f * j;
      v.emplace_back(x, (i % 4 == 0) ? 26.0f : 25.0f, z);
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      t.insert(t.end(), {a, c, d, a, d, b});
    }
  testsupport::setModel(v, t);
  gEndMillTool = 1;
  gSimulationOn = 1;
  gToolX = 0, gToolY = 25.5f, gToolZ = 0;
  cutWorkpiece();
  for (int k = 0; k < gVertexCount; ++k) {
    const Vector3f& p = gVertices[k];
    const bool under = p.x * p.x + p.z * p.z < 25.0f;
    if (under && v[k].y > 25.5f) {
      EXPECT_FLOAT_EQ(p.y, 25.5f) << "ridge vertex " << k << " is cut to the end face";
    } else {
      EXPECT_FLOAT_EQ(p.y, v[k].y) << "vertex " << k << " stays (nothing is added)";
    }
    EXPECT_FLOAT_EQ(p.x, v[k].x);
    EXPECT_FLOAT_EQ(p.z, v[k].z);
  }
}

TEST_F(MaterialRemovalTest, BitsPushVerticesOntoTheirCylinder) {
  struct Case {
    const char* name;
    int* flag;
    float angle;
  } cases[] = {{"aligned bit", &gAlignedBitTool, 0}, {"rotated bit", &gRotatedBitTool, -30}};
  for (const Case& c : cases) {
    startValues();
    setTube(0, 40, 120, 80);
    const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
    *c.flag = 1;
    gSimulationOn = 1;
    gToolAngle = c.angle;
    gToolX = 20, gToolY = 27, gToolZ = -5;  // the bit's axis 2 mm into the work piece
    cutWorkpiece();
    const Matrix4f m = singleToolPlacement(selectedCncTool());
    int moved = 0;
    for (int i = 0; i < gVertexCount; ++i) {
      if (distance(gVertices[i], before[i]) == 0) continue;
      ++moved;
      // Distance from the bit's axis: the local frame's x and y.
      const Vector3f& p = gVertices[i];
      const float dx = p.x - m[12], dy = p.y - m[13], dz = p.z - m[14];
      const float lx = m[0] * dx + m[1] * dy + m[2] * dz, ly = m[4] * dx + m[5] * dy + m[6] * dz;
      EXPECT_NEAR(std::sqrt(lx * lx + ly * ly), 5.0f, 1e-4) << c.name << " vertex " << i;
    }
    EXPECT_GT(moved, 10) << c.name;
    if (c.flag == &gAlignedBitTool) {
      EXPECT_FLOAT_EQ(gToolAngle, 0) << "only the rotated bit keeps its angle";
    }
    *c.flag = 0;
  }
}

TEST_F(MaterialRemovalTest, NothingIsCutWhileTheSimulationIsOff) {
  setTube(0, 40, 60, 20);
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  gBallMillTool = 1;
  gToolX = 20, gToolY = 25, gToolZ = 0;
  cutWorkpiece();
  for (int i = 0; i < gVertexCount; ++i) ASSERT_EQ(distance(gVertices[i], before[i]), 0);
  // The box still follows the tool.
  EXPECT_FLOAT_EQ(gToolBoxMin.y, 25);
  EXPECT_FLOAT_EQ(gToolBoxMax.y, 70);
  EXPECT_FLOAT_EQ(gToolBoxMin.x, 15);
  EXPECT_FLOAT_EQ(gToolBoxMax.z, 5);
}

// One full pass of the turning work piece under the ball mill, one frame after the other:
// the step moves and turns, then the display pass cuts.
TEST_F(MaterialRemovalTest, TurningPassLeavesTheDepthOfCutAndTheScallop) {
  setTube(0, 30, 180, 120);  // 2 degrees around, 0.25 mm along
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolZ = 0;
  gToolX = 0;
  gToolY = 28;  // D / 2 + R - d
  const double frameMs = 10.0;
  while (gToolX < 28) {
    advanceCncSimulation(frameMs, false);
    cutWorkpiece();
  }
  const float depth = 25 - 2;
  const float scallop = 5 - std::sqrt(25.0f - 1.0f);  // feed 1 mm/s at 0.5 turns/s: 2 mm a turn
  const float meshTolerance = 0.03f;
  float highest = 0, lowest = 100;
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    if (p.x < 6 || p.x > 22) continue;  // the zone the ball has passed over on every side
    highest = std::max(highest, radiusOf(p));
    lowest = std::min(lowest, radiusOf(p));
  }
  EXPECT_LE(highest, depth + scallop + meshTolerance);
  EXPECT_GE(lowest, depth - 1e-3f) << "no gouge below the depth of cut";
}

}  // namespace
}  // namespace cnctest
