// Fringe patterns shown in step with the camera: the capture loop's pass hooks put picture
// j on show at frame (j + 1) x D and keep the camera frame of step j at (j + 1) x D + D / 2;
// after the last step the whole sequence is handed to the user-interface thread, which
// wraps and unwraps it into the object phase. A sequence is handed over only into a free
// slot: one still waiting or being processed is never overwritten (the new one is dropped
// and counted, and the user is told).
#pragma once

#include "core/read_result.h"
#include "scanning/live_camera.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// One captured sequence: N colour (B, G, R) and N grey step images of the ROI size.
struct CapturedSequence {
  std::vector<cv::Mat> colour, grey;
};

class PatternSwitcher {
 public:
  // Loads the N (3, 4 or 5) pictures (8-bit, 1 or 3 channels). Refused (false, with why)
  // while switching runs in a camera loop: the caller stops the camera first.
  bool load(std::vector<cv::Mat> pictures, std::string& why);
  // Ends switching and forgets the pictures and any waiting sequence (also while a loop
  // runs: a pass in progress finishes first).
  void clear();
  int steps() const { return steps_.load(); }
  bool on() const { return on_.load(); }
  void setOn(bool on) { on_.store(on); }
  int delay() const { return delay_.load(); }
  void setDelay(int frames) { delay_.store(frames < 1 ? 1 : frames); }
  // After each sequence switching turns itself off (one sequence per "Run Scan").
  void setOneSequence(bool one) { oneSequence_.store(one); }
  // The next sequence starts afresh from the capture thread's next frame: the steps kept
  // so far are let go and, with dropWaiting, so is a sequence not yet taken. A scan that
  // asks for "the sequence after this moment" calls it, so no step shot before counts.
  void restartSequence(bool dropWaiting);

  // The hooks for LiveCamera::setPassHooks (run on the capture thread).
  CameraPassHooks hooks();
  // The picture on show (-1 before the first change of a cycle) and its image.
  int shownIndex() const { return shown_.load(); }
  cv::Mat shownPicture() const;
  cv::Mat picture(int index) const;

  // The waiting sequence, moved out (false when there is none).
  bool takeSequence(CapturedSequence& out);
  // Sequences dropped because the previous one was still waiting, since the last call.
  int takeDroppedCount() { return dropped_.exchange(0); }
  // Called from the capture thread when the picture changes or a sequence is ready.
  void setWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }

  // The two hook bodies (public so that a test can drive a loop of its own).
  void beforeGrab(int k);
  void afterFrame(const cv::Mat& frame, bool colour, int& k);

 private:
  // Keeps step j of an n-step sequence; n is the count the caller read once for its whole
  // pass (another thread may clear or reload the patterns meanwhile).
  void store(int j, int n, const cv::Mat& frame, bool colour);

  mutable std::mutex pictureMutex_;
  std::vector<cv::Mat> pictures_;
  std::atomic<int> steps_{0}, delay_{10}, shown_{-1}, dropped_{0};
  std::atomic<bool> on_{false}, oneSequence_{false}, restart_{false};
  std::mutex fillMutex_;      // the capture thread's pass against clear()
  CapturedSequence filling_;
  std::mutex readyMutex_;
  CapturedSequence ready_;
  bool readyWaiting_ = false;
  std::function<void()> wakeUp_;
};

PatternSwitcher& patternSwitcher();

// The step image names of Save PS Images: 3 steps c00.bmp / g00.bmp, 4 steps c000.bmp /
// g000.bmp, 5 steps c0000.bmp / g0000.bmp (+ the step number in the last digit).
std::string phaseStepImageName(int steps, bool colour, int step);

// The object phase maps and their wrapped copies sized for a width x height capture (kept
// when they already are), so that the scan can be prepared ("Start Point Cloud Rendering")
// before the first sequence arrives. False when memory runs out.
bool preparePatternScanMaps(int width, int height);
// Wraps the sequence into the object maps (allocated for its size when they differ) and
// unwraps them with the chosen method; says why when a step fails.
ReadResult reconstructCapturedSequence(const CapturedSequence& sequence, float colorDivisor, float rangeThreshold);
