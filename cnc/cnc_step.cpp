// The CNC simulation step: approach, cutting rounds, tool-path recording and replay, retract.
#include "cnc/cnc_step.h"

#include "cnc/cnc_state.h"
#include "cnc/material_removal.h"
#include "cnc/normals_worker.h"
#include "cnc/slab_index.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"

#include <FL/Fl_Spinner.H>

#include <cmath>

namespace {

constexpr float kApproachAcceleration = 0.001f;  // the vertical step grows by this per idle call
constexpr float kRetractClearance = 25.0f;       // the retract ends this far above the rest height
constexpr float kClearance = 0.2f;               // rest height above the work-piece top
constexpr float kSecondToolExtraDepth = 1.0f;    // the vertical tool cuts this much deeper
constexpr float kOneToolProbeTop = 100.0f;       // tool-path probes run from y = 0 up to here
constexpr float kTwoToolProbeTop = 1000.0f;
constexpr long long kMinVerticesPerThread = 20000;

TriangleSlabIndex gOffsetIndex;  // the offset surface's triangles along x, for the probes
bool gRecordingFullReported = false;

double squaredDistance(const Vector3f& a, const Vector3f& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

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
  refreshWorkpieceNormals(refreshVertexNormals);
}

// A round ends when the leading tool passes the far end; "Stop After 1 Finish Round" ends
// the run in the step in which the tool passes (end - 1), also when that step jumps over
// the last millimetre and restarts the round.
bool passed(float before, float after, float mark) { return before <= mark && after > mark; }

void stepSingleTool(float dtMs, bool refreshVertexNormals) {
  const float R = gCutterRadius, D = gWorkpieceDiameter, L = gWorkpieceLength, d1 = gCutDepth;
  // The end mill is referenced at its end face, the other tools at their axis.
  const float reach = gEndMillTool ? 0.0f : R;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gToolY -= gApproachStep;
    if (gToolY <= R + D / 2 + kClearance) {
      gToolApproaching = 0;
      gApproachStep = 0;
      gToolY = reach + D / 2 + kClearance;
    }
  } else {
    if (!gGenerateToolPath) gToolY = D / 2 + reach - d1;
    const float dt = dtMs * 0.001f;
    const float before = gToolX;
    gToolX += gFeedRate * dt;
    const bool crossedStop = passed(before, gToolX, L - R - 1);
    if (gToolX > L - R) {
      gToolY = D / 2 + R + kClearance;
      gToolX = R;
    }
    if (gStopAfterOneRound && (gToolX > L - R - 1 || crossedStop)) endRun();
    turnWorkpiece(dt, gSpindleSpeed, refreshVertexNormals);
    if (gGenerateToolPath && gOffsetSurface) appendToolPathRecords(dtMs);
  }
  showSingleToolPosition();
}

float secondToolReach() { return gTwoToolBallMill ? gCutter2Radius : 0.0f; }

