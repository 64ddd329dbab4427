// The PNG decoder's own program's decode (see png_decode.h).
#include "scanning/reader/png_decode.h"

#include "scanning/reader/png_whole.h"

#include "core/child/child_limits.h"

#include <opencv2/core/hal/interface.h>
#include <opencv2/imgcodecs.hpp>
#include <png.h>

#include <cerrno>
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picturereader {

using namespace picturewire;

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The flags a read may bring that this decoder follows as OpenCV does: the colour and depth
// choices, and whether the stored orientation is kept.
constexpr int kPlainFlags = cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION;

// The largest picture OpenCV's reads take (its defaults, where no variable of the
// environment sets others).
constexpr long long kMaxSide = 1 << 20, kMaxPixels = 1 << 30;

// The file's first `size` bytes (those the program judged), read through a window of 64 KB
// the process reuses: a fresh process pays for each page of memory it first touches (on a
// virtual machine dearly), and a copy of the whole file would be as many new pages.
class FileWindow {
 public:
  static constexpr std::size_t kBytes = std::size_t(64) << 10;
  // The window a file of `size` bytes needs: the file itself where it is smaller.
  static std::size_t bytesFor(std::size_t size) { return std::min(kBytes, (size + 4095) / 4096 * 4096); }
  // `window`: bytesFor(size) of room.
  FileWindow(int file, std::size_t size, unsigned char* window)
      : file_(file), size_(size), bytes_(bytesFor(size)), window_(window) {}
  std::size_t size() const { return size_; }
  int descriptor() const { return file_; }
  // `length` bytes at `offset`, or false past the file's judged end (or where it is shorter now).
  bool read(std::size_t offset, unsigned char* into, std::size_t length) {
    if (offset > size_ || length > size_ - offset) return false;
    while (length > 0) {
      if (offset < start_ || offset >= start_ + filled_) {
        start_ = offset;
        filled_ = 0;
        const std::size_t wanted = std::min(bytes_, size_ - offset);
        while (filled_ < wanted) {
          const ssize_t n = ::pread(file_, window_ + filled_, wanted - filled_, static_cast<off_t>(start_ + filled_));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          filled_ += static_cast<std::size_t>(n);
        }
      }
      const std::size_t part = std::min(length, start_ + filled_ - offset);
      std::memcpy(into, window_ + (offset - start_), part);
      into += part;
      offset += part;
      length -= part;
    }
    return true;
  }

 private:
  int file_;
  std::size_t size_, bytes_, start_ = 0, filled_ = 0;
  unsigned char* window_;
};

// The decode's memory, mapped at its start: the file's window, then libpng's own blocks,
// taken in turn and never given back (the process ends with the picture); past it, from the
// allocator. The window and what libpng takes for a picture of the common widths are made
// at once (mapMade); the rest, for wide pictures, as it is used.
class Room {
 public:
  static constexpr std::size_t kPngBytes = std::size_t(192) << 10, kPngBytesMade = std::size_t(64) << 10;
  explicit Room(std::size_t fileSize)
      : window_(FileWindow::bytesFor(fileSize)),
        bytes_(window_ + kPngBytes),
        start_(mapMade(bytes_, window_ + kPngBytesMade)),
        used_(window_) {}
  ~Room() {
    if (start_) ::munmap(start_, bytes_);
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  bool made() const { return start_ != nullptr; }
  unsigned char* window() const { return reinterpret_cast<unsigned char*>(start_); }
  void* take(std::size_t bytes) {
    bytes = (bytes + 15) / 16 * 16;
    if (!start_ || bytes > bytes_ - used_) return std::malloc(bytes);
    void* block = start_ + used_;
    used_ += bytes;
    return block;
  }
  void give(void* block) {
    if (block && (static_cast<char*>(block) < start_ || static_cast<char*>(block) >= start_ + bytes_)) std::free(block);
  }

 private:
  std::size_t window_, bytes_;
  char* start_;
  std::size_t used_;
};

png_voidp takeForPng(png_structp png, png_alloc_size_t bytes) {
  return static_cast<Room*>(png_get_mem_ptr(png))->take(bytes);
}
void giveFromPng(png_structp png, png_voidp block) { static_cast<Room*>(png_get_mem_ptr(png))->give(block); }

// The file's bytes for libpng, in order, as OpenCV hands a buffer to it: a read past their
// end is libpng's error.
struct Source {
  FileWindow& file;
  std::size_t at = 0;
};

void readFromSource(png_structp png, png_bytep into, png_size_t length) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  if (!source->file.read(source->at, into, length)) {
    png_error(png, "PNG input buffer is incomplete");
    return;
  }
  source->at += length;
}

// The decoder's pixel type of the file: OpenCV's rule (a transparency chunk gives a colour or
// palette picture four channels; 16-bit samples stay 16-bit); -1 where it decodes none.
int storedType(int bitDepth, int colourType, bool transparency) {
  if (bitDepth > 8 && bitDepth != 16) return -1;
  int channels = 1;
  switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE: channels = transparency ? 4 : 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: channels = 1;
  }
  return CV_MAKETYPE(bitDepth == 16 ? CV_16U : CV_8U, channels);
}

