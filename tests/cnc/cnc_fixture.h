// Fixture of the CNC tests: the platform hooks and a clean scene (ModelTest), the
// simulation's start values before each test and the test's changes undone after it.
#pragma once

#include "cnc/cnc_state.h"
#include "cnc/material_removal.h"
#include "core/mesh_model.h"
#include "tests/cnc/turning_cylinder.h"
#include "tests/support/test_support.h"

#include <cmath>

namespace cnctest {

class CncTest : public testsupport::ModelTest {
 public:
  void SetUp() override {
    ModelTest::SetUp();
    startValues();
  }
  void TearDown() override {
    startValues();
    forgetCutIndex();
    ModelTest::TearDown();
  }
  // The program's start values of every parameter, position and flag.
  static void startValues() {
    gCutterRadius = 5, gCutDepth = 2, gCutter2Radius = 5, gCut2Depth = 2, gToolAngle = -30, gToolOffset = 20;
    gFeedRate = 1, gSpindleSpeed = 0.5f, gWorkpieceLength = 150, gWorkpieceDiameter = 50;
    gToolX = -10, gToolY = 48, gToolZ = -5, gBitX = -10, gBitY = 48, gBitZ = 0, gTool2X = -30, gTool2Y = 48,
    gTool2Z = 0;
    gBallMillTool = gEndMillTool = gAlignedBitTool = gRotatedBitTool = gTwoToolMode = gTwoToolBallMill = 0;
    gSimulationOn = gToolApproaching = gToolRetracting = gStopAfterOneRound = gGenerateToolPath = 0;
    gSimulateMode = 1;
    gApproachStep = gSpindleAngleStep = 0;
    gToolPathCount = gToolPathReplayIndex = 0;
    gToolPathYOffset = 0;
  }
  // A tube of radius D / 2 along x from x0 to x1 as the model.
  static void setTube(float x0, float x1, int sides, int rings) {
    const TubeMesh m = turningTube(gWorkpieceDiameter / 2, x0, x1, sides, rings);
    testsupport::setModel(m.vertices, m.triangles);
  }
  static float radiusOf(const Vector3f& p) { return std::sqrt(p.y * p.y + p.z * p.z); }
  static float distance(const Vector3f& a, const Vector3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
};

}  // namespace cnctest
