// Scan buffers: allocation that reports instead of ending the program, and release.
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "scanning/picture_room.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>

#include <new>
#include <utility>
#include <vector>

// Holds the scan's buffers as global cv::Mat objects and makes and frees them in groups. Every
// allocation goes through allocateAll, which builds the whole group aside and moves it into place
// only when complete, so a group never ends up half replaced. The scanned arrays need more care:
// other code reaches them through raw pointers into the stores, so pointers and stores have to
// change together, as allocateScannedArrays and releaseScannedArrays do. Nothing here takes a
// lock; callers must keep other threads off a buffer while it is replaced or released.
cv::Mat gColorMap, gObjectPhase, gObjectRangeMask, gObjectModulationMask, gUnwrapMap;
cv::Mat gReferencePhase, gReferenceRangeMask, gReferenceModulationMask;
cv::Mat gWrappedObjectPhase, gWrappedObjectRangeMask, gWrappedObjectModulationMask, gWrappedReferencePhase;
cv::Mat gPatternImages[kPatternSlots];
cv::Mat gVirtualColorCaptures[kVirtualFrameSlots];
cv::Mat gVirtualGrayCaptures[kVirtualFrameSlots];
cv::Mat gPixelPointIndex;
cv::Mat gScannedPointStore, gScannedColorStore, gScannedTriangleStore;

namespace {

constexpr int kScanAllocationError = 8;

// One buffer to make: where it goes and its shape.
struct Request {
  // Not owned; it must stay valid until allocateAll returns, and may point to a global or to a
  // caller's local.
  cv::Mat* target;
  int rows, cols, type;
};

// Makes every requested buffer; only when all could be made do they replace the targets.
// Otherwise the user is told and every target keeps what it held.
bool allocateAll(const std::vector<Request>& requests) {
  std::vector<cv::Mat> made;
  made.reserve(requests.size());
  // All of them are asked for together first: made without asking, maps the memory does
  // not hold would be ended by the kernel as they fill, not refused.
  std::uint64_t bytes = 0;
  // The group is summed before asking, since maps that fit one by one may not fit together. The
  // five object maps take 12 + 4 + 1 + 1 + 4 = 22 bytes a pixel.
  for (const Request& r : requests)
    bytes = saturatingAdd(bytes, pictureBytes(r.cols, r.rows, 1, static_cast<long long>(CV_ELEM_SIZE(r.type))));
  if (!roomForPictureBytes(bytes)) {
    showAllocationError(kScanAllocationError);
    return false;
  }
  // OpenCV reports a failed allocation as cv::Exception, while the size test throws
  // std::bad_alloc. Both end in the same message, and the buffers already finished are freed with
  // the local vector.
  try {
    for (const Request& r : requests) {
      // Every pixel index must fit in an int.
      if (r.rows <= 0 || r.cols <= 0 || static_cast<long long>(r.rows) * r.cols > 0x7fffffffLL ||
          allocation_testing::shouldFail())
        throw std::bad_alloc();
      made.emplace_back(r.rows, r.cols, r.type);
    }
  } catch (const cv::Exception&) {
    showAllocationError(kScanAllocationError);
    return false;
  } catch (const std::bad_alloc&) {
    showAllocationError(kScanAllocationError);
    return false;
  }
  size_t i = 0;
  // From here nothing is allocated, so the replacement cannot stop halfway. The old buffers live
  // until this point: unless the caller released them first, old and new need memory at the same
  // time.
  for (const Request& r : requests) *r.target = std::move(made[i++]);
  return true;
}

// Takes pointers because an initializer_list holds const copies, and releasing a copied cv::Mat
// would leave the global still holding its pixels.
void releaseAll(std::initializer_list<cv::Mat*> maps) {
  for (cv::Mat* m : maps) m->release();
}

bool allocatePatternImages(int count, int width, int height) {
  std::vector<Request> requests;
  // Slots from count on keep what they held: after a set of five, a set of three leaves slots 3
  // and 4 filled. count must not exceed kPatternSlots.
  for (int k = 0; k < count; ++k) requests.push_back({&gPatternImages[k], height, width, CV_32FC1});
  return allocateAll(requests);
}

bool allocateFourFrames(cv::Mat* slots, int type) {
  // The view size is read at the moment of the call; frames made earlier do not follow a later
  // change of it.
  const int w = gScannerViewWidth, h = gScannerViewHeight;
  return allocateAll({{&slots[0], h, w, type}, {&slots[1], h, w, type}, {&slots[2], h, w, type}, {&slots[3], h, w, type}});
}

void releaseSlots(cv::Mat* slots, int count) {
  for (int k = 0; k < count; ++k) slots[k].release();
}

}  // namespace

bool isScanGridSize(long long rows, long long cols) {
  // Each side is bounded before the product is formed, so the multiplication cannot overflow.
  // 15000 x 15000 = 225,000,000 passes, while 20000 x 12000 = 240,000,000 is above the limit of
  // 238,609,294.
  return rows > 0 && cols > 0 && rows <= kMaxScanPixels && cols <= kMaxScanPixels && rows * cols <= kMaxScanPixels;
}

bool allocateObjectPhaseMaps(int rows, int cols) {
  return allocateAll({{&gColorMap, rows, cols, CV_32FC3},
                      {&gObjectPhase, rows, cols, CV_32FC1},
                      {&gObjectRangeMask, rows, cols, CV_8UC1},
                      {&gObjectModulationMask, rows, cols, CV_8UC1},
                      {&gUnwrapMap, rows, cols, CV_32FC1}});
}

