// The side-by-side builder of vertex rings and triangle adjacency. Both walk one
// vertex-to-triangle incidence list (triangles ascending per vertex, as cell links list
// them), made with a counting sort whose ranges of triangles each count and place their own
// corners: range 0's triangles of a vertex come first, then range 1's, so the lists are
// ascending however the triangles were split.
#include "core/topology_build.h"

#include "core/parallel.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

int partsFor(long long items, long long minPerRange, const TopologySplit& split) {
  return split.parts > 0 ? split.parts : rangeCount(items, minPerRange);
}

// work(part, first, last) over `parts` ranges side by side. A throw in a range (memory
// running out) is caught there and thrown again here once every range has ended, so it
// reaches the caller whichever thread the range ran on.
template <class Work>
void eachRange(long long items, int parts, Work&& work) {
  std::vector<std::exception_ptr> failed(static_cast<std::size_t>(std::max(parts, 1)));
  forEachRangeIn(items, parts, [&](int k, long long first, long long last) {
    try {
      work(k, first, last);
    } catch (...) {
      failed[static_cast<std::size_t>(k)] = std::current_exception();
    }
  });
  for (const std::exception_ptr& f : failed)
    if (f) std::rethrow_exception(f);
}

// Range 0 of a step (the calling thread's) reports how far it got, a few times over.
class Ticker {
 public:
  Ticker(const TopologySplit& split, int part, long long first, long long last)
      : report_(part == 0 ? split.progress : nullptr),
        first_(first),
        total_(last - first),
        step_(std::max(1LL, (last - first) / 4)),
        next_(first) {}
  void tick(long long i) {
    if (report_ && i >= next_) {
      report_(i - first_, total_);
      next_ += step_;
    }
  }

 private:
  void (*report_)(long long, long long);
  long long first_, total_, step_, next_;
};

// For every vertex, the triangles using it in ascending order; a triangle that uses a
// vertex at two corners is listed twice.
class Incidence {
 public:
  Incidence(const int* triangles, int triangleCount, int vertexCount, const TopologySplit& split);
  int begin(int v) const { return offset_[v]; }
  int end(int v) const { return offset_[v + 1]; }
  int size(int v) const { return offset_[v + 1] - offset_[v]; }
  const int* list(int v) const { return triangle_.get() + offset_[v]; }
  int triangle(int k) const { return triangle_[k]; }
  // False when a corner names a vertex that does not exist (nothing else is made then).
  bool valid() const { return valid_; }
  // The lists, handed over to the rings' store once nothing else reads them.
  std::unique_ptr<int[]> releaseLists() { return std::move(triangle_); }

 private:
  bool valid_ = true;
  std::unique_ptr<int[]> offset_;    // vertexCount + 1
  std::unique_ptr<int[]> triangle_;  // 3 x triangleCount
};

Incidence::Incidence(const int* triangles, int triangleCount, int vertexCount, const TopologySplit& split) {
  const std::size_t vertices = static_cast<std::size_t>(vertexCount);
  const long long corners = 3LL * triangleCount;
  if (corners > INT_MAX) throw std::length_error("The mesh has too many triangles to list them per vertex.");
  offset_.reset(new int[vertices + 1]);
  triangle_.reset(new int[static_cast<std::size_t>(std::max(corners, 1LL))]);
  // cursor[k * vertices + v]: first how many corners range k of the triangles has at
  // vertex v, then where in v's list range k puts its next triangle.
  const int triangleParts = partsFor(triangleCount, kMinTrianglesPerRange, split);
  std::unique_ptr<int[]> cursor(new int[static_cast<std::size_t>(triangleParts) * vertices]);
  auto cursorOf = [&](int k) { return cursor.get() + static_cast<std::size_t>(k) * vertices; };
  std::vector<char> badRange(static_cast<std::size_t>(triangleParts), 0);
  eachRange(triangleCount, triangleParts, [&](int k, long long first, long long last) {
    int* count = cursorOf(k);
    std::fill(count, count + vertices, 0);
    for (long long c = 3 * first; c < 3 * last; ++c) {
      const int v = triangles[c];
      if (static_cast<unsigned>(v) >= static_cast<unsigned>(vertexCount)) {
        badRange[static_cast<std::size_t>(k)] = 1;
        return;
      }
      ++count[v];
    }
  });
  valid_ = std::find(badRange.begin(), badRange.end(), 1) == badRange.end();
  if (!valid_) return;
  // Each range of vertices adds up its counts; the sums give every range its first place.
  const int vertexParts = partsFor(vertexCount, kMinVerticesPerRange, split);
  std::vector<long long> start(static_cast<std::size_t>(vertexParts) + 1, 0);
  eachRange(vertexCount, vertexParts, [&](int r, long long first, long long last) {
    long long sum = 0;
    for (int k = 0; k < triangleParts; ++k) {
      const int* count = cursorOf(k);
      for (long long v = first; v < last; ++v) sum += count[v];
    }
    start[static_cast<std::size_t>(r) + 1] = sum;
  });
  for (int r = 0; r < vertexParts; ++r) start[r + 1] += start[r];
  eachRange(vertexCount, vertexParts, [&](int r, long long first, long long last) {
    int next = static_cast<int>(start[static_cast<std::size_t>(r)]);
    for (long long v = first; v < last; ++v) {
      offset_[v] = next;
      for (int k = 0; k < triangleParts; ++k) {
        int& c = cursorOf(k)[v];
        const int n = c;
        c = next;
        next += n;
      }
    }
  });
  offset_[vertices] = static_cast<int>(corners);
  eachRange(triangleCount, triangleParts, [&](int k, long long first, long long last) {
    int* at = cursorOf(k);
    for (long long t = first; t < last; ++t) {
      const int* c = triangles + 3 * t;
      triangle_[at[c[0]]++] = static_cast<int>(t);
      triangle_[at[c[1]]++] = static_cast<int>(t);
      triangle_[at[c[2]]++] = static_cast<int>(t);
    }
  });
}

