// Where live frames come from: a V4L2 camera through OpenCV's capture, a video file or a
// numbered image sequence, or a synthetic fringe scene (a bump moving under sinusoidal
// fringes) that stands in for a camera on a machine without one. Every source hands out
// 8-bit, 3-channel frames in B, G, R.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Opens the source; on failure a clear reason for the user.
  virtual bool open(std::string& why) = 0;
  // Asks for a frame size (cameras only; others ignore it).
  virtual void requestSize(int /*width*/, int /*height*/) {}
  virtual void requestFps(double /*fps*/) {}
  // The size of the frames grab() delivers.
  virtual cv::Size frameSize() const = 0;
  // The next frame; false when none could be had.
  virtual bool grab(cv::Mat& frame) = 0;
  // Asks the driver for its own settings page; false when the source has none.
  virtual bool showDriverSettings() { return false; }
  virtual std::string describe() const = 0;
  // Why the last grab() failed, when the source knows (a picture of a sequence refused by
  // the memory left); empty otherwise.
  virtual std::string lastFailure() const { return {}; }
};

// A camera (device index) through OpenCV's V4L2 back end.
std::unique_ptr<FrameSource> makeCameraSource(int index);
// A video file (any OpenCV reads), a still picture or an image sequence: a path with a
// number pattern ("shots/img%d.png", "shots/img%03d.png"), or one picked file of a numbered
// sequence (img0.png), whose digit before the extension is replaced by the number. Plays in
// a loop. Pictures, judged by their content, are read by the measured picture read before
// any video library sees them; a video's frame size is measured (videoFrameBytes) before
// its first frame is decoded. A refusal's reason is open()'s `why` or lastFailure().
std::unique_ptr<FrameSource> makeFileSource(const std::string& path);
// The bytes a video's decoding holds for frames of width x height.
std::uint64_t videoFrameBytes(long long width, long long height);

// The synthetic scene. Frame n shows vertical fringes of the pitch whose phase is the
// carrier x / pitch plus phasePerHeight times the height of a Gaussian bump; the bump's
// centre travels along a circle, one turn every `period` frames. When `projector` is set,
// its picture (8-bit grey, any size, stretched over the frame) replaces the built-in
// fringes: the scene then shows the surface lit by what a projector shows, the fringes
// shifted sideways by the height, as a projector beside the camera would.
struct SyntheticScene {
  int width = 640, height = 480;
  double pitch = 16.0;
  double peakHeight = 1.0, radius = 40.0, phasePerHeight = 1.5;
  int period = 120;
  double travel = 60.0;  // radius of the centre's circle, pixels
  cv::Vec3d albedo = {0.9, 0.8, 0.7};
  std::function<cv::Mat()> projector;
};
std::unique_ptr<FrameSource> makeSyntheticSource(const SyntheticScene& scene);
// Height of the scene's surface at a pixel in frame n (the truth of tests).
double syntheticHeight(const SyntheticScene& scene, int frame, double x, double y);
// Frame n of the scene (what the source hands out for it).
cv::Mat renderSyntheticFrame(const SyntheticScene& scene, int frame);

// The names of a numbered sequence: the digit five places from the end of the picked name
// replaced by i (img0.png -> img3.png). Empty when the name is too short.
std::string numberedSequenceName(const std::string& picked, int i);
