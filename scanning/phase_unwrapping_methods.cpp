// Flood-fill, multilevel and linear phase unwrapping.
#include "scanning/phase_unwrapping_methods.h"

#include "core/mesh_model.h"
#include "core/messages.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/scanning_state.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <new>
#include <string>
#include <vector>

namespace {

// Runs work(phase, range, modulation, marks or null) on copies of the maps (marks start at
// 0) and puts the results in place only when it finished.
template <class Work>
ReadResult unwrapOnCopies(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap,
                          Work&& work) {
  // Checked before the copies are made, so refused input returns with nothing allocated and
  // nothing written.
  const std::string problem = checkUnwrapInputs(phase, rangeMask, modulationMask, unwrapMap);
  if (!problem.empty()) return ReadResult::failure(problem);
  try {
    if (allocation_testing::shouldFail()) throw std::bad_alloc();
    // A clone is stored without gaps between rows, which the flat index r * cols + c used through
    // Maps relies on.
    cv::Mat p = phase.clone(), m = rangeMask.clone(), d = modulationMask.clone(), k;
    if (unwrapMap) k = cv::Mat::zeros(phase.size(), CV_32FC1);
    work(p, m, d, unwrapMap ? &k : nullptr);
    // From here on nothing should fail: the targets already have the size and type of the copies,
    // so copyTo reuses their memory and the maps are not left half replaced.
    p.copyTo(phase);
    m.copyTo(rangeMask);
    d.copyTo(modulationMask);
    if (unwrapMap) k.copyTo(*unwrapMap);
  } catch (const std::bad_alloc&) {
    return ReadResult::failure(kAllocErrorText);
  } catch (const cv::Exception&) {
    // OpenCV reports its own failed allocations as cv::Exception, so both handlers give the same
    // text.
    return ReadResult::failure(kAllocErrorText);
  }
  return ReadResult::success();
}

// Pointers to the maps of one unwrapping; marks is null when not recording.
struct Maps {
  float* phase;
  unsigned char* range;
  unsigned char* poor;
  float* marks;
  int rows, cols;
  Maps(cv::Mat& p, cv::Mat& m, cv::Mat& d, cv::Mat* k)
      : phase(p.ptr<float>()), range(m.ptr<unsigned char>()), poor(d.ptr<unsigned char>()),
        marks(k ? k->ptr<float>() : nullptr), rows(p.rows), cols(p.cols) {}
  // Unwraps usable pixel k against the value a and takes it out of both masks; false when
  // k is not usable.
  bool reach(size_t k, float a) {
    // A reached pixel has its range cleared below, so it can be reached only once; the first
    // neighbour to get here fixes its cycle count.
    if (!range[k]) return false;
    // Written in place, so a pixel that later uses k as its reference sees the unwrapped value.
    phase[k] = unwrapAgainst(phase[k], a);
    range[k] = 0;
    poor[k] = 0;
    if (marks) marks[k] = kUnwrappedMarker;
    return true;
  }
};

bool isMarked(float q) { return q == kUnwrappedMarker; }

// One quadrant sweep of the multilevel method: rows from startRow towards rowEnd and, in
// each, columns from startCol towards colEnd (both inclusive). A pixel at or below the
// level takes its cycle count from the reached usable pixel one step back in its row, or
// failing that one step back in its column.
void sweepUnwrapQuadrant(const float* p, const unsigned char* m, float* q, int* order, int rows, int cols,
                         float level, int startCol, int startRow, int colStep, int rowStep) {
  // The start row and column belong to both quadrants beside them. On the start column, one step
  // back lies in the neighbouring quadrant, so a pixel there can also continue from what an
  // earlier sweep reached; the same holds for the start row.
  const int rowEnd = rowStep < 0 ? 0 : rows - 1, colEnd = colStep < 0 ? 0 : cols - 1;
  // The bounds test has to come before the flat index: one step left of column 0 would otherwise
  // be read as the last pixel of the row above.
  auto ready = [&](int r, int c) {
    if (r < 0 || r >= rows || c < 0 || c >= cols) return false;
    const size_t k = static_cast<size_t>(r) * cols + c;
    return isMarked(q[k]) && m[k];
  };
  for (int r = startRow;; r += rowStep) {
    for (int c = startCol;; c += colStep) {
      const size_t k = static_cast<size_t>(r) * cols + c;
      // Low values mean smooth phase. Unusable pixels hold kNotUsableQuality, far above any level
      // derived from steps of at most 0.5, so they stay out.
      if (q[k] <= level) {
        long long from = -1;
        if (ready(r, c - colStep)) from = static_cast<long long>(k) - colStep;
        else if (ready(r - rowStep, c)) from = static_cast<long long>(k) - static_cast<long long>(rowStep) * cols;
        if (from >= 0) {
          // p stays wrapped during the sweeps and only order grows. Example: p[from] = 0.9 with
          // order 2 and p[k] = 0.1 give g = -0.8, so order[k] = 3 and 3.1 follows 2.9.
          const double g = static_cast<double>(p[k]) - p[from];
          order[k] = order[from] + (g > 0.5 ? -1 : g < -0.5 ? 1 : 0);
          // Marked at once, so the next pixel of this row can continue from it within the same
          // sweep.
          q[k] = kUnwrappedMarker;
        }
      }
      // Tested after the work because the end column is inclusive and may equal the start column;
      // the row test below follows the same pattern.
      if (c == colEnd) break;
    }
    if (r == rowEnd) break;
  }
}

}  // namespace

