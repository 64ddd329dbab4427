// Quality-guided phase unwrapping, its residue and jump test and quality map, the unwrap
// dispatch and the depth map.
#include "scanning/phase_unwrapping.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <queue>
#include <string>
#include <vector>

namespace {

constexpr float kBorderStep = 100.0f;  // step value of the last column / row in the quality map
constexpr long long kMinPixelsPerRange = 32768;

long long minRowsPerRange(int cols) { return std::max<long long>(1, kMinPixelsPerRange / std::max(1, cols)); }

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + " x " + std::to_string(m.rows); }

// Brings a difference of two steps (in [-1, 1]) back into [-0.5, 0.5].
float wrapCycle(float d) {
  if (d > 0.5f) return d - 1.0f;
  if (d < -0.5f) return d + 1.0f;
  return d;
}

// Whether the loop with top-left pixel t (inside the inner area, usable) encloses a
// residue: its four wrapped steps add up to a whole cycle instead of zero.
bool loopHasResidue(const float* p, int t, int cols) {
  const float s = wrappedDifference(p[t + 1], p[t]) + wrappedDifference(p[t + cols + 1], p[t + 1]) +
                  wrappedDifference(p[t + cols], p[t + cols + 1]) + wrappedDifference(p[t], p[t + cols]);
  return s > 0.5f || s < -0.5f;
}

// Whether the phase slope jumps at pixel k along the direction of stride.
bool slopeJumps(const float* p, const unsigned char* m, int k, int stride, float threshold) {
  if (!m[k - stride] || !m[k + stride]) return false;
  const float change = wrapCycle(wrappedDifference(p[k + stride], p[k]) - wrappedDifference(p[k], p[k - stride]));
  return change > threshold || change < -threshold;
}

// Sample variance of the values in the 3 x 3 window around every pixel of rect, the
// window clipped to rect. Row sums first, then column sums of those: constant work per pixel.
void localVariance3x3(const PixelRect& rect, const float* values, int cols, std::vector<double>& out) {
  const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  std::vector<double> rowSum(static_cast<size_t>(w) * h), rowSq(rowSum.size());
  std::vector<int> rowCount(w);
  for (int c = 0; c < w; ++c) rowCount[c] = std::min(c + 1, w - 1) - std::max(c - 1, 0) + 1;
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (long long r = first; r < last; ++r) {
      const float* v = values + (rect.y0 + r) * cols + rect.x0;
      double* s = &rowSum[r * w];
      double* q = &rowSq[r * w];
      for (int c = 0; c < w; ++c) {
        double a = 0, b = 0;
        for (int j = std::max(c - 1, 0); j <= std::min(c + 1, w - 1); ++j) {
          a += v[j];
          b += static_cast<double>(v[j]) * v[j];
        }
        s[c] = a;
        q[c] = b;
      }
    }
  });
  out.assign(rowSum.size(), 0.0);
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (long long r = first; r < last; ++r) {
      const long long r0 = std::max<long long>(r - 1, 0), r1 = std::min<long long>(r + 1, h - 1);
      const int nRows = static_cast<int>(r1 - r0 + 1);
      for (int c = 0; c < w; ++c) {
        double s = 0, q = 0;
        for (long long i = r0; i <= r1; ++i) {
          s += rowSum[i * w + c];
          q += rowSq[i * w + c];
        }
        const int n = nRows * rowCount[c];
        double var = n > 1 ? (q - s * s / n) / (n - 1) : 0.0;
        out[r * w + c] = var > 0.0 ? var : 0.0;
      }
    }
  });
}

struct QueueEntry {
  float quality;
  std::uint32_t order;  // when it was reached
  std::uint32_t pixel;
};

// Highest quality on top; of equal qualities the one reached first.
struct LowerPriority {
  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    if (a.quality != b.quality) return a.quality < b.quality;
    return a.order > b.order;
  }
};

// The seed: the centre pixel when usable, else the usable pixel nearest to it (the first
// in row order among equals); -1 when no pixel is usable.
long long findSeed(const unsigned char* usable, int rows, int cols) {
  const int cx = cols / 2, cy = rows / 2;
  const long long centre = static_cast<long long>(cy) * cols + cx;
  if (usable[centre]) return centre;
  long long best = -1, bestDistance = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const long long k = static_cast<long long>(r) * cols + c;
      if (!usable[k]) continue;
      const long long d = static_cast<long long>(r - cy) * (r - cy) + static_cast<long long>(c - cx) * (c - cx);
      if (best < 0 || d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    }
  return best;
}

