// The installation root: where the program keeps its shaders, tool models, help files,
// samples and the folders it writes into. The one place that maps the fixed paths the
// program names its files by ("C:\KELMAR\settings.txt" and the like) to this root.
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

std::string resourceDir() {
  if (const char* env = std::getenv("KELMAR_RESOURCES"); env && *env) return env;
#ifdef KELMAR_RESOURCE_DIR
  return KELMAR_RESOURCE_DIR;
#else
  return "resources";
#endif
}

std::string installRoot() {
  if (const char* env = std::getenv("KELMAR_HOME"); env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/KELMAR";
}

bool ensureInstallRoot() {
  std::error_code ec;
  fs::path root = installRoot();
  fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) return false;
  fs::path res = resourceDir();
  if (fs::is_directory(res, ec)) {
    // Copy what is missing; files the user already has are left alone.
    for (auto it = fs::recursive_directory_iterator(res, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::path rel = fs::relative(it->path(), res, ec);
      if (ec) break;
      fs::path dst = root / rel;
      if (it->is_directory(ec)) {
        fs::create_directories(dst, ec);
      } else if (!fs::exists(dst, ec)) {
        fs::copy_file(it->path(), dst, ec);
      }
      ec.clear();
    }
  }
  // The folders the program writes into.
  for (const char* sub : {"CapturedImages", "CapturedVideos", "Samples", "Shaders", "3DCuttingTools"})
    fs::create_directories(root / sub, ec);
  return true;
}

std::string installPath(const std::string& fixedPath) {
  // Normalise separators and drop the URI scheme so every spelling of the fixed folder matches.
  std::string p = fixedPath;
  std::string lower = p;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t skip = 0;
  if (lower.compare(0, 7, "file://") == 0) skip = 7;
  std::string rest = p.substr(skip);
  std::string norm;
  for (char c : rest) {
    char d = c == '\\' ? '/' : c;
    if (d == '/' && !norm.empty() && norm.back() == '/') continue;  // "C://KELMAR//x"
    norm += d;
  }
  std::string normLower = norm;
  std::transform(normLower.begin(), normLower.end(), normLower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string prefix = "c:/kelmar";
  if (normLower.compare(0, prefix.size(), prefix) != 0) return fixedPath;
  if (normLower.size() > prefix.size() && normLower[prefix.size()] != '/') return fixedPath;
  std::string tail = norm.substr(prefix.size());
  return installRoot() + tail;
}

}  // namespace platform
