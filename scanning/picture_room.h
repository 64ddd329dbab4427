// The memory a picture's copies take after its decode, asked before they are made: the
// texture the view uploads, a 2D filter's working pictures and result, the offline
// reconstruction's pictures and maps, the camera's frames. A copy that does not fit is
// refused with the memory box and its figures instead of being left to the kernel. Reads no
// global.
#pragma once

#include "core/saturating.h"

#include <cstdint>
#include <string>

namespace cv {
class Mat;
}

// Bytes of a cols x rows picture of `channels` samples of `sampleBytes` bytes each;
// saturates at UINT64_MAX (as every sum below does).
std::uint64_t pictureBytes(long long cols, long long rows, long long channels, long long sampleBytes);

// True when `bytes` fit in the memory left with its reserve (platform::roomForRequest); a
// count past what the address space holds never fits.
bool roomForPictureBytes(std::uint64_t bytes);

// What the view's upload of the picture as a texture holds beside the picture: its 8-bit
// copy when its samples are deeper, `copies` more copies of those bytes that the upload
// makes (a flipped or reordered one), and the driver's four bytes a pixel, a third more when
// it makes the smaller levels too.
std::uint64_t textureUploadBytes(const cv::Mat& picture, int copies, bool levels);

// The memory box's text: kAllocErrorText, then "<what> takes <size>, more than the memory
// left holds; <kept>." (kept: "the model shown is kept" and the like).
std::string pictureRoomRefusal(const std::string& what, std::uint64_t bytes, const std::string& kept);
