// Small helpers over plain arrays: copies of points, triangles and pairs, removal of one
// point, median, descending sort, a random number in [0, 1].
#pragma once

#include "core/types.h"

void copyPoints(int count, const Vector3f* source, Vector3f* destination);
void copyTriangles(int count, const int* source, int* destination);
void copyPairs(int count, const float* source, float* destination);
int eraseVector3At(int n, int i, Vector3f* points);
float medianOfFloats(int count, float* values);
void sortIntsDescending(int* values, int count);
float randomUnitFloat();
Vector3f absVector3(const Vector3f& v);
