// The capture thread and its hand-over (see live_camera.h).
#include "scanning/live_camera.h"

#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"
#include "scanning/image_files.h"
#include "scanning/picture_room.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Runs a camera on a thread of its own and passes its frames to the rest of the program. start()
// checks the request step by step, fills the shared state and launches loop(), which grabs,
// processes, records and hands over one frame per round until stop() or halt() raises the stop
// flag or a round fails. Finished frames cross by a swap of two buffers under handMutex_, and
// errors by a message queue under messageMutex_. Settings, the record switch and the snapshot path
// share settingsMutex_, while sourceMutex_ keeps grabs and the driver's settings apart.
const char* const kRoiTooBigText =
    "Input ROI is bigger than the original resolution of the camera. This may cause instability in the system! "
    "Try to change the desired ROI then try again.";
const char* const kCameraInitFailedText =
    "Could not initialize the camera! Wait for a moment and try again.\nIf this warning appears again then close "
    "the software and run it again.";
const char* const kGrabFailedText = "Could not capture the camera frame!";
const char* const kWriterFailedText = "No DIVX codec found in the system Or FPS is not compatible with the camera.!";
const char* const kLoopFailedText =
    "Something went wrong. If this message appears again, then please close the software and try again.";

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Counts two 3-channel pictures of the whole frame plus 17 or 20 bytes per ROI pixel. The 3 extra
// bytes when recording match videoFrame, the BGR copy loop() makes of a grey output for the
// writer. The additions saturate, so a huge size cannot wrap round to a small request.
std::uint64_t cameraFrameBytes(cv::Size frame, cv::Size roi, bool recording) {
  const std::uint64_t grabbed = pictureBytes(frame.width, frame.height, 3, 1);
  return saturatingAdd(saturatingAdd(grabbed, grabbed), pictureBytes(roi.width, roi.height, recording ? 20 : 17, 1));
}

// Returns one more than the highest number in use, so gaps are not refilled: with CVideo0.avi and
// CVideo7.avi present the answer is 8. A folder that cannot be listed sets ec, gives no entries
// and yields 0.
int nextFreeFileNumber(const std::string& folder, const std::string& prefix, const std::string& extension) {
  int next = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because it keeps the subtraction in the suffix comparison from
    // wrapping on short names.
    if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    // At most nine digits are accepted, so the value plus one still fits an int. With prefix "C",
    // a name such as CVideo3.png leaves "Video3" and is passed over here.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    next = std::max(next, std::atoi(digits.c_str()) + 1);
  }
  return next;
}

LiveCamera& liveCamera() {
  static LiveCamera camera;
  return camera;
}

// Destroying a std::thread that is still joinable ends the program, so the thread has to be joined
// first.
LiveCamera::~LiveCamera() { stop(); }

bool LiveCamera::isOpen() const { return open_.load(); }