// A range's neighbour lists, one after another in one buffer that grows as needed.
class NeighbourBlock {
 public:
  // Room for `more` entries past the lists so far; the start of that room.
  int* roomFor(std::size_t more) {
    if (used_ + more > capacity_) {
      const std::size_t capacity = std::max(used_ + more, capacity_ + capacity_ / 2);
      std::unique_ptr<int[]> grown(new int[capacity]);
      std::copy(data_.get(), data_.get() + used_, grown.get());
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + used_;
  }
  void reserve(std::size_t entries) { roomFor(entries); }
  void commit(std::size_t entries) { used_ += entries; }
  std::size_t used() const { return used_; }
  const int* data() const { return data_.get(); }
  std::unique_ptr<int[]> release() { return std::move(data_); }

 private:
  std::unique_ptr<int[]> data_;
  std::size_t used_ = 0, capacity_ = 0;
};

// The neighbours of one vertex, each once, in the order they were added, written where the
// caller says (room for two per incident triangle). A short list is searched; a long one (a
// fan) marks its members in a table over all vertices, made the first time a list of this
// range grows long.
class NeighbourList {
 public:
  explicit NeighbourList(int vertexCount) : vertexCount_(vertexCount) {}
  void start(int owner, int* out) {
    owner_ = owner;
    out_ = out;
    size_ = 0;
  }
  void add(int v) {
    if (size_ < kShort) {
      for (int i = 0; i < size_; ++i)
        if (out_[i] == v) return;
      out_[size_++] = v;
      if (size_ == kShort) {
        if (marks_.empty()) marks_.assign(static_cast<std::size_t>(vertexCount_), -1);
        for (int i = 0; i < size_; ++i) marks_[static_cast<std::size_t>(out_[i])] = owner_;
      }
      return;
    }
    int& mark = marks_[static_cast<std::size_t>(v)];
    if (mark == owner_) return;
    mark = owner_;
    out_[size_++] = v;
  }
  int size() const { return size_; }

