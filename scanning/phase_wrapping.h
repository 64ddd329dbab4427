// Phase wrapping: a sequence of 3, 4 or 5 phase-shifted fringe images of one scene becomes
// a wrapped phase in cycles, a range mask, a modulation mask and, with colour images, a
// colour map. Writes the maps it is given (the object or reference maps of
// scanning/phase_maps.h); wrapVirtualPhase4Step reads the virtual scanner's frame sets.
//
// Step images are one-channel 8-bit (intensity = byte / 255) or 32-bit float on the same
// 0..255 scale (intensity = value / 255). Colour images are 8-bit B, G, R.
//
// The modulation of a pixel is the fringe visibility: the amplitude of the sinusoid
// through the step intensities divided by their mean (0 = no fringes, 1 = fringes that
// reach black; the 5-step set, whose last image repeats the first shift, counts its first
// and last images half in the mean, and likewise in the mean colour). It means the same for 3, 4 and 5 steps, so one threshold keeps the same
// pixels whatever the step count. A pixel whose modulation is below the threshold (or
// that has no light at all) is marked 1 in the modulation mask: poorly modulated.
// The range mask is 1 where the range measure of the step count exceeds the range
// threshold (3 steps: largest minus smallest intensity; 4 steps: the amplitude;
// 5 steps: six times the amplitude).
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <vector>

struct WrapSettings {
  float colorDivisor = 128.0f;        // colour channel = byte / divisor (no clamping)
  float modulationThreshold = 0.5f;   // lowest fringe visibility of a good pixel
  float rangeThreshold = 0.02f;       // range measure a pixel must exceed to be usable
};

// Where one wrapping writes. Phase and the two masks are required; the others are
// written when they point at an allocated map. Every given map must have the images' size.
struct WrapOutputs {
  cv::Mat* phase = nullptr;               // CV_32FC1, cycles in (-0.5, 0.5]
  cv::Mat* rangeMask = nullptr;           // CV_8UC1
  cv::Mat* modulationMask = nullptr;      // CV_8UC1
  cv::Mat* colorMap = nullptr;            // CV_32FC3, R, G, B
  cv::Mat* phaseCopy = nullptr;
  cv::Mat* rangeMaskCopy = nullptr;
  cv::Mat* modulationMaskCopy = nullptr;
};

// The object maps with their wrapped copies, and the reference maps (no colour map) with
// the wrapped reference copy.
WrapOutputs objectWrapOutputs();
WrapOutputs referenceWrapOutputs();

// Wraps steps (3, 4 or 5 images; shifts -120, 0, +120 degrees or 90-degree steps).
// colors may be empty or start with an empty image: the colour map is then left alone.
// A refused sequence (missing or mixed images, sizes that differ from each other or from
// the maps) writes nothing and says why.
ReadResult wrapPhaseSequence(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors,
                             const WrapSettings& settings, const WrapOutputs& out);

ReadResult wrapPhase3Step(const cv::Mat& i1, const cv::Mat& i2, const cv::Mat& i3, const cv::Mat& c1,
                          const cv::Mat& c2, const cv::Mat& c3, const WrapSettings& settings,
                          const WrapOutputs& out);
ReadResult wrapPhase4Step(const cv::Mat& i1, const cv::Mat& i2, const cv::Mat& i3, const cv::Mat& i4,
                          const cv::Mat& c1, const cv::Mat& c2, const cv::Mat& c3, const cv::Mat& c4,
                          const WrapSettings& settings, const WrapOutputs& out);
ReadResult wrapPhase5Step(const std::vector<cv::Mat>& steps, const std::vector<cv::Mat>& colors,
                          const WrapSettings& settings, const WrapOutputs& out);

// The virtual scanner: object frames gPatternImages[0..3] (colours gVirtualColorCaptures)
// into the object maps, reference frames gVirtualGrayCaptures into the reference maps,
// 4-step. Both sequences are checked before either is written.
ReadResult wrapVirtualPhase4Step(const WrapSettings& settings);

// Shows a refused step of the phase pipeline to the user (caption "Error"); returns ok.
bool reportScanResult(const ReadResult& result);
