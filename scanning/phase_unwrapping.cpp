// Quality-guided phase unwrapping, its residue and jump test and quality map, the unwrap
// dispatch and the depth map.
#include "scanning/phase_unwrapping.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/parallel.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping_methods.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr float kBorderStep = 100.0f;  // step value of the last column / row in the quality map
constexpr long long kMinPixelsPerRange = 32768;

long long minRowsPerRange(int cols) { return std::max<long long>(1, kMinPixelsPerRange / std::max(1, cols)); }

std::string sizeText(const cv::Mat& m) { return std::to_string(m.cols) + " x " + std::to_string(m.rows); }

// The wrapped difference a - b (inlined where it runs per pixel).
inline float wrappedStep(float a, float b) {
  float d = static_cast<float>(static_cast<double>(a) - static_cast<double>(b));
  if (d > 0.5f) d -= 1.0f;
  else if (d < -0.5f) d += 1.0f;
  return d;
}

// Brings a difference of two steps (in [-1, 1]) back into [-0.5, 0.5].
float wrapCycle(float d) {
  if (d > 0.5f) return d - 1.0f;
  if (d < -0.5f) return d + 1.0f;
  return d;
}

// Whether the loop with top-left pixel t (inside the inner area, usable) encloses a
// residue: its four wrapped steps add up to a whole cycle instead of zero.
bool loopHasResidue(const float* p, int t, int cols) {
  const float s = wrappedStep(p[t + 1], p[t]) + wrappedStep(p[t + cols + 1], p[t + 1]) +
                  wrappedStep(p[t + cols], p[t + cols + 1]) + wrappedStep(p[t], p[t + cols]);
  return s > 0.5f || s < -0.5f;
}

// Whether the phase slope jumps at pixel k along the direction of stride.
bool slopeJumps(const float* p, const unsigned char* m, int k, int stride, float threshold) {
  if (!m[k - stride] || !m[k + stride]) return false;
  const float change = wrapCycle(wrappedStep(p[k + stride], p[k]) - wrappedStep(p[k], p[k - stride]));
  return change > threshold || change < -threshold;
}

// Sample variance of the values (w x h, row-major) in the 3 x 3 window around every pixel,
// the window clipped to the area; handed to use(r, c, variance). Column sums of three rows
// are made per row and slid along it: constant work per pixel, no full-size temporaries.
template <class Use>
void localVariance3x3(const float* values, int w, int h, Use&& use) {
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    std::vector<double> colSum(w), colSq(w);
    for (int r = static_cast<int>(first); r < last; ++r) {
      const int r0 = std::max(r - 1, 0), r1 = std::min(r + 1, h - 1);
      const int nRows = r1 - r0 + 1;
      for (int c = 0; c < w; ++c) {
        double s = 0, q = 0;
        for (int i = r0; i <= r1; ++i) {
          const double v = values[static_cast<size_t>(i) * w + c];
          s += v;
          q += v * v;
        }
        colSum[c] = s;
        colSq[c] = q;
      }
      for (int c = 0; c < w; ++c) {
        const int c0 = std::max(c - 1, 0), c1 = std::min(c + 1, w - 1);
        double s = 0, q = 0;
        for (int j = c0; j <= c1; ++j) {
          s += colSum[j];
          q += colSq[j];
        }
        const int n = nRows * (c1 - c0 + 1);
        const double var = n > 1 ? (q - s * s / n) / (n - 1) : 0.0;
        use(r, c, var > 0.0 ? var : 0.0);
      }
    }
  });
}

// The queue of reached pixels waiting to pass the flood on: the highest quality first and,
// of equal qualities, the one reached first. An entry is one 64-bit key: the bits of the
// quality (a non-negative float, whose bits order like its value) above the complement of
// the reach number, so that the largest key is the next pixel; the pixel rides along.
// Low-quality pixels pile up in the queue while the flood runs
// round them, so the keys are spread over bands of quality (eight per halving of
// 1 - quality) and the flood takes from the best band that holds any, a small four-way
// heap; the bands below wait untouched.
class ReachQueue {
 public:
  bool empty() const { return count_ == 0; }
  // Empties the queue and keeps its memory for the next flood.
  void clear() {
    for (auto& band : bands_) band.clear();
    std::fill(std::begin(used_), std::end(used_), 0);
    count_ = 0;
  }
  void push(float quality, std::uint32_t order, std::uint32_t pixel) {
    std::uint32_t bits;
    std::memcpy(&bits, &quality, sizeof bits);
    const std::uint64_t key = (static_cast<std::uint64_t>(bits) << 32) | (0xffffffffu - order);
    const float rest = 1.0f - quality;  // monotone in the quality, and exact near 1
    std::uint32_t restBits;
    std::memcpy(&restBits, &rest, sizeof restBits);
    const size_t band = std::min<size_t>(restBits >> 20, kBands - 1);
    pushHeap(bands_[band], Entry{key, pixel});
    used_[band / 64] |= 1ull << (band % 64);
    ++count_;
  }
  // The pixel of the next entry (the queue must not be empty).
  std::uint32_t peek() const { return bands_[bestBand()][0].pixel; }
  // Removes the next entry and returns its pixel.
  std::uint32_t pop() {
    const size_t band = bestBand();
    std::vector<Entry>& heap = bands_[band];
    const std::uint32_t pixel = heap[0].pixel;
    popHeap(heap);
    if (heap.empty()) used_[band / 64] &= ~(1ull << (band % 64));
    --count_;
    return pixel;
  }

