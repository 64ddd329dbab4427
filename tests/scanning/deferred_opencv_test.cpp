// OpenCV's image-file and video modules are not loaded when a program starts, only on the
// first call of one of their functions, and the calls then work as linked ones do (arguments,
// results, objects built and destroyed). Checked in a fresh copy of this test program, so
// that no earlier test has loaded them already.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_limits.h"
#include "tests/support/test_support.h"

namespace {

bool loaded(const char* module) {
  void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

constexpr const char* kImageModule = "libopencv_imgcodecs.so.406";
constexpr const char* kVideoModule = "libopencv_videoio.so.406";

// Runs in the fresh copy only: writes one line per step to the file it is given.
TEST(DeferredOpenCv, ProbeChild) {
  const char* out = std::getenv("KELMAR_DEFERRED_OPENCV_PROBE");
  if (!out) GTEST_SKIP() << "runs only as the fresh copy started by LoadedOnFirstUseAndCallsWork";
  std::ofstream log(out);
  log << "start images " << loaded(kImageModule) << " video " << loaded(kVideoModule) << "\n";
  const std::string dir = testsupport::tempDir();
  cv::Mat image(3, 5, CV_8UC3, cv::Scalar(10, 200, 30));
  image.at<cv::Vec3b>(2, 4) = cv::Vec3b(255, 0, 7);
  const bool written = cv::imwrite(dir + "/probe.png", image, {cv::IMWRITE_PNG_COMPRESSION, 1});
  const cv::Mat back = cv::imread(dir + "/probe.png", cv::IMREAD_COLOR);
  std::vector<uchar> bytes;
  const bool encoded = cv::imencode(".png", image, bytes);
  log << "images written " << written << " same " << (back.size() == image.size() && cv::norm(back, image) == 0)
      << " encoded " << (encoded && bytes.size() > 8) << " loaded " << loaded(kImageModule) << " video "
      << loaded(kVideoModule) << "\n";
  cv::VideoCapture none;
  const bool opened = none.isOpened() || none.open(dir + "/no such video.avi");
  log << "video opened " << opened << " get " << none.get(cv::CAP_PROP_FRAME_WIDTH) << " loaded "
      << loaded(kVideoModule) << "\n";
}

TEST(DeferredOpenCv, LoadedOnFirstUseAndCallsWork) {
  const std::string result = testsupport::tempDir() + "/deferred-probe.txt";
  std::remove(result.c_str());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KELMAR_DEFERRED_OPENCV_PROBE", result.c_str(), 1);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=DeferredOpenCv.ProbeChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  const testsupport::ChildEnd childEnd = testsupport::waitForChild(child);
  ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
  status = childEnd.status;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(result);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "start images 0 video 0");
  EXPECT_EQ(lines[1], "images written 1 same 1 encoded 1 loaded 1 video 0");
  EXPECT_EQ(lines[2], "video opened 0 get 0 loaded 1");
}

}  // namespace
