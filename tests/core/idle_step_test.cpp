// The parts of the view's idle step that run without a window: turntable and cube angles,
// the CNC simulation step (cutting rounds, stop after one round, approach, retract and
// tool-path replay), the work-piece turn, the scan-to-model copies and the box mesh.
#include "cnc/cnc_state.h"
#include "cnc/cnc_step.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/box_mesh.h"
#include "scanning/scan_mesh_filter.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"
#include "view/view_idle.h"
#include "view/view_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The simulation values that resetScene leaves alone, restored after each test.
struct CncValues {
  float R = gCutterRadius, d1 = gCutDepth, R2 = gCutter2Radius, d2 = gCut2Depth, offset = gToolOffset,
        feed = gFeedRate, spindle = gSpindleSpeed, L = gWorkpieceLength, D = gWorkpieceDiameter;
  float tool[9] = {gToolX, gToolY, gToolZ, gBitX, gBitY, gBitZ, gTool2X, gTool2Y, gTool2Z};
  float approach = gApproachStep, angleStep = gSpindleAngleStep;
  int replay = gToolPathReplayIndex;
  void restore() const {
    gCutterRadius = R, gCutDepth = d1, gCutter2Radius = R2, gCut2Depth = d2, gToolOffset = offset;
    gFeedRate = feed, gSpindleSpeed = spindle, gWorkpieceLength = L, gWorkpieceDiameter = D;
    gToolX = tool[0], gToolY = tool[1], gToolZ = tool[2], gBitX = tool[3], gBitY = tool[4], gBitZ = tool[5];
    gTool2X = tool[6], gTool2Y = tool[7], gTool2Z = tool[8];
    gApproachStep = approach, gSpindleAngleStep = angleStep, gToolPathReplayIndex = replay;
  }
};

class IdleStepTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    saved_ = CncValues();
    gAnimating = 0;
    gShowCube = 0;
    // Round numbers: R = 5, d1 = 2, D = 50, L = 150, no spindle turn.
    gCutterRadius = 5, gCutDepth = 2, gCutter2Radius = 4, gCut2Depth = 1, gToolOffset = 20;
    gWorkpieceDiameter = 50, gWorkpieceLength = 150, gSpindleSpeed = 0;
    gApproachStep = 0;
    gToolPathReplayIndex = 0;
  }
  void TearDown() override {
    saved_.restore();
    gAnimating = 0;
    gShowCube = 0;
    gAnimationAngle = gCubeSpinAngle = 0;
    gEndMillTool = gBallMillTool = gTwoToolMode = 0;
    forgetScanModelCapacity();
    ModelTest::TearDown();
  }
  // Runs steps until the simulation is off (or the limit); returns the steps taken.
  static int runUntilStopped(double stepMs, int limit) {
    int steps = 0;
    while (gSimulationOn && steps < limit) {
      advanceCncSimulation(stepMs, false);
      ++steps;
    }
    return steps;
  }
  CncValues saved_;
};

// ---- Turntable and cube ------------------------------------------------------------------

TEST_F(IdleStepTest, AnglesWrapOnlyAboveOneTurn) {
  struct Case {
    float start, step, expected;
  } cases[] = {
      {10.0f, 0.5f, 10.5f},
      {359.5f, 0.5f, 360.0f},  // exactly 360 stays
      {360.0f, 0.5f, 0.5f},
      {359.9f, 0.6f, 0.5f},
      {1000.0f, 0.5f, 280.5f},  // a start far outside ends inside one turn
  };
  for (const Case& c : cases) EXPECT_NEAR(advanceAngle(c.start, c.step), c.expected, 1e-3) << c.start;
}

TEST_F(IdleStepTest, TurntableAndCubeAdvanceOnlyWhileOn) {
  gAnimationSpeed = 0.5f;
  gAnimationAngle = 350.0f;
  gCubeSpinAngle = 0.0f;
  advanceIdleAngles();
  EXPECT_FLOAT_EQ(gAnimationAngle, 350.0f);
  EXPECT_FLOAT_EQ(gCubeSpinAngle, 0.0f);

  gAnimating = 1;
  gShowCube = 1;
  for (int i = 0; i < 30; ++i) advanceIdleAngles();
  EXPECT_NEAR(gAnimationAngle, 5.0f, 1e-3);  // 350 + 15, past the turn
  EXPECT_NEAR(gCubeSpinAngle, 3.0f, 1e-3);
}

