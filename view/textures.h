// Images (OpenCV matrices of 8-bit bytes, 1 to 4 channels, colours in blue-green-red
// order, rows `step` bytes apart) made into OpenGL textures, and the two converters
// between such an image and a packed RGB byte buffer. The caller owns the texture ids.
#pragma once

#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

// A new texture from the image, level 0 at the image's own size and a full mipmap chain;
// linear-mipmap-linear / linear filters, repeat, modulate, the largest anisotropy the
// driver offers. Unbound afterwards. An image of another channel count or depth (or an
// empty one) gives a valid id with nothing uploaded; 0 without a GL context.
unsigned createTextureFromImage(const cv::Mat& image);
// A new one-component (luminance) texture from a one-channel image, clamped at the edges;
// left bound. Other images give a valid id with nothing uploaded.
unsigned createGrayTextureFromImage(const cv::Mat& image);

// The pixels of a 3-channel image in row order as R, G, B bytes (width x height x 3),
// reading each row at its own step. Empty for any other image.
std::vector<std::uint8_t> bgrImageToRgbBuffer(const cv::Mat& image);
// The inverse: fills a 3-channel image from a packed RGB buffer of its size. False when
// the image is not 3-channel bytes or the buffer is too small.
bool rgbBufferToBgrImage(cv::Mat& image, const std::vector<std::uint8_t>& rgb);

// The image's rows packed without gaps (width x channels bytes each), in their channel
// order; empty for an image that is not 1 to 4 channels of bytes.
std::vector<std::uint8_t> packedImageRows(const cv::Mat& image);
