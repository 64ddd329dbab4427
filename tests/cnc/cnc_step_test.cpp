// The frame step of the CNC simulation: approach and cutting heights, the turn of the work
// piece and its normals, tool-path recording and its bounds, replay of a recorded path.
#include "cnc/cnc_step.h"
#include "core/geometry.h"
#include "tests/cnc/cnc_fixture.h"

#include <vector>

namespace cnctest {
namespace {

using CncStepTest = CncTest;

// Frames until the approach is over (the limit when it never ends).
int approachFrames(int limit) {
  int frames = 0;
  while (gToolApproaching && frames < limit) {
    advanceCncSimulation(16.0, false);
    ++frames;
  }
  return frames;
}

TEST_F(CncStepTest, ApproachFromTheStartHeightEndsAtTheClearanceThenCutsAtDepth) {
  // From CL1-Y 48 the descent 0.001 + 0.002 + ... passes 30.2 after 189 frames.
  struct Case {
    const char* name;
    int* flag;
    float restY, cutY;
  } cases[] = {
      {"ball mill", &gBallMillTool, 30.2f, 28.0f},
      {"end mill (referenced at its end face)", &gEndMillTool, 25.2f, 23.0f},
      {"aligned bit", &gAlignedBitTool, 30.2f, 28.0f},
  };
  for (const Case& c : cases) {
    startValues();
    *c.flag = 1;
    gSimulationOn = gToolApproaching = 1;
    const float x = gToolX;
    const int frames = approachFrames(1000);
    EXPECT_NEAR(frames, 189, 1) << c.name;
    EXPECT_FLOAT_EQ(gToolY, c.restY) << c.name;
    EXPECT_FLOAT_EQ(gToolX, x) << c.name << ": the approach does not travel";
    advanceCncSimulation(16.0, false);
    EXPECT_FLOAT_EQ(gToolY, c.cutY) << c.name;
    EXPECT_NEAR(gToolX, x + 0.016f, 1e-5) << c.name;
    *c.flag = 0;
  }
}

TEST_F(CncStepTest, TwentyFramesOfATenthSecondTurnTheWorkpieceOnceAround) {
  setTube(0, 20, 24, 4);
  const std::vector<Vector3f> start(gVertices, gVertices + gVertexCount);
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolX = -100;  // far from the work piece
  advanceCncSimulation(100.0, false);
  EXPECT_NEAR(gSpindleAngleStep, 18.0f, 1e-4);
  // The turn is by -18 degrees about x: +y moves towards -z.
  EXPECT_NEAR(gVertices[0].y, 25.0f * std::cos(18.0f * 3.14159265f / 180), 1e-4);
  EXPECT_NEAR(gVertices[0].z, -25.0f * std::sin(18.0f * 3.14159265f / 180), 1e-4);
  for (int i = 1; i < 20; ++i) advanceCncSimulation(100.0, false);
  float worst = 0;
  for (int i = 0; i < gVertexCount; ++i) worst = std::max(worst, distance(gVertices[i], start[i]));
  EXPECT_LT(worst, 1e-4f);
}

TEST_F(CncStepTest, SmoothShadingGetsUnitVertexNormalsThatTurnWithTheWorkpiece) {
  setTube(0, 20, 24, 4);
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolX = -100;
  advanceCncSimulation(250.0, true);  // 45 degrees
  // The same normals as one pass of the weighted sums over the triangles, made unit.
  const std::vector<Vector3f> gathered(gVertexNormals, gVertexNormals + gVertexCount);
  accumulateMaxWeightedVertexNormals();
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& n = gVertexNormals[i];
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    ASSERT_NEAR(gathered[i].x, n.x / len, 1e-6) << "vertex " << i;
    ASSERT_NEAR(gathered[i].y, n.y / len, 1e-6) << "vertex " << i;
    ASSERT_NEAR(gathered[i].z, n.z / len, 1e-6) << "vertex " << i;
  }
  std::copy(gathered.begin(), gathered.end(), gVertexNormals);
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& n = gVertexNormals[i];
    ASSERT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-5) << "vertex " << i;
    // The tube's normals point away from its axis, at the vertex's own angle.
    const Vector3f& p = gVertices[i];
    EXPECT_GT((n.y * p.y + n.z * p.z) / radiusOf(p), 0.99f) << "vertex " << i;
  }
}

