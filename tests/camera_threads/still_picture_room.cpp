// The capture thread's test programs are built from the camera's own sources with a
// sanitizer, without the program's memory accounting (its allocator cannot live beside a
// sanitizer). A still picture's read asks these two; the tests play a video clip and read
// no still picture, so every request fits.
#include "core/alloc_errors.h"
#include "platform/memory_limits.h"

const char* const kAllocErrorText = "Your computer RAM memory is not enough to process this operation.";

namespace platform {
bool memoryRoomFor(std::size_t) { return true; }
}  // namespace platform