// The type a read with `flags` makes of a picture stored as `type` (cv::imdecode's rule).
int typeOfRead(int type, int flags) {
  if (flags == cv::IMREAD_UNCHANGED) return type;
  const int channels = ((type >> CV_CN_SHIFT) & 63) + 1;
  int depth = type & CV_MAT_DEPTH_MASK;
  if (!(flags & cv::IMREAD_ANYDEPTH)) depth = CV_8U;
  const bool colour = (flags & cv::IMREAD_COLOR) || ((flags & cv::IMREAD_ANYCOLOR) && channels > 1);
  return CV_MAKETYPE(depth, colour ? 3 : 1);
}

// libpng's structures, destroyed however the decode ends.
struct Png {
  png_structp png = nullptr;
  png_infop info = nullptr, end = nullptr;
  explicit Png(Room& room) {
    // libpng's own error and warning handlers, as OpenCV leaves them; its blocks from the room.
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, &room, takeForPng, giveFromPng);
    if (png) info = png_create_info_struct(png);
    if (png) end = png_create_info_struct(png);
  }
  ~Png() { png_destroy_read_struct(&png, &info, &end); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
};

// A decode: its rows sent to the program as they come (`streamed`: the answer is sent, and
// `whole` once the file was read to its end; `gone`: the program stopped reading), or its
// picture in a mapping of the process's own.
struct Decode {
  const Taken* request = nullptr;
  Answer answer{};
  char* pixels = nullptr;
  std::size_t bytes = 0, mapped = 0;
  std::vector<png_bytep> rows;      // where each row goes
  unsigned char* some = nullptr;  // a few rows at a time, on their way (a mapping of its own)
  std::size_t someBytes = 0;
  Room* room = nullptr;
  WholePng inflated;  // the quick way's rows (here: libpng's errors jump back past the decode's own objects)
  bool streamed = false, whole = false, gone = false;
  bool elsewhere = false;  // an EXIF chunk came after the rows: OpenCV's decoders turn the picture
};

// The rows of a picture sent as they are decoded fill this much at a time: pages made at
// once and written again and again, where a whole picture would be as many new pages as it
// has bytes; large enough that the program, reading on another core, is woken a few dozen
// times a picture, not a hundred.
constexpr std::size_t kRowBatchBytes = std::size_t(256) << 10;

