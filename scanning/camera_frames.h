// What the live camera does to every grabbed frame: the region of interest, the flip, the
// contrast gain, one of the thirteen filters, the centre lines and the grey outputs. Plain
// functions on OpenCV images, so the capture loop, tests and benchmarks share them.
#pragma once

#include <opencv2/core.hpp>

#include <string>

enum class CameraFlip { None, Vertical, Horizontal };
enum class CameraOutputMode { Rgb, Gray, RedOnly, GreenOnly, BlueOnly };
enum class CameraFilter {
  None, Bilateral, Gaussian, Median, Blur, Equalize, Negative, LightSharpness, HardSharpness,
  LightEmboss, HardEmboss, BoundaryExtraction, AdaptiveThreshold
};

// Names as the window's choices show them ("None", "RGB", "NONE", "BOUNDRY EXTRACTION", ...),
// in menu order.
constexpr int kCameraFlipCount = 3, kCameraOutputCount = 5, kCameraFilterCount = 13;
const char* cameraFlipName(CameraFlip flip);
const char* cameraOutputName(CameraOutputMode mode);
const char* cameraFilterName(CameraFilter filter);
// The value a choice item's text names; false (value kept) when it names none.
bool cameraFlipFromName(const std::string& text, CameraFlip& flip);
bool cameraOutputFromName(const std::string& text, CameraOutputMode& mode);
bool cameraFilterFromName(const std::string& text, CameraFilter& filter);

// The settings every pass reads.
struct CameraFrameSettings {
  CameraFlip flip = CameraFlip::None;
  int gainPercent = 100;  // 0..200
  CameraFilter filter = CameraFilter::None;
  int filterStrength = 3;
  bool centreLines = false;
  CameraOutputMode output = CameraOutputMode::Rgb;
};

// Cuts roi out of grabbed (8-bit, 3 channels, B, G, R) into colour and processes it; for the
// grey outputs also fills grey (8-bit, 1 channel). Throws cv::Exception where the image
// library refuses the settings (an even adaptive-threshold block).
void processCameraFrame(const cv::Mat& grabbed, const cv::Rect& roi, const CameraFrameSettings& settings,
                        cv::Mat& colour, cv::Mat& grey);

// Luma equalisation of a 3-channel frame (YCrCb); other frames stay as they are.
void equalizeColorHistogram(cv::Mat& frame);

// True when the output is one of the grey modes.
inline bool cameraOutputIsGrey(CameraOutputMode mode) { return mode != CameraOutputMode::Rgb; }
