// The buffers of the structured-light pipeline: the phase maps with their masks, the
// unwrap marker map, the step image sets, the scanned point / colour / triangle arrays,
// the pixel-to-point table, and their allocation and release.
// Owns gColorMap .. gWrappedReferencePhase, gPatternImages, gVirtualColorCaptures,
// gVirtualGrayCaptures, gPixelPointIndex and the storage behind gScannedPoints,
// gScannedColors and gScannedTriangles (scanning/scanning_state.h).
//
// Conventions every scanning step relies on:
// - Pixel (row r, column c) of a rows x cols scan has the index k = r * cols + c.
// - A map that is not allocated is an empty cv::Mat; every reader tests for that first.
// - Phases are CV_32FC1 in cycles. Masks are CV_8UC1, one byte per pixel (byte k of the
//   data is the value of pixel k), 0 or 1.
// - gUnwrapMap holds kUnwrappedMarker at every pixel the unwrapping reached, 0 elsewhere.
// - Allocation never ends the program: when memory runs out (or the size is absurd) the
//   user is told ("Memory Allocation Error - #8") and the maps keep what they held.
#pragma once

#include <opencv2/core/mat.hpp>

constexpr float kUnwrappedMarker = 4001.0f;

// Object maps (allocateObjectPhaseMaps).
extern cv::Mat gColorMap;              // CV_32FC3, mean colour R, G, B of the step colour images
extern cv::Mat gObjectPhase;           // CV_32FC1, wrapped then unwrapped object phase
extern cv::Mat gObjectRangeMask;       // CV_8UC1, 1 = enough signal
extern cv::Mat gObjectModulationMask;  // CV_8UC1, 1 = poorly modulated
extern cv::Mat gUnwrapMap;             // CV_32FC1, kUnwrappedMarker at reached pixels
// Reference-plane maps (allocateReferencePhaseMaps).
extern cv::Mat gReferencePhase;
extern cv::Mat gReferenceRangeMask;
extern cv::Mat gReferenceModulationMask;
// Copies taken while wrapping, kept for display and saving.
extern cv::Mat gWrappedObjectPhase;
extern cv::Mat gWrappedObjectRangeMask;
extern cv::Mat gWrappedObjectModulationMask;
extern cv::Mat gWrappedReferencePhase;

// Step image sets; an empty Mat is an empty slot.
constexpr int kPatternSlots = 5;
constexpr int kVirtualFrameSlots = 4;
extern cv::Mat gPatternImages[kPatternSlots];               // fringe patterns (CV_32FC1) or virtual object frames (CV_8UC1)
extern cv::Mat gVirtualColorCaptures[kVirtualFrameSlots];   // CV_8UC3, B, G, R
extern cv::Mat gVirtualGrayCaptures[kVirtualFrameSlots];    // CV_8UC1, the reference plane

// Pixel-to-point table: rows x cols CV_32SC1, the index of the scanned point made from
// each pixel (entries of pixels without a point are stale).
extern cv::Mat gPixelPointIndex;

// Storage of the scanned arrays; gScannedPoints, gScannedColors and gScannedTriangles
// point into these while they are allocated here.
extern cv::Mat gScannedPointStore;     // n x 1 CV_32FC3
extern cv::Mat gScannedColorStore;     // n x 1 CV_32FC4
extern cv::Mat gScannedTriangleStore;  // 3n x 1 CV_32SC3

// Largest pixel count of one scan: every per-pixel index, and three triangles per pixel
// of three indices each, must fit in an int.
constexpr long long kMaxScanPixels = 0x7fffffffLL / 9;

// ---- Allocation and release. Each allocation replaces what the globals held only when
// all of its buffers could be made; it returns false (after the message) otherwise.
bool allocateObjectPhaseMaps(int rows, int cols);
void releaseObjectPhaseMaps();
bool allocateReferencePhaseMaps(int rows, int cols);
void releaseReferencePhaseMaps();
bool allocateWrappedCopies(int rows, int cols);
void releaseWrappedCopies();
// Note the order: columns first.
bool allocateWrappedReferenceCopy(int cols, int rows);
void releaseWrappedReferenceCopy();

bool allocatePatternImages3(int width, int height);
bool allocatePatternImages4(int width, int height);
bool allocatePatternImages5(int width, int height);
// Four frames of the virtual view size (gScannerViewWidth x gScannerViewHeight).
bool allocateVirtualObjectFrames();
bool allocateVirtualColorCaptures();
bool allocateVirtualGrayCaptures();
void releasePatternImages();
void releaseVirtualColorCaptures();
void releaseVirtualGrayCaptures();

// A rows x cols table of ints (CV_32SC1) into grid.
bool allocateIntGrid(cv::Mat& grid, int rows, int cols);
void freeIntGrid(cv::Mat& grid);

// The scanned arrays for n pixels: n points (zero), n colours (0.6 grey, opaque) and 3n
// triangles (zero); the counts are set to 0.
bool allocateScannedArrays(int pixelCount);
// Frees the scanned arrays (whether made here or elsewhere) and sets both counts to 0.
void releaseScannedArrays();

// The step image sets, the virtual frames, every phase map and the wrapped copies.
void releaseStepImagesAndPhaseMaps();

// Everything above at once (program exit, end of a scan).
void releaseAllScanBuffers();

// Whether rows x cols is a size a scan can have (both positive, within kMaxScanPixels).
bool isScanGridSize(long long rows, long long cols);
