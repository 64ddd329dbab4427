// The CNC simulation step: approach, cutting rounds, tool-path replay and retract.
#include "cnc/cnc_step.h"

#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"

#include <FL/Fl_Spinner.H>

#include <cmath>

namespace {

constexpr float kApproachAcceleration = 0.001f;  // the vertical step grows by this per idle call
constexpr float kRetractClearance = 25.0f;       // the retract ends this far above the rest height

bool singleToolSelected() { return gBallMillTool || gEndMillTool || gAlignedBitTool || gRotatedBitTool; }

void setSpinner(int index, float value) {
  if (Fl_Spinner* spinner = gToolPositionSpinners[index]) spinner->value(value);
}

void endRun() {
  gSimulationOn = 0;
  gToolRetracting = 1;
}

// Spindle turn for the step, then the normals of the turned work piece.
void turnWorkpiece(float seconds, float spindleSpeed, bool refreshVertexNormals) {
  gSpindleAngleStep = seconds * 360.0f * spindleSpeed;
  rotateWorkpiece();
  if (gFaceNormals && gVertices && gTriangles) computeFaceNormals(gFaceNormals, gTriangleCount, gVertices, gTriangles);
  if (refreshVertexNormals) accumulateMaxWeightedVertexNormals();
}

// A round ends when the leading tool passes the far end; "Stop After 1 Finish Round" ends
// the run in the step in which the tool passes (end - 1), also when that step jumps over
// the last millimetre and restarts the round.
bool passed(float before, float after, float mark) { return before <= mark && after > mark; }

void stepSingleTool(float dtMs, bool refreshVertexNormals) {
  const float R = gCutterRadius, D = gWorkpieceDiameter, L = gWorkpieceLength, d1 = gCutDepth;
  const float restHeight = R + D / 2 + 0.2f;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gToolY -= gApproachStep;
    if (restHeight >= gToolY) {
      gToolApproaching = 0;
      gApproachStep = 0;
      gToolY = gRotatedBitTool ? D / 2 + 0.2f : restHeight;
    }
  } else {
    if (!gGenerateToolPath) gToolY = gRotatedBitTool ? D / 2 - d1 : D / 2 + R - d1;
    const float dt = dtMs * 0.001f;
    const float before = gToolX;
    gToolX += gFeedRate * dt;
    const bool crossedStop = passed(before, gToolX, L - R - 1);
    if (gToolX > L - R) {
      gToolY = D / 2 + R + 0.2f;
      gToolX = R;
    }
    if (gStopAfterOneRound && (gToolX > L - R - 1 || crossedStop)) endRun();
    turnWorkpiece(dt, gSpindleSpeed, refreshVertexNormals);
    if (gGenerateToolPath && gOffsetSurface) appendToolPathRecords(dtMs);
  }
  showSingleToolPosition();
}

void stepTwoTools(float dtMs, bool refreshVertexNormals) {
  const float R = gCutterRadius, R2 = gCutter2Radius, D = gWorkpieceDiameter, L = gWorkpieceLength;
  const float d1 = gCutDepth, d2 = gCut2Depth;
  const float restHeight = R + D / 2 + 0.2f;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gBitY -= gApproachStep;
    gTool2X = gBitX - gToolOffset;
    gTool2Y = gBitY;
    if (restHeight >= gBitY) {
      gApproachStep = 0;
      gBitY = restHeight - d1;
      gToolApproaching = 0;
      gTool2Y = gTwoToolBallMill ? R2 + D / 2 + 0.2f - d2 : D / 2 + 0.2f - d2;
    }
  } else {
    if (!gGenerateToolPath) {
      gBitY = R + D / 2 - d1;
      gBitZ = -5;
      gTool2Y = gTwoToolBallMill ? R2 + D / 2 - d2 - 1 : D / 2 - d2 - 1;
    }
    const float dt = dtMs * 0.001f;
    const float before = gTool2X;
    gBitX += gFeedRate * dt;
    gTool2X = gBitX - gToolOffset;
    if (gBitX > L - R) gBitY = D / 2 + R + 0.2f - d1;
    const bool crossedStop = passed(before, gTool2X, L - R2 - 1);
    if (gTool2X > L - R2) {
      gBitX = R;
      gTool2X = R - gToolOffset;
      gBitY = D / 2 + R + 0.2f - d1;
      gTool2Y = R2 + D / 2 + 0.2f - d2;
    }
    if (gStopAfterOneRound && (gTool2X > L - R2 - 1 || crossedStop)) endRun();
    turnWorkpiece(dt, gSpindleSpeed, refreshVertexNormals);
    if (gGenerateToolPath && gOffsetSurface) {
      gBitZ = 0;
      appendTwoToolPathRecords(dtMs);
    }
  }
  showTwoToolPositions();
}