void releaseObjectPhaseMaps() {
  releaseAll({&gColorMap, &gObjectPhase, &gObjectRangeMask, &gObjectModulationMask, &gUnwrapMap});
}

bool allocateReferencePhaseMaps(int rows, int cols) {
  return allocateAll({{&gReferencePhase, rows, cols, CV_32FC1},
                      {&gReferenceRangeMask, rows, cols, CV_8UC1},
                      {&gReferenceModulationMask, rows, cols, CV_8UC1}});
}

void releaseReferencePhaseMaps() { releaseAll({&gReferencePhase, &gReferenceRangeMask, &gReferenceModulationMask}); }

bool allocateWrappedCopies(int rows, int cols) {
  return allocateAll({{&gWrappedObjectPhase, rows, cols, CV_32FC1},
                      {&gWrappedObjectRangeMask, rows, cols, CV_8UC1},
                      {&gWrappedObjectModulationMask, rows, cols, CV_8UC1}});
}

void releaseWrappedCopies() {
  releaseAll({&gWrappedObjectPhase, &gWrappedObjectRangeMask, &gWrappedObjectModulationMask});
}

bool allocateWrappedReferenceCopy(int cols, int rows) {
  return allocateAll({{&gWrappedReferencePhase, rows, cols, CV_32FC1}});
}

void releaseWrappedReferenceCopy() { gWrappedReferencePhase.release(); }

bool allocatePatternImages3(int width, int height) { return allocatePatternImages(3, width, height); }
bool allocatePatternImages4(int width, int height) { return allocatePatternImages(4, width, height); }
bool allocatePatternImages5(int width, int height) { return allocatePatternImages(5, width, height); }
bool allocateVirtualObjectFrames() { return allocateFourFrames(gPatternImages, CV_8UC1); }
bool allocateVirtualColorCaptures() { return allocateFourFrames(gVirtualColorCaptures, CV_8UC3); }
bool allocateVirtualGrayCaptures() { return allocateFourFrames(gVirtualGrayCaptures, CV_8UC1); }
void releasePatternImages() { releaseSlots(gPatternImages, kPatternSlots); }
void releaseVirtualColorCaptures() { releaseSlots(gVirtualColorCaptures, kVirtualFrameSlots); }
void releaseVirtualGrayCaptures() { releaseSlots(gVirtualGrayCaptures, kVirtualFrameSlots); }

bool allocateIntGrid(cv::Mat& grid, int rows, int cols) { return allocateAll({{&grid, rows, cols, CV_32SC1}}); }

void freeIntGrid(cv::Mat& grid) { grid.release(); }

bool allocateScannedArrays(int pixelCount) {
  // Built in locals first, so that a failure leaves the present arrays, pointers and counts as
  // they are.
  cv::Mat points, colors, triangles;
  if (pixelCount <= 0 || pixelCount > kMaxScanPixels ||
      !allocateAll({{&points, pixelCount, 1, CV_32FC3},
                    {&colors, pixelCount, 1, CV_32FC4},
                    {&triangles, 3 * pixelCount, 1, CV_32SC3}}))
    return false;
  // A new cv::Mat has undefined contents, so all three are filled before anyone can read them.
  points.setTo(cv::Scalar::all(0));
  colors.setTo(cv::Scalar(0.6, 0.6, 0.6, 1.0));
  triangles.setTo(cv::Scalar::all(0));
  // Must come before the stores are reassigned: the release compares the pointers with the present
  // stores, and against new ones the old pointers would pass for arrays made elsewhere.
  releaseScannedArrays();
  gScannedPointStore = points;
  gScannedColorStore = colors;
  gScannedTriangleStore = triangles;
  // The casts need Vector3f to be three packed floats and ColorRGBA four. The pointers hold no
  // reference to the pixels, so releasing or reassigning a store leaves them dangling.
  gScannedPoints = reinterpret_cast<Vector3f*>(gScannedPointStore.data);
  gScannedColors = reinterpret_cast<ColorRGBA*>(gScannedColorStore.data);
  gScannedTriangles = reinterpret_cast<int*>(gScannedTriangleStore.data);
  return true;
}

void releaseScannedArrays() {
  // With nothing allocated, pointer and store data are both null, so the comparisons below match
  // and releaseArray is not called. They must run while the stores still hold their data.
  forgetLastConversion();
  // Model arrays made elsewhere are released; those made here go with their store.
  if (gScannedPoints != reinterpret_cast<Vector3f*>(gScannedPointStore.data)) releaseArray(gScannedPoints);
  if (gScannedColors != reinterpret_cast<ColorRGBA*>(gScannedColorStore.data)) releaseArray(gScannedColors);
  if (gScannedTriangles != reinterpret_cast<int*>(gScannedTriangleStore.data)) releaseArray(gScannedTriangles);
  // Cleared before the stores go, so that no pointer is left to freed memory.
  gScannedPoints = nullptr;
  gScannedColors = nullptr;
  gScannedTriangles = nullptr;
  releaseAll({&gScannedPointStore, &gScannedColorStore, &gScannedTriangleStore});
  gScannedPointCount = gScannedTriangleCount = 0;
}

void releaseStepImagesAndPhaseMaps() {
  releasePatternImages();
  releaseVirtualGrayCaptures();
  releaseVirtualColorCaptures();
  releaseObjectPhaseMaps();
  releaseReferencePhaseMaps();
  releaseWrappedCopies();
  releaseWrappedReferenceCopy();
}

void releaseAllScanBuffers() {
  // The scanned points, colours and triangles are not touched here; releaseScannedArrays frees
  // those.
  releaseStepImagesAndPhaseMaps();
  freeIntGrid(gPixelPointIndex);
  forgetLastConversion();
}
