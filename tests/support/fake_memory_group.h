// Memory limits read from a made-up tree while the object lives: a v2 control group of the
// given limit that uses nothing, on a machine with plenty (platform/memory_limits.h's
// memoryRoomFor reads it instead of /proc).
#pragma once

#include "platform/memory_limits.h"
#include "tests/support/memory_group_tree.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class FakeMemoryGroup {
 public:
  // The tree in the test's folder (tempDir(), emptied), or in `folder` (made) where the test
  // keeps files of its own there.
  explicit FakeMemoryGroup(std::uint64_t limitMB, const std::string& folder = std::string())
      : dir_(folder.empty() ? tempDir() : folder) {
    std::filesystem::create_directories(dir_);
    platform::testing::setMemoryLimitsSource(writeMemoryGroupTree(dir_, limitMB << 20));
  }
  ~FakeMemoryGroup() {
    platform::testing::setMemoryLimitsSource("");
    std::filesystem::remove_all(dir_);
  }
  FakeMemoryGroup(const FakeMemoryGroup&) = delete;
  FakeMemoryGroup& operator=(const FakeMemoryGroup&) = delete;

 private:
  std::string dir_;
};

}  // namespace testsupport