// ---- Cutting rounds ------------------------------------------------------------------------

TEST_F(IdleStepTest, SingleToolMovesByFeedTimesElapsedTimeAndRestartsRound) {
  gSimulationOn = 1;
  gBallMillTool = 1;
  gFeedRate = 10.0f;
  gToolX = 20.0f;
  advanceCncSimulation(500.0, false);
  EXPECT_NEAR(gToolX, 25.0f, 1e-4);
  EXPECT_NEAR(gToolY, 25.0f + 5.0f - 2.0f, 1e-4);  // cutting height D/2 + R - d1
  gToolX = 144.0f;                                  // L - R = 145
  advanceCncSimulation(200.0, false);
  EXPECT_FLOAT_EQ(gToolX, 5.0f);                    // next round starts at x = R
  EXPECT_NEAR(gToolY, 25.0f + 5.0f + 0.2f, 1e-4);   // lifted
  EXPECT_EQ(gSimulationOn, 1);
  advanceCncSimulation(-100.0, false);              // a clock that went back moves nothing
  EXPECT_FLOAT_EQ(gToolX, 5.0f);
}

TEST_F(IdleStepTest, StopAfterOneRoundAlsoWhenAStepJumpsOverTheLastMillimetre) {
  // L - R - 1 = 144 for the single tool; L - R2 - 1 = 145 for the second tool.
  struct Case {
    const char* name;
    bool twoTools;
    float startX;  // the tool's x (the bit's x for two tools: tool 2 is 20 behind)
    double stepMs;
    bool stops;
  } cases[] = {
      {"single lands in the band", false, 143.5f, 1000, true},
      {"single jumps over the band", false, 143.0f, 5000, true},
      {"single stays before the band", false, 142.0f, 1000, false},
      {"two tools land in the band", true, 164.5f, 1000, true},
      {"two tools jump over the band", true, 164.0f, 5000, true},
      {"two tools stay before the band", true, 163.0f, 1000, false},
  };
  for (const Case& c : cases) {
    gSimulationOn = 1;
    gToolRetracting = 0;
    gStopAfterOneRound = 1;
    gFeedRate = 1.0f;
    gEndMillTool = c.twoTools ? 0 : 1;
    gTwoToolMode = c.twoTools ? 1 : 0;
    gToolX = gBitX = c.startX;
    gTool2X = gBitX - gToolOffset;
    advanceCncSimulation(c.stepMs, false);
    EXPECT_EQ(gSimulationOn, c.stops ? 0 : 1) << c.name;
    EXPECT_EQ(gToolRetracting, c.stops ? 1 : 0) << c.name;
  }
}

TEST_F(IdleStepTest, ApproachAcceleratesAndEndsExactlyAtRestHeight) {
  gSimulationOn = 1;
  gToolApproaching = 1;
  gBallMillTool = 1;
  gToolY = 30.2f + 0.0105f;  // rest height R + D/2 + 0.2 = 30.2
  advanceCncSimulation(0, false);
  EXPECT_NEAR(gToolY, 30.2105f - 0.001f, 1e-4);
  advanceCncSimulation(0, false);
  EXPECT_NEAR(gToolY, 30.2105f - 0.003f, 1e-4);
  int steps = 2;
  while (gToolApproaching && steps < 100) {
    advanceCncSimulation(0, false);
    ++steps;
  }
  EXPECT_EQ(steps, 5);  // four steps move 0.010, still above; the fifth passes the rest height
  EXPECT_FLOAT_EQ(gToolY, 30.2f);
  EXPECT_FLOAT_EQ(gApproachStep, 0.0f);
}

TEST_F(IdleStepTest, RetractRisesUntilClearOfTheWorkpiece) {
  gToolRetracting = 1;
  gBitY = gToolY = 30.0f;
  int steps = 0;
  while (gToolRetracting && steps < 100000) {
    advanceCncSimulation(16, false);
    ++steps;
  }
  EXPECT_EQ(gToolRetracting, 0);
  EXPECT_GE(gBitY, 25.0f + 5.0f + 25.2f - 1e-3f);
  EXPECT_LT(gBitY, 25.0f + 5.0f + 25.2f + 1.0f);
  EXPECT_FLOAT_EQ(gToolY, gBitY);  // the tool rose with the bit
}