// Compares the wrapped value with the fractional part of the reference and takes the shorter way
// round. Example: 0.1 against 2.9 gives d = 0.1 - 0.9 = -0.8, then 0.2, so the result is 3.1. With
// wrapped in [0, 1), d lies between -1 and 1 and one correction is enough. floor keeps the
// fraction non-negative for negative references: -0.3 gives 0.7.
float unwrapAgainst(float wrapped, float reference) {
  const double a = reference;
  float d = static_cast<float>(wrapped - (a - std::floor(a)));
  if (d > 0.5f) d -= 1.0f;
  if (d < -0.5f) d += 1.0f;
  return reference + d;
}

cv::Mat computeMaskBoxSums(const cv::Mat& rangeMask) {
  constexpr int kHalf = 64;
  cv::Mat sums = cv::Mat::zeros(rangeMask.size(), CV_32SC1);
  const int rows = rangeMask.rows, cols = rangeMask.cols;
  // With 129 rows exactly one row, 64, has a full window; with 128 or fewer the loops below would
  // have none.
  if (rows <= 2 * kHalf || cols <= 2 * kHalf) return sums;
  cv::Mat usable = rangeMask != 0;  // 255 where usable
  cv::Mat table;
  cv::integral(usable / 255, table, CV_32S);  // table(r, c): the pixels above and left of (r, c)
  for (int r = kHalf; r <= rows - kHalf - 1; ++r) {
    // The table has one more row and column than the image, hence the + 1. For r = 64 these are
    // table rows 1 and 129, which enclose image rows 1 to 128; the largest r, rows - 65, reads the
    // table's last row.
    const int* top = table.ptr<int>(r - kHalf + 1);
    const int* bottom = table.ptr<int>(r + kHalf + 1);
    const unsigned char* m = rangeMask.ptr<unsigned char>(r);
    int* out = sums.ptr<int>(r);
    // Four table entries give the count of usable pixels in a window, so the cost per pixel does
    // not depend on the window size.
    for (int c = kHalf; c <= cols - kHalf - 1; ++c)
      if (m[c]) out[c] = bottom[c + kHalf + 1] - top[c + kHalf + 1] - bottom[c - kHalf + 1] + top[c - kHalf + 1];
  }
  return sums;
}

cv::Point findFloodFillStart(const cv::Mat& rangeMask) {
  const cv::Mat sums = computeMaskBoxSums(rangeMask);
  cv::Point best(-1, -1), firstUsable(-1, -1);
  int bestSum = 0;
  for (int r = 0; r < rangeMask.rows; ++r) {
    const unsigned char* m = rangeMask.ptr<unsigned char>(r);
    const int* s = sums.ptr<int>(r);
    for (int c = 0; c < rangeMask.cols; ++c) {
      if (!m[c]) continue;
      if (firstUsable.x < 0) firstUsable = cv::Point(c, r);
      // The strict comparison keeps the first pixel among equal sums, and starting from 0 leaves
      // best unset when no window was counted, which leads to the fallback below.
      if (s[c] > bestSum) {
        bestSum = s[c];
        best = cv::Point(c, r);
      }
    }
  }
  return best.x >= 0 ? best : firstUsable;
}

