// Pattern switching with the camera (see pattern_switching.h).
#include "scanning/pattern_switching.h"

#include <opencv2/imgproc.hpp>

// Ties fringe pictures to camera frames through a frame counter k that the capture loop passes in
// and afterFrame moves on. beforeGrab changes the picture, and afterFrame keeps a frame half a
// delay later. After the last step the filled sequence is swapped into the ready slot, from which
// takeSequence moves it out. The pictures, the sequence being filled and the ready slot each have
// a mutex; where two are held, fillMutex_ is taken before readyMutex_.
PatternSwitcher& patternSwitcher() {
  static PatternSwitcher switcher;
  return switcher;
}

bool PatternSwitcher::load(std::vector<cv::Mat> pictures, std::string& why) {
  const int n = static_cast<int>(pictures.size());
  if (n < 3 || n > 5) {
    why = "A phase-shifting sequence has 3, 4 or 5 patterns.";
    return false;
  }
  for (const cv::Mat& p : pictures)
    if (p.empty() || p.depth() != CV_8U || p.size() != pictures[0].size()) {
      why = "The patterns must be 8-bit pictures of one size.";
      return false;
    }
  std::lock_guard<std::mutex> lock(pictureMutex_);
  pictures_ = std::move(pictures);
  steps_.store(n);
  shown_.store(0);
  on_.store(true);
  return true;
}

void PatternSwitcher::clear() {
  on_.store(false);
  steps_.store(0);
  shown_.store(-1);
  {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    pictures_.clear();
  }
  {
    // Waits for a pass in progress, which may still hand its sequence over; the ready slot is
    // therefore emptied after this, not before.
    std::lock_guard<std::mutex> fill(fillMutex_);
    filling_ = CapturedSequence{};
  }
  std::lock_guard<std::mutex> lock(readyMutex_);
  ready_ = CapturedSequence{};
  readyWaiting_ = false;
}

cv::Mat PatternSwitcher::picture(int index) const {
  std::lock_guard<std::mutex> lock(pictureMutex_);
  // The returned cv::Mat shares its pixels by reference count, so clear() may drop the list while
  // a caller still uses the picture. Index -1 gives an empty one.
  return index >= 0 && index < static_cast<int>(pictures_.size()) ? pictures_[index] : cv::Mat();
}

cv::Mat PatternSwitcher::shownPicture() const { return picture(shown_.load()); }

CameraPassHooks PatternSwitcher::hooks() {
  CameraPassHooks h;
  h.beforeGrab = [this](int k) { beforeGrab(k); };
  h.afterFrame = [this](const cv::Mat& frame, bool colour, int& k) { afterFrame(frame, colour, k); };
  return h;
}

void PatternSwitcher::beforeGrab(int k) {
  const int n = steps_.load(), d = delay_.load();
  if (!on_.load() || n == 0 || k <= 0 || k % d != 0) return;
  // With d = 10, k = 20 gives j = 1, the second picture; k = 1 to 9 change nothing.
  const int j = k / d - 1;
  if (j < 0 || j >= n) return;
  shown_.store(j);
  if (wakeUp_) wakeUp_();
}

void PatternSwitcher::store(int j, int n, const cv::Mat& frame, bool colour) {
  if (j < 0 || j >= n) return;
  filling_.colour.resize(n);
  filling_.grey.resize(n);
  if (colour) {
    frame.copyTo(filling_.colour[j]);
    cv::cvtColor(frame, filling_.grey[j], cv::COLOR_BGR2GRAY);
  } else {
    cv::cvtColor(frame, filling_.colour[j], cv::COLOR_GRAY2BGR);
    frame.copyTo(filling_.grey[j]);
  }
}

void PatternSwitcher::restartSequence(bool dropWaiting) {
  // Only a flag is raised: the capture thread fills filling_, so its next pass empties it.
  restart_.store(true);
  if (!dropWaiting) return;
  std::lock_guard<std::mutex> lock(readyMutex_);
  ready_ = CapturedSequence{};
  readyWaiting_ = false;
}

void PatternSwitcher::afterFrame(const cv::Mat& frame, bool colour, int& k) {
  std::lock_guard<std::mutex> fill(fillMutex_);
  if (restart_.exchange(false)) {
    // This frame may have been shot under a picture of the old cycle: the new one starts
    // with the next.
    filling_ = CapturedSequence{};
    k = 1;
    return;
  }
  const int n = steps_.load(), d = delay_.load(), h = d / 2;
  if (!on_.load() || n == 0) return;
  for (int j = 0; j + 1 < n; ++j)
    if (k == (j + 1) * d + h) store(j, n, frame, colour);
  // For n = 3 and d = 10 the frames kept are k = 15, 25 and 35; only the last gets past this test.
  if (k < n * d + h) {
    ++k;
    return;
  }
  store(n - 1, n, frame, colour);
  // Off before the hand-over: a "Run Scan" pressed as soon as the sequence is taken must
  // not be undone by this pass.
  if (oneSequence_.load()) on_.store(false);
  {
    std::lock_guard<std::mutex> lock(readyMutex_);
    if (readyWaiting_) {
      ++dropped_;
    } else {
      // A free slot holds an empty sequence, so the swap also leaves filling_ empty for the next
      // cycle.
      std::swap(ready_, filling_);
      readyWaiting_ = true;
    }
  }
  k = 1;
  if (wakeUp_) wakeUp_();
}

bool PatternSwitcher::takeSequence(CapturedSequence& out) {
  std::lock_guard<std::mutex> lock(readyMutex_);
  if (!readyWaiting_) return false;
  out = std::move(ready_);
  ready_ = CapturedSequence{};
  readyWaiting_ = false;
  return true;
}

std::string phaseStepImageName(int steps, bool colour, int step) {
  const int zeros = steps == 3 ? 1 : steps == 4 ? 2 : 3;
  return std::string(colour ? "c" : "g") + std::string(zeros, '0') + std::to_string(step) + ".bmp";
}
