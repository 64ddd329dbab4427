// Each 2D filter on a 1920 x 1080 colour picture, next to the direct OpenCV call(s) the
// filter stands for on the same input. Both copy the input first (the filter works in
// place on a freshly loaded image), so the ratio shows what the filter adds.
#include "scanning/image_filters.h"
#include "scanning/image_grid.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

const cv::Mat& picture() {
  static const cv::Mat image = [] {
    cv::Mat m(1080, 1920, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, {7, 7}, 0);  // some structure, not pure noise
    return m;
  }();
  return image;
}

cv::Mat gray(const cv::Mat& m) {
  cv::Mat g;
  cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
  return g;
}

using Peer = std::function<void(cv::Mat&)>;

struct Row {
  const char* name;
  int id;
  double value;
  Peer peer;
};

cv::Mat kernel3(std::initializer_list<float> v) { return cv::Mat(std::vector<float>(v), true).reshape(1, 3); }

cv::Mat hardEmboss() {
  cv::Mat k(5, 5, CV_32F);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) k.at<float>(r, c) = r + c < 4 ? -1.0f : r + c == 4 ? 0.0f : 1.0f;
  return k;
}

std::vector<Row> rows() {
  const cv::Point a11(1, 1), a33(3, 3);
  auto el = [](int shape, int n, cv::Point a) { return cv::getStructuringElement(shape, {n, n}, a); };
  return {
      {"Gaussian9", kFilterGaussian, 9, [](cv::Mat& m) { cv::GaussianBlur(m, m, {9, 9}, 0, 0, cv::BORDER_REPLICATE); }},
      {"Median9", kFilterMedian, 9, [](cv::Mat& m) { cv::medianBlur(m, m, 9); }},
      {"Blur9", kFilterBlur, 9, [](cv::Mat& m) { cv::blur(m, m, {9, 9}, {-1, -1}, cv::BORDER_REPLICATE); }},
      {"Bilateral11", kFilterBilateral, 11, [](cv::Mat& m) { cv::Mat o; cv::bilateralFilter(m, o, 11, 22, 5); m = o; }},
      {"Gradient9", kFilterGradient, 9, [=](cv::Mat& m) { cv::morphologyEx(m, m, cv::MORPH_GRADIENT, el(cv::MORPH_ELLIPSE, 9, a11), a11, 1, cv::BORDER_REPLICATE); }},
      {"BlackHat9", kFilterBlackHat, 9, [=](cv::Mat& m) { cv::morphologyEx(m, m, cv::MORPH_BLACKHAT, el(cv::MORPH_RECT, 9, a11), a11, 1, cv::BORDER_REPLICATE); }},
      {"TopHat9", kFilterTopHat, 9, [=](cv::Mat& m) { cv::morphologyEx(m, m, cv::MORPH_TOPHAT, el(cv::MORPH_RECT, 9, a11), a11, 1, cv::BORDER_REPLICATE); }},
      {"Erode6", kFilterErode, 6, [=](cv::Mat& m) { cv::erode(m, m, el(cv::MORPH_ELLIPSE, 6, a33), a33, 1, cv::BORDER_REPLICATE); }},
      {"Dilate6", kFilterDilate, 6, [=](cv::Mat& m) { cv::dilate(m, m, el(cv::MORPH_RECT, 6, a33), a33, 1, cv::BORDER_REPLICATE); }},
      {"BasicErode4", kFilterBasicErode, 4, [](cv::Mat& m) { cv::erode(m, m, cv::Mat(), {-1, -1}, 4, cv::BORDER_REPLICATE); }},
      {"BasicDilate4", kFilterBasicDilate, 4, [](cv::Mat& m) { cv::dilate(m, m, cv::Mat(), {-1, -1}, 4, cv::BORDER_REPLICATE); }},
      {"Open9", kFilterOpen, 9, [=](cv::Mat& m) { cv::morphologyEx(m, m, cv::MORPH_OPEN, el(cv::MORPH_CROSS, 9, a11), a11, 1, cv::BORDER_REPLICATE); }},
      {"Close9", kFilterClose, 9, [=](cv::Mat& m) { cv::morphologyEx(m, m, cv::MORPH_CLOSE, el(cv::MORPH_CROSS, 9, a11), a11, 1, cv::BORDER_REPLICATE); }},
      {"Negative", kFilterNegative, 0, [](cv::Mat& m) { cv::bitwise_not(m, m); }},
      {"DotPatterns10", kFilterDotPatterns, 10, [](cv::Mat& m) { cv::Mat o; cv::resize(m, o, {}, 0.1, 0.1, cv::INTER_AREA); }},  // the block means
      {"Boundary3", kFilterBoundary, 3, [](cv::Mat& m) { cv::Mat e; cv::erode(m, e, cv::Mat::ones(3, 3, CV_8U)); cv::subtract(m, e, m); }},
      {"Sobel3", kFilterSobel, 3, [](cv::Mat& m) { cv::Mat d; cv::Sobel(gray(m), d, CV_16S, 1, 0, 3); }},
      {"Laplacian3", kFilterLaplacian, 3, [](cv::Mat& m) { cv::Mat d; cv::Laplacian(gray(m), d, CV_16S, 3); }},
      {"Canny3", kFilterCanny, 3, [](cv::Mat& m) { cv::Mat e; cv::Canny(gray(m), e, 50, 150, 3); }},
      {"AdaptiveThreshold3", kFilterAdaptiveThreshold, 3, [](cv::Mat& m) { cv::Mat g = gray(m); cv::adaptiveThreshold(g, g, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 3, 5); }},
      {"Border", kFilterBorder, 0, [](cv::Mat& m) { cv::Mat f; cv::createBackgroundSubtractorMOG2()->apply(m, f, -1); }},
      {"Contours3", kFilterContours, 3, [](cv::Mat& m) { cv::Mat e; cv::Canny(gray(m), e, 50, 150, 3); std::vector<std::vector<cv::Point>> c; cv::findContours(e, c, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE); }},
      {"Contrast1.3", kFilterContrast, 1.3, [](cv::Mat& m) { m.convertTo(m, -1, 1.3, 0); }},
      {"Brightness32", kFilterBrightness, 32, [](cv::Mat& m) { cv::add(m, cv::Scalar(32, 32, 32), m); }},
      {"ToGray", kFilterToGray, 0, [](cv::Mat& m) { cv::cvtColor(m, m, cv::COLOR_BGR2GRAY); }},
      {"EqualizeRgb", kFilterEqualizeRgb, 0, [](cv::Mat& m) { cv::Mat y; cv::cvtColor(m, y, cv::COLOR_BGR2YCrCb); }},
      {"EqualizeGray", kFilterEqualizeGray, 0, [](cv::Mat& m) { cv::Mat g = gray(m); cv::equalizeHist(g, g); }},
      {"FlipHorizontal", kFilterFlipHorizontal, 0, [](cv::Mat& m) { cv::flip(m, m, 1); }},
      {"FlipVertical", kFilterFlipVertical, 0, [](cv::Mat& m) { cv::flip(m, m, 0); }},
      {"LightSharpness", kFilterLightSharpness, 0, [](cv::Mat& m) { cv::filter2D(m, m, -1, kernel3({0, -1, 0, -1, 5, -1, 0, -1, 0})); }},
      {"HardSharpness", kFilterHardSharpness, 0, [](cv::Mat& m) { cv::filter2D(m, m, -1, kernel3({1, 1, 1, 1, -7, 1, 1, 1, 1})); }},
      {"LightEmboss", kFilterLightEmboss, 0, [](cv::Mat& m) { cv::filter2D(m, m, -1, kernel3({-1, -1, 0, -1, 0, 1, 0, 1, 1}), {-1, -1}, 128); }},
      {"HardEmboss", kFilterHardEmboss, 0, [](cv::Mat& m) { cv::filter2D(m, m, -1, hardEmboss(), {-1, -1}, 128); }},
      {"GrayEmboss", kFilterGrayEmboss, 0, [](cv::Mat& m) { cv::Mat g = gray(m); cv::filter2D(g, g, -1, kernel3({-1, -1, 0, -1, 0, 1, 0, 1, 1}), {-1, -1}, 128); }},
      {"SplitRed", kFilterSplitRed, 0, [](cv::Mat& m) { cv::Mat c; cv::extractChannel(m, c, 2); }},
      {"Resize512", kFilterResize, 0, [](cv::Mat& m) { cv::Mat o; cv::resize(m, o, {512, 512}, 0, 0, cv::INTER_NEAREST); }},
  };
}

