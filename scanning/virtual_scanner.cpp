// The virtual scanner's state, capture schedule, matrices, slides, set-up, cycle end and
// point conversion.
#include "scanning/virtual_scanner.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "scanning/fringe_patterns.h"
#include "scanning/image_files.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_unwrapping_methods.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

// Simulates a fringe scan of the virtual model, from buffer set-up to fitted points.
// setUpVirtualScan must succeed first; virtualFrameStep then tells for each frame what to bind and
// read back, and finishVirtualCaptureCycle turns the captures into unwrapped, aligned phases. It
// raises gVirtualFrameDrawn, which convertVirtualPhaseOnce takes down as it makes points in the
// model's units. endVirtualScan returns the state to its start values and frees the buffers.
VirtualScanSetup gVirtualSetup;
VirtualScanParameters gVirtualParams;
int gVirtualFrameCounter = 1;
int gVirtualStepDelay = 1;
int gVirtualSavePending = 0;
int gVirtualFrameDrawn = 0;
cv::Mat gVirtualPatternSlides[4];
int gVirtualSlidesChanged = 0;

void virtualReferencePlaneSize(int width, int height, float* planeWidth, float* planeHeight) {
  *planeHeight = 12.0f;
  *planeWidth = height > 0 ? 12.0f * static_cast<float>(width) / static_cast<float>(height) : 12.0f;
}

// With delay 3, frame 3 gives k = 1 (slide 0, object slot 0), frame 15 gives k = 5 (slide 0 again,
// reference slot 0) and frame 27 gives k = 9, the phase computation. Frames between these
// multiples, and those past k = 9, return the default step, which keeps the bound slide and reads
// nothing.
VirtualFrameStep virtualFrameStep(int frame, int delay) {
  VirtualFrameStep step;
  if (delay < 1) delay = 1;
  // The delay is at least 1 here, so the remainder is defined. The first test also keeps out frame
  // 0, which is a multiple of every delay.
  if (frame < delay || frame % delay != 0) return step;
  const int k = frame / delay;
  if (k >= 1 && k <= 8) {
    step.pattern = (k - 1) % 4;
    step.action = k <= 4 ? VirtualFrameAction::CaptureObject : VirtualFrameAction::CaptureReference;
    step.slot = (k - 1) % 4;
  } else if (k == 9) {
    step.action = VirtualFrameAction::ComputePhase;
  }
  return step;
}

void getMatrixRow(float out[4], int i, const float m[16]) {
  // Column-major storage puts row i, column j at index 4 * j + i, so row 3 is elements 3, 7, 11
  // and 15.
  for (int j = 0; j < 4; ++j) out[j] = (i >= 0 && i <= 3) ? m[4 * j + i] : 0.0f;
}

namespace {
bool affine(const float m[16]) { return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1; }
}  // namespace

// Elements of out are written while a and b are still being read, which is why out must be a
// separate array.
void multiplyMatrices(const float a[16], const float b[16], float out[16]) {
  // out = B x A: element (row r, column c) = sum over k of B(r, k) A(k, c).
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(b[4 * k + r]) * static_cast<double>(a[4 * c + k]);
      out[4 * c + r] = static_cast<float>(sum);
    }
  if (affine(a) && affine(b)) {
    out[3] = out[7] = out[11] = 0.0f;
    out[15] = 1.0f;
  }
}

bool virtualSlidesFromPatterns(cv::Mat out[4]) {
  cv::Mat slides[4];
  for (int i = 0; i < 4; ++i) {
    // Slot 0 passes its own validity test in the first round, before the other slots are compared
    // with its size.
    if (!patternSlotValid(i) || gPatternImages[i].size() != gPatternImages[0].size()) return false;
    // A pattern value of -3.6 becomes 4 and 300 becomes 255.
    cv::convertScaleAbs(gPatternImages[i], slides[i]);  // scale 1, offset 0, saturated
    if (slides[i].channels() != 1) cv::cvtColor(slides[i], slides[i], cv::COLOR_BGR2GRAY);
  }
  // Handed over only once all four have converted, so a bad fourth slot cannot leave a mixed set
  // behind.
  for (int i = 0; i < 4; ++i) out[i] = slides[i];
  return true;
}

