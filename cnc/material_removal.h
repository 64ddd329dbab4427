// Material removal of the CNC simulation: the placement of each cutting tool, the box
// around it, and the cutting passes that push the work-piece vertices lying inside a tool
// onto the tool's surface. Reads the tool flags, positions and radii of cnc/cnc_state.h;
// writes gVertices (positions only), gToolBoxCorners / gToolBoxMin / gToolBoxMax and
// gToolAngle (0 for every tool but the rotated bit).
#pragma once

#include "core/types.h"

// Length of the shaft of every tool along its axis (local z from 0 to this).
constexpr float kToolShaftLength = 45.0f;
// A coordinate this close to the end of a range counts as outside.
constexpr float kCutTolerance = 1e-5f;

enum class CncTool { None, RotatedBit, EndMill, AlignedBit, BallMill, TwoTools };
// The selected tool (the first set flag in the order above).
CncTool selectedCncTool();

// Rigid placements mapping a tool's local frame (axis +z, reference point at the origin)
// to the world, column-major with the translation in elements 12 to 14.
Matrix4f translationPlacement(float x, float y, float z);
Matrix4f verticalToolPlacement(float x, float y, float z);  // local +z is world +y
Matrix4f rotatedBitPlacement(float x, float y, float z, float angleDegrees);  // about y by -angle
// The placement of the single selected tool; identity when none.
Matrix4f singleToolPlacement(CncTool tool);

// The box [-R, R] x [-R, R] x [0, 45] placed by the matrix: corners and bounds.
void computeToolBox(const Matrix4f& placement, float radius);

// One frame of cutting by the selected single tool placed by `placement`.
void cutWithTool(const Matrix4f& placement);
// The bit pass and the vertical-tool pass of two-tool mode.
void cutWithTwoTools(const Matrix4f& verticalPlacement);
// The ball of a vertical ball mill in two-tool mode.
void cutWithSecondBallEnd();

// What the display pass does besides drawing: the angle rule, the tool box and, while
// the simulation runs, the cut of the selected tool(s). Nothing without a tool.
void cutWorkpiece();

// The work piece's triangles along x, brought up to date with the model.
class TriangleSlabIndex;
TriangleSlabIndex& workpieceIndex();
// Forgets the triangle index of the work-piece (it is rebuilt on the next use).
void forgetCutIndex();

// True when the triangle and the box (both closed) share a point.
bool triangleOverlapsBox(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& boxMin,
                         const Vector3f& boxMax);