std::string checkUnwrapInputs(const cv::Mat& phase, const cv::Mat& range, const cv::Mat& modulation,
                              const cv::Mat* unwrapMap) {
  if (phase.empty() || range.empty() || modulation.empty()) return "There is no phase map to unwrap.";
  if (phase.type() != CV_32FC1 || range.type() != CV_8UC1 || modulation.type() != CV_8UC1 ||
      !phase.isContinuous() || !range.isContinuous() || !modulation.isContinuous())
    return "A phase map has the wrong element type.";
  if (range.size() != phase.size() || modulation.size() != phase.size())
    return "The masks are " + sizeText(range) + " and " + sizeText(modulation) + " pixels but the phase map is " +
           sizeText(phase) + ".";
  if (unwrapMap) {
    if (unwrapMap->empty() || unwrapMap->type() != CV_32FC1 || !unwrapMap->isContinuous())
      return "The unwrap map is not allocated.";
    if (unwrapMap->size() != phase.size())
      return "The unwrap map is " + sizeText(*unwrapMap) + " pixels but the phase map is " + sizeText(phase) + ".";
  }
  return {};
}

}  // namespace

float wrappedDifference(float a, float b) {
  float d = static_cast<float>(static_cast<double>(a) - static_cast<double>(b));
  if (d > 0.5f) d -= 1.0f;
  else if (d < -0.5f) d += 1.0f;
  return d;
}

PixelRect intersectRect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (a.empty() || b.empty() || r.empty()) return PixelRect{};
  return r;
}

void maskResiduesAndJumps(const cv::Mat& phaseMap, cv::Mat& rangeMask, float stepThreshold) {
  const int rows = phaseMap.rows, cols = phaseMap.cols;
  if (rows < 3 || cols < 3) return;  // no inner pixel
  const float* p = phaseMap.ptr<float>();
  const cv::Mat before = rangeMask.clone();
  const unsigned char* m = before.ptr<unsigned char>();
  unsigned char* out = rangeMask.ptr<unsigned char>();
  // A loop is tested when its top-left pixel is usable and lies inside the inner area.
  auto residueLoop = [&](int r, int c) {
    if (r < 1 || r > rows - 2 || c < 1 || c > cols - 2) return false;
    const int t = r * cols + c;
    return m[t] && loopHasResidue(p, t, cols);
  };
  forEachRange(rows, minRowsPerRange(cols), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < cols; ++c) {
        const int k = r * cols + c;
        if (!m[k]) continue;
        bool clear = residueLoop(r, c) || residueLoop(r, c - 1) || residueLoop(r - 1, c) || residueLoop(r - 1, c - 1);
        if (!clear && r > 0 && r < rows - 1 && c > 0 && c < cols - 1)
          clear = slopeJumps(p, m, k, 1, stepThreshold) || slopeJumps(p, m, k, cols, stepThreshold);
        if (clear) out[k] = 0;
      }
  });
}

void computeQualityMap(const PixelRect& rect, const float* wrapped, int cols, int rows, float* quality) {
  const PixelRect area = intersectRect(rect, PixelRect{0, 0, cols, rows});
  if (area.empty()) return;
  const int w = area.x1 - area.x0, h = area.y1 - area.y0;
  // Horizontal steps (100 in the last column), then vertical steps (the last row keeps
  // the horizontal ones), each with its local variance.
  std::vector<float> steps(static_cast<size_t>(w) * h);
  auto at = [&](int r, int c) { return wrapped[static_cast<long long>(area.y0 + r) * cols + area.x0 + c]; };
  const PixelRect local{0, 0, w, h};
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < w; ++c) steps[r * w + c] = c < w - 1 ? wrappedDifference(at(r, c + 1), at(r, c)) : kBorderStep;
  });
  std::vector<double> v1, v2;
  localVariance3x3(local, steps.data(), w, v1);
  forEachRange(h - 1, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < w; ++c) steps[r * w + c] = wrappedDifference(at(r + 1, c), at(r, c));
  });
  localVariance3x3(local, steps.data(), w, v2);
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < w; ++c) {
        const size_t i = static_cast<size_t>(r) * w + c;
        const float q = static_cast<float>(1.0 / (v1[i] + v2[i] + 1.0));
        quality[static_cast<long long>(area.y0 + r) * cols + area.x0 + c] = std::isnan(q) ? 0.0f : q;
      }
  });
}