bool setUpVirtualScan(int width, int height, float pitch, const cv::Mat slides[4]) {
  const char* kTooLarge =
      "Your computer memory is not enough to process high resolution images. Please try again with small "
      "resolution, for example: 300x300.";
  // The slides are checked before anything is released, so a wrong set leaves the present scan as
  // it was.
  for (int i = 0; i < 4; ++i)
    if (slides[i].empty() || slides[i].cols != width || slides[i].rows != height || slides[i].type() != CV_8UC1)
      return false;
  if (!isScanGridSize(height, width) || width < 2 || height < 2) {
    platform::showMessage("Error", kTooLarge, platform::MessageIcon::Error);
    return false;
  }
  gScannerViewWidth = width;
  gScannerViewHeight = height;
  // The old buffers go before the new ones are allocated, so both sets need not fit in memory
  // together. From here on a failure ends the earlier scan too.
  releaseStepImagesAndPhaseMaps();
  // Each group is attempted only if the one before succeeded; a single failure anywhere leads to
  // the release below.
  const bool frames = allocateVirtualObjectFrames() && allocateVirtualGrayCaptures() && allocateVirtualColorCaptures();
  const bool maps = frames && allocateObjectPhaseMaps(height, width) && allocateReferencePhaseMaps(height, width) &&
                    allocateWrappedCopies(height, width) && allocateWrappedReferenceCopy(width, height);
  const bool arrays = maps && sizeModelForScanGrid(width, height) && allocateScannedArrays(width * height) &&
                      allocateIntGrid(gPixelPointIndex, height, width);
  if (!arrays) {
    releaseVirtualScan();
    return false;
  }
  // copyTo duplicates the pixels, so the caller may change or free its slides afterwards.
  for (int i = 0; i < 4; ++i) slides[i].copyTo(gVirtualPatternSlides[i]);
  gVirtualSlidesChanged = 1;
  virtualReferencePlaneSize(width, height, &gVirtualParams.planeWidth, &gVirtualParams.planeHeight);
  // The conversion works with whole pitches: 16.7 is stored as 16.
  gVirtualParams.pitch = std::floor(pitch);
  gVirtualParams.delay = 1;
  gVirtualStepDelay = 1;
  gVirtualFrameCounter = 1;
  gVirtualSetup.modelOffsetZ = gVirtualSetup.modelDepthSetting;
  gModelLoaded = 1;
  // The flags are raised only now that all the arrays exist, because virtualScanSetUp and the
  // conversion take them as proof of usable buffers.
  gScanBuffersReady = 1;
  gRealTimeScanActive = 1;
  gPointCloudRenderingOn = 1;
  gPointsWithReference = gPointsWithoutReference = 0;
  gPhaseConversionOn = 0;
  gVirtualScanRenderingOn = 1;
  gVirtualFrameDrawn = 0;
  markModelChanged(kShowColors);
  return true;
}

std::string virtualCaptureFolder() { return platform::installPath("C:\\KELMAR\\CapturedImages\\"); }

namespace {

// Writes p000 to p003 from gPatternImages, o000 to o003 from the colour captures and o004 to o007
// from the grey ones. Flipping goes into a separate image, so the frames used for the phase keep
// their orientation.
void saveCycleFrames() {
  const std::string folder = virtualCaptureFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  char name[32];
  for (int i = 0; i < 4; ++i) {
    cv::Mat upright;
    cv::flip(gPatternImages[i], upright, 0);
    std::snprintf(name, sizeof name, "p%03d.bmp", i);
    writeImageFile(folder + name, upright);
    cv::flip(gVirtualColorCaptures[i], upright, 0);
    std::snprintf(name, sizeof name, "o%03d.bmp", i);
    writeImageFile(folder + name, upright);
    cv::flip(gVirtualGrayCaptures[i], upright, 0);
    std::snprintf(name, sizeof name, "o%03d.bmp", i + 4);
    writeImageFile(folder + name, upright);
  }
}

// The linear method has one call of its own in place of the two below. Otherwise only the object
// pass fills gUnwrapMap, so the markers that alignVirtualObjectPhase reads describe object pixels;
// the reference pass is given no map.
ReadResult unwrapVirtualPhases() {
  if (gUnwrapMethod == UnwrapMethod::Linear) return unwrapVirtualLinear();
  ReadResult object = unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
  if (!object.ok) return object;
  return unwrapPhase(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr);
}

}  // namespace

