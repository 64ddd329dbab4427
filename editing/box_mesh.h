// Triangle mesh of an axis-aligned box: eight corners and twelve triangles (two per face,
// counter-clockwise seen from outside). The 3D view intersects a Ctrl+click ray with it.
#pragma once

#include "core/types.h"

constexpr int kBoxMeshVertexCount = 8;
constexpr int kBoxMeshTriangleCount = 12;

// Fills outVertices (8 corners) and outTriangles (12 index triples) of the box.
void buildBoxMesh(const Vector3f& minCorner, const Vector3f& maxCorner, Vector3f outVertices[kBoxMeshVertexCount],
                  int outTriangles[3 * kBoxMeshTriangleCount]);