 private:
  static constexpr size_t kBands = 1024;  // 1 - quality in [0, 1]: bits >> 20 below 0x3f9

  size_t bestBand() const {
    size_t word = 0;
    while (!used_[word]) ++word;
    return word * 64 + static_cast<size_t>(__builtin_ctzll(used_[word]));
  }

  struct Entry {
    std::uint64_t key;
    std::uint32_t pixel;
  };

  static void pushHeap(std::vector<Entry>& heap, Entry e) {
    size_t i = heap.size();
    heap.push_back(e);
    while (i > 0) {
      const size_t parent = (i - 1) / 4;
      if (heap[parent].key >= e.key) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = e;
  }
  static void popHeap(std::vector<Entry>& heap) {
    const Entry last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n == 0) return;
    size_t i = 0;
    for (;;) {
      const size_t first = 4 * i + 1;
      if (first >= n) break;
      size_t best = first;
      const size_t end = std::min(first + 4, n);
      for (size_t c = first + 1; c < end; ++c)
        if (heap[c].key > heap[best].key) best = c;
      if (heap[best].key <= last.key) break;
      heap[i] = heap[best];
      i = best;
    }
    heap[i] = last;
  }

  std::vector<Entry> bands_[kBands];
  std::uint64_t used_[kBands / 64] = {};
  size_t count_ = 0;
};

// What the flood reads and writes of a pixel sits together, so that a step to a
// neighbour touches one place in memory.
struct Cell {
  float wrapped, quality, unwrapped;
  std::uint32_t flags;
};
enum : std::uint32_t { kUsable = 1, kPoor = 2, kReached = 4, kHasLeft = 8, kHasRight = 16, kHasUp = 32, kHasDown = 64 };
constexpr std::uint32_t kSides = kHasLeft | kHasRight | kHasUp | kHasDown;

// Working memory of the unwrapping, kept between calls of one thread: a scan unwraps
// frame after frame of one size, and fresh memory costs a page fault per page.
struct UnwrapWorkspace {
  cv::Mat usable;
  std::vector<float> quality;
  std::vector<Cell> cells;
  ReachQueue queue;
};

UnwrapWorkspace& unwrapWorkspace() {
  thread_local UnwrapWorkspace workspace;
  return workspace;
}

}  // namespace

float wrappedDifference(float a, float b) { return wrappedStep(a, b); }

// The seed: the centre pixel when usable, else the usable pixel nearest to it (the first
// in row order among equals); -1 when no pixel is usable.
long long findUnwrapSeed(const unsigned char* usable, int rows, int cols) {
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


PixelRect intersectRect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (a.empty() || b.empty() || r.empty()) return PixelRect{};
  return r;
}