// ---- Replay --------------------------------------------------------------------------------

TEST_F(IdleStepTest, ReplaysOfOneAndTwoRecordsEndWithoutReadingPastThePath) {
  for (int count : {1, 2, 3}) {
    gToolPath = newArrayNoThrow<ToolPathPoint>(count);
    for (int i = 0; i < count; ++i) {
      gToolPath[i].tool1X = 1.0f + i;
      gToolPath[i].tool1Y = 40.0f + i;
      gToolPath[i].feedRate = 10.0f;
      gToolPath[i].stepMs = 100.0f;
    }
    gToolPathCount = count;
    gToolPathReplayIndex = 0;
    gSimulateMode = 0;
    gSimulationOn = 1;
    gToolRetracting = 0;
    gToolX = 0.0f;
    const int steps = runUntilStopped(16, 10);
    EXPECT_EQ(gSimulationOn, 0) << count << " records";
    EXPECT_EQ(steps, count) << count << " records: each is played once";
    EXPECT_EQ(gToolPathReplayIndex, 0);
    EXPECT_EQ(gToolRetracting, 1);
    EXPECT_FLOAT_EQ(gToolX, float(count));  // where the last record stands
    releaseArray(gToolPath);
  }
}

TEST_F(IdleStepTest, ReplayWithAnIndexOutsideThePathEndsWithoutReading) {
  gToolPath = newArrayNoThrow<ToolPathPoint>(2);
  gToolPathCount = 2;
  gToolPathReplayIndex = 7;
  gSimulateMode = 0;
  gSimulationOn = 1;
  gToolX = 3.0f;
  advanceCncSimulation(16, false);
  EXPECT_EQ(gSimulationOn, 0);
  EXPECT_EQ(gToolPathReplayIndex, 0);
  EXPECT_FLOAT_EQ(gToolX, 3.0f);
}

TEST_F(IdleStepTest, TurningTheWorkpieceRotatesPointsAndNormalsAboutX) {
  testsupport::setUnitCubeModel();
  gSpindleAngleStep = 90.0f;
  const Vector3f before = gVertices[3];  // (0, 1, 0)
  rotateWorkpiece();  // by -90 degrees about x: +y goes to -z
  EXPECT_NEAR(gVertices[3].x, before.x, 1e-5);
  EXPECT_NEAR(gVertices[3].y, 0.0f, 1e-5);
  EXPECT_NEAR(gVertices[3].z, -1.0f, 1e-5);
  gSimulationOn = 1;
  gEndMillTool = 1;
  gSpindleSpeed = 0.25f;  // a quarter turn per second
  gFeedRate = 0;
  advanceCncSimulation(1000.0, false);
  EXPECT_NEAR(gSpindleAngleStep, 90.0f, 1e-3);
  EXPECT_NEAR(gVertices[3].y, -1.0f, 1e-5);
  EXPECT_NEAR(gFaceNormals[0].z, 1.0f, 1e-5);  // the -z face now faces +z: normals follow
}

// ---- Scan copies ---------------------------------------------------------------------------

class ScanCopyTest : public IdleStepTest {
 protected:
  void setScan(int points, std::vector<int> triangles) {
    releaseArray(gScannedPoints);
    releaseArray(gScannedTriangles);
    gScannedPoints = newArrayNoThrow<Vector3f>(points);
    for (int i = 0; i < points; ++i) gScannedPoints[i] = Vector3f(float(i), float(i % 2), 0.0f);
    gScannedPointCount = points;
    gScannedTriangleCount = static_cast<int>(triangles.size() / 3);
    gScannedTriangles = newArrayNoThrow<int>(static_cast<long long>(triangles.size()) + 1);
    std::copy(triangles.begin(), triangles.end(), gScannedTriangles);
  }
};