bool writeAll(int to, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(to, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the program closed its end
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The decode, with OpenCV's PNG decoder's calls in its order: the header, then the
// transformations the picture's type asks for, then the rows. A libpng error at any point
// (a broken or cut file) leaves no picture.
// Whether the picture has an EXIF chunk, where the read's flags let it turn the picture:
// OpenCV's decoders follow its orientation, which this decoder leaves to them.
bool exifTurns(png_structp png, png_infop info, int flags) {
  return flags != cv::IMREAD_UNCHANGED && !(flags & cv::IMREAD_IGNORE_ORIENTATION) &&
         png_get_valid(png, info, PNG_INFO_eXIf) != 0;
}

// How the quick way makes a row of the read of a picture of this kind (what libpng makes
// of it under the transformations below); none where it is left to libpng. A colour picture
// that describes its colours (gamma, sRGB, a profile, chromaticities) libpng makes grey in
// linear light: its grey reads are libpng's.
std::optional<RowTurn> quickTurn(int bitDepth, int colourType, bool transparency, int channels, bool described) {
  if (bitDepth != 8 || transparency) return std::nullopt;
  if (channels == 1 && colourType != PNG_COLOR_TYPE_GRAY && described) return std::nullopt;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      if (channels == 1) return RowTurn::Same;
      if (channels == 3) return RowTurn::GreyToBgr;
      return std::nullopt;
    case PNG_COLOR_TYPE_RGB:
      return channels == 3 ? RowTurn::RgbToBgr : RowTurn::RgbToGrey;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (channels == 4) return RowTurn::RgbaToBgra;
      return channels == 3 ? RowTurn::RgbaToBgr : RowTurn::RgbaToGrey;
    default:
      return std::nullopt;
  }
}

void decodeRows(FileWindow& file, int flags, Decode& made) {
  Png png(*made.room);
  if (!png.png || !png.info || !png.end) return;
  Source source{file};
  // Once libpng has jumped back to this mark nothing set after it is read but through
  // `made`.
  if (setjmp(png_jmpbuf(png.png)) != 0) return;
  png_set_read_fn(png.png, &source, readFromSource);
  png_read_info(png.png, png.info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png.png, png.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  bool transparency = false;
  if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_PALETTE) {
    png_bytep trans = nullptr;
    int count = 0;
    png_color_16p values = nullptr;
    png_get_tRNS(png.png, png.info, &trans, &count, &values);
    transparency = count > 0;
  }
  if (exifTurns(png.png, png.info, flags)) {
    made.answer.tag = 'A';
    made.answer.decoded = Decoded::Elsewhere;
    return;
  }
  const int stored = storedType(bitDepth, colourType, transparency);
  if (stored < 0 || width == 0 || height == 0) return;
  if (width > kMaxSide || height > kMaxSide || static_cast<long long>(width) * height > kMaxPixels) return;
  const int type = typeOfRead(stored, flags);
  const int channels = ((type >> CV_CN_SHIFT) & 63) + 1;
  const bool sixteen = (type & CV_MAT_DEPTH_MASK) == CV_16U;
  const std::size_t step = std::size_t(width) * channels * (sixteen ? 2 : 1);
  // A picture stored row after row goes to the program as it is decoded; an interlaced one,
  // whose passes each write every row, is decoded whole first.
  const bool interlaced = png_get_interlace_type(png.png, png.info) != PNG_INTERLACE_NONE;
  made.bytes = step * height;
  if (interlaced) {
    made.mapped = wholeLargePages(made.bytes);
    made.pixels = mapLarge(made.mapped);
    if (!made.pixels) return;
    made.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) made.rows[y] = reinterpret_cast<png_bytep>(made.pixels + step * y);
  }
  const bool colour = channels > 1;
  if (!sixteen && bitDepth == 16)
    png_set_strip_16(png.png);
  else
    png_set_swap(png.png);  // this machine's byte order
  if (channels < 4)
    png_set_strip_alpha(png.png);
  else
    png_set_tRNS_to_alpha(png.png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png.png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png.png);
  if ((colourType & PNG_COLOR_MASK_COLOR) && colour)
    png_set_bgr(png.png);
  else if (colour)
    png_set_gray_to_rgb(png.png);
  else
    png_set_rgb_to_gray(png.png, 1, 0.299, 0.587);
  png_set_interlace_handling(png.png);
  png_read_update_info(png.png, png.info);
  made.answer.tag = 'A';
  made.answer.rows = static_cast<std::int32_t>(height);
  made.answer.cols = static_cast<std::int32_t>(width);
  made.answer.type = type;
  made.answer.step = step;
  if (interlaced) {
    png_read_image(png.png, made.rows.data());
    png_read_end(png.png, png.end);
    made.answer.decoded = exifTurns(png.png, png.end, flags) ? Decoded::Elsewhere : Decoded::Picture;
    return;
  }
  if (png_get_rowbytes(png.png, png.info) != step) return;  // rows of another length than the picture's
  // The common kinds inflated whole at once where they are plain enough (libpng has read
  // the chunks before the pixels, and stands at the first pixel chunk's data).
  WholePng& whole = made.inflated;
  const bool described =
      png_get_valid(png.png, png.info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP | PNG_INFO_cHRM) != 0;
  const std::optional<RowTurn> turn = quickTurn(bitDepth, colourType, transparency, channels, described);
  const std::size_t storedPixelBytes = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
  const bool quick = turn && source.at >= 8 &&
                     whole.inflate(file.descriptor(), file.size(), source.at - 8, height,
                                   std::size_t(width) * storedPixelBytes, storedPixelBytes);
  made.answer.decoded = Decoded::Rows;
  made.streamed = true;
  if (!sendRecord(made.request->socket, made.answer)) {
    made.gone = true;
    return;
  }
  const std::size_t batch = std::min<std::size_t>(std::max<std::size_t>(1, kRowBatchBytes / step), height);
  made.someBytes = batch * step;
  made.some = reinterpret_cast<unsigned char*>(mapMade(made.someBytes, made.someBytes));
  if (!made.some) return;
  for (png_uint_32 y = 0; y < height;) {
    const std::size_t count = std::min<std::size_t>(batch, height - y);
    for (std::size_t i = 0; i < count; ++i) {
      if (quick)
        turnRow(*turn, whole.row(y + static_cast<png_uint_32>(i)), made.some + i * step, width);
      else
        png_read_row(png.png, made.some + i * step, nullptr);
    }
    if (!writeAll(made.request->pixels, made.some, count * step)) {
      made.gone = true;
      return;
    }
    y += static_cast<png_uint_32>(count);
    if (quick) whole.sentBefore(y);
  }
  if (!quick) {
    png_read_end(png.png, png.end);
    made.elsewhere = exifTurns(png.png, png.end, flags);
  }  // else nothing but the end chunk stands after the pixels
  made.whole = true;
}

}  // namespace

