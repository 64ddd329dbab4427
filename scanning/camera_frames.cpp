// Frame processing of the live camera (see camera_frames.h).
#include "scanning/camera_frames.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

// Turns one grabbed frame into the picture to show, and maps the names of the window's choices to
// enum values and back. processCameraFrame works in a fixed order: cut, flip, gain, filter, centre
// lines, then a grey picture when the output asks for one. applyFilter works on the colour
// picture; the adaptive threshold needs a single channel, so it waits for the grey step. The name
// tables are indexed by enum value and must keep the order of the enums.
const char* const kFlipNames[kCameraFlipCount] = {"None", "Vertical", "Horizontal"};
const char* const kOutputNames[kCameraOutputCount] = {"RGB", "GRAY", "RED only", "GREEN only", "BLUE only"};
const char* const kFilterNames[kCameraFilterCount] = {
    "NONE",           "BILATERAL",       "GAUSSIAN",      "MEDIAN",      "BLUR",       "EQUALIZE",
    "NEGATIVE IMAGE", "LIGHT SHARPNESS", "HARD SHARPNESS", "LIGHT EMBOSS", "HARD EMBOSS", "BOUNDRY EXTRACTION",
    "ADAPTIVE THRESHOLD"};

template <typename E, int N>
bool fromName(const char* const (&names)[N], const std::string& text, E& out) {
  // The match is exact, case included, and its index becomes the enum value: "MEDIAN" stands at
  // index 3, which is CameraFilter::Median.
  for (int i = 0; i < N; ++i)
    if (text == names[i]) {
      out = static_cast<E>(i);
      return true;
    }
  return false;
}

struct Kernel {
  CameraFilter filter;
  int size;
  signed char values[25];
  double delta;
};
// The sharpening weights sum to 1, so an even area keeps its level. The emboss weights sum to 0,
// so an even area lands on the added 128 and edges swing above or below it.
const Kernel kKernels[] = {
    {CameraFilter::LightSharpness, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 0},
    {CameraFilter::HardSharpness, 3, {1, 1, 1, 1, -7, 1, 1, 1, 1}, 0},
    {CameraFilter::LightEmboss, 3, {-1, -1, 0, -1, 0, 1, 0, 1, 1}, 128},
    {CameraFilter::HardEmboss, 5, {-1, -1, -1, -1, 0, -1, -1, -1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, 1, 1, 1},
     128},
};

void applyFilter(cv::Mat& frame, CameraFilter filter, int s) {
  // With an even or non-positive strength the four smoothing filters leave the frame as it is;
  // GaussianBlur and medianBlur would throw on an even size.
  const bool odd = s > 0 && (s % 2) == 1;
  switch (filter) {
    case CameraFilter::Gaussian:
      if (odd) cv::GaussianBlur(frame, frame, cv::Size(s, s), 0, 0);
      return;
    case CameraFilter::Median:
      if (odd) cv::medianBlur(frame, frame, s);
      return;
    case CameraFilter::Blur:
      if (odd) cv::blur(frame, frame, cv::Size(s, s));
      return;
    case CameraFilter::Bilateral:
      if (odd) {
        // bilateralFilter cannot work in place, hence the separate result.
        cv::Mat smoothed;
        cv::bilateralFilter(frame, smoothed, s, 2.0 * s, 0.5 * s);
        smoothed.copyTo(frame);
      }
      return;
    case CameraFilter::Equalize:
      equalizeColorHistogram(frame);
      return;
    case CameraFilter::Negative:
      cv::bitwise_not(frame, frame);
      return;
    case CameraFilter::BoundaryExtraction: {
      if (s < 1) return;
      cv::Mat eroded;
      cv::erode(frame, eroded, cv::Mat::ones(s, s, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                cv::morphologyDefaultBorderValue());
      // Erosion takes the lowest value in the s x s window, so the difference is zero in even
      // areas and bright just inside the edges of bright shapes.
      cv::subtract(frame, eroded, frame);
      return;
    }
    // AdaptiveThreshold ends up here too, matches no kernel below and leaves the colour picture
    // unchanged.
    default:
      break;
  }
  for (const Kernel& k : kKernels)
    if (k.filter == filter) {
      cv::Mat kernel(k.size, k.size, CV_32F);
      for (int i = 0; i < k.size * k.size; ++i) kernel.at<float>(i / k.size, i % k.size) = k.values[i];
      cv::Mat out;
      cv::filter2D(frame, out, -1, kernel, cv::Point(-1, -1), k.delta);
      out.copyTo(frame);
    }
}

}  // namespace

