// Refusals of paths that hold no file to read and of files too large to read whole.
#include "core/file_refusals.h"

#include "core/alloc_errors.h"
#include "platform/shown_bytes.h"

namespace {
// Turns the kind of thing found at a path, or the size of a file, into a ReadResult whose text is
// a fixed first line with the reason under it.
ReadResult refusal(const std::string& boxText, const std::string& reason) {
  return ReadResult::failure(reason.empty() ? boxText : boxText + "\n" + reason);
}
}  // namespace

std::string missingFileReason(const std::string& path) { return platform::openForReading(path).reason(); }

ReadResult unopenedFileRefusal(const platform::ReadableFile& file) {
  switch (file.kind()) {
    case platform::OpenedKind::File: return ReadResult::success();
    case platform::OpenedKind::Missing:
    case platform::OpenedKind::Folder: return refusal(kFileNotFoundText, file.reason());
    case platform::OpenedKind::Pipe:
    case platform::OpenedKind::Socket:
    case platform::OpenedKind::Device:
    case platform::OpenedKind::Other: return refusal(kNotAFileText, file.reason());
    case platform::OpenedKind::Unopenable: break;
  }
  // Reached for Unopenable through its break, and for a kind that no case names.
  return refusal(kCannotOpenFileText, file.reason());
}

ReadResult fileOpenRefusal(const std::string& path) { return unopenedFileRefusal(platform::openForReading(path)); }

ReadResult fileDoesNotFit(std::uint64_t bytes, std::uint64_t factor) {
  // Largest size that can be multiplied by factor without wrapping. With factor 4, 2^62 bytes
  // would wrap to 0; being above this limit they are shown as UINT64_MAX instead. A factor of 0
  // must not divide.
  const std::uint64_t most = factor > 0 ? UINT64_MAX / factor : UINT64_MAX;
  const std::string needs = factor > 1 ? "; reading it and what is made of it takes about " +
                                             platform::shownSize(bytes > most ? UINT64_MAX : bytes * factor)
                                       : " and is read whole";
  return refusal(kAllocErrorText, "The file is " + platform::shownSize(bytes) + needs +
                                      ", more than the memory left holds; the model shown is kept.");
}

