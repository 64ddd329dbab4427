// The room check of the drawing: the program's room check with the driver's work beside it.
#include "view/draw_room.h"

#include "platform/memory_limits.h"

#include <algorithm>
#include <cstddef>

bool drawingRoomFor(std::uint64_t bytes) {
  if (bytes < kCheckedDrawingBytes) return true;
  return platform::memoryRoomFor(
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes + kDriverWorkBytes, SIZE_MAX)));
}
