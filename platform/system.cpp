// Clock, sleep, memory figures from /proc, positioned file reads, and ending the process.
#include "platform/platform.h"
#include "platform/test_state.h"

#include <FL/filename.H>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <cerrno>
#include <unistd.h>

namespace platform {

std::uint64_t tickCountMs() {
  if (detail::hooks().fakeClock) return *detail::hooks().fakeClock;
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::size_t readFileAt(std::FILE* stream, long long offset, void* dst, std::size_t bytes) {
  const int fd = stream ? fileno(stream) : -1;
  if (fd < 0 || offset < 0) return 0;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, static_cast<char*>(dst) + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void sleepMs(unsigned milliseconds) {
  if (detail::hooks().installed) {
    detail::hooks().slept += milliseconds;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
// Reads "Key:   1234 kB" lines of a /proc file into bytes.
std::uint64_t procValueBytes(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      std::uint64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}
}  // namespace

MemoryStatus memoryStatus() {
  MemoryStatus s;
  s.totalPhysical = procValueBytes("/proc/meminfo", "MemTotal");
  s.availablePhysical = procValueBytes("/proc/meminfo", "MemAvailable");
  std::uint64_t swapTotal = procValueBytes("/proc/meminfo", "SwapTotal");
  std::uint64_t swapFree = procValueBytes("/proc/meminfo", "SwapFree");
  s.totalVirtual = s.totalPhysical + swapTotal;
  s.availableVirtual = s.availablePhysical + swapFree;
  if (s.totalPhysical > 0)
    s.memoryLoadPercent = static_cast<int>(100 - (s.availablePhysical * 100) / s.totalPhysical);
  s.processWorkingSet = procValueBytes("/proc/self/status", "VmRSS");
  s.processPeakWorkingSet = procValueBytes("/proc/self/status", "VmHWM");
  return s;
}

void terminateProcess(int exitCode) {
  if (detail::hooks().installed) throw testing::ProcessExit{exitCode};
  std::exit(exitCode);
}

}  // namespace platform

namespace platform {

const char* const kNoUpdateCheckText =
    "This build of KELMAR checks for no updates: it has no update feed and makes no network "
    "connection.\nNew versions come with your system's packages.";

void checkForUpdatesWithUi() {
  showMessage("Information", kNoUpdateCheckText, MessageIcon::Information);
}

void updateCheckerCleanup() {}

bool openUri(const std::string& uri) {
  if (detail::hooks().installed) {
    detail::hooks().openedUris.push_back(uri);
    return true;
  }
  return fl_open_uri(uri.c_str(), nullptr, 0) != 0;
}

}  // namespace platform
