// Clean-up of the scanned mesh: removal of steep and weakly connected triangles.
#include "scanning/scan_mesh_filter.h"

#include "core/types.h"
#include "scanning/scanning_state.h"

#include <cmath>
#include <vector>

// The points keep their places (and so do their colours); only triangles are removed, so
// the colour array needs no change.
void filterScannedMesh(float threshold, ColorRGBA*, int minValenceSum) {
  const int pointCount = gScannedPointCount;
  const int triangleCount = gScannedTriangleCount;
  if (!gScannedPoints || !gScannedTriangles || pointCount <= 0 || triangleCount <= 0) return;
  if (threshold < 0) threshold = 0;
  auto valid = [pointCount](const int* t) {
    return t[0] >= 0 && t[0] < pointCount && t[1] >= 0 && t[1] < pointCount && t[2] >= 0 && t[2] < pointCount;
  };
  std::vector<int> valence(static_cast<size_t>(pointCount), 0);
  for (int i = 0; i < triangleCount; ++i) {
    const int* t = gScannedTriangles + 3 * i;
    if (!valid(t)) continue;
    for (int k = 0; k < 3; ++k) ++valence[static_cast<size_t>(t[k])];
  }
  int kept = 0;
  for (int i = 0; i < triangleCount; ++i) {
    const int* t = gScannedTriangles + 3 * i;
    if (!valid(t)) continue;
    const Vector3f& a = gScannedPoints[t[0]];
    const Vector3f& b = gScannedPoints[t[1]];
    const Vector3f& c = gScannedPoints[t[2]];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0) || std::fabs(nz / length) <= threshold) continue;
    if (valence[t[0]] + valence[t[1]] + valence[t[2]] < minValenceSum) continue;
    for (int k = 0; k < 3; ++k) gScannedTriangles[3 * kept + k] = t[k];
    ++kept;
  }
  gScannedTriangleCount = kept;
}
