// Tool placements, tool boxes and the cutting passes.
#include "cnc/material_removal.h"

#include "cnc/cnc_state.h"
#include "cnc/slab_index.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"

#include <algorithm>
#include <cmath>

namespace {

TriangleSlabIndex gCutIndex;

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

Vector3f apply(const Matrix4f& m, float x, float y, float z) {
  return Vector3f(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                  m[2] * x + m[6] * y + m[10] * z + m[14]);
}

// Local coordinates of a world point: the transposed rotation applied to (p - translation).
Vector3f toLocal(const Matrix4f& m, const Vector3f& p) {
  const float dx = p.x - m[12], dy = p.y - m[13], dz = p.z - m[14];
  return Vector3f(m[0] * dx + m[1] * dy + m[2] * dz, m[4] * dx + m[5] * dy + m[6] * dz,
                  m[8] * dx + m[9] * dy + m[10] * dz);
}

// ---- Triangle against box (separating axes) ------------------------------------------------

bool axisSeparates(const float v0[3], const float v1[3], const float v2[3], const float half[3], const float axis[3]) {
  const float p0 = v0[0] * axis[0] + v0[1] * axis[1] + v0[2] * axis[2];
  const float p1 = v1[0] * axis[0] + v1[1] * axis[1] + v1[2] * axis[2];
  const float p2 = v2[0] * axis[0] + v2[1] * axis[1] + v2[2] * axis[2];
  const float r = half[0] * std::fabs(axis[0]) + half[1] * std::fabs(axis[1]) + half[2] * std::fabs(axis[2]);
  return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
}

// The box of a pass: the ranges shrunk by the tolerance (a corner within it of an end is
// outside). Empty when a range is narrower than twice the tolerance.
struct PassBox {
  Vector3f lo, hi;
  bool empty() const { return !(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z); }
};

PassBox shrunk(const Vector3f& lo, const Vector3f& hi) {
  return {Vector3f(lo.x + kCutTolerance, lo.y + kCutTolerance, lo.z + kCutTolerance),
          Vector3f(hi.x - kCutTolerance, hi.y - kCutTolerance, hi.z - kCutTolerance)};
}

// Visits the triangles that overlap the box in index order and offers each of their
// corners to `move` (which returns true when it moved the point). A vertex moved by one
// triangle is seen at its new place by the next.
template <class Move>
void runPass(const PassBox& box, Move&& move) {
  if (box.empty() || !gVertices || !gTriangles) return;
  bool moved = false;
  const int nV = gVertexCount;
  for (int t : gCutIndex.trianglesNearX(box.lo.x, box.hi.x)) {
    const int* c = gTriangles + 3LL * t;
    if (c[0] < 0 || c[0] >= nV || c[1] < 0 || c[1] >= nV || c[2] < 0 || c[2] >= nV) continue;
    if (!triangleOverlapsBox(gVertices[c[0]], gVertices[c[1]], gVertices[c[2]], box.lo, box.hi)) continue;
    for (int k = 0; k < 3; ++k) {
      if (!move(gVertices[c[k]])) continue;
      gCutIndex.noteMovedVertex(c[k]);
      moved = true;
    }
  }
  if (moved) markModelChanged(kChangedPositions);
}

void syncIndex() { gCutIndex.sync(gVertices, gVertexCount, gTriangles, gTriangleCount); }

// ---- The tool volumes and where their points go ----------------------------------------

// The shaft of a tool with its end at the origin: inside when within the radius of the
// axis and between the end and the shaft length. `ballEnd`: the point goes half a radius
// below the end (where the ball pass takes it onto the sphere), or straight onto the
// sphere's lower surface where half a radius would lie outside the ball; otherwise it goes
// onto the end face. Points are only ever moved down the axis: nothing is added.
bool moveOutOfShaft(const Matrix4f& m, float radius, bool ballEnd, Vector3f& p) {
  const Vector3f l = toLocal(m, p);
  const float radial2 = l.x * l.x + l.y * l.y;
  if (!(radial2 < radius * radius) || !(l.z > 0.0f) || !(l.z < kToolShaftLength)) return false;
  float h = 0.0f;
  if (ballEnd) h = -std::min(0.5f * radius, std::sqrt(std::max(radius * radius - radial2, 0.0f)));
  p = apply(m, l.x, l.y, h);
  return true;
}

// The ball of radius R around the centre: a point inside goes onto the sphere along the
// ray from the centre (straight down, towards the tip, when it lies on the centre).
bool moveOutOfBall(const Vector3f& centre, float radius, Vector3f& p) {
  const double dx = double(p.x) - centre.x, dy = double(p.y) - centre.y, dz = double(p.z) - centre.z;
  const double d2 = dx * dx + dy * dy + dz * dz;
  if (!(d2 < double(radius) * radius)) return false;
  const double d = std::sqrt(d2);
  if (d < 1e-12) {
    p = Vector3f(centre.x, centre.y - radius, centre.z);
  } else {
    const double s = radius / d;
    p = Vector3f(float(centre.x + dx * s), float(centre.y + dy * s), float(centre.z + dz * s));
  }
  return true;
}

// A bit along its local +z axis: a point within the radius and between the end and the
// shaft length goes radially onto the cylinder, keeping its height along the axis.
bool moveOutOfBit(const Matrix4f& m, float radius, Vector3f& p) {
  const Vector3f l = toLocal(m, p);
  const float radial2 = l.x * l.x + l.y * l.y;
  if (!(radial2 < radius * radius) || !(l.z > 0.0f) || !(l.z < kToolShaftLength)) return false;
  const float radial = std::sqrt(radial2);
  float ux = 1.0f, uy = 0.0f;
  if (radial > 0.0f) {
    ux = l.x / radial;
    uy = l.y / radial;
  }
  p = apply(m, radius * ux, radius * uy, l.z);
  return true;
}

// Ranges of a bit whose axis runs along world +z from (x, y, z).
PassBox alignedBitBox(float x, float y, float z, float radius) {
  return shrunk(Vector3f(x - radius, y - radius, z), Vector3f(x + radius, y + radius, z + kToolShaftLength));
}

// The whole ball: points on the level of its centre are inside it too.
PassBox ballBox(const Vector3f& c, float radius) {
  return shrunk(Vector3f(c.x - radius, c.y - radius, c.z - radius), Vector3f(c.x + radius, c.y + radius, c.z + radius));
}

PassBox toolBox() { return shrunk(gToolBoxMin, gToolBoxMax); }

void ballPass(const Vector3f& centre, float radius) {
  runPass(ballBox(centre, radius), [&](Vector3f& p) { return moveOutOfBall(centre, radius, p); });
}

}  // namespace