CameraStartResult LiveCamera::start(CameraStart request, CameraMessage* message) {
  auto say = [&](const char* caption, const std::string& text, bool error) {
    if (message) *message = CameraMessage{caption, text, error};
  };
  if (open_.load()) return CameraStartResult::AlreadyOpen;
  // A loop that ended on its own (failed grab) left its thread to be joined.
  if (thread_.joinable()) thread_.join();
  // Whatever an ended run left is released before the new source is opened; the join above
  // guarantees that loop() no longer uses it.
  source_.reset();
  writer_.reset();
  if (request.roi.width <= 0 || request.roi.height <= 0) {
    say("Information", "Please select the ROI.", false);
    return CameraStartResult::EmptyRoi;
  }
  std::string why;
  if (!request.source || !request.source->open(why)) {
    // A source refused for want of memory gets the memory box with its figures.
    if (refusalCaption(why) != "Error")
      say(refusalCaption(why).c_str(), why, true);
    else
      say("Warning", why.empty() ? kCameraInitFailedText : std::string(kCameraInitFailedText) + "\n\n" + why, false);
    return CameraStartResult::SourceFailed;
  }
  // The size is requested before frameSize() is read, so the ROI is checked against what the
  // source then reports, not against what was asked.
  if (request.requestWidth > 0 && request.requestHeight > 0)
    request.source->requestSize(request.requestWidth, request.requestHeight);
  const cv::Size size = request.source->frameSize();
  frameSize_ = size;  // also after a refused ROI: the caller can offer one that fits
  const cv::Rect& r = request.roi;
  // An ROI may touch the frame's edge but not cross it: on a 640 wide frame, x 540 with width 100
  // passes and x 541 is refused.
  if (r.x < 0 || r.y < 0 || r.y + r.height > size.height || r.x + r.width > size.width) {
    say("Warning", kRoiTooBigText, true);
    return CameraStartResult::RoiTooBig;
  }
  const std::uint64_t frames = cameraFrameBytes(size, r.size(), request.recordVideo);
  if (!roomForPictureBytes(frames)) {
    const std::string text = pictureRoomRefusal("Running the camera on its " + std::to_string(size.width) + " x " +
                                                    std::to_string(size.height) + " frames, with their copies,",
                                                frames, "the camera is not started");
    say(refusalCaption(text).c_str(), text, true);
    return CameraStartResult::NoRoom;
  }
  if (request.recordVideo) {
    request.source->requestFps(request.fps);
    std::error_code ec;
    std::filesystem::create_directories(request.videoFolder, ec);
    const std::string path =
        joinPath(request.videoFolder, "CVideo" + std::to_string(nextFreeFileNumber(request.videoFolder, "CVideo", ".avi")) + ".avi");
    writer_ = std::make_unique<cv::VideoWriter>();
    // The writer is opened for colour frames of exactly the ROI's size, which is why loop()
    // converts grey output before writing it.
    if (!writer_->open(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), request.fps, r.size(), true)) {
      writer_.reset();
      say("Error", kWriterFailedText, true);
      return CameraStartResult::WriterFailed;
    }
    videoPath_ = path;
  } else {
    videoPath_.clear();
  }
  source_ = std::move(request.source);
  frameSize_ = size;
  roi_ = r;
  display3D_ = request.display3D;
  imageFolder_ = request.imageFolder;
  snapshotRequested_.store(false);
  stopRequested_.store(false);
  recorded_.store(0);
  {
    std::lock_guard<std::mutex> lock(handMutex_);
    // Dropping the old picture and levelling both counters makes takeFrame() return false until
    // this run hands over its first frame.
    front_.release();
    handed_ = taken_ = 0;
  }
  // Both flags are set before the thread exists; set afterwards, they could overwrite the false
  // that a loop failing on its first grab had already stored.
  open_.store(true);
  running_.store(true);
  thread_ = std::thread(&LiveCamera::loop, this);
  return CameraStartResult::Started;
}

// Must not be called from the capture thread, for instance from a hook, since it joins that
// thread. It also cleans up after a loop that failed, where open_ is already false but source_ is
// still held.
void LiveCamera::stop() {
  {
    // The flag is raised under the mutex of the wait, so the loop cannot test it, miss the
    // notification and then go to sleep.
    std::lock_guard<std::mutex> lock(waitMutex_);
    stopRequested_.store(true);
  }
  waitSignal_.notify_all();
  if (thread_.joinable()) thread_.join();
  running_.store(false);
  if (!open_.load() && !source_ && !writer_) return;
  open_.store(false);
  source_.reset();
  writer_.reset();
}

// Only asks the loop to end, without joining. open_ stays true and the source stays held until
// stop(), so a start() before that answers AlreadyOpen.
void LiveCamera::halt() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    stopRequested_.store(true);
  }
  waitSignal_.notify_all();
}

bool LiveCamera::showDriverSettings() {
  // Between two grabs: the source is never used by both threads at once.
  if (!open_.load()) return false;
  // Held for the whole driver call, so loop() waits at its next grab until the call returns.
  std::lock_guard<std::mutex> lock(sourceMutex_);
  return source_ && source_->showDriverSettings();
}

void LiveCamera::setSettings(const CameraFrameSettings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settings_ = settings;
}

CameraFrameSettings LiveCamera::settings() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

// Has an effect only in a run started with recordVideo, because loop() also requires writer_. The
// switch is not reset by start().
void LiveCamera::setRecording(bool on) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  recordOn_ = on;
}

bool LiveCamera::recording() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return recordOn_;
}

std::string LiveCamera::lastSnapshotPath() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return snapshotPath_;
}

// Gives each frame at most once and only the newest: after three hand-overs since the last call,
// the first two are skipped. The copy is made under the lock so that a swap cannot replace the
// picture halfway.
bool LiveCamera::takeFrame(cv::Mat& out) {
  std::lock_guard<std::mutex> lock(handMutex_);
  if (handed_ == taken_ || front_.empty()) return false;
  front_.copyTo(out);
  taken_ = handed_;
  return true;
}

// Leaves taken_ alone, so takeFrame() still delivers the same frame. The picture outlives stop(),
// as only the next successful start() releases it.
cv::Mat LiveCamera::lastFrame() const {
  std::lock_guard<std::mutex> lock(handMutex_);
  return front_.clone();
}

