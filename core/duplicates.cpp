// Coincident-point merge, duplicate-triangle removal and the de-duplication helpers.
#include "core/duplicates.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/hash_index.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace {

struct PointKey {
  std::uint32_t x, y, z;
};

bool hasNaN(const Vector3f& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

std::uint32_t floatBits(float f) {
  f += 0.0f;  // -0 becomes +0, so the two compare equal as they do numerically
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

PointKey exactKey(const Vector3f& p) { return {floatBits(p.x), floatBits(p.y), floatBits(p.z)}; }

std::uint32_t hashKey(const PointKey& k) {
  std::uint64_t h = (k.x * 0x9e3779b97f4a7c15ULL) ^ (k.y * 0xc2b2ae3d27d4eb4fULL) ^ (k.z * 0x165667b19e3779f9ULL);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  return static_cast<std::uint32_t>(h >> 32);
}

// A position with the index of the point it was read from.
struct KeyedPoint {
  PointKey key;
  int index;
};

bool sameKey(const PointKey& a, const PointKey& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Points per bucket below: a bucket's points and table (about 500 KB) stay within one
// core's second-level cache.
constexpr long long kPointsPerBucket = 1 << 14;

// For every point the first point with the same exact position (-1 for a point with a
// NaN, which equals nothing); null when every point is its own first (no NaN, no two
// alike), which is then all there is to know. The points are sorted into buckets by their
// hash, keeping index order within each bucket (counted, then copied side by side), and each
// bucket is indexed alone by a small table whose keys lie next to each other: every point
// gets what one pass in order would give it, and no lookup reaches back into the whole array.
std::unique_ptr<int[]> firstPointsWithSamePosition(const Vector3f* points, int count, long long minPerPart) {
  const int parts = rangeCount(count, minPerPart);
  int bucketBits = 0;
  while (bucketBits < 12 && (static_cast<long long>(count) >> bucketBits) > kPointsPerBucket) ++bucketBits;
  const std::size_t buckets = std::size_t{1} << bucketBits;
  auto bucketOf = [bucketBits](std::uint32_t hash) {
    return bucketBits ? static_cast<std::size_t>(hash >> (32 - bucketBits)) : std::size_t{0};
  };
  // Written only when some point is not its own first (its pages are not touched otherwise).
  std::unique_ptr<int[]> first(new int[static_cast<std::size_t>(count)]);
  // 1. Points per part and bucket; NaN points are settled here.
  std::vector<int> slotOf(static_cast<std::size_t>(parts) * buckets, 0);
  // Per range of pass 1, whether it met a NaN; per range of pass 3, whether it found a point
  // twice (and so wrote firsts).
  std::vector<char> nanIn(static_cast<std::size_t>(parts), 0), twiceIn(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(count, parts, [&](int part, long long a, long long b) {
    int* perBucket = slotOf.data() + static_cast<std::size_t>(part) * buckets;
    bool nan = false;
    for (long long i = a; i < b; ++i) {
      if (hasNaN(points[i])) {
        first[i] = -1;
        nan = true;
        continue;
      }
      ++perBucket[bucketOf(hashKey(exactKey(points[i])))];
    }
    nanIn[static_cast<std::size_t>(part)] = nan;
  });
  // Where each part's points of each bucket go: buckets in turn, parts in turn within one.
  std::vector<int> bucketStart(buckets + 1, 0);
  int at = 0;
  for (std::size_t k = 0; k < buckets; ++k) {
    bucketStart[k] = at;
    for (int part = 0; part < parts; ++part) {
      int& n = slotOf[static_cast<std::size_t>(part) * buckets + k];
      const int c = n;
      n = at;
      at += c;
    }
  }
  bucketStart[buckets] = at;
  // 2. The keyed points copied into their buckets, in index order within each.
  std::unique_ptr<KeyedPoint[]> sorted(new KeyedPoint[static_cast<std::size_t>(std::max(at, 1))]);
  forEachRangeIn(count, parts, [&](int part, long long a, long long b) {
    int* next = slotOf.data() + static_cast<std::size_t>(part) * buckets;
    KeyedPoint* const to = sorted.get();
    for (long long i = a; i < b; ++i) {
      const Vector3f p = points[i];
      if (hasNaN(p)) continue;
      const PointKey key = exactKey(p);
      to[next[bucketOf(hashKey(key))]++] = KeyedPoint{key, static_cast<int>(i)};
    }
  });
  // 3. Each bucket indexed on its own: a table of positions in the bucket (+1; 0 = empty)
  // under their hash, so a probe reads a point of the bucket only when the hashes agree. A
  // range writes firsts from the first point it finds again on (and those it passed before).
  const int bucketParts = static_cast<int>(std::min<std::size_t>(buckets, static_cast<std::size_t>(parts)));
  auto ownFirsts = [&](const KeyedPoint* from, const KeyedPoint* to) {
    for (; from != to; ++from) first[from->index] = from->index;
  };
  forEachRangeIn(static_cast<long long>(buckets), bucketParts, [&](int part, long long kFirst, long long kLast) {
    std::vector<std::uint64_t> table;
    bool writing = false;
    for (long long k = kFirst; k < kLast; ++k) {
      const KeyedPoint* entries = sorted.get() + bucketStart[k];
      const std::size_t n = static_cast<std::size_t>(bucketStart[k + 1] - bucketStart[k]);
      std::size_t cap = 16;
      while (cap < 2 * n) cap <<= 1;
      table.assign(cap, 0);
      std::uint64_t* const slots = table.data();
      const std::size_t mask = cap - 1;
      for (std::size_t j = 0; j < n; ++j) {
        const KeyedPoint& e = entries[j];
        const std::uint32_t hash = hashKey(e.key);
        for (std::size_t s = (hash * 0x9e3779b1u) & mask;; s = (s + 1) & mask) {
          const std::uint64_t held = slots[s];
          if (held == 0) {
            slots[s] = std::uint64_t{hash} << 32 | static_cast<std::uint32_t>(j + 1);
            if (writing) first[e.index] = e.index;
            break;
          }
          if (static_cast<std::uint32_t>(held >> 32) != hash) continue;
          const KeyedPoint& seen = entries[static_cast<std::uint32_t>(held) - 1];
          if (sameKey(seen.key, e.key)) {
            if (!writing) ownFirsts(sorted.get() + bucketStart[kFirst], &e);
            writing = true;
            first[e.index] = seen.index;
            break;
          }
        }
      }
    }
    twiceIn[static_cast<std::size_t>(part)] = writing;
  });
  auto none = [](const std::vector<char>& flags) {
    return std::none_of(flags.begin(), flags.end(), [](char c) { return c != 0; });
  };
  if (none(nanIn) && none(twiceIn)) return nullptr;
  // 4. The ranges that found no point twice wrote nothing: their points are their own firsts.
  forEachRangeIn(static_cast<long long>(buckets), bucketParts, [&](int part, long long kFirst, long long kLast) {
    if (!twiceIn[static_cast<std::size_t>(part)])
      ownFirsts(sorted.get() + bucketStart[kFirst], sorted.get() + bucketStart[kLast]);
  });
  return first;
}

// Exclusive running sums of per-range counts, in range order; returns the total.
long long rangeStarts(std::vector<long long>& counts) {
  long long total = 0;
  for (long long& c : counts) {
    const long long n = c;
    c = total;
    total += n;
  }
  return total;
}

// ---- Tolerance grid: cells twice the tolerance wide, so any two points within the
// tolerance lie in the same or neighbouring cells.
struct CellKey {
  std::int64_t x, y, z;
};

constexpr double kCellSize = 2.0 * static_cast<double>(kPointTolerance);

std::int64_t cellOf(float v) {
  double c = std::floor(static_cast<double>(v) / kCellSize);
  constexpr double kLimit = 1152921504606846976.0;  // 2^60: far points share the end cells
  if (c > kLimit) c = kLimit;
  if (c < -kLimit) c = -kLimit;
  return static_cast<std::int64_t>(c);
}

CellKey cellKey(const Vector3f& p) { return {cellOf(p.x), cellOf(p.y), cellOf(p.z)}; }

bool withinTolerance(const Vector3f& a, const Vector3f& b) {
  return std::fabs(a.x - b.x) < kPointTolerance && std::fabs(a.y - b.y) < kPointTolerance &&
         std::fabs(a.z - b.z) < kPointTolerance;
}

// Points bucketed by cell; each cell holds a chain of point indices, newest first.
class ToleranceGrid {
 public:
  explicit ToleranceGrid(std::size_t expected) : heads_(expected) { next_.reserve(expected); }

  void add(int index, const Vector3f& p) {
    if (static_cast<std::size_t>(index) >= next_.size()) next_.resize(index + 1, -1);
    CellKey c = cellKey(p);
    next_[index] = heads_.find(c);
    heads_.assign(c, index);
  }

  // Calls visit(index) for every stored point in the 27 cells around p.
  template <class Visit>
  void forNeighbours(const Vector3f& p, Visit&& visit) const {
    CellKey c = cellKey(p);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          CellKey n{c.x + dx, c.y + dy, c.z + dz};
          for (int k = heads_.find(n); k >= 0; k = next_[k]) visit(k);
        }
  }

 private:
  hashindex::Table<CellKey> heads_;
  std::vector<int> next_;
};

// out[j] = in[source[j]] for blocks of `width` elements, through one scratch buffer.
template <class T>
void compactInPlace(T* data, int width, const std::vector<int>& source, unsigned char* scratch) {
  if (!data) return;
  const std::size_t n = source.size();
  T* tmp = reinterpret_cast<T*>(scratch);
  for (std::size_t j = 0; j < n; ++j)
    for (int w = 0; w < width; ++w) tmp[j * width + w] = data[static_cast<std::size_t>(source[j]) * width + w];
  std::copy(tmp, tmp + n * width, data);
}

// The triangles whose three corner numbers all differ, in triangle order, into
// out.triangles; the others are counted in out.degenerateCells. numberOf(c) is the number of
// corner c (3 per triangle). Ranges of triangles side by side.
template <class CornerNumber>
void keepProperTriangles(long long triangleCount, int parts, const CornerNumber& numberOf, MergedPoints& out) {
  auto proper = [&](long long t, int* ids) {
    ids[0] = numberOf(3 * t);
    ids[1] = numberOf(3 * t + 1);
    ids[2] = numberOf(3 * t + 2);
    return ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2];
  };
  std::vector<long long> keptInRange(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(triangleCount, parts, [&](int part, long long a, long long b) {
    long long kept = 0;
    int ids[3];
    for (long long t = a; t < b; ++t) kept += proper(t, ids);
    keptInRange[static_cast<std::size_t>(part)] = kept;
  });
  const long long kept = rangeStarts(keptInRange);
  out.degenerateCells = static_cast<int>(triangleCount - kept);
  out.triangles.resize(3 * static_cast<std::size_t>(kept));
  forEachRangeIn(triangleCount, parts, [&](int part, long long a, long long b) {
    int* to = out.triangles.data() + 3 * keptInRange[static_cast<std::size_t>(part)];
    int ids[3];
    for (long long t = a; t < b; ++t)
      if (proper(t, ids)) to = std::copy(ids, ids + 3, to);
  });
}

// True when the triangles' corners are the points 0, 1, 2, ... in turn (a corner soup as
// an STL file is read).
bool usesPointsInOrder(const int* triangles, int triangleCount, int vertexCount, long long minPerPart) {
  const long long corners = 3LL * triangleCount;
  if (corners > vertexCount) return false;
  const int parts = rangeCount(corners, minPerPart);
  std::vector<char> inOrder(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(corners, parts, [&](int part, long long a, long long b) {
    bool same = true;
    for (long long i = a; i < b && same; ++i) same = triangles[i] == i;
    inOrder[static_cast<std::size_t>(part)] = same;
  });
  return std::all_of(inOrder.begin(), inOrder.end(), [](char c) { return c != 0; });
}

// The merge when the uses are the points 0 .. uses-1 in order (a point set, or a corner soup
// whose triangles are each three uses in turn): a use is new exactly when its point is the
// first with its position (or has a NaN), so numbers follow from one ordered count. The
// representatives are overwritten: a numbered point's entry becomes -(number + 2).
void numberUsesInPointOrder(int* rep, long long uses, bool triangles, MergedPoints& out, long long minPerPart) {
  const int parts = rangeCount(uses, minPerPart);
  auto isNew = [&](long long i) { return rep[i] < 0 || rep[i] == i; };
  std::vector<long long> newInRange(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(uses, parts, [&](int part, long long a, long long b) {
    long long n = 0;
    for (long long i = a; i < b; ++i) n += isNew(i);
    newInRange[static_cast<std::size_t>(part)] = n;
  });
  out.sourceOfPoint.resize(static_cast<std::size_t>(rangeStarts(newInRange)));
  // A point's representative is itself or an earlier point, so a range reads no entry
  // another range writes here.
  forEachRangeIn(uses, parts, [&](int part, long long a, long long b) {
    long long id = newInRange[static_cast<std::size_t>(part)];
    for (long long i = a; i < b; ++i) {
      if (!isNew(i)) continue;
      out.sourceOfPoint[static_cast<std::size_t>(id)] = static_cast<int>(i);
      rep[i] = static_cast<int>(-(id + 2));
      ++id;
    }
  });
  if (!triangles) return;
  auto numberOf = [&](long long i) {
    const int r = rep[i];
    return r < 0 ? -r - 2 : -rep[r] - 2;
  };
  keepProperTriangles(uses / 3, rangeCount(uses / 3, minPerPart), numberOf, out);
}

// What one walk over the corners, side by side, tells: whether each names one of the
// points and, when marks are asked for, whether every point is named by some corner and no
// triangle names a point twice.
struct CornerSurvey {
  bool inRange = true;
  bool everyPointUsed = false;
  bool noPointTwiceInATriangle = false;
};

CornerSurvey surveyCorners(const int* triangles, int triangleCount, int vertexCount, bool marks,
                           long long minPerPart) {
  const int parts = rangeCount(triangleCount, minPerPart);
  // One byte per point, set by every range that meets a corner of it (the same value, so the
  // order of the stores does not matter), and one more that corners outside the points mark.
  std::unique_ptr<std::atomic<unsigned char>[]> used(
      marks ? new std::atomic<unsigned char>[static_cast<std::size_t>(vertexCount) + 1]() : nullptr);
  std::vector<char> outside(static_cast<std::size_t>(parts), 0), twice(static_cast<std::size_t>(parts), 0);
  const auto limit = static_cast<unsigned>(vertexCount);
  forEachRangeIn(triangleCount, parts, [&, limit](int part, long long a, long long b) {
    // As unsigned, a negative index is past the end too.
    const auto* corners = reinterpret_cast<const unsigned*>(triangles);
    std::atomic<unsigned char>* const mark = used.get();
    bool past = false, repeated = false;
    for (long long t = a; t < b; ++t) {
      const unsigned p = corners[3 * t], q = corners[3 * t + 1], r = corners[3 * t + 2];
      past |= (p >= limit) | (q >= limit) | (r >= limit);
      repeated |= (p == q) | (q == r) | (p == r);
      if (mark) {
        mark[std::min(p, limit)].store(1, std::memory_order_relaxed);
        mark[std::min(q, limit)].store(1, std::memory_order_relaxed);
        mark[std::min(r, limit)].store(1, std::memory_order_relaxed);
      }
    }
    outside[static_cast<std::size_t>(part)] = past;
    twice[static_cast<std::size_t>(part)] = repeated;
  });
  auto any = [](const std::vector<char>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](char c) { return c != 0; });
  };
  CornerSurvey survey;
  survey.inRange = !any(outside);
  if (!marks || !survey.inRange) return survey;
  survey.noPointTwiceInATriangle = !any(twice);
  std::vector<char> unused(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(vertexCount, parts, [&](int part, long long a, long long b) {
    bool missing = false;
    for (long long i = a; i < b; ++i) missing |= used[i].load(std::memory_order_relaxed) == 0;
    unused[static_cast<std::size_t>(part)] = missing;
  });
  survey.everyPointUsed = !any(unused);
  return survey;
}

}  // namespace

namespace {

// True when `order` names each of 0 .. count-1 exactly once.
bool isPermutation(const std::vector<int>& order, int count) {
  if (order.size() != static_cast<std::size_t>(count)) return false;
  std::vector<char> seen(order.size(), 0);
  for (int j : order) {
    if (j < 0 || j >= count || seen[static_cast<std::size_t>(j)]) return false;
    seen[static_cast<std::size_t>(j)] = 1;
  }
  return true;
}

}  // namespace

void compactModelVertexArrays(const std::vector<int>& sourceOfPoint) {
  // One scratch buffer large enough for the widest per-vertex record (six floats), made
  // before any array moves.
  const long long bytes = static_cast<long long>(sourceOfPoint.size()) *
                          static_cast<long long>(std::max({sizeof(ColorRGBA), 6 * sizeof(float), sizeof(Vector3f)}));
  const ModelArray<unsigned char> scratch(newArrayForOverwrite<unsigned char>(bytes));
  if (!scratch) throw std::bad_alloc();
  compactInPlace(gVertices, 1, sourceOfPoint, scratch.get());
  compactInPlace(gVertexColors, 1, sourceOfPoint, scratch.get());
  compactInPlace(gVertexNormals, 1, sourceOfPoint, scratch.get());
  compactInPlace(gOffsetSurface, 1, sourceOfPoint, scratch.get());
  compactInPlace(gVertexUVs, 2, sourceOfPoint, scratch.get());
  compactInPlace(gTexCoords, 3, sourceOfPoint, scratch.get());
  compactInPlace(gVertexNormalLines, 6, sourceOfPoint, scratch.get());
}

bool mergeCoincidentPoints(const Vector3f* vertices, int vertexCount, const int* triangles, int triangleCount,
                           MergedPoints& out, long long minPerPart, bool stopWhenNothingMerges) {
  out.sourceOfPoint.clear();
  out.triangles.clear();
  out.degenerateCells = 0;
  out.nothingMerges = false;
  if (!vertices || vertexCount <= 0) return false;
  const bool withTriangles = triangles && triangleCount > 0;

  // Each input point's representative: the first input point with the same coordinates
  // (-1 for a point with a NaN, which equals nothing, so each of its uses is a point of its
  // own). The points are hashed once each, not once per corner.
  std::unique_ptr<int[]> rep = firstPointsWithSamePosition(vertices, vertexCount, minPerPart);
  const bool alone = !rep;
  // When every point is its own representative, the merge can only number the points by
  // first use: whether it would drop or join anything follows from the corners alone.
  const bool mayStop = stopWhenNothingMerges && alone;
  if (withTriangles) {
    const CornerSurvey corners = surveyCorners(triangles, triangleCount, vertexCount, mayStop, minPerPart);
    if (!corners.inRange) return false;
    out.nothingMerges = mayStop && corners.everyPointUsed && corners.noPointTwiceInATriangle;
  } else {
    out.nothingMerges = mayStop;
  }
  if (out.nothingMerges) return true;
  if (alone) {
    rep.reset(new int[static_cast<std::size_t>(vertexCount)]);
    forEachRange(vertexCount, minPerPart, [&](int, long long a, long long b) {
      for (long long i = a; i < b; ++i) rep[i] = static_cast<int>(i);
    });
  }
  if (!withTriangles || usesPointsInOrder(triangles, triangleCount, vertexCount, minPerPart)) {
    numberUsesInPointOrder(rep.get(), withTriangles ? 3LL * triangleCount : vertexCount, withTriangles, out,
                           minPerPart);
    return true;
  }

  // The points are used in units: the corners of a triangle, or each point alone for a
  // point set. Output numbers go to the uses that meet a representative first, in use order.
  // Ranges of units are handled side by side in four passes; every pass gives each use what
  // one pass in order would, so the result does not depend on the ranges.
  const int perUnit = withTriangles ? 3 : 1;
  const long long units = withTriangles ? triangleCount : vertexCount;
  auto sourceOf = [&](long long use) { return withTriangles ? triangles[use] : static_cast<int>(use); };
  const int parts = rangeCount(units, minPerPart);

  // 1. Per representative, the first unit that uses it. Values only go down, so the
  // smallest wins whichever range writes last.
  const std::unique_ptr<std::atomic<int>[]> firstUnit(new std::atomic<int>[static_cast<std::size_t>(vertexCount)]);
  forEachRangeIn(vertexCount, parts, [&](int, long long a, long long b) {
    for (long long i = a; i < b; ++i) firstUnit[i].store(INT_MAX, std::memory_order_relaxed);
  });
  forEachRangeIn(units, parts, [&](int, long long a, long long b) {
    for (long long t = a; t < b; ++t)
      for (int k = 0; k < perUnit; ++k) {
        const int r = rep[sourceOf(perUnit * t + k)];
        if (r < 0) continue;
        std::atomic<int>& slot = firstUnit[r];
        int seen = slot.load(std::memory_order_relaxed);
        while (seen > t && !slot.compare_exchange_weak(seen, static_cast<int>(t), std::memory_order_relaxed)) {
        }
      }
  });

  // 2. New points per range: a use is new when its representative is first used in its
  // unit and not by an earlier corner of it, or when its point has a NaN.
  auto isNew = [&](long long t, int k, int r) {
    if (r < 0) return true;
    if (firstUnit[r].load(std::memory_order_relaxed) != t) return false;
    for (int j = 0; j < k; ++j)
      if (rep[sourceOf(perUnit * t + j)] == r) return false;
    return true;
  };
  std::vector<long long> newInRange(static_cast<std::size_t>(parts), 0);
  forEachRangeIn(units, parts, [&](int part, long long a, long long b) {
    long long n = 0;
    for (long long t = a; t < b; ++t)
      for (int k = 0; k < perUnit; ++k) n += isNew(t, k, rep[sourceOf(perUnit * t + k)]);
    newInRange[static_cast<std::size_t>(part)] = n;
  });
  const long long points = rangeStarts(newInRange);

  // 3. Output numbers. A representative's slot then holds -(number + 2): uses in other
  // ranges compare it with their unit (never equal) until pass 2's test is over for them,
  // and read the number from it in pass 4. Uses of NaN points keep theirs per corner.
  out.sourceOfPoint.resize(static_cast<std::size_t>(points));
  std::unique_ptr<int[]> cornerIds(withTriangles ? new int[3 * static_cast<std::size_t>(triangleCount)] : nullptr);
  forEachRangeIn(units, parts, [&](int part, long long a, long long b) {
    long long id = newInRange[static_cast<std::size_t>(part)];
    for (long long t = a; t < b; ++t)
      for (int k = 0; k < perUnit; ++k) {
        const long long use = perUnit * t + k;
        const int src = sourceOf(use);
        const int r = rep[src];
        // Once the slot holds a number, later corners of the unit are not new.
        if (!isNew(t, 0, r)) continue;
        out.sourceOfPoint[static_cast<std::size_t>(id)] = src;
        if (r >= 0) firstUnit[r].store(static_cast<int>(-(id + 2)), std::memory_order_relaxed);
        else if (withTriangles) cornerIds[use] = static_cast<int>(id);
        ++id;
      }
  });
  if (!withTriangles) return true;

  // 4. Corner numbers, then the triangles that keep three different corners.
  forEachRangeIn(units, parts, [&](int, long long a, long long b) {
    for (long long c = 3 * a; c < 3 * b; ++c) {
      const int r = rep[triangles[c]];
      if (r >= 0) cornerIds[c] = -firstUnit[r].load(std::memory_order_relaxed) - 2;
    }
  });
  keepProperTriangles(triangleCount, parts, [&](long long corner) { return cornerIds[corner]; }, out);
  return true;
}

bool mergeModelDuplicatePoints(bool* rewritten, bool* failed) {
  if (rewritten) *rewritten = false;
  if (failed) *failed = false;
  MergedPoints m;
  const bool withTriangles = gTriangles && gTriangleCount > 0;
  try {
    if (!mergeCoincidentPoints(gVertices, gVertexCount, withTriangles ? gTriangles : nullptr,
                               withTriangles ? gTriangleCount : 0, m, kMergeMinPerPart, true))
      return false;
    // Every point kept, none joined, no triangle collapsing: the numbering stays as it is.
    if (m.nothingMerges) return gVertexCount >= 2;
    const int points = static_cast<int>(m.sourceOfPoint.size());
    const int kept = static_cast<int>(m.triangles.size() / 3);
    if (points < 2 || (withTriangles && kept < 1)) return false;
    // The arrays hold gVertexCount points: a NaN point used by several corners would come
    // out as several points and overrun them, so such a model is left as it is.
    if (points > gVertexCount) return false;

    const bool trianglesChanged = withTriangles && kept != gTriangleCount;
    // Nothing merged, dropped or collapsed: the merge would only number the points by first
    // use. The model keeps the numbering it has (and its topology, buffers and normals).
    if (!trianglesChanged && isPermutation(m.sourceOfPoint, gVertexCount)) return true;

    // Every per-vertex array follows its point, a bare point set's colours too: colours left
    // in place while the points close up would give each survivor another point's colour.
    compactModelVertexArrays(m.sourceOfPoint);
    if (withTriangles) std::copy(m.triangles.begin(), m.triangles.end(), gTriangles);
    if (trianglesChanged && gFaceNormalLines) {
      releaseArray(gFaceNormalLines);
      setToolbarSwitch(kSwitchFaceNormals, 0);
    }
    gVertexCount = points;
    if (withTriangles) gTriangleCount = kept;
    // Vertex numbers changed: rings, adjacency and border lines no longer describe the mesh.
    freeVertexRings();
    freeTriangleAdjacency();
    releaseArray(gBorderEdgeLines);
    gBorderEdgeCount = 0;
    // Only now is every array whole for the new numbering.
    if (rewritten) *rewritten = true;
    return true;
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    if (failed) *failed = true;
    return false;
  }
}

void removeDuplicatePointsCb(Fl_Widget*, void*) { removeDuplicatePoints(); }

bool removeDuplicatePoints() {
  if (!gVertices || gVertexCount < 1) return true;
  const int before = gVertexCount;
  bool rewritten = false, failed = false;
  if (mergeModelDuplicatePoints(&rewritten, &failed) && rewritten) {
    if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    if (gVertexNormals) updateVertexNormals();
    markMeshRewritten();
    markModelChanged(kChangedColors);
  }
  gRemovedDuplicateCount = before - gVertexCount;
  return !failed;
}

void removeDuplicateTrianglesCb(Fl_Widget*, void*) {
  if (!gTriangles || gTriangleCount < 2) return;
  int* copy = newArrayNoThrow<int>(3LL * gTriangleCount);
  if (!copy) fatalAllocationError(1);
  std::copy(gTriangles, gTriangles + 3LL * gTriangleCount, copy);
  const int k = uniqueTriangles(copy, gTriangleCount);
  if (k != gTriangleCount) {
    gRemovedTriangleCount = gTriangleCount - k;
    gModelLoaded = 0;
    gTriangleCount = k;
    std::copy(copy, copy + 3LL * k, gTriangles);
    freeVertexRings();
    freeTriangleAdjacency();
    releaseArray(gFaceNormalLines);
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    markMeshRewritten();
    endProgress();
    gModelLoaded = 1;
  }
  releaseArray(copy);
}

int uniquePointsWithTolerance(int count, Vector3f* points, std::vector<int>* keptIndexOf) {
  gRemovingDuplicates = 1;
  if (keptIndexOf) keptIndexOf->assign(static_cast<std::size_t>(std::max(count, 0)), -1);
  if (!points || count <= 0) return count > 0 ? count : 0;
  ToleranceGrid grid(static_cast<std::size_t>(count));
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const Vector3f p = points[i];
    int match = -1;
    if (!hasNaN(p))
      grid.forNeighbours(p, [&](int k) {
        if (k > match && withinTolerance(points[k], p)) match = k;
      });
    if (match < 0) {
      points[kept] = p;
      if (!hasNaN(p)) grid.add(kept, p);
      match = kept++;
    }
    if (keptIndexOf) (*keptIndexOf)[static_cast<std::size_t>(i)] = match;
  }
  return kept;
}

int uniqueTriangles(int* triangles, int count) {
  gRemovingDuplicates = 1;
  if (!triangles || count < 2) return count < 0 ? 0 : count;
  struct Triple {
    int a, b, c;
  };
  hashindex::Table<Triple> table(static_cast<std::size_t>(count));
  int kept = 0;
  for (int t = 0; t < count; ++t) {
    Triple key{triangles[3LL * t], triangles[3LL * t + 1], triangles[3LL * t + 2]};
    if (table.findOrInsert(key, kept) != kept) continue;
    triangles[3LL * kept] = key.a;
    triangles[3LL * kept + 1] = key.b;
    triangles[3LL * kept + 2] = key.c;
    ++kept;
  }
  return kept;
}

int uniqueInts(int* values, int count) {
  if (!values || count <= 0) return 0;
  hashindex::Table<int> table(static_cast<std::size_t>(count));
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const int v = values[i];
    if (table.findOrInsert(v, kept) != kept) continue;
    values[kept++] = v;
  }
  return kept;
}

void remapTrianglesToUniquePoints(int triangleCount, const Vector3f* unique, const Vector3f* points,
                                  const int* triangles) {
  beginProgress();
  if (!unique || !points || !triangles || !gTriangles || triangleCount <= 0 || gVertexCount <= 0) return;
  ToleranceGrid grid(static_cast<std::size_t>(gVertexCount));
  for (int i = 0; i < gVertexCount; ++i)
    if (!hasNaN(unique[i])) grid.add(i, unique[i]);
  for (int j = 0; j < triangleCount; ++j) {
    for (int k = 0; k < 3; ++k) {
      const Vector3f q = points[triangles[3LL * j + k]];
      int last = -1;
      if (!hasNaN(q))
        grid.forNeighbours(q, [&](int i) {
          if (i > last && withinTolerance(q, unique[i])) last = i;
        });
      if (last >= 0) gTriangles[3LL * j + k] = last;
    }
    updateProgress(j, triangleCount);
  }
}