// ---- Triangle against box ----------------------------------------------------------------

bool triangleOverlapsBox(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& boxMin,
                         const Vector3f& boxMax) {
  const float centre[3] = {0.5f * (boxMin.x + boxMax.x), 0.5f * (boxMin.y + boxMax.y), 0.5f * (boxMin.z + boxMax.z)};
  const float half[3] = {0.5f * (boxMax.x - boxMin.x), 0.5f * (boxMax.y - boxMin.y), 0.5f * (boxMax.z - boxMin.z)};
  if (half[0] < 0 || half[1] < 0 || half[2] < 0) return false;
  const float v0[3] = {a.x - centre[0], a.y - centre[1], a.z - centre[2]};
  const float v1[3] = {b.x - centre[0], b.y - centre[1], b.z - centre[2]};
  const float v2[3] = {c.x - centre[0], c.y - centre[1], c.z - centre[2]};
  // The box's own axes: the triangle's bounds against the box.
  for (int k = 0; k < 3; ++k) {
    if (std::min({v0[k], v1[k], v2[k]}) > half[k] || std::max({v0[k], v1[k], v2[k]}) < -half[k]) return false;
  }
  const float e[3][3] = {{v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]},
                         {v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2]},
                         {v0[0] - v2[0], v0[1] - v2[1], v0[2] - v2[2]}};
  // The triangle's plane.
  const float n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                      e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  if (axisSeparates(v0, v1, v2, half, n)) return false;
  // Each edge crossed with each box axis.
  for (const auto& edge : e) {
    const float axes[3][3] = {{0, -edge[2], edge[1]}, {edge[2], 0, -edge[0]}, {-edge[1], edge[0], 0}};
    for (const auto& axis : axes)
      if (axisSeparates(v0, v1, v2, half, axis)) return false;
  }
  return true;
}

// ---- Placements and the tool box -------------------------------------------------------

CncTool selectedCncTool() {
  if (gRotatedBitTool) return CncTool::RotatedBit;
  if (gEndMillTool) return CncTool::EndMill;
  if (gAlignedBitTool) return CncTool::AlignedBit;
  if (gBallMillTool) return CncTool::BallMill;
  if (gTwoToolMode) return CncTool::TwoTools;
  return CncTool::None;
}