TEST_F(ScanCopyTest, CopiesOnlyIntoArraysRecordedLargeEnough) {
  testsupport::setUnitCubeModel();  // 8 points, 12 triangles
  setScan(9, {0, 1, 2});
  copyScannedPointsToMesh();
  EXPECT_EQ(gVertexCount, 8) << "no capacity recorded: nothing is copied";

  recordScanModelCapacity(8, 12);
  copyScannedPointsToMesh();
  EXPECT_EQ(gVertexCount, 8) << "9 points do not fit into 8";

  setScan(5, {0, 1, 2, 2, 1, 4});
  copyScannedPointsToMesh();
  copyScannedTrianglesToMesh();
  EXPECT_EQ(gVertexCount, 5);
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_FLOAT_EQ(gVertices[4].x, 4.0f);

  setScan(5, {0, 1, 7});  // an index past the copied points
  copyScannedTrianglesToMesh();
  EXPECT_EQ(gTriangleCount, 2);

  testsupport::setUnitCubeModel();  // the arrays are replaced: the record no longer holds
  setScan(5, {0, 1, 2});
  copyScannedPointsToMesh();
  EXPECT_EQ(gVertexCount, 8);
}

TEST_F(ScanCopyTest, CameraConversionOfTooFewPointsLeavesTheModel) {
  testsupport::setUnitCubeModel();
  recordScanModelCapacity(8, 12);
  setScan(6, {0, 1, 2});
  gPhaseConversionOn = 1;
  gPointCloudRenderingOn = 1;
  runScanConversionStep();  // no phase data: 0 points
  gPointCloudRenderingOn = 0;
  gPhaseConversionOn = 0;
  EXPECT_EQ(gScannedPointCount, 0);
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_FLOAT_EQ(gVertices[6].x, 1.0f);

  setScan(6, {0, 1, 2});
  gVirtualScanRenderingOn = 1;  // the virtual scanner converts only a newly computed phase
  runScanConversionStep();
  gVirtualScanRenderingOn = 0;
  EXPECT_EQ(gVertexCount, 8);
}

TEST_F(ScanCopyTest, FilterRemovesSteepTrianglesAndIgnoresBadIndices) {
  releaseArray(gScannedPoints);
  const Vector3f points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}};
  gScannedPoints = newArrayNoThrow<Vector3f>(5);
  std::copy(std::begin(points), std::end(points), gScannedPoints);
  gScannedPointCount = 5;
  releaseArray(gScannedTriangles);
  const int triangles[] = {0, 1, 2, 0, 1, 3, 0, 1, 9};  // flat, vertical, bad index
  gScannedTriangles = newArrayNoThrow<int>(9);
  std::copy(std::begin(triangles), std::end(triangles), gScannedTriangles);
  gScannedTriangleCount = 3;
  filterScannedMesh(0.0348995f, nullptr, 0);
  ASSERT_EQ(gScannedTriangleCount, 1);
  EXPECT_EQ(gScannedTriangles[2], 2);
  filterScannedMesh(0.0348995f, nullptr, 17);  // valences 1 + 1 + 1 are below 17
  EXPECT_EQ(gScannedTriangleCount, 0);
}

// ---- Box mesh ------------------------------------------------------------------------------

TEST(BoxMesh, TwelveOutwardTrianglesOverTheEightCorners) {
  const Vector3f mn(-1, -2, -3), mx(4, 5, 6);
  Vector3f v[kBoxMeshVertexCount];
  int t[3 * kBoxMeshTriangleCount];
  buildBoxMesh(mn, mx, v, t);
  const Vector3f centre(1.5f, 1.5f, 1.5f);
  std::vector<Vector3f> normals(kBoxMeshTriangleCount);
  computeFaceNormals(v, t, kBoxMeshTriangleCount, normals.data());
  double area = 0;
  for (int i = 0; i < kBoxMeshTriangleCount; ++i) {
    const Vector3f &a = v[t[3 * i]], &b = v[t[3 * i + 1]], &c = v[t[3 * i + 2]];
    const Vector3f mid((a.x + b.x + c.x) / 3 - centre.x, (a.y + b.y + c.y) / 3 - centre.y,
                       (a.z + b.z + c.z) / 3 - centre.z);
    EXPECT_GT(mid.x * normals[i].x + mid.y * normals[i].y + mid.z * normals[i].z, 0) << "triangle " << i;
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
    area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  EXPECT_NEAR(area, 2 * (5 * 7 + 5 * 9 + 7 * 9), 1e-3);  // the surface of the box, covered once
}

}  // namespace
