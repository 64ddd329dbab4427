// Phase unwrapping: adds to every usable pixel of a wrapped phase map the whole number of
// cycles that makes the phase continuous, starting from a seed near the image centre.
// The quality-guided method lives here with its helpers (residue and jump test, quality
// map, priority flood); the method in use is gUnwrapMethod (scanning/scanning_state.h).
// Works in place on a phase map and its two masks (scanning/phase_maps.h) and, when asked
// to record, rewrites the unwrap map with kUnwrappedMarker at every reached pixel.
// Also the depth map: object minus reference phase.
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <string>

// Wrapped difference a - b in cycles, brought into [-0.5, 0.5] by one whole cycle.
float wrappedDifference(float a, float b);

// Pixel rectangle; x1 and y1 are exclusive.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
PixelRect intersectRect(const PixelRect& a, const PixelRect& b);

// Clears the range mask of pixels that unwrapping must not pass through:
// - the four pixels of every 2 x 2 loop (with a usable top-left pixel inside the image's
//   inner area) whose wrapped steps add up to a whole cycle (a residue);
// - every usable inner pixel where the phase slope jumps: the wrapped step to the next
//   pixel differs from the step from the previous pixel by more than stepThreshold cycles,
//   along a row or along a column, between usable neighbours.
// Comparing neighbouring steps (not the steps themselves) keeps fringes of any pitch down
// to a few pixels. The test reads the masks as they were on entry, so the result does
// not depend on the order in which pixels are visited.
void maskResiduesAndJumps(const cv::Mat& phase, cv::Mat& rangeMask, float stepThreshold);

// Quality of every pixel of rect from the wrapped phase (row-major, rows x cols): the local
// 3 x 3 variance V1 of the horizontal wrapped steps and V2 of the vertical ones give
// 1 / (V1 + V2 + 1), in (0, 1], higher is better. The last column of the horizontal steps
// and the last row of the vertical ones (which take the horizontal values) hold 100.
void computeQualityMap(const PixelRect& rect, const float* wrapped, int cols, int rows, float* quality);

// The seed of an unwrapping: the centre pixel when usable, else the usable pixel nearest
// to it (the first in row order among equals); -1 when no pixel is usable.
long long findUnwrapSeed(const unsigned char* usable, int rows, int cols);

// Why a phase map, its masks and the unwrap map (may be null) cannot be unwrapped, or an
// empty text when they can: all allocated, of one size and of the element types below.
std::string checkUnwrapInputs(const cv::Mat& phase, const cv::Mat& range, const cv::Mat& modulation,
                              const cv::Mat* unwrapMap);

// Quality-guided unwrapping of phase (CV_32FC1) with its range and modulation masks
// (CV_8UC1, all one size). Pixels with range mask 1 are usable. Unwrapping starts at the
// centre pixel, or at the usable pixel nearest to it, and takes the reached neighbour of
// highest quality next (equal qualities in the order they were reached). Reached pixels
// (the seed too) get the unwrapped phase and both masks 0; the others phase 0 and their
// masks as left by the residue test. With unwrapMap (CV_32FC1, same size), it is
// rewritten: kUnwrappedMarker at reached pixels, 0 elsewhere.
// Refused inputs and exhausted memory leave every map as it was.
ReadResult unwrapQualityGuided(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap);

// The unwrap step of a reconstruction with the method chosen in gUnwrapMethod.
ReadResult unwrapPhase(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap);

// depth = gObjectPhase - gReferencePhase per pixel (CV_32FC1 of the object's size).
// Refused when either map is missing or they differ in size; depth is then untouched.
ReadResult computeDepthMap(cv::Mat& depth);
