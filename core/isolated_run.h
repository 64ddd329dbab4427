// Runs the parsing of a third-party library in a child process, so that a library that
// crashes or hangs on a damaged file costs the import, not the program and the user's
// model. The child sends its result (and progress) back through a pipe; the parent keeps
// the window responsive while it waits (and the program may end meanwhile: the child ends
// with it, however it ends). The child runs under a time limit, by the clock and in
// processor time, and a memory limit: a library that loops or grows without end is ended,
// and the file refused. It keeps none of the memory it frees and leaves no core file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

// What the work in the child writes: framed messages.
class IsolatedChannel {
 public:
  explicit IsolatedChannel(int fd) : fd_(fd) {}
  // The share done (0..1), shown on the progress bar by the parent.
  void progress(float fraction);
  // The result bytes (sent once, at the end).
  void result(const std::vector<char>& bytes);

 private:
  void send(char kind, const void* data, std::uint64_t size);
  int fd_;
};

// How long and how large the child may grow before it is ended.
struct IsolationLimits {
  int seconds = 120;                  // wall-clock time, and a second more of processor time on each
                                      // core the child may use; 0 for none
  std::uint64_t memoryBytes = 0;      // address space the child may add to what it starts with; 0 for none
  std::uint64_t largestMemoryBytes = 0;  // what memoryBytes is before the room left is counted (0: the same)
};

// The environment variables that change the limits, and the limits they give:
// KELMAR_IMPORT_SECONDS (default 120) and KELMAR_IMPORT_MEMORY_MB (default 4096 or half
// the machine's memory, whichever is less; never more than the room left under the limits
// in force, less the program's reserve); 0 switches a limit off, and a value that is not a
// whole number keeps the default.
constexpr const char* kImportSecondsVariable = "KELMAR_IMPORT_SECONDS";
constexpr const char* kImportMemoryVariable = "KELMAR_IMPORT_MEMORY_MB";
IsolationLimits isolationLimits();

// Test hook: runs in every child before its work (a child that sleeps, or allocates
// without end, stands in for a library that does). Empty to remove it.
void setIsolatedChildHookForTest(std::function<void()> hook);

struct IsolatedOutcome {
  bool ok = false;          // the child finished and sent its result
  std::vector<char> bytes;  // the result
  std::string failure;      // why not (the child stopped on a signal, ran out of time, ...); for a
                            // child stopped at its memory limit, the memory's refusal: the
                            // memory box's first line (kAllocErrorText), then the reason
  bool pastLimit = false;   // the child was ended at its time or memory limit, or ended in
                            // any way having reached its memory limit (an allocation of
                            // any kind failed, or its peak came near the limit)
  bool pastMemoryLimit = false;  // of those, the ones ended by the memory limit
};

// Runs work(channel) in a child process and waits for it. The child ends after work
// returns; whatever it does not send is lost. Fails with the reason when no child can be
// started, the child stops (a crash) before it sent its result, or it passes one of the
// limits (the reason names the limit that ended it, the clock's, the processor time's or the
// memory's, and the variable that sets it). A reader gives the failure to
// readFailureOrRefusal (formats/read_failure.h), so that the memory's refusal keeps its box.
IsolatedOutcome runIsolated(const std::function<void(IsolatedChannel&)>& work,
                            const IsolationLimits& limits = isolationLimits());

// The failure of an import whose process waited for good in each of `tries` tries.
std::string stuckImportReason(int tries);

// The parent's side of a child's run, for the picture reader (scanning/picture_reader.h),
// whose processes are not forked by runIsolated but waited for as its child is.
namespace childsteps {
// The cores the calling thread may use, and the processor time a child may use under a
// clock limit of `seconds`: that limit and a second more on each core (0: none).
int coresOfThisThread();
std::uint64_t processorSecondsFor(int seconds, int cores);
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
Deadline deadlineIn(int seconds);  // none for 0
// Waits until `fd` is ready for `events` (POLLIN: something to read, or its other end
// closed; POLLOUT: room to write), the deadline passes or `watch`, called about every half
// second, says to stop; shows the window's events meanwhile when called on the window's
// thread (the program may end during the wait: its children end with it).
enum class WaitEnd { Ready, TimedOut, Watched, Failed };
WaitEnd waitFor(int fd, short events, Deadline deadline, const std::function<bool()>& watch = {});
// The same for the first of `count` descriptors, each with its events; their revents say
// which are ready.
WaitEnd waitFor(pollfd* fds, int count, Deadline deadline, const std::function<bool()>& watch = {});
// The outcome of a child that ended with `status` (wait4's) having used
// `processorMicroseconds`: the limit that ended it (`timedOut`: the parent ended it at the
// clock's deadline), its crash, or its result (`gotResult`); the words name the child as
// `who` does.
IsolatedOutcome endedChildOutcome(int status, std::uint64_t processorMicroseconds, bool timedOut, bool gotResult,
                                  const IsolationLimits& limits, int cores, std::uint64_t cpuSeconds,
                                  const char* who = "The import library");
// Ends the child and waits for its end.
void endAndReap(pid_t pid);
}  // namespace childsteps

// Little helpers for the result bytes: append values and arrays, and read them back with
// bounds checks (a reader that runs past the end stays failed).
class ByteWriter {
 public:
  std::vector<char> bytes;
  template <class T>
  void value(const T& v) {
    const char* p = reinterpret_cast<const char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  template <class T>
  void array(const std::vector<T>& v) {
    value<std::uint64_t>(v.size());
    const char* p = reinterpret_cast<const char*>(v.data());
    bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
  }
  void text(const std::string& s) { array(std::vector<char>(s.begin(), s.end())); }
};

class ByteReader {
 public:
  explicit ByteReader(const std::vector<char>& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool ok() const { return ok_; }
  template <class T>
  T value() {
    T v{};
    if (!take(&v, sizeof(T))) return T{};
    return v;
  }
  template <class T>
  std::vector<T> array() {
    const std::uint64_t n = value<std::uint64_t>();
    std::vector<T> v;
    if (!ok_ || n > static_cast<std::uint64_t>(end_ - p_) / sizeof(T)) {
      ok_ = false;
      return v;
    }
    v.resize(static_cast<std::size_t>(n));
    take(v.data(), v.size() * sizeof(T));
    return v;
  }
  std::string text() {
    const std::vector<char> v = array<char>();
    return std::string(v.begin(), v.end());
  }

 private:
  bool take(void* to, std::size_t n);
  const char* p_;
  const char* end_;
  bool ok_ = true;
};
