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

// What the child says of its decode.
enum class Decoded : char { Picture, NotDecoded, NoRoom };

std::string pictureWords(const ImageHeader& header) {
  return "The image is " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels of " +
         std::to_string(header.channels) + " channel(s)";
}

// In the child: reads the opened file, decodes it into pictures of the memory file and
// says where the picture is. Decoders that read only from a file of their own (Radiance
// HDR, OpenEXR, PFM, Sun raster) write the file's bytes into `tempFolder`, which only the
// user may enter and the program removes; without it they find no place to write and fail.
void decodeIntoMemoryFile(IsolatedChannel& channel, const platform::ReadableFile& file, int flags, int memoryFile,
                          const std::string& tempFolder) {
  ::setenv("OPENCV_TEMP_PATH", tempFolder.empty() ? "/proc/self/kelmar-no-private-folder" : tempFolder.c_str(), 1);
  // OpenCV's worker threads are the program's, not the child's: its loops run here on the
  // one thread (waking workers that were not forked cost a conversion more than its work).
  cv::setNumThreads(1);
  ByteWriter out;
  // The file's bytes: its pages mapped (a fresh page of the child's own costs more than one
  // of the file's cache), else read.
  const std::size_t size = static_cast<std::size_t>(file.size());
  if (size == 0 || size > INT_MAX) {  // past what OpenCV's decoders take
    out.value(Decoded::NotDecoded);
    channel.result(out.bytes);
    return;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
  std::vector<unsigned char> read;
  if (mapped == MAP_FAILED) {
    read.resize(size);
    if (platform::readDescriptorAt(file.descriptor(), 0, read.data(), size) != size) read.clear();
  }
  const cv::Mat bytes = mapped != MAP_FAILED ? cv::Mat(1, static_cast<int>(size), CV_8UC1, mapped) : cv::Mat(read, false);
  if (bytes.empty()) {
    out.value(Decoded::NotDecoded);
    channel.result(out.bytes);
    return;
  }
  MemoryFilePictures pictures(memoryFile);
  cv::Mat picture;
  picture.allocator = &pictures;
  try {
    cv::imdecode(bytes, flags, &picture);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (mapped != MAP_FAILED) ::munmap(mapped, size);
  std::vector<unsigned char>().swap(read);
  if (picture.empty() || picture.dims != 2) {
    endChildIfItReachedItsMemoryLimit();
    out.value(Decoded::NotDecoded);
    channel.result(out.bytes);
    return;
  }
  if (pictures.offsetOf(picture) < 0) {
    // Made on the heap (the file could not grow at the time): copied into the file.
    cv::Mat copy;
    copy.allocator = picture.allocator;
    picture.copyTo(copy);
    picture = copy;
  }
  const long long offset = pictures.offsetOf(picture);
  pictures.keep(picture);
  out.value(offset < 0 ? Decoded::NoRoom : Decoded::Picture);
  out.value<std::uint64_t>(static_cast<std::uint64_t>(std::max(offset, 0LL)));
  out.value<int>(picture.rows);
  out.value<int>(picture.cols);
  out.value<int>(picture.type());
  out.value<std::uint64_t>(picture.step[0]);
  channel.result(out.bytes);
}

// Decodes the opened file in the import child and maps the picture it hands back.
cv::Mat decodeInChild(const platform::ReadableFile& file, int flags, const ImageHeader& header,
                      const std::string& name, std::string* refusal) {
  auto refuse = [refusal](const std::string& text) {
    if (refusal) *refusal = text;
    return cv::Mat();
  };
  const int memoryFile = ::memfd_create("kelmar-picture", MFD_CLOEXEC);
  if (memoryFile < 0)
    return refuse(name + " could not be decoded: no memory for its pixels could be set aside (" +
                  std::strerror(errno) + ").");
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{memoryFile};
  const platform::PrivateFolder tempFolder;
  platform::loadOpenCvImageFiles();  // once, here: not in every child
  const IsolationLimits limits = isolationLimits();
  const IsolatedOutcome outcome = runIsolated(
      [&](IsolatedChannel& channel) { decodeIntoMemoryFile(channel, file, flags, memoryFile, tempFolder.path()); },
      limits);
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
  ByteReader in(outcome.bytes);
  const Decoded decoded = in.value<Decoded>();
  const std::uint64_t offset = in.value<std::uint64_t>();
  const int rows = in.value<int>(), cols = in.value<int>(), type = in.value<int>();
  const std::uint64_t step = in.value<std::uint64_t>();
  if (decoded == Decoded::NotDecoded) return cv::Mat();
  if (decoded == Decoded::NoRoom)
    return noRoom("the pixels of " + name + " found no room in the memory left");
  if (!in.ok() || type < 0 || type > CV_MAT_TYPE_MASK || CV_MAT_DEPTH(type) > CV_16F || CV_MAT_CN(type) > 4 ||
      step > SIZE_MAX)
    return refuse(name + " could not be decoded: the image reader handed back no picture.");
  cv::Mat picture = mapMemoryFilePicture(memoryFile, offset, rows, cols, type, static_cast<std::size_t>(step));
  if (picture.empty() && errno == EINVAL)
    return refuse(name + " could not be decoded: the image reader handed back no picture.");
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
