// Triangle mesh of an axis-aligned box.
#include "editing/box_mesh.h"

namespace {
// Corner i has max x when bit 0 is set, max y for bit 1, max z for bit 2.
const int kBoxTriangles[3 * kBoxMeshTriangleCount] = {
    0, 2, 1, 1, 2, 3,  // z = min, facing -z
    4, 5, 6, 5, 7, 6,  // z = max, facing +z
    0, 1, 4, 1, 5, 4,  // y = min, facing -y
    2, 6, 3, 3, 6, 7,  // y = max, facing +y
    0, 4, 2, 2, 4, 6,  // x = min, facing -x
    1, 3, 5, 3, 7, 5,  // x = max, facing +x
};
}  // namespace

void buildBoxMesh(const Vector3f& minCorner, const Vector3f& maxCorner, Vector3f outVertices[kBoxMeshVertexCount],
                  int outTriangles[3 * kBoxMeshTriangleCount]) {
  for (int i = 0; i < kBoxMeshVertexCount; ++i)
    outVertices[i] = Vector3f((i & 1) ? maxCorner.x : minCorner.x, (i & 2) ? maxCorner.y : minCorner.y,
                              (i & 4) ? maxCorner.z : minCorner.z);
  for (int i = 0; i < 3 * kBoxMeshTriangleCount; ++i) outTriangles[i] = kBoxTriangles[i];
}
