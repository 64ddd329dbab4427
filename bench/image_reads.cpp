// A picture's read as a user meets it: the read, then one pass over the pixels (as the
// grid build or the texture upload does next). readImageFile (the header measure, the
// decode in the picture reader, the pixels read from its pipe) against the
// decode in the program's own process as it was done before the reader (the same measure,
// the file's bytes read, cv::imdecode), in the same run:
// - BM_FreshProcess/<picture>: each in a fresh process of this program (started anew
//   for every read, the two kinds interleaved, five starts of each), the time of the read
//   and the pass inside it; medians. The pictures: a 2048 x 2048 PNG, an 8192 x 8192 JPEG,
//   a 4000 x 3000 JPEG and a 4000 x 3000 TIFF of 16-bit samples, made here. The rows
//   "_policy" read under a system policy (a seccomp filter) that lets no process read
//   another's memory (the pixels come through the pipe all the same); the rows "_ahead"
//   start the reader as the program does once its window is up and read a second later.
// - BM_Reads20: twenty reads of a 1600 x 1200 PNG in one running process, each kind.
// - BM_Reads100Small: a hundred reads of a 64 x 64 PNG, each kind: what a picture costs
//   beside its decode (the reader's process, its exchange, the program's checks).
// - BM_Reads20Refused/<call>: twenty reads of that PNG by the reader in a fresh process
//   under a policy that refuses the call (vmsplice, pidfd_open, process_vm_readv,
//   setsockopt, signalfd4) against
//   the same in a fresh process without it, five of each, interleaved; medians.
// - BM_Calibration20 and BM_Offline8: Camera Calibration of twenty 1600 x 1200 chessboard
//   PNGs (model_mb: with that much memory written in the program, as a large model holds,
//   and the reader started while it is held) and an offline reconstruction of eight 1280 x 1024 fringe PNGs (four steps with
//   reference), with the reads of the same pictures by readImageFile and their decodes in
//   the process as counters beside them.
#include "platform/file_reads.h"
#include "tests/support/refused_call.h"
#include "platform/platform.h"
#include "scanning/camera_calibration.h"
#include "scanning/image_headers.h"
#include "scanning/image_reads.h"
#include "scanning/offline_reconstruction.h"
#if __has_include("scanning/picture_reader.h")
#include "scanning/picture_reader.h"
#define KELMAR_KEPT_READER 1
#endif

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The allocator set up as the program's main does.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The decode in the program's process, as readImageFile did it before the reader.
cv::Mat decodeInProcess(const std::string& path, int flags = cv::IMREAD_COLOR) {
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
  return cv::imdecode(bytes, flags);
}

// One pass over every pixel, as the next step of a command makes.
double passOver(const cv::Mat& picture) {
  return picture.empty() ? -1 : cv::sum(picture)[0];
}

// The read and the pass, in milliseconds (negative when the picture was not read).
double timedRead(const std::string& path, bool reader, int flags = cv::IMREAD_COLOR) {
  const Clock::time_point start = Clock::now();
  const cv::Mat picture = reader ? readImageFile(path, flags) : decodeInProcess(path, flags);
  const double sum = passOver(picture);
  benchmark::DoNotOptimize(sum);
  return sum < 0 ? -1 : msSince(start);
}

// The processor time a process has used, in milliseconds (its /proc/PID/stat); with
// `reaped`, that of the children it has waited for too (the reader's decoding processes
// that ended).
double processorMs(pid_t pid, bool reaped = false) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i)
    if (i == 14 || i == 15 || (reaped && (i == 16 || i == 17))) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The processor time of a process, of the processes it started and waited for, and of
// those that still run (the reader's decoding processes, ended and running).
double processorMsWithChildren(pid_t pid) {
  double ms = processorMs(pid, true);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) ms += processorMs(child);
  return ms;
}

