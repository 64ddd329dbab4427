// Triangle mesh of an axis-aligned box.
#include "editing/box_mesh.h"

namespace {
// Corners: 0 (X, Y, z), 1 (X, Y, Z), 2 (X, y, z), 3 (X, y, Z), 4 (x, y, z), 5 (x, y, Z),
// 6 (x, Y, z), 7 (x, Y, Z), with lower case the minimum and upper case the maximum. The
// Create > Rectangle colours are given by this numbering.
const int kBoxTriangles[3 * kBoxMeshTriangleCount] = {
    0, 1, 2, 3, 2, 1,  // x = max
    2, 3, 4, 5, 4, 3,  // y = min
    4, 5, 6, 7, 6, 5,  // x = min
    6, 7, 0, 1, 0, 7,  // y = max
    0, 2, 4, 4, 6, 0,  // z = min
    1, 5, 3, 5, 1, 7,  // z = max
};
const bool kCornerMaxX[kBoxMeshVertexCount] = {true, true, true, true, false, false, false, false};
const bool kCornerMaxY[kBoxMeshVertexCount] = {true, true, false, false, false, false, true, true};
const bool kCornerMaxZ[kBoxMeshVertexCount] = {false, true, false, true, false, true, false, true};
}  // namespace

void buildBoxMesh(const Vector3f& minCorner, const Vector3f& maxCorner, Vector3f outVertices[kBoxMeshVertexCount],
                  int outTriangles[3 * kBoxMeshTriangleCount]) {
  for (int i = 0; i < kBoxMeshVertexCount; ++i)
    outVertices[i] = Vector3f(kCornerMaxX[i] ? maxCorner.x : minCorner.x, kCornerMaxY[i] ? maxCorner.y : minCorner.y,
                              kCornerMaxZ[i] ? maxCorner.z : minCorner.z);
  for (int i = 0; i < 3 * kBoxMeshTriangleCount; ++i) outTriangles[i] = kBoxTriangles[i];
}
