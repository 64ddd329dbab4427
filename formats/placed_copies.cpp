// Counting a scene's copies before they are made.
#include "formats/placed_copies.h"

#include "formats/read_failure.h"
#include "formats/staged_mesh.h"
#include "platform/memory_limits.h"
#include "platform/shown_bytes.h"

#include <atomic>

namespace {
// Atomic so that adds from several threads are not lost; relaxed order is enough because no other
// data depends on the total.
std::atomic<std::uint64_t> gUsedPointWork{0};
}  // namespace

std::uint64_t usedPointWork() { return gUsedPointWork.load(std::memory_order_relaxed); }
void addUsedPointWork(std::uint64_t steps) { gUsedPointWork.fetch_add(steps, std::memory_order_relaxed); }

// Each field saturates on its own: a sum that reaches UINT64_MAX stays there, so the limit tests
// still see a huge count.
PlacedCounts& PlacedCounts::operator+=(const PlacedCounts& other) {
  points = saturatingAdd(points, other.points);
  triangles = saturatingAdd(triangles, other.triangles);
  placements = saturatingAdd(placements, other.placements);
  return *this;
}

PlacedCounts PlacedCounts::times(std::uint64_t copies) const {
  return {saturatingMultiply(points, copies), saturatingMultiply(triangles, copies),
          saturatingMultiply(placements, copies)};
}

// One shape of 3 points and 1 triangle takes 3 * 56 + 36 + 280 = 484 bytes.
std::uint64_t placedBytes(const PlacedCounts& counts) {
  return saturatingAdd(saturatingAdd(saturatingMultiply(counts.points, kPlacedPointBytes),
                                     saturatingMultiply(counts.triangles, kPlacedTriangleBytes)),
                       saturatingMultiply(counts.placements, kPlacedObjectBytes));
}

std::uint64_t placedMemoryRoom() { return platform::memoryRoom(); }

ReadResult placedCopiesRefusal(const PlacedCounts& placed, const PlacedCounts& stored, const char* boxText,
                               std::uint64_t room) {
  const std::uint64_t bytes = placedBytes(placed);
  // A room of UINT64_MAX means "ask now". The test against SIZE_MAX comes before the cast, so a
  // saturated total is refused and none is cut short where size_t is narrower.
  const bool fits = room == UINT64_MAX ? bytes < SIZE_MAX && platform::roomForRequest(static_cast<std::size_t>(bytes))
                                       : platform::roomHoldsWithReserve(room, bytes);
  if (!fits) return modelDoesNotFit(bytes);
  const std::uint64_t storedElements = saturatingAdd(stored.points, stored.triangles);
  const std::uint64_t placedElements = saturatingAdd(placed.points, placed.triangles);
  // Comparing first keeps the subtraction from wrapping when fewer elements are placed than
  // stored. With 1,000 stored, 67,109,864 placed adds exactly the limit and passes; one more is
  // refused.
  if (placedElements > storedElements && placedElements - storedElements > kMaxCopiedElements)
    return readFailure(boxText, "The scene's copies make " + withThousands(placed.triangles) + " triangles and " +
                                    withThousands(placed.points) + " points of the " +
                                    withThousands(stored.triangles) + " triangles and " +
                                    withThousands(stored.points) + " points the file holds; copies may add at most " +
                                    withThousands(kMaxCopiedElements) + " points and triangles.");
  // Tested apart from the elements, because copies of empty shapes add no points or triangles yet
  // still cost an object each.
  if (placed.placements > stored.placements && placed.placements - stored.placements > kMaxCopiedElements)
    return readFailure(boxText, "The scene's copies place its shapes " + withThousands(placed.placements) +
                                    " times where the file holds " + withThousands(stored.placements) +
                                    "; copies may add at most " + withThousands(kMaxCopiedElements) + " placements.");
  return ReadResult::success();
}

// Builds the text only; PlacementWalk::measure detects the cycle and asks the graph's cycle() for
// the reason.
std::string nodeUsesItselfReason(const std::string& what, const std::string& reference) {
  return "The scene's node " + what + " uses itself:\n" + reference +
         " names it from inside it, so its copies would never end.";
}
