// The PNG decoder's quick way for the most common pictures: 8-bit grey, RGB or RGBA, not
// interlaced, without a transparency chunk, whose pixel chunks run unbroken to the end chunk,
// read as they are, in colour or in grey.
// Their compressed pixels are read at once and inflated whole by libdeflate (about twice as
// fast as zlib's inflate, which libpng drives a row at a time), the rows unfiltered in place
// and turned into OpenCV's channel order as they go to the program. The pixels are those
// libpng makes of the same bytes: for a valid stream any inflater gives the same bytes, and
// whatever this way does not take exactly as libpng would (a check that fails, a stream
// libpng would find fault with or only warn about, data past the pixels, room refused) it
// leaves to libpng's rows, which then decide as OpenCV's decoder does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picturereader {

// How a stored row becomes a row of the read (the pixel types OpenCV's read makes of it).
enum class RowTurn { Same, GreyToBgr, RgbToBgr, RgbaToBgra, RgbaToBgr, RgbToGrey, RgbaToGrey };

// A picture's rows inflated and unfiltered, each after its filter byte; unmapped when it goes.
class WholePng {
 public:
  WholePng() = default;
  WholePng(const WholePng&) = delete;
  WholePng& operator=(const WholePng&) = delete;
  ~WholePng();

  // The pixels of the file's first `fileSize` bytes (what the program judged), whose first
  // pixel chunk starts at `firstChunk` (its length field), for `height` rows of `rowBytes`
  // with `pixelBytes` to a pixel; false where they are not taken this way (nothing is held
  // then, and libpng's rows decide).
  bool inflate(int file, std::size_t fileSize, std::size_t firstChunk, std::uint32_t height, std::size_t rowBytes,
               std::size_t pixelBytes);
  // Row `y`, stored (channels as the file has them).
  const unsigned char* row(std::uint32_t y) const { return rows_ + y * (rowBytes_ + 1) + 1; }
  // The rows before `y` are sent: their whole large pages go back, so that the rows held here
  // and the picture the program fills never stand whole side by side.
  void sentBefore(std::uint32_t y);

 private:
  unsigned char* rows_ = nullptr;
  std::size_t rowBytes_ = 0, mapped_ = 0, released_ = 0;
};

// Row `from` of `width` pixels made into row `to` by `turn`.
void turnRow(RowTurn turn, const unsigned char* from, unsigned char* to, std::size_t width);

}  // namespace picturereader
