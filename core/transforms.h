// 4 x 4 matrices and the moves of point arrays: rigid inverse, transforms, scaling,
// centring at the centroid, unit-box normalisation and fitting into a box.
#pragma once

#include "core/types.h"

void setIdentityMatrix(Matrix4f* m);
void invertRigidMatrix(const Matrix4f& source, Matrix4f* out);
void transformPoints(const Matrix4f& m, int count, Vector3f* points);
void transformPointsByMatrix4d(const double m[16], int count, Vector3f* points, int first);
void scalePoints(int count, Vector3f* points, float factor);
void centerPointsAtCentroid(int count, const Vector3f* source, Vector3f* destination);
// The model's positions moved so that their centroid is at the origin, and its bounds set
// again: centerPointsAtCentroid and updateModelBounds, or, right after an open whose reader
// measured the positions (keptPositionMeasures), the move alone with the sums and bounds it
// measured (the same result, one pass instead of three).
void centreModelAtCentroid();
// destination[i] = source[i] - point, side by side over ranges (the centring's second pass).
void subtractPoint(int count, const Vector3f* source, Vector3f* destination, const Vector3f& point);
void normalizeToUnitBox(int count, Vector3f* points, float minX, float minY, float minZ, float maxX, float maxY,
                        float maxZ);
void fitPointsIntoBox(const Vector3f* source, bool centre, float minX, float minY, float minZ, float maxX,
                      float maxY, float maxZ, Vector3f* destination);
