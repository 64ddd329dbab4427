// Slab index of the work-piece triangles along x.
#include "cnc/slab_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// About this many triangles per slab, within these bounds on the slab count.
constexpr int kTrianglesPerSlab = 256;
constexpr int kMaxSlabs = 512;

// Comparing bits lets a NaN equal itself, so one bad coordinate does not force a rebuild at every
// sync.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

std::uint64_t TriangleSlabIndex::triangleChecksum(const int* t, int count) {
  std::uint64_t sum = 0;
  const long long n = 3LL * count;
  for (long long i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[i])) * (i | 1);
  return sum;
}

void TriangleSlabIndex::clear() {
  vertices_ = nullptr;
  triangles_ = nullptr;
  vertexCount_ = triangleCount_ = 0;
  x_.clear();
  lo_.clear();
  hi_.clear();
  firstIncident_.clear();
  incident_.clear();
  slabs_.clear();
  seen_.clear();
  result_.clear();
}

long long TriangleSlabIndex::entryCount() const {
  long long n = 0;
  for (const auto& s : slabs_) n += static_cast<long long>(s.size());
  return n;
}

// Tests run from cheap to costly: pointers and counts, then each x, then the checksum over the
// corners. The content tests are needed because a mesh can be edited in place with the same
// pointers. The arrays are not copied, so they must outlive the queries.
void TriangleSlabIndex::sync(const Vector3f* vertices, int vertexCount, const int* triangles, int triangleCount) {
  if (!vertices || !triangles || vertexCount <= 0 || triangleCount <= 0) {
    clear();
    return;
  }
  bool same = vertices == vertices_ && triangles == triangles_ && vertexCount == vertexCount_ &&
              triangleCount == triangleCount_ && static_cast<int>(x_.size()) == vertexCount;
  for (int i = 0; same && i < vertexCount; ++i) same = sameBits(vertices[i].x, x_[i]);
  if (same) same = triangleChecksum(triangles, triangleCount) == checksum_;
  if (same) return;
  vertices_ = vertices;
  triangles_ = triangles;
  vertexCount_ = vertexCount;
  triangleCount_ = triangleCount;
  rebuild();
}

// Clamps to the end slabs, so a vertex cut beyond the original extent still has a slab, and a
// query out there looks in the same one. With origin 0, width 10 and 3 slabs, x = 25 gives 2, x =
// 40 gives 2 and x = -3 gives 0.
int TriangleSlabIndex::slabOf(float x) const {
  const float s = (x - origin_) / slabWidth_;
  if (!(s > 0)) return 0;  // also a coordinate that is not a number
  const int last = static_cast<int>(slabs_.size()) - 1;
  return s >= last ? last : static_cast<int>(s);
}

void TriangleSlabIndex::addToSlabs(int triangle, int firstSlab, int lastSlab) {
  for (int s = firstSlab; s <= lastSlab; ++s) slabs_[s].push_back(triangle);
}

