// What an image file costs to decode, read from its first bytes and its header before any
// decoder runs: the format OpenCV's decoders would take the file for (judged by content,
// in the order OpenCV tries them), the picture's size, channels and depth, and the memory
// the decoder holds beside its result. Every walk over a header is bounded by the file's
// end and keeps a few kilobytes. Reads no global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Reads up to `bytes` bytes at `offset` of the file into dst; returns the bytes read.
using ImageByteSource = std::function<std::size_t(long long offset, void* dst, std::size_t bytes)>;

// The formats OpenCV's image decoders read, in the order it tries them.
enum class ImageFormat {
  None,
  Bmp,
  RadianceHdr,
  Jpeg,
  WebP,
  SunRaster,
  Pnm,  // PBM, PGM, PPM
  Pfm,
  Tiff,  // classic and BigTIFF
  Png,
  Dicom,
  Jpeg2000,  // the JP2 file and the raw codestream
  OpenExr,
  Pam,
};

// "PNG", "JPEG 2000" and the like.
const char* imageFormatName(ImageFormat format);

// The format OpenCV's decoder list takes the file for, from its first bytes; None when no
// decoder would take it.
ImageFormat imageFormatOf(const ImageByteSource& read, long long size);

// What an image file's header says about decoding it.
struct ImageHeader {
  ImageFormat format = ImageFormat::None;
  long long width = 0;
  long long height = 0;
  long long channels =
      0;  // of the picture decoded unchanged: 1 grey, 3 colour, 4 with alpha (a TIFF or PAM may say more)
  int bytesPerSample = 1;  // of the picture decoded unchanged: 1, 2, 4 or 8
  int depth = 0;           // OpenCV's depth of those samples (CV_8U, CV_16S, CV_32F...)
  // What the decoder holds beside its result whatever it is asked for (libjpeg's
  // coefficients of a progressive picture, libwebp's lossless pixels, OpenJPEG's samples).
  std::uint64_t workingBytes = 0;
  // The decoder makes the whole picture in its own type first, then converts it to what
  // was asked (WebP, JPEG 2000); the others convert row by row.
  bool convertsWhole = false;
  // The result keeps the decoder's channels whatever is asked (Radiance HDR, PFM).
  bool keepsChannels = false;
  // A TIFF's strip or tile, which OpenCV decodes one at a time (as RGBA when it makes
  // 8-bit samples), and the bytes of one pixel as stored.
  long long tileWidth = 0, tileHeight = 0;
  long long storedBytesPerPixel = 0;
  // An uncompressed strip or tile is read as stored into a buffer of its own before it is
  // decoded (one plane of it when the planes are stored apart): its bytes; 0 when compressed
  // (the compressed bytes are the file's).
  long long rawStripBytes = 0;
  // The picture is turned a quarter (EXIF orientation 5 to 8) unless the orientation is
  // ignored: OpenCV makes the turned copy beside the picture when it is not square (a
  // square one is turned in place).
  bool mayTurn = false;
};

// The header of the image whose bytes `read` gives (the file is `size` bytes long); none
// for a format OpenCV does not read, or a header that cannot be read or does not hold
// together.
std::optional<ImageHeader> readImageHeader(const ImageByteSource& read, long long size);

// The pixels that decoding an image of this header with OpenCV's imread flags makes: their
// channels, the bytes of a sample and OpenCV's depth of it. `decodersDepth`: the samples
// keep the decoder's depth (an unchanged read, IMREAD_ANYDEPTH); else they are 8-bit
// unsigned.
struct DecodedPixels {
  long long channels = 1;
  int bytesPerSample = 1;
  int depth = 0;
  bool decodersDepth = false;
};
DecodedPixels decodedPixels(const ImageHeader& header, int imreadFlags);

// "3 channels of 8-bit samples", "1 channel of 32-bit float samples" and the like: an
// OpenCV pixel type in the words of the refusals; and a number of channels of samples of
// that many bits.
std::string pixelTypeWords(int cvType);
std::string pixelTypeWords(long long channels, int bitsPerSample);
// "8-bit", "signed 16-bit", "32-bit float": the samples of an OpenCV depth.
std::string sampleWords(int cvDepth);

// The bytes that decoding an image of this header with OpenCV's imread flags holds at its
// peak: the result, and what the decoder keeps beside it. Saturates at UINT64_MAX.
std::uint64_t decodedImageBytes(const ImageHeader& header, int imreadFlags);