std::uint64_t LiveCamera::framesHandedOver() const {
  std::lock_guard<std::mutex> lock(handMutex_);
  return handed_;
}

std::vector<CameraMessage> LiveCamera::takeMessages() {
  std::lock_guard<std::mutex> lock(messageMutex_);
  std::vector<CameraMessage> out;
  out.swap(messages_);
  return out;
}

void LiveCamera::post(CameraMessage message) {
  {
    std::lock_guard<std::mutex> lock(messageMutex_);
    messages_.push_back(std::move(message));
  }
  // Called after the lock is released, so a callback that goes straight to takeMessages() does not
  // deadlock.
  if (wakeUp_) wakeUp_();
}

void LiveCamera::handOver(const cv::Mat& frame) {
  // The back buffer belongs to this thread alone; the swap hands it over whole.
  frame.copyTo(back_);
  {
    std::lock_guard<std::mutex> lock(handMutex_);
    std::swap(front_, back_);
    ++handed_;
  }
  if (wakeUp_) wakeUp_();
}

void LiveCamera::writeSnapshot(const cv::Mat& frame) {
  std::error_code ec;
  std::filesystem::create_directories(imageFolder_, ec);
  const std::string path =
      joinPath(imageFolder_, "C" + std::to_string(nextFreeFileNumber(imageFolder_, "C", ".png")) + ".png");
  platform::clearLastWriteError();
  if (!writeImageFile(path, frame)) {
    post({"Error",
          platform::withWriteError("The snapshot " + platform::shownPath(path) + " could not be written.",
                                   platform::lastWriteError()),
          true});
    return;
  }
  // The path is published only after a successful write, so a failed snapshot leaves the previous
  // path in place.
  std::lock_guard<std::mutex> lock(settingsMutex_);
  snapshotPath_ = path;
}

void LiveCamera::closeAfterFailure() {
  // The loop ends; the camera counts as closed at once, the thread is joined and the source
  // released by the next stop or start.
  open_.store(false);
  running_.store(false);
}

void LiveCamera::loop() {
  cv::Mat grabbed, colour, grey, videoFrame;
  int k = 0;
  while (!stopRequested_.load()) {
    // An exception leaving a thread's function would end the program, so the hooks, OpenCV calls
    // and file work of a round are all caught here and end only the camera run.
    try {
      if (hooks_.beforeGrab) hooks_.beforeGrab(k);
      bool grabbedOk;
      {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        grabbedOk = source_->grab(grabbed);
      }
      if (!grabbedOk) {
        // A frame refused for want of memory gets the memory box; others say why they failed.
        const std::string why = source_->lastFailure();
        if (refusalCaption(why) != "Error")
          post({refusalCaption(why), why, true});
        else
          post({"Error", why.empty() ? std::string(kGrabFailedText) : std::string(kGrabFailedText) + "\n\n" + why, false});
        closeAfterFailure();
        return;
      }
      CameraFrameSettings s;
      bool record;
      {
        // One copy serves the whole round, so a change made meanwhile applies from the next frame
        // and never to half of one.
        std::lock_guard<std::mutex> lock(settingsMutex_);
        s = settings_;
        record = recordOn_;
      }
      processCameraFrame(grabbed, roi_, s, colour, grey);
      const bool isGrey = cameraOutputIsGrey(s.output);
      const cv::Mat& out = isGrey ? grey : colour;
      // Reading and clearing in one step loses no request: one that arrives later stays for the
      // next frame, while several before this point give a single file.
      if (snapshotRequested_.exchange(false)) writeSnapshot(out);
      if (record && writer_) {
        if (isGrey) {
          cv::cvtColor(grey, videoFrame, cv::COLOR_GRAY2BGR);
          writer_->write(videoFrame);
        } else {
          writer_->write(colour);
        }
        ++recorded_;
      }
      handOver(out);
      // Runs on the capture thread with a buffer that later rounds reuse, so a hook that keeps the
      // picture needs its own copy.
      if (!display3D_ && hooks_.afterFrame) hooks_.afterFrame(out, !isGrey, k);
    } catch (const std::exception& e) {
      std::printf("%s\n", e.what());
      std::fflush(stdout);
      post({"Error", kLoopFailedText, false});
      closeAfterFailure();
      return;
    }
    std::unique_lock<std::mutex> lock(waitMutex_);
    // Pauses up to 10 ms between rounds, which caps the loop at about 100 frames a second; a stop
    // request cuts the pause short.
    waitSignal_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopRequested_.load(); });
  }
  running_.store(false);
}
