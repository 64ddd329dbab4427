// Closest-point pull: points move toward their targets side by side.
#include "editing/smoothing_neighbours.h"

#include "editing/smoothing_math.h"

#include <algorithm>

namespace {
// Moves points part of the way toward target positions, searching new targets from the current
// positions in each round. A round's targets are complete before any point moves, so the moves are
// independent of each other and can be split over ranges.
constexpr long long kVerticesPerRange = 16384;
}  // namespace

void moveTowardTargets(Vector3f* positions, int count, const Vector3f* targets, float weight,
                       const unsigned char* held) {
  forEachIndex(count, kVerticesPerRange, [&](int i) {
    if (held && held[i]) return;
    // With weight 0.5 a coordinate 2 with target 6 becomes 4.
    positions[i] = add(positions[i], scale(sub(targets[i], positions[i]), weight));
  });
}

bool runClosestPointPull(Vector3f* positions, int count, int iterations, int closest, float weight,
                         const unsigned char* held, std::string* error) {
  if (count <= 0 || iterations <= 0) return true;
  // Kept for the whole run: a search can fail in a later round, after earlier rounds have already
  // moved the points.
  std::vector<Vector3f> start(positions, positions + count);
  std::vector<Vector3f> targets(static_cast<std::size_t>(count));
  for (int k = 0; k < iterations; ++k) {
    if (!averageClosestPoints(positions, count, closest, targets.data(), error)) {
      std::copy(start.begin(), start.end(), positions);
      return false;
    }
    moveTowardTargets(positions, count, targets.data(), weight, held);
  }
  return true;
}