int alignVirtualObjectPhase() {
  const cv::Mat& object = gObjectPhase;
  const cv::Mat& reference = gReferencePhase;
  if (object.empty() || object.size() != reference.size() || gUnwrapMap.size() != object.size()) return 0;
  const int rows = object.rows, cols = object.cols;
  // The band is a twentieth of the shorter side, at least one pixel: 15 pixels for a 300 x 400
  // view.
  const int band = std::max(1, std::min(rows, cols) / 20);
  std::vector<int> border, all;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (gUnwrapMap.at<float>(r, c) != kUnwrappedMarker) continue;
      // Phases are in cycles, so rounding removes the part due to height or noise: 5.1 against
      // 3.05 votes for 2.
      const int whole = static_cast<int>(std::lround(object.at<float>(r, c) - reference.at<float>(r, c)));
      all.push_back(whole);
      if (r < band || c < band || r >= rows - band || c >= cols - band) border.push_back(whole);
    }
  std::vector<int>& votes = border.empty() ? all : border;
  if (votes.empty()) return 0;
  // Partial sorting is enough to put the median in the middle position. Votes of 0, 2, 2, 2, 3
  // give 2, so a few stray pixels do not move the result; with an even count the upper middle
  // value is taken.
  std::nth_element(votes.begin(), votes.begin() + votes.size() / 2, votes.end());
  const int shift = votes[votes.size() / 2];
  // Only pixels marked as unwrapped are shifted, the same ones that were allowed to vote.
  if (shift != 0) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (gUnwrapMap.at<float>(r, c) == kUnwrappedMarker) gObjectPhase.at<float>(r, c) -= static_cast<float>(shift);
  }
  return shift;
}

namespace {

}  // namespace

// Any failing stage skips the later ones, and gVirtualFrameDrawn is raised only after all have
// succeeded, so the conversion is not started on a half-made phase.
ReadResult finishVirtualCaptureCycle() {
  ReadResult result = ReadResult::success();
  bool framesReady = true;
  for (int i = 0; i < 4; ++i) framesReady = framesReady && !gVirtualColorCaptures[i].empty();
  if (!framesReady) result = ReadResult::failure("The virtual scanner has no captured frames.");
  if (result.ok) {
    // This overwrites the fringe patterns in slots 0 to 3 with the grey captures. The projector is
    // not affected, since its slides are copies. It has to come before the save, which writes
    // these slots.
    for (int i = 0; i < 4; ++i) cv::cvtColor(gVirtualColorCaptures[i], gPatternImages[i], cv::COLOR_BGR2GRAY);
    if (gVirtualSavePending) {
      saveCycleFrames();
      gVirtualSavePending = 0;
    }
    WrapSettings settings;
    settings.modulationThreshold = 0.5f;
    settings.rangeThreshold = gVirtualParams.range;
    gResidueThreshold = gVirtualParams.residue;
    result = wrapVirtualPhase4Step(settings);
    if (result.ok) result = unwrapVirtualPhases();
    if (result.ok) alignVirtualObjectPhase();
    if (result.ok) gVirtualFrameDrawn = 1;
  }
  // Runs after a failure as well, so the next cycle starts afresh. Taking delay and depth over
  // only here keeps them constant within a cycle, whose captures must all show the same scene.
  gVirtualStepDelay = gVirtualParams.delay < 1 ? 1 : gVirtualParams.delay;
  gVirtualSetup.modelOffsetZ = gVirtualSetup.modelDepthSetting;
  // Frame 0 has no action in virtualFrameStep, so capturing resumes when the counter reaches the
  // delay.
  gVirtualFrameCounter = 0;
  return result;
}

const char* const kVirtualScanNotSetUpText =
    "There is no scan to capture: the last one ended (\"OFF Scanning\" or a new model). To scan again, create "
    "the patterns (Step-1, \"Apply\") and the scanning window (Step-2), then tick \"Start/Stop\".";
std::string gVirtualScanStopReason;

// A scan can end in two ways: a scene reset clears gScanBuffersReady, and releaseVirtualScan
// clears gVirtualScanRenderingOn. Both are tested, along with the frame stores themselves.
bool virtualScanSetUp() {
  if (!gVirtualScanRenderingOn || !gScanBuffersReady || !gScannedPoints) return false;
  for (int i = 0; i < 4; ++i)
    if (gVirtualColorCaptures[i].empty() || gVirtualGrayCaptures[i].empty()) return false;
  return true;
}