ReadResult unwrapFloodFill(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap) {
  return unwrapOnCopies(phase, rangeMask, modulationMask, unwrapMap, [](cv::Mat& p, cv::Mat& m, cv::Mat& d, cv::Mat* k) {
    // Pixels cleared here act as walls: reach refuses them, so the flood has to go round them.
    maskResiduesAndJumps(p, m, gResidueThreshold);
    const cv::Point start = findFloodFillStart(m);
    // Still a success: the mask as left by the residue test and an unwrap map of zeros are put in
    // place.
    if (start.x < 0) return;
    Maps maps(p, m, d, k);
    const int rows = maps.rows, cols = maps.cols;
    // A first-in first-out queue of reached pixels; each pixel enters once, so it never
    // holds more than the image.
    std::vector<unsigned> queue;
    // Entries are not removed; head moves past them, so the vector ends up listing the reached
    // pixels in order.
    size_t head = 0;
    auto visit = [&](size_t n, float a) {
      if (maps.reach(n, a)) queue.push_back(static_cast<unsigned>(n));
    };
    const size_t first = static_cast<size_t>(start.y) * cols + start.x;
    // The seed is its own reference, so a wrapped value in [0, 1) stays unchanged, while its masks
    // and mark are treated as for any reached pixel.
    visit(first, maps.phase[first]);
    while (head < queue.size()) {
      const size_t n = queue[head++];
      const int r = static_cast<int>(n / cols), c = static_cast<int>(n % cols);
      // Already unwrapped, because a pixel is queued only after reach has changed it.
      const float a = maps.phase[n];
      if (r > 0) visit(n - cols, a);
      if (r < rows - 1) visit(n + cols, a);
      // Without the column tests the flat index would run on into the neighbouring row.
      if (c > 0) visit(n - 1, a);
      if (c < cols - 1) visit(n + 1, a);
    }
  });
}

void computeMultiLevelQualityMap(const cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& quality) {
  // Has to run first, so that the pixels it clears get kNotUsableQuality below.
  maskResiduesAndJumps(phase, rangeMask, gResidueThreshold);
  quality.create(phase.size(), CV_32FC1);
  const int rows = phase.rows, cols = phase.cols;
  for (int r = 0; r < rows; ++r) {
    const float* p = phase.ptr<float>(r);
    const unsigned char* m = rangeMask.ptr<unsigned char>(r);
    float* q = quality.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      if (!m[c]) {
        q[c] = kNotUsableQuality;
        continue;
      }
      float worst = 0.0f;
      // Neighbours count whether usable or not. Example: 0.1 beside 0.15, 0.9 and 0.3 has steps
      // 0.05, -0.2 and 0.2, so its quality is 0.2.
      auto take = [&](float neighbour) { worst = std::max(worst, std::fabs(wrappedDifference(neighbour, p[c]))); };
      if (r > 0) take(phase.ptr<float>(r - 1)[c]);
      if (r < rows - 1) take(phase.ptr<float>(r + 1)[c]);
      if (c > 0) take(p[c - 1]);
      if (c < cols - 1) take(p[c + 1]);
      q[c] = worst;
    }
  }
}

std::array<float, 4> computeQualityLevels(const cv::Mat& quality) {
  double sum = 0.0, squares = 0.0;
  long long n = 0;
  for (int r = 0; r < quality.rows; ++r) {
    const float* q = quality.ptr<float>(r);
    for (int c = 0; c < quality.cols; ++c)
      if (q[c] < kNotUsableQuality && !isMarked(q[c])) {
        sum += q[c];
        ++n;
      }
  }
  // Qualities are magnitudes and so at least 0, which puts a level of -1 below all of them.
  if (n == 0) return {-1.0f, -1.0f, -1.0f, -1.0f};
  const double mean = sum / n;
  for (int r = 0; r < quality.rows; ++r) {
    const float* q = quality.ptr<float>(r);
    for (int c = 0; c < quality.cols; ++c)
      if (q[c] < kNotUsableQuality && !isMarked(q[c])) squares += (q[c] - mean) * (q[c] - mean);
  }
  // Example: qualities 0.1 and 0.3 have mean 0.2 and deviation 0.1, giving the levels 0.2, 0.3,
  // 0.4 and 0.6.
  const double s = std::sqrt(squares / n);
  return {static_cast<float>(mean), static_cast<float>(mean + s), static_cast<float>(mean + 2 * s),
          static_cast<float>(mean + 4 * s)};
}

ReadResult unwrapMultiLevel(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap,
                            cv::Mat& quality, const std::array<float, 4>& levels) {
  // The sweeps address quality by the same flat index as the phase, so it must match in size and
  // have no gaps between rows.
  if (quality.size() != phase.size() || quality.type() != CV_32FC1 || !quality.isContinuous())
    return ReadResult::failure("The quality map does not match the phase map.");
  return unwrapOnCopies(phase, rangeMask, modulationMask, unwrapMap, [&](cv::Mat& p, cv::Mat& m, cv::Mat& d, cv::Mat* k) {
    Maps maps(p, m, d, k);
    const int rows = maps.rows, cols = maps.cols;
    const size_t n = static_cast<size_t>(rows) * cols;
    // This is the caller's matrix, not a copy: the markers set below remain in it.
    float* q = quality.ptr<float>();
    // Allocated before the first marker is set, so running out of memory here leaves quality
    // unchanged.
    std::vector<int> order(n, 0);  // whole cycles added to each reached pixel
    const long long start = findUnwrapSeed(maps.range, rows, cols);
    if (start >= 0) {
      // Marked whatever its quality, with cycle count 0: the sweeps can only continue from a
      // marked pixel.
      q[start] = kUnwrappedMarker;
      const int startRow = static_cast<int>(start / cols), startCol = static_cast<int>(start % cols);
      // All four quadrants are swept at one level before the next, so smooth areas get their cycle
      // counts first and rougher pixels are then attached to them.
      for (float level : levels)
        for (int colStep : {-1, 1})
          for (int rowStep : {-1, 1})
            sweepUnwrapQuadrant(maps.phase, maps.range, q, order.data(), rows, cols, level, startCol, startRow,
                                colStep, rowStep);
    }
    // Cycle counts are added only now, since the sweeps compare wrapped values. A phase of 0.4
    // with order 2 becomes 2.4.
    for (size_t i = 0; i < n; ++i) {
      if (isMarked(q[i]) && maps.range[i]) {
        maps.phase[i] += static_cast<float>(order[i]);
        maps.range[i] = 0;
        maps.poor[i] = 0;
        if (maps.marks) maps.marks[i] = kUnwrappedMarker;
      } else {
        // Only the phase is reset; the masks of an unreached pixel stay as they are.
        maps.phase[i] = 0.0f;
      }
    }
  });
}

