// The memory an image's decoding holds asked before decoding, and the decode of the bytes
// of the file that was opened.
#include "scanning/image_reads.h"
#include "platform/shown_bytes.h"

#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {
// The bytes of the file that was opened, for the header readers.
ImageByteSource sourceOf(const platform::ReadableFile& file) {
  return [&file](long long offset, void* dst, std::size_t bytes) {
    const long long left = file.size() - offset;
    if (offset < 0 || left <= 0) return std::size_t{0};
    return platform::readDescriptorAt(
        file.descriptor(), offset, dst,
        static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(bytes))));
  };
}
}  // namespace

ImageFormat imageFileFormat(const std::string& path) {
  const platform::ReadableFile file = platform::openForReading(path);
  return file ? imageFormatOf(sourceOf(file), file.size()) : ImageFormat::None;
}

cv::Mat readImageFile(const std::string& path, int flags, std::string* refusal) {
  if (refusal) refusal->clear();
  const platform::ReadableFile file = platform::openForReading(path);
  if (!file) {
    if (refusal) *refusal = unopenedFileRefusal(file).message;
    return cv::Mat();
  }
  const ImageByteSource source = sourceOf(file);
  // Only what a header reader here has measured reaches the decoder: a file no decoder
  // takes is not handed to one, and one whose size cannot be read is refused.
  const ImageFormat format = imageFormatOf(source, file.size());
  if (format == ImageFormat::None) return cv::Mat();
  const std::optional<ImageHeader> header = readImageHeader(source, file.size());
  if (!header) {
    if (refusal)
      *refusal = platform::shownPath(std::filesystem::path(path).filename().string()) + " is " +
                 (std::strchr("AEIOU", imageFormatName(format)[0]) ? "an " : "a ") + imageFormatName(format) +
                 " image whose size could not be read; it is not opened, and the model shown is kept.";
    return cv::Mat();
  }
  // The decoding, and the file's bytes held beside it.
  const std::uint64_t decoded = decodedImageBytes(*header, flags),
                      fileBytes = static_cast<std::uint64_t>(file.size());
  const std::uint64_t asked = decoded > UINT64_MAX - fileBytes ? UINT64_MAX : decoded + fileBytes;
  if (asked >= SIZE_MAX / 2 || !platform::roomForRequest(static_cast<std::size_t>(asked))) {
    if (refusal)
      *refusal = std::string(kAllocErrorText) + "\nThe image is " + std::to_string(header->width) + " x " +
                 std::to_string(header->height) + " pixels of " + std::to_string(header->channels) +
                 " channel(s); decoding it takes " + platform::shownSize(asked) +
                 ", more than the memory left holds; the model shown is kept.";
    return cv::Mat();
  }
  std::vector<unsigned char> bytes;
  try {
    if (!platform::roomForRequest(static_cast<std::size_t>(file.size()))) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(file.size()));
  } catch (const std::exception&) {
    if (refusal) *refusal = fileDoesNotFit(static_cast<std::uint64_t>(file.size())).message;
    return cv::Mat();
  }
  if (source(0, bytes.data(), bytes.size()) != bytes.size()) return cv::Mat();
  try {
    return bytes.empty() ? cv::Mat() : cv::imdecode(bytes, flags);
  } catch (const cv::Exception&) {
    return cv::Mat();
  } catch (const std::bad_alloc&) {
    if (refusal)
      *refusal =
          std::string(kAllocErrorText) + "\nThe image does not fit in the memory left; the model shown is kept.";
    return cv::Mat();
  }
}

bool refusalIsMissingFile(const std::string& refusal) { return refusal.rfind(kFileNotFoundText, 0) == 0; }
