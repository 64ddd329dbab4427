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
  // Says that the work was taken up (a child kept for many runs, before each).
  void taken();

 private:
  void send(char kind, const void* data, std::uint64_t size);
  int fd_;
};

// How long and how large the child may grow before it is ended.
struct IsolationLimits {
  int seconds = 120;                  // wall-clock time, and a second more of processor time on each
                                      // core the child may use; 0 for none
  std::uint64_t memoryBytes = 0;      // address space the child may add to what it starts with; 0 for none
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

// In a child: ends it as one stopped at its memory limit when it reached that limit (a
// mapping it did not get, or a peak close to the limit); returns otherwise. For work whose
// library failed in its own words ("memory error") after its allocations ran out and
// found room again: that failure is the limit's, not the file's.
void endChildIfItReachedItsMemoryLimit();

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

// The steps of a child's run, one by one, for a child kept for many runs (the picture
// reader, scanning/picture_reader.h) as for runIsolated's child run once. In the child:
namespace childsteps {
// The cores the calling thread may use, and the processor time a child forked from it may
// use under a clock limit of `seconds`: that limit and a second more on each core (0: none).
int coresOfThisThread();
std::uint64_t processorSecondsFor(int seconds, int cores);
// Just after the fork: the child ends with the program (with the thread that forked it),
// leaves no core file, and uses no more than `cpuSeconds` of processor time (0: no limit).
void tieToParent(pid_t parent, std::uint64_t cpuSeconds);
// Once: its allocator set up as an import child's (nothing kept; ordinary pages, unless
// `ordinaryPages` is false: then large ones where the program has them) and, when it is to
// run under a memory limit, its handlers of a failed `new` and of a crash at it.
void prepareMemory(bool limited, bool ordinaryPages = true);
// Before each run of a child kept for many: `budget` bytes of address space more than it
// holds now (0: no limit), and `cpuSeconds` of processor time more than it used (0: none).
// Soft limits, which the next run sets again.
void limitNextRun(std::uint64_t budget, std::uint64_t cpuSeconds);
// Right before the work: waits for its end when KELMAR_TEST_CHILD_WAITS is 1, and runs the
// test hook of setIsolatedChildHookForTest.
void beforeWork();
// Whether the child reached its memory limit (a mapping failed), and the exit code of a
// child so ended, which the parent reads as the memory's refusal.
bool reachedMemoryLimit();
int memoryLimitExitCode();
// Counts the test hook's changes: a child kept for many runs started before the last one
// runs a hook that is no longer set.
std::uint64_t hookGeneration();

// In the parent:
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
Deadline deadlineIn(int seconds);  // none for 0
// Reads the child's frames from `fd` until its result (then in `result`), the end of the
// pipe (the child ended, or closed it) or the deadline; shows its progress and keeps the
// window answering when called on the window's thread, which the program may end meanwhile.
// `taken` (when given) is set once the child said it took the work up.
// `child` is watched meanwhile: a child that waits for good (platform::waitsForGood, a lock
// another thread held at the fork) ends the wait as Stuck.
enum class FramesEnd { Result, Ended, TimedOut, Stuck };
FramesEnd receiveFrames(int fd, pid_t child, Deadline deadline, std::vector<char>& result, bool* taken = nullptr);
// Waits until `fd` has something to read (or its other end closed), the deadline passes or
// `child` waits for good, keeping the window answering as receiveFrames does.
enum class WaitEnd { Readable, TimedOut, Stuck, Failed };
WaitEnd waitToRead(int fd, pid_t child, Deadline deadline);
// The outcome of a child that ended with `status` and `usage` (wait4): the limit that ended
// it, its crash, or its result (`gotResult`). `hardProcessorLimit`: a SIGKILL past
// `cpuSeconds` of processor time is that limit's (a child run once has it a second past
// SIGXCPU's).
IsolatedOutcome endedChildOutcome(int status, const rusage& usage, bool timedOut, bool gotResult,
                                  const IsolationLimits& limits, int cores, std::uint64_t cpuSeconds,
                                  bool hardProcessorLimit);
// Ends the child and waits for its end.
void endAndReap(pid_t pid);
// What the user is told when each of `tries` children waited for good.
std::string stuckChildReason(int tries);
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