void maskResiduesAndJumps(const cv::Mat& phaseMap, cv::Mat& rangeMask, float stepThreshold) {
  const int rows = phaseMap.rows, cols = phaseMap.cols;
  if (rows < 3 || cols < 3) return;  // no inner pixel
  const float* p = phaseMap.ptr<float>();
  thread_local cv::Mat entryMask;  // kept between calls; the workers read it through m
  rangeMask.copyTo(entryMask);
  const cv::Mat& before = entryMask;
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
  auto at = [&](int r, int c) { return wrapped[static_cast<long long>(area.y0 + r) * cols + area.x0 + c]; };
  auto out = [&](int r, int c) -> float& { return quality[static_cast<long long>(area.y0 + r) * cols + area.x0 + c]; };
  // Horizontal steps (100 in the last column) and their variance V1 into the output ...
  // Kept between calls: fresh memory costs a page fault per page. The workers below use
  // this thread's buffer through the reference.
  thread_local std::vector<float> stepBuffer;
  std::vector<float>& steps = stepBuffer;
  steps.resize(static_cast<size_t>(w) * h);
  forEachRange(h, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < w; ++c) steps[r * w + c] = c < w - 1 ? wrappedStep(at(r, c + 1), at(r, c)) : kBorderStep;
  });
  localVariance3x3(steps.data(), w, h, [&](int r, int c, double v1) { out(r, c) = static_cast<float>(v1); });
  // ... then vertical steps (the last row keeps the horizontal ones) and V2 with it.
  forEachRange(h - 1, minRowsPerRange(w), [&](int, long long first, long long last) {
    for (int r = static_cast<int>(first); r < last; ++r)
      for (int c = 0; c < w; ++c) steps[r * w + c] = wrappedStep(at(r + 1, c), at(r, c));
  });
  localVariance3x3(steps.data(), w, h, [&](int r, int c, double v2) {
    const float q = static_cast<float>(1.0 / (out(r, c) + v2 + 1.0));
    out(r, c) = std::isnan(q) ? 0.0f : q;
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
    UnwrapWorkspace& work = unwrapWorkspace();
    rangeMask.copyTo(work.usable);
    cv::Mat& usable = work.usable;
    maskResiduesAndJumps(phase, usable, gResidueThreshold);
    const float* wrapped = phase.ptr<float>();
    std::vector<float>& quality = work.quality;
    quality.resize(n);
    computeQualityMap(PixelRect{0, 0, cols, rows}, wrapped, cols, rows, quality.data());

    std::vector<Cell>& cells = work.cells;
    cells.resize(n);
    const unsigned char* usableIn = usable.ptr<unsigned char>();
    const unsigned char* poorIn = modulationMask.ptr<unsigned char>();
    forEachRange(static_cast<long long>(n), kMinPixelsPerRange, [&](int, long long first, long long last) {
      long long y = first / cols, x = first % cols;
      for (long long k = first; k < last; ++k) {
        const std::uint32_t sides = (x > 0 ? kHasLeft : 0u) | (x + 1 < cols ? kHasRight : 0u) |
                                    (y > 0 ? kHasUp : 0u) | (y + 1 < rows ? kHasDown : 0u);
        cells[k] = Cell{wrapped[k], quality[k], 0.0f, sides | (usableIn[k] ? kUsable : 0u) | (poorIn[k] ? kPoor : 0u)};
        if (++x == cols) {
          x = 0;
          ++y;
        }
      }
    });
    ReachQueue& queue = work.queue;
    queue.clear();
    std::uint32_t order = 0;
    auto reach = [&](size_t k, float value) {
      Cell& cell = cells[k];
      cell.unwrapped = value;
      cell.flags = (cell.flags & kSides) | kReached;  // both masks cleared
      queue.push(cell.quality, order++, static_cast<std::uint32_t>(k));
    };
    const long long seed = findUnwrapSeed(usableIn, rows, cols);
    if (seed >= 0) reach(static_cast<size_t>(seed), wrapped[seed]);
    while (!queue.empty()) {
      const size_t k = queue.pop();
      if (!queue.empty()) {
        // The next pixel was reached long ago: fetch it and its rows while this one works.
        const size_t next = queue.peek();
        __builtin_prefetch(&cells[next]);
        if (next >= static_cast<size_t>(cols)) __builtin_prefetch(&cells[next - cols]);
        if (next + cols < n) __builtin_prefetch(&cells[next + cols]);
      }
      const Cell current = cells[k];
      auto visit = [&](size_t nk) {
        if (cells[nk].flags & kUsable) reach(nk, current.unwrapped + wrappedStep(cells[nk].wrapped, current.wrapped));
      };
      if (current.flags & kHasLeft) visit(k - 1);
      if (current.flags & kHasRight) visit(k + 1);
      if (current.flags & kHasUp) visit(k - cols);
      if (current.flags & kHasDown) visit(k + cols);
    }
    float* phaseOut = phase.ptr<float>();
    unsigned char* rangeOut = rangeMask.ptr<unsigned char>();
    unsigned char* poorOut = modulationMask.ptr<unsigned char>();
    float* marks = unwrapMap ? unwrapMap->ptr<float>() : nullptr;
    forEachRange(static_cast<long long>(n), kMinPixelsPerRange, [&](int, long long first, long long last) {
      for (long long k = first; k < last; ++k) {
        const Cell& c = cells[k];
        phaseOut[k] = c.unwrapped;
        rangeOut[k] = (c.flags & kUsable) ? 1 : 0;
        poorOut[k] = (c.flags & kPoor) ? 1 : 0;
        if (marks) marks[k] = (c.flags & kReached) ? kUnwrappedMarker : 0.0f;
      }
    });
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
  static const Row kMethods[] = {{UnwrapMethod::QualityGuided, unwrapQualityGuided},
                                 {UnwrapMethod::FloodFill, unwrapFloodFill},
                                 {UnwrapMethod::MultiLevel, unwrapMultiLevelStep},
                                 {UnwrapMethod::Linear, unwrapLinear}};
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
