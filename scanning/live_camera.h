// The live camera: one capture thread per start that grabs frames from a frame source,
// processes them (camera_frames.h), saves snapshots, records a video and hands every
// finished frame to the user-interface thread through a double buffer. Stopping joins the
// thread before anything it uses is released. The settings the loop reads in every pass
// are guarded; the thread never touches widgets and never shows a box: what it has to say
// waits in a queue that the user-interface thread empties after the wake-up call.
#pragma once

#include "scanning/camera_frames.h"
#include "scanning/frame_source.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CameraMessage {
  std::string caption, text;
  bool error = false;  // an error icon, else information
};

struct CameraStart {
  std::unique_ptr<FrameSource> source;
  int requestWidth = 0, requestHeight = 0;  // 0, 0: the source's own size
  cv::Rect roi{0, 0, 400, 400};
  bool display3D = false;
  bool recordVideo = false;
  double fps = 25.0;
  std::string imageFolder;  // snapshots C<n>.png go here
  std::string videoFolder;  // videos CVideo<n>.avi go here
};

enum class CameraStartResult { Started, AlreadyOpen, EmptyRoi, SourceFailed, RoiTooBig, WriterFailed, NoRoom };

// The bytes the capture loop's frames hold: the grabbed frame and the source's own copy of
// it, and of the region of interest the colour and grey outputs, the two hand-over buffers,
// the window's copy and its texture, and the recorded frame.
std::uint64_t cameraFrameBytes(cv::Size frame, cv::Size roi, bool recording);

// Per-pass calls of the pattern switching: before the grab (may show the next pattern) and
// after the processing in window mode (may keep the frame as a phase step). k is the loop's
// frame counter, which only the capture call changes. Both run on the capture thread.
struct CameraPassHooks {
  std::function<void(int k)> beforeGrab;
  std::function<void(const cv::Mat& frame, bool colour, int& k)> afterFrame;
};

class LiveCamera {
 public:
  LiveCamera() = default;
  ~LiveCamera();
  LiveCamera(const LiveCamera&) = delete;
  LiveCamera& operator=(const LiveCamera&) = delete;

  // Opens the source, checks the ROI against the frame, arms the recording and starts the
  // thread. A refusal leaves the camera closed and says why in message.
  CameraStartResult start(CameraStart request, CameraMessage* message);
  // Ends the loop, joins the thread, releases the source and the writer. Nothing when closed.
  void stop();
  // True from a successful start until stop or a failure of the loop.
  bool isOpen() const;
  // True while the loop runs.
  bool isRunning() const { return running_.load(); }
  bool display3D() const { return display3D_; }
  // The source's frame size at the last start, also when the ROI was refused.
  cv::Size frameSize() const { return frameSize_; }
  cv::Rect roi() const { return roi_; }

  void setSettings(const CameraFrameSettings& settings);
  CameraFrameSettings settings() const;
  // "ON" of the recording: frames are written while it is on (and a writer exists).
  void setRecording(bool on);
  bool recording() const;
  void requestSnapshot() { snapshotRequested_.store(true); }
  // The 'q' key: the loop ends, the camera stays open until stop.
  void halt();
  // Asks the source for its driver settings page; false when closed or there is none.
  bool showDriverSettings();

  // The newest handed-over frame since the last take (copied into out, in file
  // orientation, 8-bit, 1 or 3 channels); false when there is none newer.
  bool takeFrame(cv::Mat& out);
  // The last handed-over frame (empty when none), kept after the stop.
  cv::Mat lastFrame() const;
  std::uint64_t framesHandedOver() const;
  // What the loop has to tell the user, in order; the queue is emptied.
  std::vector<CameraMessage> takeMessages();

  // Called from the capture thread after each hand-over and each queued message (set while
  // the camera is closed).
  void setWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }
  void setPassHooks(CameraPassHooks hooks) { hooks_ = std::move(hooks); }

  // Files written by the last runs (for the tests and the console).
  std::string lastSnapshotPath() const;
  std::string lastVideoPath() const { return videoPath_; }
  // Frames written into the video of the current (or last) run.
  int framesRecorded() const { return recorded_.load(); }

 private:
  void loop();
  void post(CameraMessage message);
  void handOver(const cv::Mat& frame);
  void writeSnapshot(const cv::Mat& frame);
  void closeAfterFailure();

  std::mutex sourceMutex_;  // the grab and the driver settings request
  std::unique_ptr<FrameSource> source_;
  // Made when a recording starts: a camera that records nothing (or was never started, the
  // state the view asks about every frame) never loads the video library.
  std::unique_ptr<cv::VideoWriter> writer_;
  std::thread thread_;
  std::atomic<int> recorded_{0};
  std::atomic<bool> open_{false}, running_{false}, stopRequested_{false}, snapshotRequested_{false};
  bool display3D_ = false;
  cv::Rect roi_;
  cv::Size frameSize_;
  std::string imageFolder_, videoPath_;
  CameraPassHooks hooks_;
  std::function<void()> wakeUp_;

  mutable std::mutex settingsMutex_;
  CameraFrameSettings settings_;
  bool recordOn_ = false;
  std::string snapshotPath_;

  std::mutex waitMutex_;
  std::condition_variable waitSignal_;

  mutable std::mutex handMutex_;
  cv::Mat front_;  // the newest frame, read by the user-interface thread under the lock
  cv::Mat back_;   // filled by the capture thread outside the lock, then swapped in
  std::uint64_t handed_ = 0, taken_ = 0;

  std::mutex messageMutex_;
  std::vector<CameraMessage> messages_;
};

// The one live camera of the program.
LiveCamera& liveCamera();

// The number after the highest "<prefix><n><extension>" in folder (0 when there is none), so
// new files never overwrite those of earlier runs.
int nextFreeFileNumber(const std::string& folder, const std::string& prefix, const std::string& extension);

// The texts the loop and the start use.
extern const char* const kRoiTooBigText;
extern const char* const kCameraInitFailedText;
extern const char* const kGrabFailedText;
extern const char* const kWriterFailedText;
extern const char* const kLoopFailedText;