// The processor time of the children waited for.
double childrenMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// ---- A fresh process of this program: started with KELMAR_BENCH_FRESH_READ set, it reads
// the picture once, prints the time and ends before the benchmarks run.
constexpr const char* kFreshVariable = "KELMAR_BENCH_FRESH_READ";
[[maybe_unused]] const bool kFreshRead = [] {
  const char* asked = std::getenv(kFreshVariable);
  if (!asked || !*asked) return false;
  // "reader PATH FLAGS" or "program PATH FLAGS", "policy " before either for a read under
  // a policy that lets no process read another's memory.
  // "refuse=NUMBER " before it: under a policy that refuses that call (EPERM); "twenty " then:
  // twenty reads, the time of all.
  std::string what = asked;
  long refused = 0;
  // "ahead " first: the reader started as the program starts it once its window is up, and
  // the picture read a second later (the program's wait before it starts the reader; a
  // user's choice of a file takes longer).
  if (what.rfind("ahead ", 0) == 0) {
    what.erase(0, 6);
#ifdef KELMAR_KEPT_READER
    startPictureReaderAhead();
    std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
  }
  if (what.rfind("policy ", 0) == 0) {
    what.erase(0, 7);
    refused = __NR_process_vm_readv;
  } else if (what.rfind("refuse=", 0) == 0) {
    refused = std::atol(what.c_str() + 7);
    what.erase(0, what.find(' ') + 1);
  }
  if (refused > 0 && !testsupport::refuseSystemCall(refused, EPERM)) {
    std::printf("-1 -1\n");
    std::_Exit(0);
  }
  int reads = 1;
  if (what.rfind("twenty ", 0) == 0) {
    what.erase(0, 7);
    reads = 20;
  }
  const std::size_t space = what.find(' '), last = what.rfind(' ');
  const bool reader = what.compare(0, space, "reader") == 0;
  const double cpuBefore = processorMs(::getpid());
  double ms = 0;
  for (int i = 0; i < reads && ms >= 0; ++i) {
    const double one = timedRead(what.substr(space + 1, last - space - 1), reader, std::atoi(what.c_str() + last + 1));
    ms = one < 0 ? -1 : ms + one;
  }
  // The processor time of the read, the reader's included (a busy machine stretches the
  // clock's time of one core many times, hardly the processor time).
  double cpu = processorMs(::getpid()) - cpuBefore + childrenMs();
#ifdef KELMAR_KEPT_READER
  if (const pid_t kept = picture_reader_testing::keptReader(); kept > 0) cpu += processorMsWithChildren(kept);
#endif
  std::printf("%.3f %.3f\n", ms, cpu);
  std::fflush(stdout);
  std::_Exit(0);
}();

struct FreshRead {
  double ms = -1, cpuMs = -1;
};
FreshRead inFreshProcess(const std::string& path, bool reader, int flags, bool policy, const std::string& before = {},
                         bool ahead = false) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string variable = std::string(kFreshVariable) + "=" + (ahead && reader ? "ahead " : "") +
                               (policy ? "policy " : "") + before + (reader ? "reader " : "program ") + path + " " +
                               std::to_string(flags);
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kFreshVariable, std::strlen(kFreshVariable)) != 0) environment.push_back(*e);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const int started = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; started == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (started != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  FreshRead read;
  if (std::sscanf(text.c_str(), "%lf %lf", &read.ms, &read.cpuMs) != 2) return {};
  return read;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- The pictures, made once per run in a folder of the run's own.
const std::string& folder() {
  static const std::string path = [] {
    std::string pattern = "/tmp/kelmar-bench-pictures-XXXXXX";
    return std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  return path;
}

struct RemoveFolder {
  ~RemoveFolder() {
    if (folder() != "/tmp") std::filesystem::remove_all(folder());
  }
} removeFolder;

// A picture with some structure (smoothed noise over a gradient), as a photograph has.
cv::Mat photograph(int width, int height, int depth = CV_8U) {
  cv::Mat noise(height, width, CV_8UC3);
  cv::RNG(88).fill(noise, cv::RNG::UNIFORM, 0, 64);
  cv::GaussianBlur(noise, noise, {5, 5}, 0);
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 191 / width), static_cast<uchar>(y * 191 / height),
                                              static_cast<uchar>((x + y) * 95 / (width + height)));
  cv::Mat result = picture + noise;
  if (depth == CV_16U) result.convertTo(result, CV_16U, 257.0);
  return result;
}

const std::string& picture(const std::string& name) {
  static std::vector<std::pair<std::string, std::string>> made;
  for (const auto& [n, path] : made)
    if (n == name) return path;
  const std::string path = folder() + "/" + name;
  if (name == "png2048.png") cv::imwrite(path, photograph(2048, 2048));
  if (name == "jpeg8192.jpg") cv::imwrite(path, photograph(8192, 8192));
  if (name == "jpeg4000.jpg") cv::imwrite(path, photograph(4000, 3000));
  if (name == "tiff4000x16.tif") cv::imwrite(path, photograph(4000, 3000, CV_16U));
  if (name == "png1600.png") cv::imwrite(path, photograph(1600, 1200));
  if (name == "png64.png") cv::imwrite(path, photograph(64, 64));
  made.emplace_back(name, path);
  return made.back().second;
}