 private:
  static constexpr int kShort = 32;
  int vertexCount_;
  int owner_ = -1;
  int* out_ = nullptr;
  int size_ = 0;
  std::vector<int> marks_;  // marks_[v] == owner_: v is in the long list
};

// Every range of vertices lists its neighbours in a block of its own, and its rings point
// into that block once the range is done (the block no longer grows then). The triangle
// lists are the incidence lists themselves.
void buildRings(const int* triangles, const Incidence& inc, int vertexCount, VertexRing* rings,
                std::vector<std::unique_ptr<int[]>>& blocks, const TopologySplit& split) {
  const int parts = partsFor(vertexCount, kMinVerticesPerRange, split);
  blocks.clear();
  blocks.resize(static_cast<std::size_t>(parts));
  eachRange(vertexCount, parts, [&](int k, long long first, long long last) {
    NeighbourBlock block;
    // Room for a closed surface's lists (a neighbour per triangle) and a border's one more.
    block.reserve(static_cast<std::size_t>(inc.begin(static_cast<int>(last)) - inc.begin(static_cast<int>(first)) +
                                           (last - first)));
    NeighbourList neighbours(vertexCount);
    Ticker ticker(split, k, first, last);
    for (int v = static_cast<int>(first); v < last; ++v) {
      const int* incident = inc.list(v);
      const int triangleEntries = inc.size(v);
      if (block.used() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("The mesh has too many neighbours to list them per vertex.");
      const int at = static_cast<int>(block.used());
      neighbours.start(v, block.roomFor(2 * static_cast<std::size_t>(triangleEntries)));
      // Walking a triangle's edges 0-1, 1-2, 2-0 meets the corners next to v in this order:
      // v first: 1, 2; v second: 0, 2; v third: 1, 0. A triangle with v at two or three
      // corners gives the same list this way as edge by edge (v itself among them).
      for (int i = 0; i < triangleEntries; ++i) {
        const int* t = triangles + 3LL * incident[i];
        const int t0 = t[0], t1 = t[1], t2 = t[2];
        const bool atFirst = t0 == v;
        neighbours.add(atFirst || t1 != v ? t1 : t0);
        neighbours.add(atFirst || t1 == v ? t2 : t0);
      }
      VertexRing& ring = rings[v];
      ring.border = 0;
      if (triangleEntries == 0 || triangleEntries > kMaxRingEntries) {
        ring.triangles = RingList();
        ring.triangleCount = 0;
      } else {
        ring.triangles = RingList(incident, triangleEntries);
        ring.triangleCount = triangleEntries;
      }
      const int neighbourEntries = neighbours.size();
      if (neighbourEntries == 0 || neighbourEntries > kMaxRingEntries) {
        ring.neighbourCount = 0;
      } else {
        block.commit(static_cast<std::size_t>(neighbourEntries));
        ring.neighbourCount = neighbourEntries;
      }
      // Until the block is complete, the list's place in it stands in the size.
      ring.neighbours = RingList(nullptr, at);
      ticker.tick(v);
    }
    const int* base = block.data();
    for (long long v = first; v < last; ++v) {
      VertexRing& ring = rings[v];
      ring.neighbours =
          ring.neighbourCount ? RingList(base + ring.neighbours.size(), ring.neighbourCount) : RingList();
    }
    blocks[static_cast<std::size_t>(k)] = block.release();
  });
}

// Returns the number of border edges.
int buildAdjacency(const int* triangles, int triangleCount, const Incidence& inc, TriangleAdjacency* out,
                   const TopologySplit& split) {
  const int parts = partsFor(triangleCount, kMinTrianglesPerRange, split);
  std::vector<int> borders(static_cast<std::size_t>(std::max(parts, 1)), 0);
  eachRange(triangleCount, parts, [&](int k, long long first, long long last) {
    Ticker ticker(split, k, first, last);
    int border = 0;
    for (int i = static_cast<int>(first); i < last; ++i) {
      const int* t = triangles + 3LL * i;
      const int a = t[0], b = t[1], c = t[2];
      // Both lists of an edge's end points are ascending, so the lowest triangle across
      // the edge is the first in either list (other than this one) that uses the other end
      // too. One walk of a's list finds the triangles across a-b and c-a, one walk of b's
      // list those across b-c.
      int across[3] = {-1, -1, -1};
      for (int n = inc.begin(a), end = inc.end(a); n < end && (across[0] < 0 || across[2] < 0); ++n) {
        const int j = inc.triangle(n);
        if (j == i) continue;
        const int* u = triangles + 3LL * j;
        if (across[0] < 0 && contains(u, b)) across[0] = j;
        if (across[2] < 0 && contains(u, c)) across[2] = j;
      }
      for (int n = inc.begin(b), end = inc.end(b); n < end; ++n) {
        const int j = inc.triangle(n);
        if (j != i && contains(triangles + 3LL * j, c)) {
          across[1] = j;
          break;
        }
      }
      TriangleAdjacency& adj = out[i];
      for (int e = 0; e < 3; ++e) {
        adj.neighbour[e] = across[e];
        if (across[e] < 0) {
          adj.opposite[e] = 0;
          ++border;
        } else {
          adj.opposite[e] = oppositeCorner(t, triangles + 3LL * across[e]);
        }
      }
      ticker.tick(i);
    }
    borders[static_cast<std::size_t>(k)] = border;
  });
  int total = 0;
  for (int b : borders) total += b;
  return total;
}

}  // namespace

bool buildTopology(const int* triangles, int triangleCount, int vertexCount, VertexRing* rings, RingStore* store,
                   TriangleAdjacency* adjacency, int* outBorderCount, const TopologySplit& split) {
  if (outBorderCount) *outBorderCount = 0;
  if (vertexCount <= 0) return false;
  if (rings && !store) return false;
  const int count = std::max(triangleCount, 0);
  if (count > 0 && !triangles) return false;
  try {
    Incidence inc(triangles, count, vertexCount, split);
    if (!inc.valid()) return false;
    std::vector<std::unique_ptr<int[]>> blocks;
    if (rings) buildRings(triangles, inc, vertexCount, rings, blocks, split);
    if (adjacency && count > 0) {
      const int borders = buildAdjacency(triangles, count, inc, adjacency, split);
      if (outBorderCount) *outBorderCount = borders;
    }
    if (rings) {
      store->triangles = inc.releaseLists();
      store->neighbours = std::move(blocks);
    }
    return true;
  } catch (...) {
    // Every range has ended here. The rings written so far point into this build's lists,
    // which are gone now, the others into the store's: all are emptied, the store with them.
    if (rings) {
      std::fill(rings, rings + vertexCount, VertexRing{});
      store->clear();
    }
    if (outBorderCount) *outBorderCount = 0;
    throw;
  }
}
