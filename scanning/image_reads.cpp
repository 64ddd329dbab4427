// The memory an image's decoding holds asked before decoding, and the decode of the bytes
// of the file that was opened, in the import child.
#include "scanning/image_reads.h"

#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "core/isolated_run.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/picture_reader.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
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

std::string pictureWords(const ImageHeader& header) {
  return "The image is " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels of " +
         std::to_string(header.channels) + " channel(s)";
}

// Decodes the opened file in a process of the picture reader; the picture, or the refusal.
cv::Mat decodeOutside(const platform::ReadableFile& file, int flags, const ImageHeader& header,
                      std::uint64_t decodedBytes, const std::string& name, std::string* refusal) {
  auto refuse = [refusal](const std::string& text) {
    if (refusal) *refusal = text;
    return cv::Mat();
  };
  // A folder of the user's own for decoders that read only from a file (OpenCV's Radiance
  // HDR, OpenEXR, PFM, Sun raster and DICOM ones write the bytes there first); the PNG, JPEG
  // and BMP decoders read the bytes as they are, and their pictures make none.
  const bool readFromBytes =
      header.format == ImageFormat::Png || header.format == ImageFormat::Jpeg || header.format == ImageFormat::Bmp;
  std::optional<platform::PrivateFolder> tempFolder;
  if (!readFromBytes) tempFolder.emplace();
  const IsolationLimits limits = isolationLimits();
  PictureRequest request;
  request.file = file.descriptor();
  request.size = file.size();
  request.flags = flags;
  request.privateFolder = tempFolder ? tempFolder->path() : std::string();
  request.rows = header.height;
  request.cols = header.width;
  // OpenCV turns by the EXIF orientation only a read that converts (not an unchanged one)
  // and does not ignore it.
  request.mayTurn = header.mayTurn && flags >= 0 && !(flags & cv::IMREAD_IGNORE_ORIENTATION);
  const DecodedPixels pixels = decodedPixels(header, flags);
  request.channels = pixels.channels <= 4 ? static_cast<int>(pixels.channels) : 0;
  request.depth = pixels.depth;
  request.decodersDepth = pixels.decodersDepth;
  request.largestBytes = decodedBytes;
  const PictureRead read = readInPictureReader(request, limits);
  // The memory box: the picture, the file, what did not fit.
  auto noRoom = [&](const std::string& what) {
    return refuse(std::string(kAllocErrorText) + "\n" + pictureWords(header) + "; " + what +
                  "; the model shown is kept.");
  };
  switch (read.kind) {
    case PictureRead::Kind::Picture:
      return read.picture;
    case PictureRead::Kind::NotDecoded:
      return cv::Mat();
    case PictureRead::Kind::NoRoom:
      return noRoom(name + " decoded takes " + platform::shownSize(read.pixelBytes) + ", more than the memory left holds");
    case PictureRead::Kind::NoPicture:
      return refuse(name + " could not be decoded: the image reader handed back no picture (" + read.why + ").");
    case PictureRead::Kind::NoReader:
      return refuse(read.outcome.failure);  // the installation's fault, not the picture's
    case PictureRead::Kind::Failed:
      break;
  }
  if (read.outcome.pastMemoryLimit)
    return noRoom("decoding " + name + " took more than the memory limit of " +
                  platform::shownSize(limits.memoryBytes) + " of the image reader (" + kImportMemoryVariable +
                  " sets the limit)");
  return refuse(name + " could not be decoded.\n" + read.outcome.failure);
}

}  // namespace


ImageFormat imageFileFormat(const std::string& path) {
  const platform::ReadableFile file = platform::openForReading(path);
  return file ? imageFormatOf(sourceOf(file), file.size()) : ImageFormat::None;
}

cv::Mat readImageFile(const std::string& path, int flags, std::string* refusal) {
  if (refusal) refusal->clear();
  const std::string name = platform::shownPath(std::filesystem::path(path).filename().string());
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
      *refusal = name + " is " +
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
      *refusal = std::string(kAllocErrorText) + "\n" + pictureWords(*header) + "; decoding it takes " +
                 platform::shownSize(asked) +
                 ", more than the memory left holds; the model shown is kept.";
    return cv::Mat();
  }
  return decodeOutside(file, flags, *header, decoded, name, refusal);
}

bool pictureOfType(const cv::Mat& picture, int type, const std::string& path, std::string* refusal) {
  if (picture.empty() || picture.type() == type) return true;
  if (refusal)
    *refusal = platform::shownPath(std::filesystem::path(path).filename().string()) + " was read as " +
               pixelTypeWords(picture.type()) + ", where this takes " + pixelTypeWords(type) +
               "; it is not used, and what is shown is kept.";
  return false;
}

bool refusalIsMissingFile(const std::string& refusal) { return refusal.rfind(kFileNotFoundText, 0) == 0; }