// ---- Recording -------------------------------------------------------------------------------

// The tube with an offset surface `thickness` outside it, as "Generate Tool Path" leaves it.
void offsetTube(float thickness) {
  CncTest::setTube(0, 100, 72, 50);
  // Turned a little, so that no edge lies at z = 0, where the probes of the tests run.
  gSpindleAngleStep = 1.3f;
  rotateWorkpiece();
  gOffsetSurface = newArrayNoThrow<Vector3f>(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    const float s = (25 + thickness) / 25;
    gOffsetSurface[i] = Vector3f(p.x, p.y * s, p.z * s);
  }
  gToolPathYOffset = -thickness;
}

TEST_F(CncStepTest, RecordingBufferAllocationFailsCleanly) {
  allocation_testing::failAllocationAfter(0);
  EXPECT_FALSE(allocateToolPathRecords(kToolPathRecordCapacity));
  allocation_testing::failAllocationAfter(-1);
  EXPECT_EQ(gToolPath, nullptr);
  EXPECT_EQ(gToolPathCapacity, 0);
  ASSERT_TRUE(allocateToolPathRecords(kToolPathRecordCapacity));
  EXPECT_EQ(gToolPathCapacity, kToolPathRecordCapacity);
  EXPECT_FLOAT_EQ(gToolPath[kToolPathRecordCapacity - 1].tool1X, 0.0f);
  resetScene(false);
  EXPECT_EQ(gToolPathCapacity, 0);
}

TEST_F(CncStepTest, RecordingFollowsTheOffsetSurfaceWithOneRecordPerFrame) {
  offsetTube(5);
  ASSERT_TRUE(allocateToolPathRecords(kToolPathRecordCapacity));
  gBallMillTool = 1;
  gSimulationOn = gGenerateToolPath = 1;
  gToolX = 20, gToolZ = 0.3f;
  gSpindleSpeed = 0;
  for (int frame = 1; frame <= 5; ++frame) {
    advanceCncSimulation(100.0, false);
    ASSERT_EQ(gToolPathCount, frame) << "one record per frame, whatever the probe hits";
  }
  const ToolPathPoint& last = gToolPath[4];
  EXPECT_NEAR(last.tool1X, 20.5f, 1e-4);
  // The model's top under the tool, plus the ball's radius.
  EXPECT_NEAR(last.tool1Y, std::sqrt(25.0f * 25.0f - 0.09f) + 5, 0.05f);
  EXPECT_FLOAT_EQ(last.stepMs, 100.0f);
  EXPECT_FLOAT_EQ(last.cutterRadius, 5.0f);
  EXPECT_FLOAT_EQ(gToolY, last.tool1Y);
}

TEST_F(CncStepTest, RecordingStopsAtTheBufferEnd) {
  offsetTube(2);
  ASSERT_TRUE(allocateToolPathRecords(3));
  gEndMillTool = 1;
  gSimulationOn = gGenerateToolPath = 1;
  gToolX = 10, gToolZ = 0;
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 6; ++frame) advanceCncSimulation(50.0, false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gToolPathCount, 3);
  EXPECT_NE(out.find("recording has stopped"), std::string::npos) << out;
  EXPECT_EQ(out.find("recording has stopped"), out.rfind("recording has stopped")) << "said once";
  // An end mill rides on the surface itself (no radius added).
  EXPECT_NEAR(gToolPath[2].tool1Y, 25.0f, 0.05f);
}

