// Reading image files: the file is opened by platform::openForReading (a pipe or a device
// is refused at once), its width, height, channels and depth are read from its header
// (PNG, JPEG, BMP/DIB, TIFF, PBM/PGM/PPM, Sun raster) with small bounded reads, and the
// memory the decoded image takes is asked before the decoder runs; only then is it
// decoded, from the bytes of the file that was opened. Reads no global.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What an image file's header says about its picture as stored.
struct ImageHeader {
  long long width = 0;
  long long height = 0;
  int channels = 0;        // 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
  int bytesPerSample = 1;  // 1 for 8 bits or fewer, 2 for 16, 4 for 32
};

// Reads up to `bytes` bytes at `offset` of the file into dst; returns the bytes read.
using ImageByteSource = std::function<std::size_t(long long offset, void* dst, std::size_t bytes)>;

// The header of the image whose bytes `read` gives (the file is `size` bytes long); none
// for a format this reader does not know or a header that does not hold together. Reads
// at most a few kilobytes, however the file is made.
std::optional<ImageHeader> readImageHeader(const ImageByteSource& read, long long size);

// The bytes that decoding an image of this header with OpenCV's imread flags asks at most
// at one time: the decoded matrix, and the picture as stored when the decoder converts
// it to another number of channels or depth.
std::uint64_t decodedImageBytes(const ImageHeader& header, int imreadFlags);

// The image of the file at path, decoded with OpenCV's imread flags; empty when it is
// refused or cannot be decoded. *refusal (when given) then holds the message: a path that
// is no file (read_failure's form: the box's first line, then the reason), an image whose
// decoding does not fit in memory ("Your computer RAM memory is not enough ..." then "The
// image is 32768 x 32768 pixels of 3 channels; decoded it takes 3072 MB, ..."), or empty
// when the decoder could not read the bytes.
cv::Mat readImageFile(const std::string& path, int imreadFlags, std::string* refusal = nullptr);
