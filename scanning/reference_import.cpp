// Reference image import (see reference_import.h).
#include "scanning/reference_import.h"

#include "scanning/frame_source.h"
#include "scanning/image_reads.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {
const char* const kOrdinals[] = {"1st", "2nd", "3rd", "4th", "5th"};
}

ReadResult importReferenceImages(const std::string& picked, int steps, int gaussianSize, float modulationThreshold,
                                 float rangeThreshold) {
  // The bounds also guard the indexing below: at most 5 keeps i within kOrdinals, at least 3 makes
  // images[2] exist.
  const bool wrap = steps >= 3 && steps <= 5;
  if (wrap) {
    std::vector<cv::Mat> images;
    for (int i = 0; i < steps; ++i) {
      const std::string name = numberedSequenceName(picked, i);
      std::string refusal;
      cv::Mat image = name.empty() ? cv::Mat() : readImageFile(name, cv::IMREAD_GRAYSCALE, &refusal);
      if (!pictureOfType(image, CV_8UC1, name, &refusal)) image = cv::Mat();
      // Only a missing file falls through to the numbered message; another refusal is returned in
      // its own words. With i = 2 the message says "3rd", although that file's digit is 2.
      if (!refusal.empty() && !refusalIsMissingFile(refusal)) return ReadResult::failure(refusal);
      if (image.empty())
        return ReadResult::failure(std::string("Ops! ") + kOrdinals[i] +
                                   " image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg...");
      images.push_back(image);
    }
    const int rows = images[2].rows, cols = images[2].cols;
    for (const cv::Mat& image : images)
      if (image.size() != images[2].size())
        return ReadResult::failure("The reference images do not all have the same size.");
    // The old maps go only once every image is loaded and the sizes agree, so earlier failures
    // leave them intact; a failure from here on does not.
    releaseReferencePhaseMaps();
    releaseWrappedReferenceCopy();
    // The two allocators take their sizes in opposite order: a 640 x 480 image passes (480, 640),
    // then (640, 480).
    if (!allocateReferencePhaseMaps(rows, cols) || !allocateWrappedReferenceCopy(cols, rows))
      return ReadResult::failure("There is not enough memory for the reference phase maps.");
    // GaussianBlur accepts only odd kernel sizes, so an even or non-positive size means no
    // smoothing; sigma 0 lets OpenCV derive it from the size.
    if (gaussianSize > 0 && gaussianSize % 2 == 1)
      for (cv::Mat& image : images) cv::GaussianBlur(image, image, cv::Size(gaussianSize, gaussianSize), 0, 0);
    WrapSettings settings;
    settings.modulationThreshold = modulationThreshold;
    settings.rangeThreshold = rangeThreshold;
    const ReadResult wrapped = wrapPhaseSequence(images, {}, settings, referenceWrapOutputs());
    if (!wrapped.ok) return wrapped;
  }
  // Works on the global maps, so wrapping must come first.
  const ReadResult unwrapped = unwrapPhase(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr);
  if (!unwrapped.ok) return unwrapped;
  return ReadResult::success("Phase of Reference images have been wrapped and unwrapped successfully!");
}
