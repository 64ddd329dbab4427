// The bytes of pictures and of their uploads, and the refusal of copies that do not fit.
#include "scanning/picture_room.h"

#include "core/alloc_errors.h"
#include "platform/memory_limits.h"
#include "platform/shown_bytes.h"

#include <opencv2/core.hpp>

#include <cstddef>

namespace {
// A zero or negative dimension counts as 0, since a plain cast would wrap -1 to a huge count.
std::uint64_t count(long long n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }
}  // namespace

std::uint64_t pictureBytes(long long cols, long long rows, long long channels, long long sampleBytes) {
  return saturatingMultiply(saturatingMultiply(count(cols), count(rows)), saturatingMultiply(count(channels), count(sampleBytes)));
}

bool roomForPictureBytes(std::uint64_t bytes) {
  // The bound is tested first, so the cast to size_t cannot cut the value short and a saturated
  // count is refused here.
  return bytes < SIZE_MAX / 2 && platform::roomForRequest(static_cast<std::size_t>(bytes));
}

std::uint64_t textureUploadBytes(const cv::Mat& picture, int copies, bool levels) {
  const std::uint64_t bytes = pictureBytes(picture.cols, picture.rows, picture.channels(), 1);
  const std::uint64_t driver = pictureBytes(picture.cols, picture.rows, 4, 1);
  // A 1000 x 1000 picture of three 16-bit channels with one copy takes 3,000,000 x 2, and the
  // driver's 4,000,000 make it 10,000,000.
  std::uint64_t total = saturatingMultiply(bytes, count(copies) + (picture.depth() != CV_8U ? 1 : 0));
  total = saturatingAdd(total, driver);
  // Each smaller level has a quarter of the pixels, and 1/4 + 1/16 + ... approaches 1/3.
  return levels ? saturatingAdd(total, driver / 3) : total;
}

std::string pictureRoomRefusal(const std::string& what, std::uint64_t bytes, const std::string& kept) {
  return std::string(kAllocErrorText) + "\n" + what + " takes " + platform::shownSize(bytes) +
         ", more than the memory left holds; " + kept + ".";
}
