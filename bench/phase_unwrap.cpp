// Phase unwrapping of a generated wrapped phase map (a Gaussian bump on a
// fringe carrier with a little noise; 640 x 480 and 1024 x 1024), and on the same map the
// peer: scikit-image's unwrap_phase, run by Debian's python3 from a small script this
// program writes and that times each call itself (interpreter start and import excluded).
// The peer benchmark also reports kelmar_speedup: its median time over ours, measured here.
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_unwrapping_methods.h"
#include "scanning/scanning_state.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// One constant sets the number of timed calls in three places: kelmarSeconds, the peer's script
// and the fixed iteration count of the peer benchmark. They have to agree, because that benchmark
// replays one measured time per iteration. An odd count gives a true middle value for the medians:
// with 5 sorted times, index 5 / 2 = 2 is the third.
constexpr int kPeerRuns = 5;
constexpr const char* kPython = "/usr/bin/python3";

// Wrapped phase in cycles: carrier of pitch 12 px, a bump of 6 cycles, noise of 0.01 cycles.
cv::Mat makeWrappedPhase(int cols, int rows) {
  cv::Mat m(rows, cols, CV_32FC1);
  // The seed is fixed, so each call with the same size yields the same map within one run of the
  // program. That is what lets separate benchmarks, and the peer, be compared on equal input.
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.01);
  // The bump's width follows the shorter side, so it fits in both shapes: 640 x 480 gives 480 / 6
  // = 80 pixels.
  const double sigma = std::min(rows, cols) / 6.0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double dx = c - cols / 2.0, dy = r - rows / 2.0;
      const double p = c / 12.0 + 6.0 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)) + noise(random);
      // Subtracting the nearest whole number of cycles leaves a value from -0.5 up to, but not
      // including, 0.5 before the cast to float. For example, p = 2.7 gives floor(3.2) = 3 and so
      // -0.3, while p = 2.5 also subtracts 3 and gives -0.5.
      m.at<float>(r, c) = static_cast<float>(p - std::floor(p + 0.5));
    }
  return m;
}

// Working buffers for one unwrapping call after another. The phase is cloned because copying a
// cv::Mat only shares its pixels, and work done in place would then alter the caller's wrapped
// map.
struct Run {
  cv::Mat phase, range, modulation, marks;
  explicit Run(const cv::Mat& wrapped)
      : phase(wrapped.clone()), range(wrapped.size(), CV_8UC1, cv::Scalar(1)),
        modulation(wrapped.size(), CV_8UC1, cv::Scalar(0)), marks(wrapped.size(), CV_32FC1) {}
  // Puts the three inputs back to their starting values without allocating again, since the sizes
  // match. It must run before each measured unwrapping, or a call would start from what the
  // previous one left behind. It doesn't touch marks.
  void reset(const cv::Mat& wrapped) {
    wrapped.copyTo(phase);
    range.setTo(1);
    modulation.setTo(0);
  }
};

double kelmarSeconds(const cv::Mat& wrapped) {
  Run run(wrapped);
  std::vector<double> t;
  for (int i = 0; i < kPeerRuns; ++i) {
    run.reset(wrapped);
    // The clock starts after the reset, so copying the map back is not charged to the unwrapping.
    const auto start = std::chrono::steady_clock::now();
    unwrapQualityGuided(run.phase, run.range, run.modulation, &run.marks);
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Seconds of each peer call, or empty when the peer cannot run.
std::vector<double> peerSeconds(const cv::Mat& wrapped, std::string& why) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps two benchmark programs running at once from
  // overwriting each other's files.
  const fs::path dir = fs::temp_directory_path() / ("kelmar-bench-unwrap-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path data = dir / "phase.f64", script = dir / "unwrap.py", out = dir / "times.txt";
  {
    cv::Mat radians;
    // The map is in cycles and unwrap_phase works in radians, hence the factor 2 pi: -0.5 cycles
    // becomes -pi. The conversion allocates a fresh matrix without row gaps, so it can be written
    // below as one block of 8-byte values that the script reshapes to rows x cols.
    wrapped.convertTo(radians, CV_64FC1, 2.0 * M_PI);
    std::ofstream f(data, std::ios::binary);
    f.write(reinterpret_cast<const char*>(radians.data), static_cast<std::streamsize>(radians.total() * 8));
  }
  {
    std::ofstream f(script);
    // The script's first unwrap_phase call is not timed, so one-time costs stay out of the printed
    // figures. Each later call prints its seconds on a line of its own, which is the format parsed
    // below.
    f << "import sys, time\n"
         "import numpy as np\n"
         "from skimage.restoration import unwrap_phase\n"
         "rows, cols, runs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
         "w = np.fromfile(sys.argv[1], dtype=np.float64).reshape(rows, cols)\n"
         "unwrap_phase(w)\n"
         "for _ in range(runs):\n"
         "    t = time.perf_counter(); unwrap_phase(w); print(time.perf_counter() - t)\n";
  }
  const std::string command = std::string(kPython) + " " + script.string() + " " + data.string() + " " +
                              std::to_string(wrapped.rows) + " " + std::to_string(wrapped.cols) + " " +
                              std::to_string(kPeerRuns) + " > " + out.string() + " 2>&1";
  // Both stream scopes above have closed by now, so the data and the script are flushed to disk
  // before Python opens them. Error output goes to the same file as the times.
  const int status = std::system(command.c_str());
  std::vector<double> seconds;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    try {
      // A line that doesn't start with a number makes stod throw and is kept as the reason; the
      // last such line wins. A mere warning doesn't fail the run, since only the exit status and
      // the number of times decide that below.
      seconds.push_back(std::stod(line));
    } catch (...) {
      why = line;  // the peer's error text
    }
  }
  fs::remove_all(dir);
  if (status != 0 || static_cast<int>(seconds.size()) != kPeerRuns) {
    if (why.empty()) why = "python3-skimage did not run";
    seconds.clear();
  }
  return seconds;
}

void BM_QualityGuidedUnwrap_Kelmar(benchmark::State& state) {
  const cv::Mat wrapped = makeWrappedPhase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Run run(wrapped);
  long long reached = 0;
  for (auto _ : state) {
    state.PauseTiming();
    run.reset(wrapped);
    state.ResumeTiming();
    unwrapQualityGuided(run.phase, run.range, run.modulation, &run.marks);
    benchmark::ClobberMemory();
  }
  // Counted after the loop, so it describes the last iteration only and costs no measured time.
  reached = cv::countNonZero(run.marks);
  state.counters["reached_share"] = double(reached) / wrapped.total();
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(wrapped.total()));
}