bool mayBeForPngDecoder(int file, int flags) {
  if (flags != cv::IMREAD_UNCHANGED && (flags < 0 || (flags & ~kPlainFlags) != 0)) return false;
  // Limits of their own given to OpenCV's reads through the environment are followed there.
  for (const char* variable : {"OPENCV_IO_MAX_IMAGE_WIDTH", "OPENCV_IO_MAX_IMAGE_HEIGHT", "OPENCV_IO_MAX_IMAGE_PIXELS"})
    if (std::getenv(variable)) return false;
  unsigned char head[sizeof kSignature] = {};
  ssize_t n;
  while ((n = ::pread(file, head, sizeof head, 0)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

void servePng(const Taken& request) {
  const long long fileSize = request.head.fileBytes;
  struct stat opened {};
  Decode made;
  made.request = &request;
  if (fileSize > 0 && ::fstat(request.file, &opened) == 0 && opened.st_size >= fileSize) {
    Room room(static_cast<std::size_t>(fileSize));
    made.room = &room;
    if (room.made()) {
      FileWindow file(request.file, static_cast<std::size_t>(fileSize), room.window());
      decodeRows(file, request.head.flags, made);
    }
  }
  // A mapping the limit refused, however libpng took it, is the limit's.
  if (request.head.memoryBudget > 0 && (mappingFailed() || childlimits::reachedMemoryLimit()))
    ::_exit(childlimits::kMemoryLimitExit);
  if (made.streamed) {
    if (made.gone) return;
    if (!made.whole) childlimits::endIfItReachedItsMemoryLimit();
    Finished finished{};
    finished.tag = 'F';
    finished.whole = made.elsewhere ? 2 : made.whole ? 1 : 0;
    sendRecord(request.socket, finished);
    return;
  }
  if (made.answer.decoded == Decoded::Elsewhere) {
    sendRecord(request.socket, made.answer);
    return;
  }
  if (made.answer.decoded != Decoded::Picture) {
    childlimits::endIfItReachedItsMemoryLimit();
    Answer none{};
    none.tag = 'A';
    none.decoded = Decoded::NotDecoded;
    sendRecord(request.socket, none);
    return;
  }
  if (!sendRecord(request.socket, made.answer)) return;
  handOver(request, made.pixels, made.bytes, made.mapped);
}

}  // namespace picturereader
