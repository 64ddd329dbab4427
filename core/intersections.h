// The segment-triangle intersection (picking, the CNC tools) and the tolerance tests
// shared by the geometry routines.
#pragma once

#include "core/types.h"

// True when the segment P-Q meets the triangle p0 p1 p2; the point is written to outPoint.
bool intersectSegmentTriangle(const float p0[3], const float p1[3], const float p2[3], const float P[3],
                              const float Q[3], Vector3f* outPoint);
bool nearlyEqual(float a, float b, float eps);
bool lessBeyondTolerance(float a, float b, float eps);
bool insideRangeBeyondTolerance(float a, float c, float h, float eps);
bool betweenBeyondTolerance(float a, float upper, float lower, float eps);
