// Memory limits read from a made-up tree while the object lives: a v2 control group of the
// given limit that uses nothing, on a machine with plenty (platform/memory_limits.h's
// memoryRoomFor reads it instead of /proc).
#pragma once

#include "platform/memory_limits.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class FakeMemoryGroup {
 public:
  explicit FakeMemoryGroup(std::uint64_t limitMB) : dir_(tempDir()) {
    write("proc/self/cgroup", "0::/app\n");
    write("proc/self/mountinfo", "41 31 0:38 / " + dir_ + "/v2 rw - cgroup2 cgroup2 rw\n");
    write("proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n");
    write("v2/app/memory.max", std::to_string(limitMB << 20));
    write("v2/app/memory.current", "0\n");
    platform::testing::setMemoryLimitsSource(dir_ + "/proc");
  }
  ~FakeMemoryGroup() {
    platform::testing::setMemoryLimitsSource("");
    std::filesystem::remove_all(dir_);
  }
  FakeMemoryGroup(const FakeMemoryGroup&) = delete;
  FakeMemoryGroup& operator=(const FakeMemoryGroup&) = delete;

 private:
  void write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string dir_;
};

}  // namespace testsupport
