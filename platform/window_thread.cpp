// Work beside the window (see window_thread.h).
#include "platform/window_thread.h"

#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// What the window's thread and the one work thread it started share.
struct Beside {
  std::mutex mutex;
  std::condition_variable changed;
  const std::function<void()>* call = nullptr;  // handed over by the work, not yet run
  bool callRan = false;
  std::exception_ptr callError;
  bool closed = false;  // the window's thread takes no more calls
  bool done = false;    // the work has returned
};

// On a work thread: the window's thread that started it.
thread_local Beside* tBeside = nullptr;

constexpr std::chrono::milliseconds kPumpEvery{50};

}  // namespace

bool onWindowThread() { return tBeside == nullptr; }

bool callOnWindowThread(const std::function<void()>& fn) {
  Beside* beside = tBeside;
  if (!beside) {
    fn();
    return true;
  }
  std::unique_lock<std::mutex> lock(beside->mutex);
  if (beside->closed) return false;
  beside->call = &fn;
  beside->callRan = false;
  beside->callError = nullptr;
  beside->changed.notify_all();
  beside->changed.wait(lock, [&] { return beside->callRan || beside->closed; });
  const bool ran = beside->callRan;
  beside->call = nullptr;
  beside->callRan = false;
  if (std::exception_ptr error = beside->callError) {
    beside->callError = nullptr;
    std::rethrow_exception(error);
  }
  return ran;
}

void runBesideWindow(const std::function<void()>& work, const std::function<void()>& pump,
                     const std::function<void()>& stop) {
  if (!onWindowThread()) {
    work();
    return;
  }
  Beside beside;
  WriteFailure failure = lastWriteFailure();
  std::exception_ptr thrown;
  std::thread worker([&] {
    tBeside = &beside;
    setLastWriteFailure(failure);
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    failure = lastWriteFailure();
    const std::lock_guard<std::mutex> lock(beside.mutex);
    beside.done = true;
    beside.changed.notify_all();
  });
  // Should the wait end by an exception, the work is asked to stop, its calls go unrun, and
  // the thread is waited for.
  struct Joined {
    Beside& beside;
    std::thread& worker;
    const std::function<void()>& stop;
    ~Joined() {
      bool done = false;
      {
        const std::lock_guard<std::mutex> lock(beside.mutex);
        beside.closed = true;
        done = beside.done;
        beside.changed.notify_all();
      }
      if (!done && stop) stop();
      worker.join();
    }
  } joined{beside, worker, stop};
  auto nextPump = std::chrono::steady_clock::now() + kPumpEvery;
  for (;;) {
    const std::function<void()>* call = nullptr;
    {
      std::unique_lock<std::mutex> lock(beside.mutex);
      beside.changed.wait_until(lock, nextPump, [&] { return beside.done || (beside.call && !beside.callRan); });
      if (beside.call && !beside.callRan)
        call = beside.call;
      else if (beside.done)
        break;
    }
    if (call) {
      std::exception_ptr error;
      try {
        (*call)();
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(beside.mutex);
      beside.callRan = true;
      beside.callError = error;
      beside.changed.notify_all();
      continue;
    }
    if (std::chrono::steady_clock::now() >= nextPump) {
      if (pump) pump();
      nextPump = std::chrono::steady_clock::now() + kPumpEvery;
    }
  }
  setLastWriteFailure(failure);
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace platform
