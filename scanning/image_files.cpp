// Image files written through a temporary (see image_files.h).
#include "scanning/image_files.h"

#include "core/console.h"
#include "platform/platform.h"

#include <opencv2/imgcodecs.hpp>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::uint32_t bigEndian32(const std::vector<uchar>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
         std::uint32_t(bytes[at + 3]);
}

// The Sun raster encoder writes through a temporary file of its own and does not look at
// what its writes return: its bytes are whole when they are as long as the header says
// (32 bytes, the colour map's length at 28, the picture's at 16).
bool sunRasterIsWhole(const std::vector<uchar>& bytes) {
  return bytes.size() >= 32 && bytes.size() - 32 == std::uint64_t(bigEndian32(bytes, 16)) + bigEndian32(bytes, 28);
}

bool isSunRasterExtension(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".ras" || extension == ".sr";
}

// The encoders of OpenCV that cannot encode into memory (Sun raster among them) write the
// whole picture to a file of their own, named in OPENCV_TEMP_PATH (else in /tmp, readable
// by all users), and read it back. That file goes into a private folder of this encoding,
// removed with it; one encoding at a time, as the variable is shared. False with the
// reason noted when the encoder refused or its file could not be made.
bool encodeInMemory(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                    const std::vector<int>& params) {
  static std::mutex encoding;
  std::lock_guard<std::mutex> lock(encoding);
  const platform::PrivateFolder folder;
  // The variable is the user's again after the call: it names no folder that is gone.
  const char* before = std::getenv("OPENCV_TEMP_PATH");
  const std::optional<std::string> userSetting = before ? std::optional<std::string>(before) : std::nullopt;
  // Without the folder, a path no file can be made in: such an encoder then fails instead
  // of writing where others can read.
  ::setenv("OPENCV_TEMP_PATH", folder.path().empty() ? "/proc/self/kelmar-no-private-folder" : folder.path().c_str(),
           1);
  bool encoded = false;
  try {
    errno = 0;
    encoded = cv::imencode(extension, image, bytes, params);
  } catch (const cv::Exception& e) {
    consoleLine("%s", e.what());
  }
  const int encodingError = errno;
  if (userSetting)
    ::setenv("OPENCV_TEMP_PATH", userSetting->c_str(), 1);
  else
    ::unsetenv("OPENCV_TEMP_PATH");
  errno = encodingError;
  if (!encoded && folder.path().empty()) platform::noteLastWriteError(folder.error());
  return encoded;
}

}  // namespace

bool writeImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (image.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string extension = path.substr(dot);
  std::vector<uchar> bytes;
  if (!encodeInMemory(extension, image, bytes, params)) return false;
  if (isSunRasterExtension(extension) && !sunRasterIsWhole(bytes)) {
    // The encoder's own temporary file was cut short; its failed write left the reason.
    platform::noteLastWriteError(errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO ? errno : 0);
    return false;
  }
  return platform::writeWholeFile(path, bytes.data(), bytes.size());
}
