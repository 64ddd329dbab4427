// Clock, sleep, memory figures and limits from /proc and the control groups, positioned
// file reads, and ending the process.
#include "platform/file_reads.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "platform/save_signals.h"
#include "platform/test_state.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <cctype>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

// Wraps the clock, sleep, memory figures and process end so that tests can steer them through the
// state behind detail::hooks(). A fake clock answers whenever one is set, while sleeping and
// ending the process change only with hooks installed. Memory room is read afresh on each request
// from a replaceable proc folder, whereas memoryStatus() reads the real /proc regardless.
std::uint64_t tickCountMs() {
  if (detail::hooks().fakeClock) return *detail::hooks().fakeClock;
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::size_t readFileAt(std::FILE* stream, long long offset, void* dst, std::size_t bytes) {
  // fileno() must not be given a null stream, so -1 goes down in its place.
  return readDescriptorAt(stream ? fileno(stream) : -1, offset, dst, bytes);
}

void sleepMs(unsigned milliseconds) {
  if (detail::hooks().installed) {
    // Only the total grows here; a fake clock stands still until the test sets it again.
    detail::hooks().slept += milliseconds;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

MemoryStatus memoryStatus() {
  MemoryStatus s;
  s.totalPhysical = detail::procValueBytes("/proc/meminfo", "MemTotal");
  s.availablePhysical = detail::procValueBytes("/proc/meminfo", "MemAvailable");
  std::uint64_t swapTotal = detail::procValueBytes("/proc/meminfo", "SwapTotal");
  std::uint64_t swapFree = detail::procValueBytes("/proc/meminfo", "SwapFree");
  s.totalVirtual = s.totalPhysical + swapTotal;
  s.availableVirtual = s.availablePhysical + swapFree;
  // Guards the division when no total was read. Whole-number division rounds the free share down,
  // so the load rounds up: 1 of 3 free gives 100 - 33 = 67.
  if (s.totalPhysical > 0)
    s.memoryLoadPercent = static_cast<int>(100 - (s.availablePhysical * 100) / s.totalPhysical);
  s.processWorkingSet = detail::procValueBytes("/proc/self/status", "VmRSS");
  s.processPeakWorkingSet = detail::procValueBytes("/proc/self/status", "VmHWM");
  return s;
}

namespace {
std::mutex sLimitsSourceMutex;

std::string sLimitsSource = "/proc";

std::string limitsSource() {
  std::lock_guard<std::mutex> lock(sLimitsSourceMutex);
  // Returns a copy made under the lock, so reading the limits needs no lock.
  return sLimitsSource;
}
}  // namespace

void testing::setMemoryLimitsSource(const std::string& proc) {
  std::lock_guard<std::mutex> lock(sLimitsSourceMutex);
  sLimitsSource = proc.empty() ? "/proc" : proc;
}

std::uint64_t memoryRoom() { return readMemoryLimits(limitsSource()).room; }

bool memoryRoomFor(std::size_t bytes) {
  auto fits = [bytes] { return roomHoldsWithReserve(memoryRoom(), bytes); };
  if (fits()) return true;
  // Freed pages the allocator keeps count as used: they go back, and the room is read again.
  if (keptFreedBytes() == 0) return false;
  giveBackKeptFreedMemory();
  return fits();
}

void terminateProcess(int exitCode) {
  // Throwing unwinds to the test and skips both the saves and the exit.
  if (detail::hooks().installed) throw testing::ProcessExit{exitCode};
  // Must come before std::exit, which runs exit handlers and destroys static objects.
  finishSavesBeforeEnding();
  std::exit(exitCode);
}

}  // namespace platform