TEST_F(CncStepTest, NoRecordWithoutBufferOrOffsetSurface) {
  setTube(0, 100, 36, 10);
  gBallMillTool = 1;
  gSimulationOn = gGenerateToolPath = 1;
  gToolX = 10;
  advanceCncSimulation(50.0, false);  // no offset surface, no buffer
  EXPECT_EQ(gToolPathCount, 0);
  offsetTube(1);
  advanceCncSimulation(50.0, false);  // still no buffer
  EXPECT_EQ(gToolPathCount, 0);
  EXPECT_EQ(gToolPath, nullptr);
}

// ---- Replay --------------------------------------------------------------------------------

TEST_F(CncStepTest, ReplayOfARecordedRunEndsAtItsLastRecord) {
  for (bool twoTools : {false, true}) {
    SCOPED_TRACE(twoTools ? "two tools" : "one tool");
    startValues();
    offsetTube(3);
    ASSERT_TRUE(allocateToolPathRecords(1000));
    gTwoToolMode = twoTools;
    gTwoToolBallMill = twoTools;
    gBallMillTool = !twoTools;
    gSimulationOn = gGenerateToolPath = 1;
    gToolX = gBitX = 30;
    gTool2X = gBitX - gToolOffset;
    gToolZ = gBitZ = 0;
    gFeedRate = 4;
    for (int frame = 0; frame < 25; ++frame) advanceCncSimulation(40.0 + frame, false);
    const int n = gToolPathCount;
    ASSERT_GE(n, 20);
    const ToolPathPoint last = gToolPath[n - 1];

    // Play it back from elsewhere.
    gGenerateToolPath = 0;
    gSimulateMode = 0;
    gSimulationOn = 1;
    gToolX = gBitX = 0;
    int frames = 0;
    while (gSimulationOn && frames < 10 * n) {
      advanceCncSimulation(16.0, false);
      ++frames;
    }
    EXPECT_EQ(frames, n) << "every record is played once";
    EXPECT_EQ(gToolPathReplayIndex, 0);
    EXPECT_EQ(gToolRetracting, 1);
    if (twoTools) {
      EXPECT_FLOAT_EQ(gBitX, last.tool1X);
      EXPECT_FLOAT_EQ(gTool2X, last.tool2X);
      EXPECT_FLOAT_EQ(gTool2Y, last.tool2Y + gApproachStep);  // the retract has begun to lift it
    } else {
      EXPECT_FLOAT_EQ(gToolX, last.tool1X);
      EXPECT_FLOAT_EQ(gToolZ, last.tool1Z);
    }
  }
}

TEST_F(CncStepTest, ReplayOfZeroOrOneRecordEndsWithinTheBuffer) {
  for (int count : {0, 1}) {
    startValues();
    ASSERT_TRUE(allocateToolPathRecords(1));
    gToolPath[0].tool1X = 12.5f;
    gToolPathCount = count;
    gSimulateMode = 0;
    gSimulationOn = 1;
    gToolX = 3;
    int frames = 0;
    while (gSimulationOn && frames < 10) {
      advanceCncSimulation(16.0, false);
      ++frames;
    }
    EXPECT_EQ(frames, 1) << count << " records";
    EXPECT_FLOAT_EQ(gToolX, count ? 12.5f : 3.0f) << count << " records";
    EXPECT_EQ(gToolRetracting, 1);
  }
  // Without any buffer the replay ends as well.
  releaseArray(gToolPath);
  gToolPathCount = 5;
  gSimulationOn = 1;
  advanceCncSimulation(16.0, false);
  EXPECT_EQ(gSimulationOn, 0);
}

TEST_F(CncStepTest, RetractLiftsTheSingleToolClearEvenWhenTheBitStandsHigh) {
  gBallMillTool = 1;
  gToolRetracting = 1;
  gToolY = 28;
  gBitY = 70;  // never lowered in a one-tool run
  int frames = 0;
  while (gToolRetracting && frames < 100000) {
    advanceCncSimulation(16.0, false);
    ++frames;
  }
  EXPECT_GE(gToolY, 25 + 5 + 0.2f + 25);
  EXPECT_LT(gToolY, 25 + 5 + 0.2f + 25 + 1);
}

}  // namespace
}  // namespace cnctest
