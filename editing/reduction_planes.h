// The two translucent cutting planes of the data reduction "Using Cutting Planes": drawn
// through the Ctrl+click point while the "Model Reduction" window shows them, and the plane
// normals that the reduction's Apply uses.
// Reads gPointPicked, gPickPoint, gModelLoaded, the bounding box, gCuttingDepth (the angle),
// gCuttingDepthSpinner and gCuttingPlanesToggle; writes gCuttingPlaneNormal1/2.
#pragma once

#include "core/types.h"

// Unit normals of the green plane (through the z axis and the direction (px, py)) and of the
// red one (that direction turned by `angle` about z), each scaled by zmax - depth before it
// is normalised; a normal shorter than 1e-6 before normalising is (0, 0, 0).
void computeCuttingPlaneNormals(float px, float py, float zmax, float depth, float angle, float green[3],
                                float red[3]);

// Draws the green and the red plane from z = depth to the top of the box and stores their
// normals in gCuttingPlaneNormal1 and gCuttingPlaneNormal2.
void drawCuttingPlanes(const float boxMin[3], const float boxMax[3], const Vector3f& pick, float depth, float angle);

// True while the planes are to be drawn: a point was picked, a model is loaded and the
// "Model Reduction" window exists with "Toggle Cutting Planes" on.
bool cuttingPlanesShown();

// The state of translucent planes drawn over the scene (also the view's cross-section
// planes): lighting, texturing and the depth test off, smooth lines, additive blending.
// The caller saves and restores the attributes around it.
void setTranslucentPlaneState();

// Once per frame after the model: the planes additively blended over the scene, with
// lighting, texturing and the depth test off; nothing while cuttingPlanesShown() is false.
void drawReductionPlanes();
