// The memory an image's decoding holds asked before decoding, and the decode of the bytes
// of the file that was opened, in the import child.
#include "scanning/image_reads.h"

#include "core/alloc_errors.h"
#include "core/file_refusals.h"
#include "core/isolated_run.h"
#include "platform/deferred_load.h"
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/picture_reader.h"
#include "scanning/pixel_memory.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Decodes the opened file in the picture reader and maps the picture it hands back.
cv::Mat decodeInChild(const platform::ReadableFile& file, int flags, const ImageHeader& header,
                      const std::string& name, std::string* refusal) {
  auto refuse = [refusal](const std::string& text) {
    if (refusal) *refusal = text;
    return cv::Mat();
  };
  // Sealable: the reader seals it before it answers, and the program maps no other.
  const int memoryFile = ::memfd_create("kelmar-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memoryFile < 0)
    return refuse(name + " could not be decoded: no memory for its pixels could be set aside (" +
                  std::strerror(errno) + ").");
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{memoryFile};
  const platform::PrivateFolder tempFolder;
  platform::loadOpenCvImageFiles();  // here, before the reader starts: not in the reader
  const IsolationLimits limits = isolationLimits();
  PictureRequest request;
  request.file = file.descriptor();
  request.size = file.size();
  request.flags = flags;
  request.memoryFile = memoryFile;
  request.privateFolder = tempFolder.path();
  cv::Mat copied;
  const IsolatedOutcome outcome = readInPictureReader(request, limits, copied);
  // The memory box: the picture, the file, what did not fit.
  auto noRoom = [&](const std::string& what) {
    return refuse(std::string(kAllocErrorText) + "\n" + pictureWords(header) + "; " + what +
                  "; the model shown is kept.");
  };
  if (outcome.pastMemoryLimit)
    return noRoom("decoding " + name + " took more than the memory limit of " +
                  platform::shownSize(limits.memoryBytes) + " of the image reader (" + kImportMemoryVariable +
                  " sets the limit)");
  if (!outcome.ok) return refuse(name + " could not be decoded.\n" + outcome.failure);
  const DecodedPicture answer = decodedPictureOf(outcome.bytes);
  if (!answer.ok) return refuse(name + " could not be decoded: the image reader handed back no picture.");
  if (answer.decoded == Decoded::NotDecoded) return cv::Mat();
  if (answer.decoded == Decoded::NoRoom)
    return noRoom("the pixels of " + name + " found no room in the memory left");
  if (!copied.empty()) return copied;  // copied into the program's memory, its room asked first
  const int type = answer.type;
  if (type < 0 || type > CV_MAT_TYPE_MASK || CV_MAT_DEPTH(type) > CV_16F || CV_MAT_CN(type) > 4 ||
      answer.step > SIZE_MAX)
    return refuse(name + " could not be decoded: the image reader handed back no picture.");
  cv::Mat picture = mapMemoryFilePicture(memoryFile, answer.offset, answer.rows, answer.cols, type,
                                         static_cast<std::size_t>(answer.step));
  if (picture.empty() && errno == EINVAL)
    return refuse(name + " could not be decoded: the image reader handed back no picture.");
  if (picture.empty() && errno == EPERM)
    return refuse(name + " could not be decoded: the image reader handed back pixels that were not sealed "
                  "against change of size.");
  // The pixels are in memory already (the child made them; they stay when it ends): the
  // program keeps them when, with them counted, every limit still leaves its reserve.
  const std::size_t pixelBytes = picture.empty() ? 0 : picture.step[0] * static_cast<std::size_t>(picture.rows);
  if (picture.empty() || (pixelBytes >= platform::kCheckedRequestBytes && !platform::memoryRoomFor(0)))
    return noRoom(name + " decoded takes " + platform::shownSize(pixelBytes) + ", more than the memory left holds");
  return picture;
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
  return decodeInChild(file, flags, *header, name, refusal);
}

bool refusalIsMissingFile(const std::string& refusal) { return refusal.rfind(kFileNotFoundText, 0) == 0; }
