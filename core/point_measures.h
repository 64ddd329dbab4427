// The measures of a list of positions that an open takes of a new model: whether every
// coordinate is finite, the bounding box and the sums of the centroid. A reader takes them
// stretch by stretch while the positions it has just written are in cache; the install and
// the centring after the open use them instead of passes of their own over the whole list.
// Each measure is formed with the comparisons and in the order of the pass it stands for
// (computeBoundingBox, centerPointsAtCentroid), so the results are the same to the bit.
#pragma once

#include "core/types.h"

#include <vector>

// The centroid's sums are formed in blocks of this many points, each from its first point
// on, and the blocks are added in order: the same mean whatever the number of cores.
constexpr long long kCentroidBlock = 1 << 16;

// The measures of one stretch of consecutive points, taken in order.
struct PointStretchMeasures {
  long long firstNonFinite = -1;  // index of the first point with a coordinate nan or inf
  bool any = false;               // the bounds hold at least one point
  float max[3] = {0, 0, 0}, min[3] = {0, 0, 0};
};

// Measures points [first, last), which follow (in order) those the stretch measured before:
// the first non-finite point, the bounds, and each point added to the sums of its block
// (blockSums: 3 doubles a block of kCentroidBlock points, zero before its first point;
// a block is summed by one stretch only).
void measurePoints(const Vector3f* points, long long first, long long last, PointStretchMeasures& stretch,
                   double* blockSums);

// The measures of the whole list, its stretches merged in order.
struct PointMeasures {
  bool taken = false;  // set once every point was measured and every coordinate is finite
  long long count = 0;
  float max[3] = {0, 0, 0}, min[3] = {0, 0, 0};
  std::vector<double> blockSums;  // 3 a block

  // Sized for count points, sums zero, not taken.
  void begin(long long pointCount);
  // Merges the stretches (consecutive, in order, all of the count points). Returns the
  // index of the first non-finite point, -1 when there is none; only then `taken` is set.
  long long finish(const std::vector<PointStretchMeasures>& stretches);
  // begin, every point measured in stretches side by side, finish.
  long long measure(const Vector3f* points, long long pointCount);
};

// The blocks that count points take.
inline long long centroidBlocks(long long count) { return (count + kCentroidBlock - 1) / kCentroidBlock; }
// The mean of count points whose block sums are given (3 per block, blocks in order), as
// centerPointsAtCentroid forms it.
Vector3f centroidOfBlockSums(const double* blockSums, long long count);

// The measures of the model's positions as the install put them in, kept for the centring
// after the open (centreModelAtCentroid). keptPositionMeasures gives them while gVertices
// and gVertexCount are those they were kept with and no change of positions was marked
// since; else null. Every release of the model's arrays forgets them.
void keepPositionMeasures(PointMeasures&& measures);
const PointMeasures* keptPositionMeasures();
void forgetPositionMeasures();
