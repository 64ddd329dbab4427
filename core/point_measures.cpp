// Finiteness, bounds and centroid sums of positions, taken stretch by stretch.
#include "core/point_measures.h"

#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"

#include <algorithm>
#include <cmath>

// Carries on from what the stretch and its blocks already hold, so a reader can pass its points in
// several consecutive calls. The bounds and sums are worked on in local variables and written
// back, the sums after each block and the bounds at the end.
void measurePoints(const Vector3f* points, long long first, long long last, PointStretchMeasures& stretch,
                   double* blockSums) {
  // Keeps an empty range from reading points[first], which may not exist.
  if (first >= last) return;
  if (!stretch.any) {
    // The bounds start from the stretch's first point, as one pass starts from the list's.
    stretch.max[0] = stretch.min[0] = points[first].x;
    stretch.max[1] = stretch.min[1] = points[first].y;
    stretch.max[2] = stretch.min[2] = points[first].z;
    stretch.any = true;
  }
  float mx0 = stretch.max[0], mx1 = stretch.max[1], mx2 = stretch.max[2];
  float mn0 = stretch.min[0], mn1 = stretch.min[1], mn2 = stretch.min[2];
  for (long long i = first; i < last;) {
    const long long block = i / kCentroidBlock;
    // Stops at the block's end or at last, whichever comes first: from point 70000 the block is 1
    // and its end 131072.
    const long long end = std::min(last, (block + 1) * kCentroidBlock);
    double* sums = blockSums + 3 * block;
    double sx = sums[0], sy = sums[1], sz = sums[2];
    const long long from = i;
    for (; i < end; ++i) {
      const float x = points[i].x, y = points[i].y, z = points[i].z;
      // A comparison with nan is false, so a nan coordinate leaves the bounds alone unless it is
      // the stretch's first point, where it stays in them; finish rejects such a stretch before
      // merging its bounds.
      mn0 = x < mn0 ? x : mn0;
      mn1 = y < mn1 ? y : mn1;
      mn2 = z < mn2 ? z : mn2;
      mx0 = mx0 < x ? x : mx0;
      mx1 = mx1 < y ? y : mx1;
      mx2 = mx2 < z ? z : mx2;
      sx += x;
      sy += y;
      sz += z;
    }
    sums[0] = sx;
    sums[1] = sy;
    sums[2] = sz;
    // Sums of finite floats stay finite in double (a block cannot reach its range): a sum
    // that is not finite holds a coordinate that is not. The block is searched for it.
    if (stretch.firstNonFinite < 0 && !(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(sz))) {
      // Starting at `from` is enough: a bad point that an earlier call added to this block has
      // already set firstNonFinite.
      for (long long j = from; j < end; ++j)
        if (!(std::isfinite(points[j].x) && std::isfinite(points[j].y) && std::isfinite(points[j].z))) {
          stretch.firstNonFinite = j;
          break;
        }
    }
  }
  stretch.max[0] = mx0, stretch.max[1] = mx1, stretch.max[2] = mx2;
  stretch.min[0] = mn0, stretch.min[1] = mn1, stretch.min[2] = mn2;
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
    // The stretches are in order, so the first one reporting a bad point holds the lowest index.
    // The bounds may be half merged here, and taken stays false.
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
  // An empty list also returns -1 but is not taken, so -1 alone does not mean that there are
  // bounds to use.
  taken = any && count > 0;
  return -1;
}

long long PointMeasures::measure(const Vector3f* points, long long pointCount) {
  begin(pointCount);
  const long long blocks = centroidBlocks(pointCount);
  // Parts are cut at whole blocks, at least 4 each when there is more than one, so no two threads
  // add to the same sums. 1,000,000 points make 16 blocks and at most 4 parts, the last ending at
  // the point count and not at 1,048,576.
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
  // The count must be above 0: with 0 there are no blocks and each coordinate becomes 0 / 0, a
  // nan.
  return Vector3f(static_cast<float>(sx / count), static_cast<float>(sy / count), static_cast<float>(sz / count));
}

namespace {
struct KeptMeasures {
  PointMeasures measures;
  // Kept only to be compared with gVertices; it is neither read through nor owned.
  const Vector3f* vertices = nullptr;
  int count = 0;
  unsigned long long marks = 0;
};
KeptMeasures gKept;
}  // namespace

// Takes the pointer, count and change marks from the globals as they are now, so call it once the
// measured positions are in gVertices.
void keepPositionMeasures(PointMeasures&& measures) {
  gKept.measures = std::move(measures);
  gKept.vertices = gVertices;
  gKept.count = gVertexCount;
  gKept.marks = positionChangeMarks();
}

const PointMeasures* keptPositionMeasures() {
  // The change marks catch positions edited in place, which leave pointer and count as they were.
  const bool valid = gKept.measures.taken && gKept.vertices && gKept.vertices == gVertices &&
                     gKept.count == gVertexCount && gKept.measures.count == gVertexCount &&
                     gKept.marks == positionChangeMarks();
  return valid ? &gKept.measures : nullptr;
}

// Needed when the arrays are released because a later allocation may get the same address, which
// the pointer comparison could not tell apart.
void forgetPositionMeasures() { gKept = KeptMeasures(); }
