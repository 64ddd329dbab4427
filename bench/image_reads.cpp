// A picture's open: readImageFile, which measures the header and decodes in the import
// child, against the decode in the program's own process as it was done before (the same
// header measure, the file's bytes read, cv::imdecode), on a 2048 x 2048 PNG and an 8192 x
// 8192 JPEG made here, in the same run. The ratio is the child's cost: its start, and the
// pixels handed back in a memory file (mapped, not copied).
#include "platform/file_reads.h"
#include "platform/platform.h"
#include "scanning/image_headers.h"
#include "scanning/image_reads.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The allocator set up as the program's main does.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

// A picture with some structure (smoothed noise over a gradient), as a photograph has.
cv::Mat photograph(int size) {
  cv::Mat noise(size, size, CV_8UC3);
  cv::RNG(88).fill(noise, cv::RNG::UNIFORM, 0, 64);
  cv::GaussianBlur(noise, noise, {5, 5}, 0);
  cv::Mat picture(size, size, CV_8UC3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 191 / size), static_cast<uchar>(y * 191 / size),
                                              static_cast<uchar>((x + y) * 95 / size));
  return picture + noise;
}

// The file of the picture, written once per run.
const std::string& file(const char* extension, int size) {
  static std::string png, jpeg;
  std::string& path = std::string(extension) == ".png" ? png : jpeg;
  if (path.empty()) {
    path = "/tmp/kelmar-bench-picture-" + std::to_string(::getpid()) + extension;
    cv::imwrite(path, photograph(size));
  }
  return path;
}

// The decode in the program's process, as readImageFile did it before.
cv::Mat decodeInProcess(const std::string& path) {
  const platform::ReadableFile opened = platform::openForReading(path);
  const ImageByteSource source = [&opened](long long offset, void* dst, std::size_t bytes) {
    return offset < 0 || offset >= opened.size()
               ? std::size_t{0}
               : platform::readDescriptorAt(opened.descriptor(), offset, dst,
                                            std::min<std::size_t>(bytes, static_cast<std::size_t>(opened.size() - offset)));
  };
  if (imageFormatOf(source, opened.size()) == ImageFormat::None || !readImageHeader(source, opened.size()))
    return cv::Mat();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(opened.size()));
  if (source(0, bytes.data(), bytes.size()) != bytes.size()) return cv::Mat();
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// Processor time of the process and of the children it waited for, in milliseconds.
double processorMs() {
  double ms = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  return ms;
}

// Besides the clock's time, "cpu_ms": the processor time an open takes, the child's
// included, which a busy machine stretches less than the clock's.
void run(benchmark::State& state, const std::string& path, bool child) {
  const double before = processorMs();
  for (auto _ : state) {
    const cv::Mat picture = child ? readImageFile(path, cv::IMREAD_COLOR) : decodeInProcess(path);
    if (picture.empty()) state.SkipWithError("the picture was not decoded");
    benchmark::DoNotOptimize(picture.data);
  }
  state.counters["cpu_ms"] = (processorMs() - before) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_Png2048_InProcess(benchmark::State& state) { run(state, file(".png", 2048), false); }
void BM_Png2048_Child(benchmark::State& state) { run(state, file(".png", 2048), true); }
void BM_Jpeg8192_InProcess(benchmark::State& state) { run(state, file(".jpg", 8192), false); }
void BM_Jpeg8192_Child(benchmark::State& state) { run(state, file(".jpg", 8192), true); }

BENCHMARK(BM_Png2048_InProcess)->Unit(benchmark::kMillisecond)->Repetitions(6)->ReportAggregatesOnly(true);
BENCHMARK(BM_Png2048_Child)->Unit(benchmark::kMillisecond)->Repetitions(6)->ReportAggregatesOnly(true);
BENCHMARK(BM_Jpeg8192_InProcess)->Unit(benchmark::kMillisecond)->Repetitions(6)->ReportAggregatesOnly(true);
BENCHMARK(BM_Jpeg8192_Child)->Unit(benchmark::kMillisecond)->Repetitions(6)->ReportAggregatesOnly(true);

// The pictures' files go with the run.
struct RemoveFiles {
  ~RemoveFiles() {
    for (const char* extension : {".png", ".jpg"})
      std::remove(("/tmp/kelmar-bench-picture-" + std::to_string(::getpid()) + extension).c_str());
  }
} removeFiles;

}  // namespace