void TriangleSlabIndex::rebuild() {
  const int nV = vertexCount_, nT = triangleCount_;
  checksum_ = triangleChecksum(triangles_, nT);
  x_.resize(nV);
  for (int i = 0; i < nV; ++i) x_[i] = vertices_[i].x;
  lo_.assign(nT, 0.0f);
  hi_.assign(nT, 0.0f);
  // Corners outside the vertex array take no part (the slab of such a triangle stays
  // empty-ranged at 0; the passes check the indices again before they read).
  firstIncident_.assign(nV + 1, 0);
  float mn = x_[0], mx = x_[0];
  for (int i = 0; i < nV; ++i) {
    if (x_[i] < mn) mn = x_[i];
    if (x_[i] > mx) mx = x_[i];
  }
  for (int t = 0; t < nT; ++t) {
    const int* c = triangles_ + 3LL * t;
    bool first = true;
    for (int k = 0; k < 3; ++k) {
      if (c[k] < 0 || c[k] >= nV) continue;
      const float x = x_[c[k]];
      if (first || x < lo_[t]) lo_[t] = x;
      if (first || x > hi_[t]) hi_[t] = x;
      first = false;
      // Counts are stored one place further on, so that the running sum below turns them into
      // start positions.
      ++firstIncident_[c[k] + 1];
    }
  }
  // For triangles (0,1,2) and (0,2,3) the counts 0,2,1,2,1 become 0,2,3,5,6: vertex 2 owns entries
  // 3 and 4 of incident_.
  for (int i = 0; i < nV; ++i) firstIncident_[i + 1] += firstIncident_[i];
  incident_.resize(firstIncident_[nV]);
  // A copy serves as the write cursors, because firstIncident_ itself must keep the starts.
  // Filling in triangle order leaves each vertex's list ascending.
  std::vector<int> fill(firstIncident_.begin(), firstIncident_.end() - 1);
  for (int t = 0; t < nT; ++t) {
    const int* c = triangles_ + 3LL * t;
    for (int k = 0; k < 3; ++k)
      if (c[k] >= 0 && c[k] < nV) incident_[fill[c[k]]++] = t;
  }

  // 1000 triangles give 3 slabs, 100 give 1, and 200000 would give 781 but are held to 512.
  const int slabCount = std::clamp(nT / kTrianglesPerSlab, 1, kMaxSlabs);
  origin_ = std::isfinite(mn) ? mn : 0.0f;
  const float extent = std::isfinite(mx - mn) ? mx - mn : 0.0f;
  // A model with no extent in x gets width 1, which avoids a division by zero in slabOf.
  slabWidth_ = extent > 0 ? extent / slabCount : 1.0f;
  slabs_.assign(slabCount, {});
  // A triangle is entered in every slab it spans: with origin 0 and width 10, one from x = 5 to 25
  // goes into slabs 0, 1 and 2.
  for (int t = 0; t < nT; ++t) addToSlabs(t, slabOf(lo_[t]), slabOf(hi_[t]));
  seen_.assign(nT, 0);
  query_ = 0;
}

const std::vector<int>& TriangleSlabIndex::trianglesNearX(float lo, float hi) {
  result_.clear();
  // Written as a negation so that a NaN bound also yields an empty list.
  if (slabs_.empty() || !(lo <= hi)) return result_;
  if (++query_ == 0) {  // the stamps wrapped: start them again
    std::fill(seen_.begin(), seen_.end(), 0);
    query_ = 1;
  }
  const int a = slabOf(lo), b = slabOf(hi);
  for (int s = a; s <= b; ++s) {
    for (int t : slabs_[s]) {
      if (seen_[t] == query_) continue;
      // Stamped before the corner test, so a triangle spanning several slabs is tested once per
      // query, even when it is rejected.
      seen_[t] = query_;
      // The kept range may be wider than the triangle is now: test its corners.
      const int* c = triangles_ + 3LL * t;
      float a = lo, b = hi;  // a triangle with a corner outside the array is always offered
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        if (c[k] < 0 || c[k] >= vertexCount_) {
          valid = false;
          break;
        }
        const float x = vertices_[c[k]].x;
        a = k == 0 ? x : std::min(a, x);
        b = k == 0 ? x : std::max(b, x);
      }
      if (valid && (b < lo || a > hi)) continue;
      result_.push_back(t);
    }
  }
  // Slabs are visited in x order, so the triangle numbers arrive mixed.
  std::sort(result_.begin(), result_.end());
  return result_;
}

void TriangleSlabIndex::noteMovedVertex(int v) {
  if (v < 0 || v >= vertexCount_ || static_cast<int>(x_.size()) != vertexCount_) return;
  const float x = vertices_[v].x;
  if (sameBits(x, x_[v])) return;
  // Keeping x_ in step with the cut lets the next sync find nothing changed and skip the rebuild.
  x_[v] = x;
  const int s = slabOf(x);
  for (int k = firstIncident_[v]; k < firstIncident_[v + 1]; ++k) {
    const int t = incident_[k];
    if (x < lo_[t]) {
      const int old = slabOf(lo_[t]);
      // Only slabs not yet covered are added, which keeps entries unique. If the range began in
      // slab 4 and x now falls in slab 2, slabs 2 and 3 gain the triangle.
      if (s < old) addToSlabs(t, s, old - 1);
      lo_[t] = x;
    }
    if (x > hi_[t]) {
      const int old = slabOf(hi_[t]);
      if (s > old) addToSlabs(t, old + 1, s);
      hi_[t] = x;
    }
  }
}