void BM_QualityGuidedUnwrap_ScikitImage(benchmark::State& state) {
  const cv::Mat wrapped = makeWrappedPhase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::string why;
  // The peer runs once, before the loop. The loop then only hands the stored times to the library,
  // one for each iteration.
  const std::vector<double> seconds = peerSeconds(wrapped, why);
  if (seconds.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds[i++ % seconds.size()]);
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  // Median over median, so a value above 1 means ours is faster: 0.30 s against 0.10 s gives 3.
  // Our side is timed here afresh on the same map, so the figure doesn't depend on the other
  // benchmark having run.
  state.counters["kelmar_speedup"] = sorted[sorted.size() / 2] / kelmarSeconds(wrapped);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(wrapped.total()));
}

}  // namespace

BENCHMARK(BM_QualityGuidedUnwrap_Kelmar)
    ->Args({640, 480})
    ->Args({1024, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
// Manual time is required because the loop body does no unwrapping; without it the library would
// report the cost of the replay itself.
BENCHMARK(BM_QualityGuidedUnwrap_ScikitImage)
    ->Args({640, 480})
    ->Args({1024, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kPeerRuns);

namespace {
// The stages on the 1024 x 1024 map, best of ten: residue and jump masking, quality map,
// and the whole unwrapping (which includes both).
void BM_QualityGuidedUnwrap_Stages(benchmark::State& state) {
  const cv::Mat wrapped = makeWrappedPhase(1024, 1024);
  Run run(wrapped);
  std::vector<float> q(wrapped.total());
  // Milliseconds, started far above any expected result so that the first iteration replaces them.
  double best[3] = {1e9, 1e9, 1e9};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    maskResiduesAndJumps(run.phase, run.range, 0.1f);
    auto t1 = std::chrono::steady_clock::now();
    computeQualityMap(PixelRect{0, 0, 1024, 1024}, run.phase.ptr<float>(), 1024, 1024, q.data());
    auto t2 = std::chrono::steady_clock::now();
    // Masking was handed the phase and range buffers, so they are restored before the whole
    // unwrapping is timed. The reset falls between t2 and t3 and enters none of the three figures.
    run.reset(wrapped);
    auto t3 = std::chrono::steady_clock::now();
    unwrapQualityGuided(run.phase, run.range, run.modulation, &run.marks);
    auto t4 = std::chrono::steady_clock::now();
    best[0] = std::min(best[0], std::chrono::duration<double, std::milli>(t1 - t0).count());
    best[1] = std::min(best[1], std::chrono::duration<double, std::milli>(t2 - t1).count());
    best[2] = std::min(best[2], std::chrono::duration<double, std::milli>(t4 - t3).count());
    state.counters["mask_ms"] = best[0];
    state.counters["quality_ms"] = best[1];
    state.counters["all_ms"] = best[2];
  }
}
}  // namespace
BENCHMARK(BM_QualityGuidedUnwrap_Stages)->Iterations(10);

namespace {
// The four methods side by side on the 1024 x 1024 map (argument: 0 quality-guided,
// 1 flood fill, 2 multilevel, 3 linear); reached_share is the share of pixels reached.
void BM_UnwrapMethods(benchmark::State& state) {
  using Unwrap = ReadResult (*)(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat*);
  // The benchmark argument indexes this table directly, so a new row also needs the upper bound of
  // DenseRange below raised. The rows share one signature, which lets a single loop drive them
  // all.
  static const struct {
    const char* name;
    Unwrap unwrap;
  } kRows[] = {{"Quality-G", unwrapQualityGuided},
               {"Flood-Fill", unwrapFloodFill},
               {"MultiLevel", unwrapMultiLevelStep},
               {"Linear", unwrapLinear}};
  const auto& row = kRows[state.range(0)];
  state.SetLabel(row.name);
  const cv::Mat wrapped = makeWrappedPhase(1024, 1024);
  Run run(wrapped);
  for (auto _ : state) {
    state.PauseTiming();
    run.reset(wrapped);
    state.ResumeTiming();
    row.unwrap(run.phase, run.range, run.modulation, &run.marks);
    benchmark::ClobberMemory();
  }
  state.counters["reached_share"] = double(cv::countNonZero(run.marks)) / wrapped.total();
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(wrapped.total()));
}
}  // namespace
BENCHMARK(BM_UnwrapMethods)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
