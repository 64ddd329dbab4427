// A made-up tree of memory limits under a folder: a v2 control group of the given limit that
// uses nothing, on a machine with plenty. platform/memory_limits.h's memoryRoomFor reads it
// instead of /proc once setMemoryLimitsSource names its "proc" folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// A path as /proc/self/mountinfo writes it: a space, tab, newline and backslash as octal
// escapes (\040), so a test folder's path with a space (TMPDIR) stays one field.
inline std::string escapedMountPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const unsigned char u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the tree under `dir` and returns the folder to hand to setMemoryLimitsSource.
inline std::string writeMemoryGroupTree(const std::string& dir, std::uint64_t limitBytes) {
  const auto write = [&dir](const std::string& name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  write("proc/self/cgroup", "0::/app\n");
  write("proc/self/mountinfo", "41 31 0:38 / " + escapedMountPath(dir + "/v2") + " rw - cgroup2 cgroup2 rw\n");
  write("proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n");
  write("v2/app/memory.max", std::to_string(limitBytes));
  write("v2/app/memory.current", "0\n");
  return dir + "/proc";
}

}  // namespace testsupport