void stepTwoTools(float dtMs, bool refreshVertexNormals) {
  const float R = gCutterRadius, R2 = gCutter2Radius, D = gWorkpieceDiameter, L = gWorkpieceLength;
  const float d1 = gCutDepth, d2 = gCut2Depth;
  const float restHeight = R + D / 2 + kClearance;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gTool2Y = gBitY - gApproachStep;
    gTool2X = gBitX - gToolOffset;
    gBitY = gTool2Y;
    if (gTool2Y <= restHeight) {
      gApproachStep = 0;
      gBitY = restHeight - d1;
      gToolApproaching = 0;
      gTool2Y = secondToolReach() + D / 2 + kClearance - d2;
    }
  } else {
    if (!gGenerateToolPath) {
      gBitY = R + D / 2 - d1;
      gBitZ = -5;
      gTool2Y = secondToolReach() + D / 2 - d2 - kSecondToolExtraDepth;
    }
    const float dt = dtMs * 0.001f;
    const float before = gTool2X;
    gBitX += gFeedRate * dt;
    gTool2X = gBitX - gToolOffset;
    if (gBitX > L - R) gBitY = D / 2 + R + kClearance - d1;
    const bool crossedStop = passed(before, gTool2X, L - R2 - 1);
    if (gTool2X > L - R2) {
      gBitX = R;
      gTool2X = R - gToolOffset;
      gBitY = D / 2 + R + kClearance - d1;
      gTool2Y = R2 + D / 2 + kClearance - d2;
    }
    if (gStopAfterOneRound && (gTool2X > L - R2 - 1 || crossedStop)) endRun();
    turnWorkpiece(dt, gSpindleSpeed, refreshVertexNormals);
    if (gGenerateToolPath) {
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

// Plays one record per frame: the tools stand where the record puts them and the work piece
// turns as far as in the recorded frame. The run ends after the last record (at once for a
// path without records).
void stepReplay(bool refreshVertexNormals) {
  const float R = gCutterRadius, D = gWorkpieceDiameter;
  const float restHeight = R + D / 2 + kClearance;
  if (gToolApproaching) {
    gApproachStep += kApproachAcceleration;
    gTool2Y = gBitY - gApproachStep;
    gBitY = gTool2Y;
    if (gTool2Y <= restHeight) {
      gBitY = restHeight;
      gToolApproaching = 0;
      gApproachStep = 0;
      gTool2Y = secondToolReach() + D / 2 + kClearance;
    }
  } else if (!gToolPath || gToolPathReplayIndex < 0 || gToolPathReplayIndex >= gToolPathCount) {
    endReplay();
  } else {
    const ToolPathPoint& p = gToolPath[gToolPathReplayIndex];
    if (gTwoToolMode) {
      gBitX = p.tool1X;
      gBitY = p.tool1Y;
      gBitZ = p.tool1Z;
      gTool2X = p.tool2X;
      gTool2Y = p.tool2Y;
      gTool2Z = p.tool2Z;
    } else {
      gToolX = p.tool1X;
      gToolY = p.tool1Y;
      gToolZ = p.tool1Z;
    }
    turnWorkpiece(p.stepMs * 0.001f, p.spindleSpeed, refreshVertexNormals);
    if (++gToolPathReplayIndex >= gToolPathCount) endReplay();
  }
  showTwoToolPositions();
}

void stepRetract() {
  const float R = gCutterRadius, D = gWorkpieceDiameter;
  gApproachStep += kApproachAcceleration;
  gToolY += gApproachStep;
  gBitY += gApproachStep;
  gTool2Y += gApproachStep;
  // The tool that was cutting must come clear: the single tool's own height in a one-tool
  // run, the bit's otherwise. A position that is not a number would never arrive.
  const float height = (!gTwoToolMode && singleToolSelected()) ? gToolY : gBitY;
  if (!(height < D / 2 + R + kClearance + kRetractClearance)) {
    gToolRetracting = 0;
    gApproachStep = 0;
  }
  const bool twoTools = gSimulationOn && (!gSimulateMode || gTwoToolMode);
  if (twoTools)
    showTwoToolPositions();
  else
    showSingleToolPosition();
}

// ---- Recording ---------------------------------------------------------------------------

// The highest point where the vertical segment at (x, z) from y = 0 to y = top meets the
// offset surface; only hits above y = 0 count when `abovePlane`.
bool highestOffsetHit(float x, float z, float top, bool abovePlane, float* hitY) {
  if (!gOffsetSurface || !gTriangles || gVertexCount <= 0 || gTriangleCount <= 0) return false;
  gOffsetIndex.sync(gOffsetSurface, gVertexCount, gTriangles, gTriangleCount);
  const float P[3] = {x, 0.0f, z}, Q[3] = {x, top, z};
  bool found = false;
  const int nV = gVertexCount;
  for (int t : gOffsetIndex.trianglesNearX(x, x)) {
    const int* c = gTriangles + 3LL * t;
    if (c[0] < 0 || c[0] >= nV || c[1] < 0 || c[1] >= nV || c[2] < 0 || c[2] >= nV) continue;
    const Vector3f &a = gOffsetSurface[c[0]], &b = gOffsetSurface[c[1]], &d = gOffsetSurface[c[2]];
    if (std::fmin(a.z, std::fmin(b.z, d.z)) > z || std::fmax(a.z, std::fmax(b.z, d.z)) < z) continue;
    Vector3f hit;
    if (!intersectSegmentTriangle(&a.x, &b.x, &d.x, P, Q, &hit)) continue;
    if (abovePlane && !(hit.y > 0.0f)) continue;
    if (!found || hit.y > *hitY) *hitY = hit.y;
    found = true;
  }
  return found;
}

void appendRecord(const ToolPathPoint& record) {
  if (!gToolPath) return;
  if (gToolPathCount < 0) gToolPathCount = 0;
  if (gToolPathCount >= gToolPathCapacity) {
    if (!gRecordingFullReported) {
      logCncMessage("   The tool path holds " + std::to_string(gToolPathCapacity) +
                    " records, as many as it can: recording has stopped.");
      gRecordingFullReported = true;
    }
    return;
  }
  gRecordingFullReported = false;
  gToolPath[gToolPathCount++] = record;
}

ToolPathPoint makeRecord(float x, float y, float z, float x2, float y2, float z2, float stepMs) {
  ToolPathPoint r;
  r.tool1X = x, r.tool1Y = y, r.tool1Z = z;
  r.tool2X = x2, r.tool2Y = y2, r.tool2Z = z2;
  r.stepMs = stepMs;
  r.feedRate = gFeedRate;
  r.spindleSpeed = gSpindleSpeed;
  r.cutterRadius = gCutterRadius;
  r.workpieceLength = gWorkpieceLength;
  r.workpieceDiameter = gWorkpieceDiameter;
  r.toolAngle = gToolAngle;
  r.cutDepth = gCutDepth;
  r.toolOffset = gToolOffset;
  return r;
}

}  // namespace

void advanceCncSimulation(double elapsedMs, bool refreshVertexNormals) {
  handOverWorkerNormals();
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
  if (gVertexCount <= 0) return;
  const double angle = double(gSpindleAngleStep) * (3.14159265358979323846 / 180.0);
  const double c = std::cos(angle), s = std::sin(angle);
  auto turn = [c, s](Vector3f* points, long long first, long long last) {
    if (!points) return;
    for (long long i = first; i < last; ++i) {
      const double y = points[i].y, z = points[i].z;
      points[i].y = static_cast<float>(y * c + z * s);
      points[i].z = static_cast<float>(z * c - y * s);
    }
  };
  forEachRange(gVertexCount, kMinVerticesPerThread, [&](int, long long first, long long last) {
    turn(gVertices, first, last);
    turn(gOffsetSurface, first, last);
    turn(gVertexNormals, first, last);
  });
  markModelChanged(kChangedPositions | kChangedNormals | (gOffsetSurface ? kChangedOffsetSurface : 0u));
}

void refreshWorkpieceNormals(bool vertexNormals) {
  if (!gFaceNormals || !gVertices || !gTriangles || gTriangleCount <= 0) return;
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  if (vertexNormals && gVertexNormals) {
    // Each vertex gathers the weighted face normals of its triangles in triangle order (the
    // sums of one pass over the triangles), then becomes a unit normal: fixed-function
    // lighting needs unit normals.
    const TriangleSlabIndex& index = workpieceIndex();
    const int nV = gVertexCount;
    forEachRange(nV, kMinVerticesPerThread, [&](int, long long first, long long last) {
      for (long long v = first; v < last; ++v) {
        Vector3f sum;
        const int* begin = index.incidentBegin(static_cast<int>(v));
        const int* end = index.incidentEnd(static_cast<int>(v));
        for (const int* it = begin; it != end; ++it) {
          if (it != begin && *it == it[-1]) continue;  // a triangle that uses v twice
          const int* c = gTriangles + 3LL * *it;
          if (c[0] < 0 || c[0] >= nV || c[1] < 0 || c[1] >= nV || c[2] < 0 || c[2] >= nV) continue;
          const Vector3f &p0 = gVertices[c[0]], &p1 = gVertices[c[1]], &p2 = gVertices[c[2]];
          const double l01 = squaredDistance(p0, p1), l12 = squaredDistance(p1, p2), l20 = squaredDistance(p2, p0);
          const double w[3] = {l20 * l01, l12 * l01, l20 * l12};
          const Vector3f& f = gFaceNormals[*it];
          for (int k = 0; k < 3; ++k) {
            if (c[k] != v || !(w[k] > 0)) continue;
            const double s = 1.0 / w[k];
            sum = Vector3f(float(sum.x + f.x * s), float(sum.y + f.y * s), float(sum.z + f.z * s));
          }
        }
        const double len = std::sqrt(double(sum.x) * sum.x + double(sum.y) * sum.y + double(sum.z) * sum.z);
        gVertexNormals[v] = len > 0 ? Vector3f(float(sum.x / len), float(sum.y / len), float(sum.z / len)) : sum;
      }
    });
  }
  markModelChanged(kChangedNormals);
}

void appendToolPathRecords(float stepMs) {
  if (!gOffsetSurface) return;
  const float lift = gEndMillTool ? 0.0f : gCutterRadius;
  float top = 0;
  if (!highestOffsetHit(gToolX, gToolZ, kOneToolProbeTop, false, &top)) return;
  gToolY = top + lift + gToolPathYOffset;
  appendRecord(makeRecord(gToolX, gToolY, gToolZ, 0, 0, 0, stepMs));
}

void appendTwoToolPathRecords(float stepMs) {
  if (!gOffsetSurface) return;
  const float bx = gBitX, bz = gBitZ, tx = bx - gToolOffset;
  float bitTop = 0, toolTop = 0;
  const bool bitHit = highestOffsetHit(bx, bz, kTwoToolProbeTop, true, &bitTop);
  if (highestOffsetHit(tx, bz, kTwoToolProbeTop, true, &toolTop))
    gTool2Y = secondToolReach() + toolTop + gToolPathYOffset;
  if (!bitHit) return;
  if (!(gBitX > gWorkpieceLength - gCutterRadius)) gBitY = gCutterRadius + bitTop + gToolPathYOffset;
  appendRecord(makeRecord(gBitX, gBitY, gBitZ, gTool2X, gTool2Y, gTool2Z, stepMs));
}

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