const char* cameraFlipName(CameraFlip flip) { return kFlipNames[static_cast<int>(flip)]; }
const char* cameraOutputName(CameraOutputMode mode) { return kOutputNames[static_cast<int>(mode)]; }
const char* cameraFilterName(CameraFilter filter) { return kFilterNames[static_cast<int>(filter)]; }
bool cameraFlipFromName(const std::string& text, CameraFlip& flip) { return fromName(kFlipNames, text, flip); }
bool cameraOutputFromName(const std::string& text, CameraOutputMode& mode) {
  return fromName(kOutputNames, text, mode);
}
bool cameraFilterFromName(const std::string& text, CameraFilter& filter) {
  return fromName(kFilterNames, text, filter);
}

void equalizeColorHistogram(cv::Mat& frame) {
  if (frame.channels() < 3) return;
  cv::Mat ycrcb;
  cv::cvtColor(frame, ycrcb, cv::COLOR_BGR2YCrCb);
  cv::Mat planes[3];
  cv::split(ycrcb, planes);
  // Only the luma plane is stretched; equalising B, G and R separately would shift the colours.
  cv::equalizeHist(planes[0], planes[0]);
  cv::merge(planes, 3, ycrcb);
  cv::cvtColor(ycrcb, frame, cv::COLOR_YCrCb2BGR);
}

void processCameraFrame(const cv::Mat& grabbed, const cv::Rect& roi, const CameraFrameSettings& settings,
                        cv::Mat& colour, cv::Mat& grey) {
  // A deep copy, so the steps below never write into grabbed. The roi must lie inside the frame,
  // or OpenCV throws.
  grabbed(roi).copyTo(colour);
  // The names give the mirror axis: Vertical swaps left and right, Horizontal swaps top and
  // bottom.
  if (settings.flip == CameraFlip::Vertical)
    cv::flip(colour, colour, 1);
  else if (settings.flip == CameraFlip::Horizontal)
    cv::flip(colour, colour, 0);
  // Results are clipped to 8 bits: at 200 percent a value of 150 becomes 255, not 300.
  if (settings.gainPercent != 100) colour.convertTo(colour, -1, settings.gainPercent / 100.0, 0);
  if (settings.filter != CameraFilter::None) applyFilter(colour, settings.filter, settings.filterStrength);
  // Drawn after the filter so that the lines stay sharp, but before the grey step, so grey shows
  // them too.
  if (settings.centreLines) {
    const int w = colour.cols, h = colour.rows;
    cv::line(colour, {0, h / 2}, {w, h / 2}, cv::Scalar(0, 0, 0), 2, cv::LINE_8);
    cv::line(colour, {w / 2, 0}, {w / 2, h}, cv::Scalar(0, 0, 0), 2, cv::LINE_8);
  }
  // For RGB output grey keeps whatever it held before.
  if (!cameraOutputIsGrey(settings.output)) return;
  switch (settings.output) {
    case CameraOutputMode::Gray:
      cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
      break;
    case CameraOutputMode::RedOnly:
      cv::extractChannel(colour, grey, 2);
      break;
    case CameraOutputMode::GreenOnly:
      cv::extractChannel(colour, grey, 1);
      break;
    default:
      cv::extractChannel(colour, grey, 0);
      break;
  }
  if (settings.filter == CameraFilter::Equalize) cv::equalizeHist(grey, grey);
  // A pixel turns 255 when it is at least 5 below the weighted mean of its neighbourhood,
  // otherwise 0: around a mean of 100, 95 gives 255 and 96 gives 0.
  if (settings.filter == CameraFilter::AdaptiveThreshold)
    cv::adaptiveThreshold(grey, grey, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                          settings.filterStrength, 5);
}
