// Pictures whose pixels live in a memory file (memfd): the child that decodes a picture
// makes its pictures in one such file, each at a page-aligned offset of its own, and the
// program maps the one handed back instead of copying it. Reads no global.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>

// The allocator of a Mat whose pictures go into the memory file `fd`: each one made
// through it (Mat::create on a Mat whose allocator it is) is a region of the file of its
// own, the file growing to hold it; a picture freed gives its pages back. A Mat around
// pixels of the caller's is made as OpenCV makes it.
class MemoryFilePictures : public cv::MatAllocator {
 public:
  explicit MemoryFilePictures(int fd) : fd_(fd) {}
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* data) const override;
  // Where the picture's pixels start in the file; -1 when they are not in it (the
  // allocator could not grow the file, and OpenCV made the picture on the heap instead).
  long long offsetOf(const cv::Mat& picture) const;
  // Keeps the picture's pixels in the file when its Mats go (the picture handed back).
  void keep(const cv::Mat& picture) { kept_ = offsetOf(picture); }

 private:
  int fd_;
  mutable std::uint64_t end_ = 0;
  long long kept_ = -1;
};

// The seals a memory file must bear before the program maps it: no process may shrink or
// grow it, nor take those seals off.
constexpr unsigned kResizeSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
bool sealedAgainstResizing(int fd);

// The picture of rows x cols pixels of `type`, `step` bytes a row, at `offset` of the
// memory file `fd` (page-aligned), mapped without a copy and with its page tables made; it
// is unmapped when its last Mat goes. Empty when the file is not sealed against resizing
// (errno EPERM), does not hold that much (EINVAL) or the mapping fails (the address-space
// limit).
cv::Mat mapMemoryFilePicture(int fd, std::uint64_t offset, int rows, int cols, int type, std::size_t step);
