// Finiteness, bounds and centroid sums of positions, taken stretch by stretch.
#include "core/point_measures.h"

#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"

#include <algorithm>
#include <cmath>

void measurePoints(const Vector3f* points, long long first, long long last, PointStretchMeasures& stretch,
                   double* blockSums) {
  if (first >= last) return;
  if (!stretch.any) {
    // The bounds start from the stretch's first point, as one pass starts from the list's.
    stretch.max[0] = stretch.min[0] = points[first].x;
    stretch.max[1] = stretch.min[1] = points[first].y;
    stretch.max[2] = stretch.min[2] = points[first].z;
    stretch.any = true;
  }
  float mx[3] = {stretch.max[0], stretch.max[1], stretch.max[2]};
  float mn[3] = {stretch.min[0], stretch.min[1], stretch.min[2]};
  bool finite = true;
  long long i = first;
  while (i < last) {
    const long long block = i / kCentroidBlock;
    const long long end = std::min(last, (block + 1) * kCentroidBlock);
    double* sums = blockSums + 3 * block;
    double sx = sums[0], sy = sums[1], sz = sums[2];
    const long long from = i;
    for (; i < end; ++i) {
      const float p[3] = {points[i].x, points[i].y, points[i].z};
      finite &= std::isfinite(p[0]) & std::isfinite(p[1]) & std::isfinite(p[2]);
      for (int k = 0; k < 3; ++k) {
        if (mn[k] > p[k]) mn[k] = p[k];
        if (p[k] > mx[k]) mx[k] = p[k];
      }
      sx += p[0];
      sy += p[1];
      sz += p[2];
    }
    sums[0] = sx;
    sums[1] = sy;
    sums[2] = sz;
    if (!finite && stretch.firstNonFinite < 0) {
      // Rare: the block is searched again for the point.
      for (long long j = from; j < end; ++j)
        if (!(std::isfinite(points[j].x) && std::isfinite(points[j].y) && std::isfinite(points[j].z))) {
          stretch.firstNonFinite = j;
          break;
        }
    }
  }
  for (int k = 0; k < 3; ++k) {
    stretch.max[k] = mx[k];
    stretch.min[k] = mn[k];
  }
}

void PointMeasures::begin(long long pointCount) {
  taken = false;
  count = pointCount;
  blockSums.assign(3 * static_cast<std::size_t>(centroidBlocks(pointCount)), 0.0);
}

long long PointMeasures::finish(const std::vector<PointStretchMeasures>& stretches) {
  taken = false;
  bool any = false;
  for (const PointStretchMeasures& s : stretches) {
    if (s.firstNonFinite >= 0) return s.firstNonFinite;
    if (!s.any) continue;
    if (!any) {
      std::copy(s.max, s.max + 3, max);
      std::copy(s.min, s.min + 3, min);
      any = true;
      continue;
    }
    // Merged in order with the comparisons of the single pass.
    for (int k = 0; k < 3; ++k) {
      if (min[k] > s.min[k]) min[k] = s.min[k];
      if (s.max[k] > max[k]) max[k] = s.max[k];
    }
  }
  taken = any && count > 0;
  return -1;
}

long long PointMeasures::measure(const Vector3f* points, long long pointCount) {
  begin(pointCount);
  const long long blocks = centroidBlocks(pointCount);
  std::vector<PointStretchMeasures> stretches(static_cast<std::size_t>(rangeCount(blocks, 4)));
  forEachRangeIn(blocks, static_cast<int>(stretches.size()), [&](int k, long long first, long long last) {
    measurePoints(points, first * kCentroidBlock, std::min(pointCount, last * kCentroidBlock),
                  stretches[static_cast<std::size_t>(k)], blockSums.data());
  });
  return finish(stretches);
}

Vector3f centroidOfBlockSums(const double* blockSums, long long count) {
  const long long blocks = centroidBlocks(count);
  double sx = 0, sy = 0, sz = 0;
  for (long long b = 0; b < blocks; ++b) {
    sx += blockSums[3 * b];
    sy += blockSums[3 * b + 1];
    sz += blockSums[3 * b + 2];
  }
  return Vector3f(static_cast<float>(sx / count), static_cast<float>(sy / count), static_cast<float>(sz / count));
}

namespace {
struct KeptMeasures {
  PointMeasures measures;
  const Vector3f* vertices = nullptr;
  int count = 0;
  unsigned long long marks = 0;
};
KeptMeasures gKept;
}  // namespace

void keepPositionMeasures(PointMeasures&& measures) {
  gKept.measures = std::move(measures);
  gKept.vertices = gVertices;
  gKept.count = gVertexCount;
  gKept.marks = positionChangeMarks();
}

const PointMeasures* keptPositionMeasures() {
  const bool valid = gKept.measures.taken && gKept.vertices && gKept.vertices == gVertices &&
                     gKept.count == gVertexCount && gKept.measures.count == gVertexCount &&
                     gKept.marks == positionChangeMarks();
  return valid ? &gKept.measures : nullptr;
}

void forgetPositionMeasures() { gKept = KeptMeasures(); }
