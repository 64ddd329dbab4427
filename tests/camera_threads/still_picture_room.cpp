// The capture thread's test programs are built from the camera's own sources with a
// sanitizer, without the program's memory accounting (its allocator cannot live beside a
// sanitizer), its window or its picture reader. A still picture's read asks these; the
// tests play a video clip and read no still picture, so every request fits, no picture is
// decoded in the reader and no box is shown.
#include "core/alloc_errors.h"
#include "core/isolated_run.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "scanning/picture_reader.h"

const char* const kAllocErrorText = "Your computer RAM memory is not enough to process this operation.";

namespace platform {
bool memoryRoomFor(std::size_t) { return true; }
MessageAnswer showMessage(const std::string&, const std::string&, MessageIcon, MessageButtons) {
  return MessageAnswer::No;
}
MessageAnswer showMessageClosedWhen(const std::function<bool()>&, const std::string&, const std::string&, MessageIcon,
                                    MessageButtons) {
  return MessageAnswer::No;
}
}  // namespace platform

IsolationLimits isolationLimits() { return {}; }
PictureRead readInPictureReader(const PictureRequest&, const IsolationLimits&) {
  PictureRead read;
  read.outcome.failure = "These test programs start no picture reader.";
  return read;
}
