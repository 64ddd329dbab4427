// The unwrapping methods offered beside the quality-guided one (scanning/phase_unwrapping.h):
// "Flood-Fill" (breadth first from the middle of the best-filled part of the image),
// "MultiLevel" (quadrant sweeps from the image centre in four rounds of rising phase
// gradient) and "Linear" (one raster pass in which every pixel passes its phase on).
// Same conventions as the quality-guided method: phase CV_32FC1 in cycles, range and
// modulation masks CV_8UC1, both cleared at every reached pixel; with an unwrap map it is
// rewritten with kUnwrappedMarker at reached pixels and 0 elsewhere. The residue and jump
// test (maskResiduesAndJumps, gResidueThreshold) runs first. Refused inputs and exhausted
// memory leave every map as it was.
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <array>

// Places the wrapped phase `wrapped` within half a cycle of the unwrapped value `reference`.
float unwrapAgainst(float wrapped, float reference);

// ---- Flood fill
// Box sums of the range mask over 128 x 128 windows (rows r-63 .. r+64, columns c-63 ..
// c+64) at usable pixels at least 64 from every edge; 0 elsewhere and everywhere when the
// image has 128 or fewer rows or columns. CV_32SC1 of the mask's size.
cv::Mat computeMaskBoxSums(const cv::Mat& rangeMask);
// The start of the flood fill (x = column, y = row): the first usable pixel in row order
// with the largest box sum; when no box sum is positive, the first usable pixel; (-1, -1)
// when nothing is usable.
cv::Point findFloodFillStart(const cv::Mat& rangeMask);
// Unreached pixels keep their wrapped phase.
ReadResult unwrapFloodFill(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap);

// ---- Multilevel
// Quality value of pixels that can never be unwrapped (range mask 0).
constexpr float kNotUsableQuality = 1e30f;
// Into quality (CV_32FC1, resized to the phase): at every usable pixel the largest
// magnitude of the wrapped phase steps to its neighbours inside the image (0 = smooth,
// 0.5 = worst); kNotUsableQuality elsewhere. Runs the residue and jump test on rangeMask.
void computeMultiLevelQualityMap(const cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& quality);
// The four gradient levels m, m + s, m + 2s, m + 4s from the mean m and the (population)
// standard deviation s of the usable qualities; all -1 (nothing passes) when none is usable.
std::array<float, 4> computeQualityLevels(const cv::Mat& quality);
// Sweeps the four quadrants from the centre (or the usable pixel nearest to it) once per
// level; reached pixels get kUnwrappedMarker in quality. Unreached pixels end with phase 0.
ReadResult unwrapMultiLevel(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap,
                            cv::Mat& quality, const std::array<float, 4>& levels);
// The whole method: quality map, levels and sweeps.
ReadResult unwrapMultiLevelStep(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap);

// ---- Linear
// Unreached pixels keep their wrapped phase.
ReadResult unwrapLinear(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap);

// ---- The virtual scanner's linear pass: unwraps gObjectPhase and gReferencePhase with
// their masks together (scanning/phase_maps.h), marking only the object's pixels in
// gUnwrapMap (rewritten). Pixel (0, 0) of each is the seed; then every inner pixel passes
// its value on to its usable neighbours, so the edge rows and columns are reached only
// as neighbours of inner pixels. No residue test (the rendered frames have no noise).
// Refused when a map is missing or the sizes differ.
ReadResult unwrapVirtualLinear();
