// mergeDuplicatePoints: exact coincident-point merge of caller-owned arrays, numbering the
// surviving points in the order a cleaning pass over the triangles meets them.
#include "reconstruction/merge_duplicates.h"

#include "core/console.h"
#include "core/duplicates.h"
#include "core/messages.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

// Merges coincident points in two stages. The merge itself fills a local record with the surviving
// points' source indices and the renumbered triangles, while the caller's arrays are only read.
// Outputs are written once that result has passed its size checks, so a refusal leaves them as
// they were. Each output pointer may be null and is then skipped.
int mergeDuplicatePoints(const Vector3f* inVertices, int vertexCount, const ColorRGBA* inColors,
                         const int* inTriangles, int triangleCount, Vector3f* outVertices, ColorRGBA* outColors,
                         int* outTriangles, int* outVertexCount, int* outTriangleCount) {
  if (vertexCount <= 0 || !inVertices) return 0;
  try {
    MergedPoints m;
    const bool withTriangles = inTriangles && triangleCount > 0;
    if (!mergeCoincidentPoints(inVertices, vertexCount, withTriangles ? inTriangles : nullptr,
                               withTriangles ? triangleCount : 0, m)) {
      consoleLine("Duplicate points were not merged: a triangle uses a vertex that does not exist.");
      return 0;
    }
    const int points = static_cast<int>(m.sourceOfPoint.size());
    const int kept = static_cast<int>(m.triangles.size() / 3);
    // Three indices make one triangle, so 6 entries give kept = 2. A mesh whose triangles all
    // collapsed is refused even if enough points remain; a bare point set needs just the two
    // points.
    if (points < 2 || (withTriangles && kept < 1)) return 0;

    // The outputs may be the input arrays: gather through copies first.
    if (outVertices) {
      std::vector<Vector3f> v(points);
      // With sourceOfPoint = {4, 0}, new point 0 takes old point 4 and new point 1 old point 0;
      // written directly in place, the second read would find old point 0 already overwritten.
      for (int j = 0; j < points; ++j) v[j] = inVertices[m.sourceOfPoint[j]];
      std::copy(v.begin(), v.end(), outVertices);
    }
    if (outColors && inColors) {
      std::vector<ColorRGBA> c(points);
      for (int j = 0; j < points; ++j) c[j] = inColors[m.sourceOfPoint[j]];
      std::copy(c.begin(), c.end(), outColors);
    }
    if (withTriangles && outTriangles) std::copy(m.triangles.begin(), m.triangles.end(), outTriangles);
    if (outVertexCount) *outVertexCount = points;
    if (withTriangles && outTriangleCount) *outTriangleCount = kept;
    return 1;
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return 0;
  }
}