// Five fresh starts of each kind, interleaved: the medians of the read and pass.
void BM_FreshProcess(benchmark::State& state, const char* name, int flags, bool policy, bool ahead = false) {
  const std::string& path = picture(name);
  std::vector<double> inProgram, reader, inProgramCpu, readerCpu;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const FreshRead a = inFreshProcess(path, false, flags, policy),
                      b = inFreshProcess(path, true, flags, policy, {}, ahead);
      if (a.ms < 0 || b.ms < 0) state.SkipWithError("a fresh process did not read the picture");
      inProgram.push_back(a.ms);
      reader.push_back(b.ms);
      inProgramCpu.push_back(a.cpuMs);
      readerCpu.push_back(b.cpuMs);
    }
    state.SetIterationTime((median(inProgram) + median(reader)) / 1e3);
  }
  state.counters["in_program_ms"] = median(inProgram);
  state.counters["reader_ms"] = median(reader);
  state.counters["reader_x"] = median(reader) / median(inProgram);
  state.counters["in_program_cpu_ms"] = median(inProgramCpu);
  state.counters["reader_cpu_ms"] = median(readerCpu);
  state.counters["reader_cpu_x"] = median(readerCpu) / median(inProgramCpu);
}
BENCHMARK_CAPTURE(BM_FreshProcess, png2048, "png2048.png", cv::IMREAD_COLOR, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, jpeg8192, "jpeg8192.jpg", cv::IMREAD_COLOR, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, jpeg4000x3000, "jpeg4000.jpg", cv::IMREAD_COLOR, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, tiff16_4000x3000, "tiff4000x16.tif", cv::IMREAD_UNCHANGED, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, png2048_ahead, "png2048.png", cv::IMREAD_COLOR, false, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, jpeg8192_ahead, "jpeg8192.jpg", cv::IMREAD_COLOR, false, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, jpeg8192_policy, "jpeg8192.jpg", cv::IMREAD_COLOR, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshProcess, tiff16_4000x3000_policy, "tiff4000x16.tif", cv::IMREAD_UNCHANGED, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `count` reads of one picture in this running process, the two kinds in turn, three
// rounds; the medians of each round's sum.
void readsInTurn(benchmark::State& state, const std::string& path, int count) {
  std::vector<double> inProgram, reader;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      double a = 0, b = 0;
      for (int i = 0; i < count; ++i) a += timedRead(path, false);
      for (int i = 0; i < count; ++i) b += timedRead(path, true);
      inProgram.push_back(a);
      reader.push_back(b);
    }
    state.SetIterationTime(median(reader) / 1e3);
  }
  state.counters["in_program_ms"] = median(inProgram);
  state.counters["reader_ms"] = median(reader);
  state.counters["reader_x"] = median(reader) / median(inProgram);
}

// Twenty reads of one picture in this running process, the two kinds in turn.
void BM_Reads20(benchmark::State& state) { readsInTurn(state, picture("png1600.png"), 20); }
BENCHMARK(BM_Reads20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A hundred reads of a 64 x 64 PNG, each kind in turn: what a picture costs beside its decode.
void BM_Reads100Small(benchmark::State& state) { readsInTurn(state, picture("png64.png"), 100); }
BENCHMARK(BM_Reads100Small)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Twenty reads by the reader in a fresh process under a policy that refuses `call`, against
// twenty without it, in turn.
void BM_Reads20Refused(benchmark::State& state, long call) {
  const std::string& path = picture("png1600.png");
  std::vector<double> plain, refused;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const FreshRead a = inFreshProcess(path, true, cv::IMREAD_COLOR, false, "twenty "),
                      b = inFreshProcess(path, true, cv::IMREAD_COLOR, false,
                                         "refuse=" + std::to_string(call) + " twenty ");
      if (a.ms < 0 || b.ms < 0) state.SkipWithError("a fresh process did not read the pictures");
      plain.push_back(a.ms);
      refused.push_back(b.ms);
    }
    state.SetIterationTime(median(refused) / 1e3);
  }
  state.counters["plain_ms"] = median(plain);
  state.counters["refused_ms"] = median(refused);
  state.counters["refused_x"] = median(refused) / median(plain);
}
BENCHMARK_CAPTURE(BM_Reads20Refused, vmsplice, __NR_vmsplice)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reads20Refused, pidfd_open, __NR_pidfd_open)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reads20Refused, process_vm_readv, __NR_process_vm_readv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reads20Refused, setsockopt, __NR_setsockopt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reads20Refused, signalfd4, __NR_signalfd4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Camera Calibration of twenty chessboard photographs.

