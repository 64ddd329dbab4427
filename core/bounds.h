// The model's bounds: bounding box corners, centre and extent, and the box of any points.
// Reads gVertices / gVertexCount; writes gBoundingBoxMax, gBoundingBoxMin, gModelCenter,
// gModelExtent.
#pragma once

#include "core/types.h"

extern float gBoundingBoxMax[3];
extern float gBoundingBoxMin[3];
extern float gModelCenter[3];
extern float gModelExtent[3];

// Corners of the points (count >= 1; for 0 points both corners become 0).
void computeBoundingBox(const Vector3f* points, int count, float outMax[3], float outMin[3]);
// computeBoundingBox over the model, then gModelCenter = (min + max) / 2 and
// gModelExtent = |max| + |min| per axis. Nothing without vertices.
void updateModelBounds();
// The model's bounds set to the corners given (measured already), centre and extent as above.
void setModelBounds(const float max[3], const float min[3]);