ReadResult unwrapMultiLevelStep(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap) {
  // Needed here as well as in unwrapOnCopies, because the quality map reads phase and mask before
  // that check is made.
  const std::string problem = checkUnwrapInputs(phase, rangeMask, modulationMask, unwrapMap);
  if (!problem.empty()) return ReadResult::failure(problem);
  try {
    // The residue test clears the mask: on a copy, so that a failure leaves it alone.
    cv::Mat range = rangeMask.clone(), quality;
    computeMultiLevelQualityMap(phase, range, quality);
    const std::array<float, 4> levels = computeQualityLevels(quality);
    const ReadResult result = unwrapMultiLevel(phase, range, modulationMask, unwrapMap, quality, levels);
    // unwrapMultiLevel has put its result in the local mask, so the caller's mask is changed only
    // after success.
    if (result.ok) range.copyTo(rangeMask);
    return result;
  } catch (const std::bad_alloc&) {
    return ReadResult::failure(kAllocErrorText);
  } catch (const cv::Exception&) {
    return ReadResult::failure(kAllocErrorText);
  }
}

ReadResult unwrapLinear(cv::Mat& phase, cv::Mat& rangeMask, cv::Mat& modulationMask, cv::Mat* unwrapMap) {
  return unwrapOnCopies(phase, rangeMask, modulationMask, unwrapMap, [](cv::Mat& p, cv::Mat& m, cv::Mat& d, cv::Mat* k) {
    maskResiduesAndJumps(p, m, gResidueThreshold);
    Maps maps(p, m, d, k);
    const int rows = maps.rows, cols = maps.cols;
    // When pixel (0, 0) is not usable this does nothing, and the pass below still starts from its
    // stored phase.
    maps.reach(0, maps.phase[0]);
    // Every pixel, reached or not, passes its value on to the usable neighbours that no
    // earlier pixel reached.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        // In raster order the pixel above is visited before the other neighbours, so a usable
        // pixel below the first row takes its reference from above, and one in the first row from
        // its left. A masked pixel holding 0.4 hands on 0.4 all the same.
        const float a = maps.phase[i];
        if (r > 0) maps.reach(i - cols, a);
        if (r < rows - 1) maps.reach(i + cols, a);
        if (c > 0) maps.reach(i - 1, a);
        if (c < cols - 1) maps.reach(i + 1, a);
      }
  });
}

ReadResult unwrapVirtualLinear() {
  const std::string problem = checkUnwrapInputs(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
  if (!problem.empty()) return ReadResult::failure(problem);
  const std::string referenceProblem = checkUnwrapInputs(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr);
  if (!referenceProblem.empty()) return ReadResult::failure(referenceProblem);
  // One index runs through both maps below, so their sizes must agree.
  if (gReferencePhase.size() != gObjectPhase.size())
    return ReadResult::failure("The reference phase map is not of the object's size.");
  // This pass works directly on the global maps without copies, so all refusals have to come
  // before this first write.
  gUnwrapMap.setTo(0);
  Maps object(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
  Maps reference(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr);
  const int rows = object.rows, cols = object.cols;
  object.reach(0, object.phase[0]);
  reference.reach(0, reference.phase[0]);
  // Inner pixels have all four neighbours, so no bounds tests are needed. Corners adjoin no inner
  // pixel: the three besides (0, 0) keep their wrapped phase and masks.
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      const float a = object.phase[i], b = reference.phase[i];
      for (const size_t n : {i - cols, i + cols, i - 1, i + 1}) {
        // Each map follows its own range mask, so a pixel may be reached in one and not in the
        // other.
        object.reach(n, a);
        reference.reach(n, b);
      }
    }
  return ReadResult::success();
}
