// Pictures in a memory file (see pixel_memory.h).
#include "scanning/reader/pixel_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t wholePages(std::size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Maps `length` bytes of the file at `offset` for reading and writing, every page made
// writable in one call: a shared mapping populated by mmap is mapped read-only, and each
// page's first write would then fault (on a virtual machine, tens of microseconds a page).
void* mapWritable(int fd, std::size_t length, std::uint64_t offset) {
  void* pixels = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (pixels == MAP_FAILED) return pixels;
  if (::madvise(pixels, length, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
    // A kernel before 5.14: the pages written one by one.
    for (std::size_t at = 0; at < length; at += pageSize()) {
      volatile char* page = static_cast<char*>(pixels) + at;
      *page = *page;
    }
  }
  return pixels;
}

// The region of the file a picture holds: its offset, kept in the picture's record.
std::uint64_t regionOffset(const cv::UMatData* u) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(u->handle));
}

// The mapping of a picture handed back: unmapped with the last Mat of it.
class MappedPictures : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    // Not called: the pictures are mapped, not made (a Mat made anew is an ordinary one).
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const override { return data != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    ::munmap(u->origdata, wholePages(u->size));
    delete u;
  }
};

const MappedPictures& mappedPictures() {
  static const MappedPictures* const allocator = new MappedPictures;  // outlives every picture
  return *allocator;
}

}  // namespace

cv::UMatData* MemoryFilePictures::allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const {
  if (data) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  // The rows' steps as OpenCV's own allocator sets them: continuous.
  std::size_t total = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (step) step[i] = total;
    total *= static_cast<std::size_t>(sizes[i]);
  }
  const std::size_t length = wholePages(std::max<std::size_t>(total, 1));
  const std::uint64_t offset = end_;
  if (::ftruncate(fd_, static_cast<off_t>(offset + length)) != 0) throw std::bad_alloc();
  // Populated at once: the decoder writes every page, and one call costs less than a fault
  // a page.
  void* pixels = mapWritable(fd_, length, offset);
  if (pixels == MAP_FAILED) {
    ::ftruncate(fd_, static_cast<off_t>(offset));
    throw std::bad_alloc();  // OpenCV then makes the picture on the heap
  }
  end_ = offset + length;
  auto* u = new cv::UMatData(this);
  u->data = u->origdata = static_cast<uchar*>(pixels);
  u->size = total;
  u->handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset));
  return u;
}

bool MemoryFilePictures::allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const {
  return data != nullptr;
}

void MemoryFilePictures::deallocate(cv::UMatData* u) const {
  if (!u) return;
  const std::size_t length = wholePages(std::max<std::size_t>(u->size, 1));
  ::munmap(u->origdata, length);
  // The region's pages go back (unless it is the picture handed back); the offsets of the
  // others stay.
  if (static_cast<long long>(regionOffset(u)) != kept_)
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(regionOffset(u)),
                static_cast<off_t>(length));
  delete u;
}

long long MemoryFilePictures::offsetOf(const cv::Mat& picture) const {
  if (!picture.u || picture.u->currAllocator != this || picture.data != picture.u->origdata) return -1;
  return static_cast<long long>(regionOffset(picture.u));
}

bool sealedAgainstResizing(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kResizeSeals) == kResizeSeals;
}

cv::Mat mapMemoryFilePicture(int fd, std::uint64_t offset, int rows, int cols, int type, std::size_t step) {
  // Unsealed, the file could be cut under the mapping by any process holding it (one the
  // decoder left running), and the program would end on its next read of the pixels.
  if (!sealedAgainstResizing(fd)) {
    errno = EPERM;
    return cv::Mat();
  }
  const std::size_t rowBytes = static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type);
  struct stat st {};
  // The file holds the rows: rows - 1 steps and one row past the offset.
  const std::uint64_t held = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > offset
                                 ? static_cast<std::uint64_t>(st.st_size) - offset
                                 : 0;
  if (rows <= 0 || cols <= 0 || rowBytes == 0 || step < rowBytes || offset % pageSize() != 0 || held < rowBytes ||
      (held - rowBytes) / step < static_cast<std::uint64_t>(rows - 1)) {
    errno = EINVAL;
    return cv::Mat();
  }
  const std::size_t bytes = step * static_cast<std::size_t>(rows - 1) + rowBytes;
  // Populated: the page tables made in one call, not a fault a page at the first pass.
  void* pixels = mapWritable(fd, wholePages(bytes), offset);
  if (pixels == MAP_FAILED) return cv::Mat();
  cv::Mat picture(rows, cols, type, pixels, step);
  auto* u = new cv::UMatData(&mappedPictures());
  u->data = u->origdata = static_cast<uchar*>(pixels);
  u->size = bytes;
  u->refcount = 1;
  picture.u = u;  // its last Mat unmaps it; a Mat made anew in its place is an ordinary one
  return picture;
}
