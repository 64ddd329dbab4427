// The PNG decoder's quick way for the most common pictures (see png_whole.h).
#include "scanning/reader/png_whole.h"

#include "scanning/reader/decoding_process.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace picturereader {

namespace {

std::uint32_t bigEndian(const unsigned char* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// The inflater's own memory (some ten kilobytes of tables): a block of the process's, so
// that taking it touches none of the allocator's pages. One inflater at a time.
alignas(64) unsigned char gInflaterRoom[64 << 10];
bool gInflaterRoomTaken = false;

void* takeInflaterRoom(std::size_t bytes) {
  if (gInflaterRoomTaken || bytes > sizeof gInflaterRoom) return nullptr;
  gInflaterRoomTaken = true;
  return gInflaterRoom;
}
void giveInflaterRoom(void*) { gInflaterRoomTaken = false; }

// The PNG filters undone on one row, in place, `previous` the row above it as undone
// (null for the first row); false for a filter PNG does not have.
template <std::size_t kPixelBytes>
bool unfilterRow(unsigned filter, unsigned char* row, const unsigned char* previous, std::size_t bytes) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = kPixelBytes; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - kPixelBytes]);
      return true;
    case 2:
      if (previous)
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + previous[i]);
      return true;
    case 3:
      if (!previous) {
        for (std::size_t i = kPixelBytes; i < bytes; ++i)
          row[i] = static_cast<unsigned char>(row[i] + (row[i - kPixelBytes] >> 1));
        return true;
      }
      for (std::size_t i = 0; i < kPixelBytes && i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + (previous[i] >> 1));
      for (std::size_t i = kPixelBytes; i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + ((unsigned(row[i - kPixelBytes]) + previous[i]) >> 1));
      return true;
    case 4:
      if (!previous) {  // above and above-left are 0: the left one is always the predictor
        for (std::size_t i = kPixelBytes; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - kPixelBytes]);
        return true;
      }
      for (std::size_t i = 0; i < kPixelBytes && i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + previous[i]);
      for (std::size_t i = kPixelBytes; i < bytes; ++i) {
        const int a = row[i - kPixelBytes], b = previous[i], c = previous[i - kPixelBytes];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = static_cast<unsigned char>(row[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

template <std::size_t kPixelBytes>
bool unfilterRows(unsigned char* rows, std::uint32_t height, std::size_t rowBytes) {
  const unsigned char* previous = nullptr;
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* row = rows + std::size_t(y) * (rowBytes + 1);
    if (!unfilterRow<kPixelBytes>(row[0], row + 1, previous, rowBytes)) return false;
    previous = row + 1;
  }
  return true;
}

}  // namespace

WholePng::~WholePng() {
  if (rows_) ::munmap(rows_, mapped_);
}

void WholePng::sentBefore(std::uint32_t y) {
  if (!rows_) return;
  const std::size_t whole = std::size_t(y) * (rowBytes_ + 1) / kLargePageBytes * kLargePageBytes;
  if (whole <= released_) return;
  ::madvise(rows_ + released_, whole - released_, MADV_DONTNEED);
  released_ = whole;
}

bool WholePng::inflate(int file, std::size_t fileSize, std::size_t firstChunk, std::uint32_t height,
                       std::size_t rowBytes, std::size_t pixelBytes) {
  if (rows_ || firstChunk >= fileSize || height == 0 || rowBytes == 0 || rowBytes > (std::size_t(1) << 32) ||
      (pixelBytes != 1 && pixelBytes != 3 && pixelBytes != 4))
    return false;
  const std::size_t rawBytes = std::size_t(height) * (rowBytes + 1);
  // The file from the first pixel chunk to its end, in memory the process may be refused
  // (then libpng's rows, which take little, decode it).
  const std::size_t tailBytes = fileSize - firstChunk, tailMapped = wholeLargePages(tailBytes);
  unsigned char* tail = reinterpret_cast<unsigned char*>(mapLargeIfRoom(tailMapped));
  if (!tail) return false;
  struct Unmap {
    unsigned char* start;
    std::size_t length;
    ~Unmap() { ::munmap(start, length); }
  } tailGoes{tail, tailMapped};
  if (!readFileAt(file, tail, tailBytes, firstChunk)) return false;
  // The pixel chunks, one after another, each whole and its check right, their data moved
  // up to one stream; then the end chunk. Anything else after the pixels (a text chunk, the
  // file cut short, a check that fails) is libpng's to judge.
  std::size_t at = 0, compressed = 0;
  for (;;) {
    if (tailBytes - at < 12) return false;
    const std::uint32_t length = bigEndian(tail + at);
    if (length > 0x7fffffffu || length > tailBytes - at - 12) return false;
    const unsigned char* type = tail + at + 4;
    if (libdeflate_crc32(0, type, 4 + std::size_t(length)) != bigEndian(tail + at + 8 + length)) return false;
    if (std::memcmp(type, "IDAT", 4) != 0) {
      if (std::memcmp(type, "IEND", 4) != 0 || length != 0 || compressed == 0) return false;
      break;
    }
    std::memmove(tail + compressed, tail + at + 8, length);
    compressed += length;
    at += 12 + std::size_t(length);
  }
  // The zlib stream's window as libpng's inflate takes it: from its header, and a distance
  // past it is a fault there. One of the largest size, or one larger than the rows, meets
  // no such fault that libdeflate (which reads past any window) would not.
  if (compressed < 2) return false;
  const unsigned windowBits = (tail[0] >> 4) + 8u;
  if (windowBits > 15 || (windowBits < 15 && rawBytes > (std::size_t(1) << windowBits))) return false;
  const std::size_t rowsMapped = wholeLargePages(rawBytes);
  unsigned char* rows = reinterpret_cast<unsigned char*>(mapLargeIfRoom(rowsMapped));
  if (!rows) return false;
  libdeflate_set_memory_allocator(takeInflaterRoom, giveInflaterRoom);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::size_t read = 0, made = 0;
  const libdeflate_result result =
      inflater ? libdeflate_zlib_decompress_ex(inflater, tail, compressed, rows, rawBytes, &read, &made)
               : LIBDEFLATE_BAD_DATA;
  if (inflater) libdeflate_free_decompressor(inflater);
  // The stream exactly the rows (its check right, nothing after it): libpng warns of more,
  // and fails on less.
  bool whole = result == LIBDEFLATE_SUCCESS && read == compressed && made == rawBytes;
  if (whole) {
    switch (pixelBytes) {
      case 1: whole = unfilterRows<1>(rows, height, rowBytes); break;
      case 3: whole = unfilterRows<3>(rows, height, rowBytes); break;
      default: whole = unfilterRows<4>(rows, height, rowBytes); break;
    }
  }
  if (!whole) {
    ::munmap(rows, rowsMapped);
    return false;
  }
  rows_ = rows;
  rowBytes_ = rowBytes;
  mapped_ = rowsMapped;
  return true;
}

namespace {

// A colour pixel's grey as libpng makes it for OpenCV's grey reads (its weights 0.299 and
// 0.587 for red and green, kept in 15 bits without rounding, blue the rest; a pixel already
// grey kept as it is).
constexpr unsigned kRedWeight = 29900u * 32768u / 100000u, kGreenWeight = 58700u * 32768u / 100000u,
                   kBlueWeight = 32768u - kRedWeight - kGreenWeight;
unsigned char greyOf(unsigned red, unsigned green, unsigned blue) {
  if (red == green && red == blue) return static_cast<unsigned char>(red);
  return static_cast<unsigned char>((kRedWeight * red + kGreenWeight * green + kBlueWeight * blue) >> 15);
}

}  // namespace

void turnRow(RowTurn turn, const unsigned char* from, unsigned char* to, std::size_t width) {
  switch (turn) {
    case RowTurn::RgbToGrey:
      for (std::size_t x = 0; x < width; ++x, from += 3) to[x] = greyOf(from[0], from[1], from[2]);
      return;
    case RowTurn::RgbaToGrey:
      for (std::size_t x = 0; x < width; ++x, from += 4) to[x] = greyOf(from[0], from[1], from[2]);
      return;
    case RowTurn::Same:
      std::memcpy(to, from, width);
      return;
    case RowTurn::GreyToBgr:
      for (std::size_t x = 0; x < width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
      return;
    case RowTurn::RgbToBgr:
      for (std::size_t x = 0; x < width; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
      return;
    case RowTurn::RgbaToBgra:
      for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
      }
      return;
    case RowTurn::RgbaToBgr:
      for (std::size_t x = 0; x < width; ++x, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
      return;
  }
}

}  // namespace picturereader