// A board of 16 x 13 squares seen at a pose (a homography of the flat board), 1600 x 1200.
cv::Mat chessboardView(int index) {
  constexpr int kSquare = 60, kSquaresX = 16, kSquaresY = 13;
  cv::Mat board(kSquaresY * kSquare + 2 * kSquare, kSquaresX * kSquare + 2 * kSquare, CV_8UC1, cv::Scalar(255));
  for (int y = 0; y < kSquaresY; ++y)
    for (int x = 0; x < kSquaresX; ++x)
      if ((x + y) % 2 == 0)
        board(cv::Rect(kSquare + x * kSquare, kSquare + y * kSquare, kSquare, kSquare)).setTo(cv::Scalar(0));
  const double a = 0.2 * std::sin(index * 1.3), b = 0.2 * std::cos(index * 0.7), turn = 0.15 * std::sin(index * 0.9);
  const float w = static_cast<float>(board.cols), h = static_cast<float>(board.rows);
  const std::vector<cv::Point2f> from = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  std::vector<cv::Point2f> to;
  for (const cv::Point2f& p : from) {
    const double x = (p.x - w / 2) * 1.05, y = (p.y - h / 2) * 1.05;
    const double depth = 1.0 + a * x / w + b * y / h;
    const double rx = x * std::cos(turn) - y * std::sin(turn), ry = x * std::sin(turn) + y * std::cos(turn);
    to.emplace_back(static_cast<float>(800 + rx / depth), static_cast<float>(600 + ry / depth));
  }
  cv::Mat view;
  cv::warpPerspective(board, view, cv::getPerspectiveTransform(from, to), cv::Size(1600, 1200), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(200));
  cv::Mat colour;
  cv::cvtColor(view, colour, cv::COLOR_GRAY2BGR);
  return colour;
}

std::vector<std::string> chessboards() {
  static std::vector<std::string> names;
  if (names.empty())
    for (int i = 0; i < 20; ++i) {
      names.push_back(folder() + "/board" + std::to_string(i) + ".png");
      cv::imwrite(names.back(), chessboardView(i));
    }
  return names;
}

// The reads of the pictures by readImageFile and their decodes in the process, each with
// a pass over the pixels.
void readCounters(benchmark::State& state, const std::vector<std::string>& names, int flags) {
  Clock::time_point start = Clock::now();
  for (const std::string& name : names) timedRead(name, true, flags);
  state.counters["reads_ms"] = msSince(start);
  start = Clock::now();
  for (const std::string& name : names) timedRead(name, false, flags);
  state.counters["in_program_decodes_ms"] = msSince(start);
}

void BM_Calibration20(benchmark::State& state) {
  const std::vector<std::string> names = chessboards();
  CalibrationSettings settings;
  settings.imageWidth = 1600;
  settings.imageHeight = 1200;
  settings.imageCount = 20;
  const std::string intrinsics = folder() + "/intrinsics.txt", extrinsics = folder() + "/extrinsics.txt";
  // The memory a large model holds in the program (a 1.1M-triangle STL: about 250 MB),
  // written, with the reader started while it is held.
  std::vector<char> model(static_cast<std::size_t>(state.range(0)) << 20, 'm');
  benchmark::DoNotOptimize(model.data());
#ifdef KELMAR_KEPT_READER
  picture_reader_testing::endKeptReader();
#endif
  for (auto _ : state) {
    const CalibrationOutcome outcome = calibrateCameraFromImages(names, settings, intrinsics, extrinsics);
    if (!outcome.calibrated) state.SkipWithError(("not calibrated: " + outcome.errorText).c_str());
  }
  readCounters(state, names, cv::IMREAD_GRAYSCALE);
}
BENCHMARK(BM_Calibration20)->ArgName("model_mb")->Arg(0)->Arg(250)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- An offline reconstruction of eight fringe pictures (four steps, with reference).
std::string fringeSequence() {
  static std::string first;
  if (first.empty()) {
    for (int k = 0; k < 8; ++k) {
      cv::Mat fringe(1024, 1280, CV_8UC3);
      const double shift = (k % 4) * CV_PI / 2;
      for (int y = 0; y < fringe.rows; ++y)
        for (int x = 0; x < fringe.cols; ++x) {
          const double bump = k < 4 ? 3.0 * std::exp(-((x - 640.0) * (x - 640.0) + (y - 512.0) * (y - 512.0)) / 40000.0) : 0;
          const uchar v = cv::saturate_cast<uchar>(127.5 + 100 * std::cos(2 * CV_PI * x / 32.0 + shift + bump));
          fringe.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
      cv::imwrite(folder() + "/fringe" + std::to_string(k) + ".png", fringe);
    }
    first = folder() + "/fringe0.png";
  }
  return first;
}

void BM_Offline8(benchmark::State& state) {
  const std::string first = fringeSequence();
  OfflineSettings settings;
  settings.steps = 4;
  settings.withReference = true;
  for (auto _ : state) {
    const ReadResult result = reconstructOfflineSequence(first, settings);
    if (!result.ok) state.SkipWithError(("not reconstructed: " + result.message).c_str());
  }
  std::vector<std::string> names;
  for (int k = 0; k < 8; ++k) names.push_back(folder() + "/fringe" + std::to_string(k) + ".png");
  readCounters(state, names, cv::IMREAD_COLOR);
}
BENCHMARK(BM_Offline8)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
