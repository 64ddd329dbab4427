// Shows whether the window's events are handled while a command's work runs on another
// thread: a timer is set before the work, and the work's hook waits (with a deadline) until
// the timer has fired, which only the command's thread, pumping the window's events, can do.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/window_state.h"
#include "tests/support/wait.h"

namespace testsupport {

class AnsweringProbe {
 public:
  AnsweringProbe() : oldProgress_(gProgressBar), commandThread_(std::this_thread::get_id()) {
    gProgressBar = &progress_;  // as in the program: its window's events are handled while it waits
    timerRan() = false;
    Fl::add_timeout(0.0, ran);
  }
  ~AnsweringProbe() {
    Fl::remove_timeout(ran);
    gProgressBar = oldProgress_;
  }
  AnsweringProbe(const AnsweringProbe&) = delete;
  AnsweringProbe& operator=(const AnsweringProbe&) = delete;

  // Called from the work's hook, on whatever thread runs the work.
  void onWorker() {
    workerThread_ = std::this_thread::get_id();
    if (workerThread_ == commandThread_) return;  // no event could be handled meanwhile
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (!timerRan() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawTheTimer_ = timerRan();
  }

  bool ranOffTheCommandsThread() const { return workerThread_ != std::thread::id() && workerThread_ != commandThread_; }
  bool sawTheTimer() const { return sawTheTimer_; }

 private:
  static std::atomic<bool>& timerRan() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  static void ran(void*) { timerRan() = true; }

  Fl_Progress progress_{0, 0, 50, 10};
  Fl_Progress* const oldProgress_;
  const std::thread::id commandThread_;
  std::thread::id workerThread_;
  bool sawTheTimer_ = false;
};

}  // namespace testsupport
