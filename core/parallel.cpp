// The worker threads behind forEachRangeIn: started on first use, kept for the program's
// lifetime, woken for each call.
#include "core/parallel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace parallel_detail {
namespace {

thread_local bool tIsWorker = false;

class Workers {
 public:
  Workers() : owner_(::getpid()) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = std::min(cores, 16u) - 1;
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
        ++count_;
      } catch (const std::exception&) {
        break;
      }
    }
  }

  bool run(int parts, PartFunction part, void* context) {
    if (count_ == 0 || tIsWorker || ::getpid() != owner_) return false;
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      part_ = part;
      context_ = context;
      parts_ = parts;
      next_.store(1, std::memory_order_relaxed);
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr failure;
    try {
      part(context, 0);
      // Parts no worker has taken yet run here.
      for (int k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < parts;) part(context, k);
    } catch (...) {
      failure = std::current_exception();
      next_.store(parts, std::memory_order_relaxed);
    }
    {
      // Closed: a worker that wakes from now on takes nothing of this call. Done when no
      // worker that joined it is still inside a part.
      std::unique_lock<std::mutex> lock(mutex_);
      open_ = false;
      done_.wait(lock, [&] { return active_ == 0; });
      // A part that failed on a worker reaches the caller as its own would.
      if (!failure) failure = failure_;
      failure_ = nullptr;
    }
    busy_.store(false, std::memory_order_release);
    if (failure) std::rethrow_exception(failure);
    return true;
  }

 private:
  void serve() {
    tIsWorker = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (!open_) continue;
      PartFunction part = part_;
      void* context = context_;
      const int parts = parts_;
      ++active_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        for (int k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < parts;) part(context, k);
      } catch (...) {
        failure = std::current_exception();
        next_.store(parts, std::memory_order_relaxed);
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      if (--active_ == 0) done_.notify_all();
    }
  }

  const pid_t owner_;
  int count_ = 0;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;
  PartFunction part_ = nullptr;
  void* context_ = nullptr;
  int parts_ = 0;
  int active_ = 0;
  bool open_ = false;
  std::exception_ptr failure_;
  std::atomic<int> next_{0};
};

}  // namespace

bool runOnWorkers(int parts, PartFunction part, void* context) {
  // Never destroyed: the threads wait on it until the process ends.
  static Workers* workers = new Workers;
  return workers->run(parts, part, context);
}

}  // namespace parallel_detail
