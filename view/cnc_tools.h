// Drawing of the CNC cutting tools in the 3D view: the shafts, end discs and balls of the
// selected tools, the two tool models, the translucent boxes around tools, and the order in
// which the display pass draws them and lets the tools cut. Reads the CNC state
// (cnc/cnc_state.h) and the BBox switch; the cut itself is cnc/material_removal.
#pragma once

#include "core/types.h"

// The display pass's tool duty, run every frame after the model while "Load Tools" is on.
void drawCuttingTools();

// Draws the selected tools at their placements and, while the simulation runs, cuts.
void drawToolsAndCut();

// A mesh with one normal per triangle, in immediate mode.
void drawFlatTriangles(int triangleCount, const Vector3f* vertices, const Vector3f* faceNormals, const int* triangles);
// A translucent axis-aligned box between two corners.
void drawTranslucentBox(const Vector3f& a, const Vector3f& b, const ColorRGBA& color);
// A translucent box through eight corners in the order of the tool box (depth writes off).
void drawCornerBox(const Vector3f corners[8], const ColorRGBA& color);
// With the BBox switch on: the box of the ball mill, or the boxes of the rotated bit.
void drawToolBoxes();
// A filled disc of 20 corners in the plane z = 0 of the current frame.
void drawDisc(float cx, float cy, float radius);