ReadResult unwrapQualityGuided(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap) {
  const std::string problem = checkUnwrapInputs(phase, rangeMask, modulationMask, unwrapMap);
  if (!problem.empty()) return ReadResult::failure(problem);
  const int rows = phase.rows, cols = phase.cols;
  const size_t n = static_cast<size_t>(rows) * cols;
  try {
    // Everything is worked out on copies; the maps change only at the end.
    if (allocation_testing::shouldFail()) throw std::bad_alloc();
    cv::Mat usable = rangeMask.clone();
    cv::Mat poor = modulationMask.clone();
    maskResiduesAndJumps(phase, usable, gResidueThreshold);
    const float* wrapped = phase.ptr<float>();
    std::vector<float> quality(n);
    computeQualityMap(PixelRect{0, 0, cols, rows}, wrapped, cols, rows, quality.data());

    std::vector<float> unwrapped(n, 0.0f);
    std::vector<unsigned char> visited(n, 0), reached(n, 0);
    unsigned char* a = usable.ptr<unsigned char>();
    unsigned char* b = poor.ptr<unsigned char>();
    std::vector<QueueEntry> storage;
    storage.reserve(std::min<size_t>(n, 1u << 16));
    std::priority_queue<QueueEntry, std::vector<QueueEntry>, LowerPriority> queue(LowerPriority(), std::move(storage));
    std::uint32_t order = 0;
    auto reach = [&](size_t k, float value) {
      unwrapped[k] = value;
      a[k] = 0;
      b[k] = 0;
      reached[k] = 1;
      visited[k] = 1;
      queue.push({quality[k], order++, static_cast<std::uint32_t>(k)});
    };
    const long long seed = findSeed(a, rows, cols);
    if (seed >= 0) reach(static_cast<size_t>(seed), wrapped[seed]);
    while (!queue.empty()) {
      const std::uint32_t k = queue.top().pixel;
      queue.pop();
      const int x = static_cast<int>(k % cols), y = static_cast<int>(k / cols);
      const float base = unwrapped[k];
      auto visit = [&](size_t nk) {
        if (visited[nk] || !a[nk]) return;
        reach(nk, base + wrappedDifference(wrapped[nk], wrapped[k]));
      };
      if (x > 0) visit(k - 1);
      if (x < cols - 1) visit(k + 1);
      if (y > 0) visit(k - cols);
      if (y < rows - 1) visit(k + cols);
    }
    std::copy(unwrapped.begin(), unwrapped.end(), phase.ptr<float>());
    usable.copyTo(rangeMask);
    poor.copyTo(modulationMask);
    if (unwrapMap) {
      float* marks = unwrapMap->ptr<float>();
      for (size_t k = 0; k < n; ++k) marks[k] = reached[k] ? kUnwrappedMarker : 0.0f;
    }
  } catch (const std::bad_alloc&) {
    return ReadResult::failure(kAllocErrorText);
  } catch (const cv::Exception&) {
    return ReadResult::failure(kAllocErrorText);
  }
  return ReadResult::success();
}

ReadResult unwrapPhase(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap) {
  struct Row {
    UnwrapMethod method;
    ReadResult (*unwrap)(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat*);
  };
  static const Row kMethods[] = {{UnwrapMethod::QualityGuided, unwrapQualityGuided}};
  for (const Row& row : kMethods)
    if (row.method == gUnwrapMethod) return row.unwrap(phase, rangeMask, modulationMask, unwrapMap);
  return ReadResult::failure(std::string("The \"") + unwrapMethodName(gUnwrapMethod) +
                             "\" unwrapping is not available in this build; choose \"Quality-G\".");
}

ReadResult computeDepthMap(cv::Mat& depth) {
  if (gObjectPhase.empty() || gReferencePhase.empty())
    return ReadResult::failure("The depth map needs the object and the reference phase.");
  if (gObjectPhase.size() != gReferencePhase.size())
    return ReadResult::failure("The reference phase map is " + sizeText(gReferencePhase) +
                               " pixels but the object phase map is " + sizeText(gObjectPhase) + ".");
  try {
    cv::Mat result;
    cv::subtract(gObjectPhase, gReferencePhase, result, cv::noArray(), CV_32F);
    depth = result;
  } catch (const cv::Exception&) {
    return ReadResult::failure(kAllocErrorText);
  }
  return ReadResult::success();
}
