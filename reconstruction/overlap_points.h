// Thinning the region two scans share: the points of one set that have a point of the
// other within a radius are removed, or merged with that neighbour into their mean. The two
// point-set operations work on plain arrays; removeOverlapBetweenParts applies them to the
// model's old part (vertices before gOldVertexCount) and appended part, and writes gVertices,
// gVertexCount, gOldVertexCount (and, for meshes, drops the triangles the new order breaks).
#pragma once

#include "core/types.h"

// Keeps the points of a that have no point of b within radius (squared distance at most
// radius squared), in a's order: they go to keptA (room for aCount points; it may be a
// itself) and their number to keptCount. b is not changed. False after a failure (the
// outputs are then not written).
bool removeOverlappingPoints(const Vector3f* a, int aCount, const Vector3f* b, int bCount, double radius,
                             Vector3f* keptA, int* keptCount);

// The merge: a point of a without a neighbour in b is kept; with exactly one neighbour, the
// neighbour leaves b and the mean of the two is appended to b (once per such point of a, the
// neighbour removed once); with two or more neighbours the point of a is dropped and b stays
// as it is. b must have room for aCount + bCount points; its new count goes to newBCount.
// keptA and keptCount as for removeOverlappingPoints. False after a failure, with b and the
// outputs untouched.
bool mergeOverlappingPoints(const Vector3f* a, int aCount, Vector3f* b, int bCount, double radius, Vector3f* keptA,
                            int* keptCount, int* newBCount);

// The command's worker on the model: the smaller part (the old one when they are equal) is
// tested against the larger; afterwards the kept points of the tested part come first
// (gOldVertexCount = their number), then the other part. False when nothing was changed.
bool removeOverlapBetweenParts(double radius, int merge);