void runKelmar(benchmark::State& state, int id, double value) {
  ImageFilterValue v;
  v.accepted = true;
  v.value = value;
  v.width = v.height = 512;
  for (auto _ : state) {
    cv::Mat work = picture().clone();
    runImageOperation(id, work, v);
    benchmark::DoNotOptimize(work.data);
  }
}

void runPeer(benchmark::State& state, const Peer& peer) {
  for (auto _ : state) {
    cv::Mat work = picture().clone();
    peer(work);
    benchmark::DoNotOptimize(work.data);
  }
}

const bool kRegistered = [] {
  picture();  // made before any timing
  for (const Row& row : rows()) {
    const std::string name = row.name;
    benchmark::RegisterBenchmark(("ImageFilter/" + name + "/Kelmar").c_str(),
                                 [id = row.id, value = row.value](benchmark::State& s) { runKelmar(s, id, value); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ImageFilter/" + name + "/OpenCV").c_str(),
                                 [peer = row.peer](benchmark::State& s) { runPeer(s, peer); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The grid of a 1920 x 1080 picture at the default step and at step 1.
void BM_ImageGrid(benchmark::State& state) {
  for (auto _ : state) {
    ImageGrid grid = buildImageGrid(1920, 1080, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(grid.triangles.data());
  }
}
BENCHMARK(BM_ImageGrid)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