int convertVirtualPhaseToScenePoints() {
  if (!gPointCloudRenderingOn || !gScanBuffersReady || gVirtualSetup.viewpoint != 1) return 0;
  if (!gScannedPoints || gObjectPhase.empty() || gReferencePhase.empty()) return 0;
  const VirtualScanParameters& p = gVirtualParams;
  const int step = p.render < 1 ? 1 : p.render;
  // The grid step is published with the value passed to the conversion, so both refer to the same
  // pixel spacing.
  gScanGridStep = step;
  return convertPhaseToPointsWithReference(gScannedPoints, gScannedColors, gReferencePhase, p.pitch, p.distanceD,
                                           0.0f, p.distanceL, p.planeWidth, p.planeHeight, p.scaleX, p.scaleY,
                                           p.scaleZ, step, p.removeReference);
}

bool convertVirtualPhaseOnce() {
  if (!gVirtualFrameDrawn) return false;
  // Taken down before converting, so a phase that yields no points is not tried again on the next
  // call.
  gVirtualFrameDrawn = 0;
  const int n = convertVirtualPhaseToScenePoints();
  gScannedPointCount = n;
  if (n <= 0) return false;
  // Every point of this pass goes into the units of the imported model as it is now:
  // the import's scale, placed at the centre of the model's current box.
  const VirtualScanModel& m = gVirtualModel;
  // Without a model the factor is 1 and the centre 0, which leaves the points in scene units.
  const float s = m.empty() ? 1.0f : m.unitsPerSceneUnit;
  float centre[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) centre[k] = m.empty() ? 0.0f : (m.boxMin[k] + m.boxMax[k]) / 2;
  double g[3] = {0, 0, 0};
  // Subtracting the mean puts the cloud's centre of gravity on the box centre. With mean 1, factor
  // 5 and centre 10, a coordinate of 3 becomes (3 - 1) * 5 + 10 = 20. When switched off, the scene
  // origin lands there instead.
  if (gVirtualParams.barycenter) {
    for (int i = 0; i < n; ++i) g[0] += gScannedPoints[i].x, g[1] += gScannedPoints[i].y, g[2] += gScannedPoints[i].z;
    for (double& v : g) v /= n;
  }
  for (int i = 0; i < n; ++i) {
    Vector3f& q = gScannedPoints[i];
    q = Vector3f(static_cast<float>((q.x - g[0]) * s + centre[0]), static_cast<float>((q.y - g[1]) * s + centre[1]),
                 static_cast<float>((q.z - g[2]) * s + centre[2]));
  }
  computeBoundingBox(gScannedPoints, n, gBoundingBoxMax, gBoundingBoxMin);
  for (int k = 0; k < 3; ++k) {
    gModelCenter[k] = (gBoundingBoxMax[k] + gBoundingBoxMin[k]) / 2;
    gModelExtent[k] = std::fabs(gBoundingBoxMin[k]) + std::fabs(gBoundingBoxMax[k]);
  }
  return true;
}

// Also serves as the clean-up of a failed setUpVirtualScan, so it must cope with partly allocated
// buffers. The slides count as changed because they are now empty.
void releaseVirtualScan() {
  releaseStepImagesAndPhaseMaps();
  for (cv::Mat& m : gVirtualPatternSlides) m.release();
  gVirtualSlidesChanged = 1;
  gVirtualScanRenderingOn = 0;
  gVirtualFrameDrawn = 0;
}

void resetVirtualSetup() {
  // The pattern direction is carried across the reset of the whole structure, and so outlasts
  // endVirtualScan too.
  const int horizontal = gVirtualSetup.horizontalPatterns;
  gVirtualSetup = VirtualScanSetup();
  gVirtualSetup.horizontalPatterns = horizontal;
  gVirtualScanRunning = 0;
  gPhaseModel = 2;
  gPhaseModelCollimating = 0;
}

void endVirtualScan() {
  resetVirtualSetup();
  gVirtualParams = VirtualScanParameters();
  gVirtualFrameCounter = 1;
  gVirtualStepDelay = 1;
  gVirtualSavePending = 0;
  clearVirtualModel();
  releaseVirtualScan();
}
