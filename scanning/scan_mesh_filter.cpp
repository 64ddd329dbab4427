// Clean-up of the scanned mesh: removal of steep and weakly connected triangles.
#include "scanning/scan_mesh_filter.h"

#include "core/types.h"
#include "editing/triangle_removal.h"
#include "scanning/scanning_state.h"

#include <vector>

void filterScannedMesh(float threshold, ColorRGBA* colors, int minValenceSum) {
  if (!gScannedPoints || !gScannedTriangles || gScannedPointCount < 2 || gScannedTriangleCount <= 0) return;
  if (threshold < 0) threshold = 0;
  std::vector<int> ids;
  if (!findFilteredTriangles(gScannedTriangles, gScannedPointCount, gScannedPoints, gScannedTriangleCount, threshold,
                             minValenceSum, ids))
    return;
  // Without the clean step the points (and so their colours) keep their places.
  int points = gScannedPointCount, triangles = gScannedTriangleCount;
  if (deleteTrianglesByIds(gScannedPoints, gScannedTriangles, colors, gScannedPointCount, gScannedTriangleCount,
                           ids.data(), static_cast<int>(ids.size()), false, &points, &triangles)) {
    gScannedPointCount = points;
    gScannedTriangleCount = triangles;
  }
}
