// A lock another thread of the test holds for as long as the object lives. A child forked
// meanwhile gets the lock held, with no thread left to let it go: taking it there waits for
// good, as a child meets a library's lock that another thread held at the fork.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace testsupport {

class LockHeldByAnotherThread {
 public:
  LockHeldByAnotherThread()
      : holder_([this] {
          pthread_mutex_lock(&lock_);
          std::unique_lock<std::mutex> state(state_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(state, [this] { return release_; });
          pthread_mutex_unlock(&lock_);
        }) {
    std::unique_lock<std::mutex> state(state_);
    changed_.wait(state, [this] { return held_; });
  }
  ~LockHeldByAnotherThread() {
    {
      const std::lock_guard<std::mutex> state(state_);
      release_ = true;
    }
    changed_.notify_all();
    holder_.join();
  }
  LockHeldByAnotherThread(const LockHeldByAnotherThread&) = delete;
  LockHeldByAnotherThread& operator=(const LockHeldByAnotherThread&) = delete;

  // In a child forked while the object lives: never returns.
  void take() { pthread_mutex_lock(&lock_); }
  // The same with a time limit of an hour.
  void takeWithinAnHour() {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 3600;
    pthread_mutex_timedlock(&lock_, &until);
  }

 private:
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  std::mutex state_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread holder_;
};

}  // namespace testsupport