Matrix4f translationPlacement(float x, float y, float z) {
  Matrix4f m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix4f verticalToolPlacement(float x, float y, float z) {
  // A quarter turn back about x: local y goes to world -z, local z to world +y.
  Matrix4f m = translationPlacement(x, y, z);
  m[5] = 0, m[6] = -1;
  m[9] = 1, m[10] = 0;
  return m;
}

Matrix4f rotatedBitPlacement(float x, float y, float z, float angleDegrees) {
  const double a = -double(angleDegrees) * kDegreesToRadians;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  Matrix4f m = translationPlacement(x, y, z);
  m[0] = c, m[2] = -s;
  m[8] = s, m[10] = c;
  return m;
}

Matrix4f singleToolPlacement(CncTool tool) {
  switch (tool) {
    case CncTool::RotatedBit:
      return rotatedBitPlacement(gToolX, gToolY, gToolZ, gToolAngle);
    case CncTool::EndMill:
    case CncTool::BallMill:
      return verticalToolPlacement(gToolX, gToolY, gToolZ);
    case CncTool::AlignedBit:
      return translationPlacement(gToolX, gToolY, gToolZ);
    default:
      return Matrix4f();
  }
}

void computeToolBox(const Matrix4f& m, float r) {
  int k = 0;
  for (float z : {0.0f, kToolShaftLength})
    for (float y : {-r, r})
      for (float x : {-r, r}) gToolBoxCorners[k++] = apply(m, x, y, z);
  gToolBoxMin = gToolBoxMax = gToolBoxCorners[0];
  for (const Vector3f& c : gToolBoxCorners) {
    gToolBoxMin = Vector3f(std::min(gToolBoxMin.x, c.x), std::min(gToolBoxMin.y, c.y), std::min(gToolBoxMin.z, c.z));
    gToolBoxMax = Vector3f(std::max(gToolBoxMax.x, c.x), std::max(gToolBoxMax.y, c.y), std::max(gToolBoxMax.z, c.z));
  }
}

// ---- Passes ------------------------------------------------------------------------------

void cutWithTool(const Matrix4f& m) {
  syncIndex();
  const float r = gCutterRadius;
  switch (selectedCncTool()) {
    case CncTool::BallMill:
      runPass(toolBox(), [&](Vector3f& p) { return moveOutOfShaft(m, r, true, p); });
      ballPass(Vector3f(gToolX, gToolY, gToolZ), r);
      break;
    case CncTool::EndMill:
      runPass(toolBox(), [&](Vector3f& p) { return moveOutOfShaft(m, r, false, p); });
      break;
    case CncTool::AlignedBit:
      runPass(alignedBitBox(gToolX, gToolY, gToolZ, r), [&](Vector3f& p) { return moveOutOfBit(m, r, p); });
      break;
    case CncTool::RotatedBit:
      runPass(toolBox(), [&](Vector3f& p) { return moveOutOfBit(m, r, p); });
      break;
    default:
      break;
  }
}

void cutWithTwoTools(const Matrix4f& m2) {
  syncIndex();
  const float r = gCutterRadius, r2 = gCutter2Radius;
  const Matrix4f bit = translationPlacement(gBitX, gBitY, gBitZ);
  runPass(alignedBitBox(gBitX, gBitY, gBitZ, r), [&](Vector3f& p) { return moveOutOfBit(bit, r, p); });
  const bool ball = gTwoToolBallMill != 0;
  runPass(toolBox(), [&](Vector3f& p) { return moveOutOfShaft(m2, r2, ball, p); });
}

void cutWithSecondBallEnd() {
  syncIndex();
  ballPass(Vector3f(gTool2X, gTool2Y, gTool2Z), gCutter2Radius);
}

void cutWorkpiece() {
  const CncTool tool = selectedCncTool();
  if (tool == CncTool::None) return;
  if (tool != CncTool::RotatedBit) gToolAngle = 0;
  Matrix4f placement;
  if (tool == CncTool::TwoTools) {
    placement = verticalToolPlacement(gTool2X, gTool2Y, gTool2Z);
    computeToolBox(placement, gCutter2Radius);
  } else {
    placement = singleToolPlacement(tool);
    if (tool != CncTool::AlignedBit) computeToolBox(placement, gCutterRadius);
  }
  if (!gSimulationOn) return;
  if (tool == CncTool::TwoTools) {
    cutWithTwoTools(placement);
    if (gTwoToolBallMill) cutWithSecondBallEnd();
  } else {
    cutWithTool(placement);
  }
}

void forgetCutIndex() { gCutIndex.clear(); }

TriangleSlabIndex& workpieceIndex() {
  syncIndex();
  return gCutIndex;
}
