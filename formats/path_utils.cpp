// Path helpers.
#include "formats/path_utils.h"

namespace {
// Changes the ASCII letters A to Z only, whatever the locale; other bytes come back as they are.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool hasExtension(const std::string& path, const std::string& extension) {
  // The length test keeps the unsigned subtraction below from wrapping; the empty test lets
  // extension[0] be read.
  if (extension.empty() || path.size() < extension.size()) return false;
  const std::size_t start = path.size() - extension.size();
  for (std::size_t i = 0; i < extension.size(); ++i)
    if (lowerAscii(path[start + i]) != lowerAscii(extension[i])) return false;
  if (extension[0] == '.') return true;
  // The extension must start right after a dot that belongs to the file name.
  return start >= 2 && path[start - 1] == '.' && path[start - 2] != '/' && path[start - 2] != '\\';
}

std::string fileNameOfPath(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  // A path that ends in a separator gives an empty name, since substr may start at the size.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string directoryOfPath(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
