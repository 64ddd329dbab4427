// The worker threads behind forEachRangeIn: started on first use, one fewer than the cores,
// asleep between works, stopped and joined at program end.
#include "core/parallel.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace parallel_detail {
namespace {

thread_local bool tInWorker = false;

// Runs part k of job; what it throws is returned, not thrown.
std::exception_ptr runCaught(const RangeJob& job, int k) {
  try {
    job.call(job.work, k, job.items * k / job.parts, job.items * (k + 1) / job.parts);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class WorkerPool {
 public:
  WorkerPool() : owner_(::getpid()) {}
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  bool run(const RangeJob& job) {
    if (tInWorker || ::getpid() != owner_) return false;
    std::unique_lock<std::mutex> oneJob(jobMutex_, std::try_to_lock);
    if (!oneJob.owns_lock()) return false;
    startThreads(job.parts - 1);
    if (threads_.empty()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = job;
      nextPart_ = 1;
      pending_ = job.parts;
      failure_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    runPart(job, 0);
    // Help with what the workers have not taken yet, then wait for the rest.
    for (;;) {
      int k;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nextPart_ >= job_.parts) break;
        k = nextPart_++;
      }
      runPart(job, k);
    }
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return pending_ == 0; });
      failure = failure_;
      failure_ = nullptr;
      job_ = RangeJob{};
    }
    if (failure) std::rethrow_exception(failure);
    return true;
  }

 private:
  void startThreads(int wanted) {
    const int cores = coreCount();
    const int limit = std::min(wanted, std::max(0, cores - 1));
    while (static_cast<int>(threads_.size()) < limit) {
      try {
        threads_.emplace_back([this] { workerLoop(); });
      } catch (const std::system_error&) {
        return;  // the caller and the threads there are share the work
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  }

  // Runs one part and counts it done; a throw is kept for the caller.
  void runPart(const RangeJob& job, int k) {
    const std::exception_ptr failure = runCaught(job, k);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    if (--pending_ == 0) done_.notify_all();
  }

  void workerLoop() {
    tInWorker = true;
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      while (nextPart_ < job_.parts) {
        const int k = nextPart_++;
        const RangeJob job = job_;
        lock.unlock();
        runPart(job, k);
        lock.lock();
      }
    }
  }

  const pid_t owner_;
  std::mutex jobMutex_;  // one work at a time
  std::mutex mutex_;     // guards everything below
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  RangeJob job_{};
  int nextPart_ = 0;
  int pending_ = 0;
  unsigned generation_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

WorkerPool& pool() {
  static WorkerPool instance;
  return instance;
}

}  // namespace

bool runOnWorkers(const RangeJob& job) { return pool().run(job); }

void runOnOwnThreads(const RangeJob& job) {
  std::vector<std::exception_ptr> failures(job.parts);
  std::vector<int> here{0};  // the parts this thread runs
  here.reserve(job.parts);
  std::vector<std::thread> threads;
  threads.reserve(job.parts - 1);
  for (int k = 1; k < job.parts; ++k) {
    try {
      threads.emplace_back([&job, &failures, k] { failures[k] = runCaught(job, k); });
    } catch (const std::system_error&) {
      here.push_back(k);
    } catch (const std::bad_alloc&) {
      here.push_back(k);
    }
  }
  for (int k : here) failures[k] = runCaught(job, k);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel_detail