void endReplay() {
  endRun();
  gToolPathReplayIndex = 0;
}

void stepReplay(bool refreshVertexNormals) {
  const float R = gCutterRadius, R2 = gCutter2Radius, D = gWorkpieceDiameter, d2 = gCut2Depth;
  const float restHeight = R + D / 2 + 0.2f;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gBitY -= gApproachStep;
    gTool2Y = gBitY;
    if (restHeight >= gBitY) {
      gToolApproaching = 0;
      gApproachStep = 0;
      gBitY = restHeight;
      gTool2Y = gTwoToolBallMill ? R2 + D / 2 + 0.2f : D / 2 + 0.2f;
    }
  } else if (gToolPath && gToolPathCount > 0) {
    // Every index read is inside the records; the replay ends at the last-but-one record
    // at the latest, so a path of one record plays once and ends.
    if (gToolPathReplayIndex < 0 || gToolPathReplayIndex >= gToolPathCount) {
      endReplay();
    } else {
      const ToolPathPoint& r = gToolPath[gToolPathReplayIndex];
      if (gTwoToolMode) {
        gBitX = r.tool1X - R;
        gBitY = r.tool1Y;
        gBitZ = r.tool1Z;
        gTool2X = gBitX - r.toolOffset;
        gTool2Y = r.tool2Y - d2;
        gTool2Z = r.tool2Z;
      } else {
        gToolX += r.feedRate * r.stepMs * 0.001f;
        gToolY = r.tool1Y;
        gToolZ = r.tool1Z;
      }
      turnWorkpiece(r.stepMs * 0.001f, r.spindleSpeed, refreshVertexNormals);
      ++gToolPathReplayIndex;
      if (gToolPathReplayIndex >= gToolPathCount - 1) endReplay();
    }
  }
  showTwoToolPositions();
}

void stepRetract() {
  const float R = gCutterRadius, D = gWorkpieceDiameter;
  gApproachStep += kApproachAcceleration;
  gToolY += gApproachStep;
  gBitY += gApproachStep;
  gTool2Y += gApproachStep;
  // A position that is not a number would never reach the clearance.
  if (!(gBitY < D / 2 + R + 0.2f + kRetractClearance)) {
    gToolRetracting = 0;
    gApproachStep = 0;
  }
  const bool twoTools = gSimulateMode ? (gSimulationOn && gTwoToolMode) : gSimulationOn;
  if (twoTools)
    showTwoToolPositions();
  else
    showSingleToolPosition();
}

}  // namespace

void advanceCncSimulation(double elapsedMs, bool refreshVertexNormals) {
  const float dtMs = elapsedMs > 0 ? static_cast<float>(elapsedMs) : 0.0f;
  if (gSimulationOn) {
    if (gSimulateMode) {
      if (singleToolSelected())
        stepSingleTool(dtMs, refreshVertexNormals);
      else if (gTwoToolMode)
        stepTwoTools(dtMs, refreshVertexNormals);
    } else {
      stepReplay(refreshVertexNormals);
    }
  }
  if (gToolRetracting) stepRetract();
}

void rotateWorkpiece() {
  const double angle = double(gSpindleAngleStep) * M_PI / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  auto turn = [c, s](Vector3f* points, int count) {
    if (!points) return;
    for (int i = 0; i < count; ++i) {
      const double y = points[i].y, z = points[i].z;
      points[i].y = static_cast<float>(y * c - z * s);
      points[i].z = static_cast<float>(y * s + z * c);
    }
  };
  turn(gVertices, gVertexCount);
  turn(gOffsetSurface, gVertexCount);
  turn(gVertexNormals, gVertexCount);
  markModelChanged(kChangedPositions | kChangedNormals | kChangedOffsetSurface);
}

void appendToolPathRecords(float) {}
void appendTwoToolPathRecords(float) {}

void showSingleToolPosition() {
  setSpinner(0, gToolX);
  setSpinner(1, gToolY);
  setSpinner(2, gToolZ);
}

void showTwoToolPositions() {
  setSpinner(0, gBitX);
  setSpinner(1, gBitY);
  setSpinner(2, gBitZ);
  setSpinner(3, gTool2X);
  setSpinner(4, gTool2Y);
  setSpinner(5, gTool2Z);
}
