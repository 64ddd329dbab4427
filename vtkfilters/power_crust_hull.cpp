// Randomized incremental convex hull and its exact visibility test (reduced
// difference bases over integer-valued doubles).
#include "vtkfilters/power_crust_hull.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace kvtk::powercrust {

// Each column is a permutation of 0..3. The upper two entries run through the six vertex pairs of
// a tetrahedron and the lower two are the pair left over: the second column pairs 0 and 2 against
// 3 and 1.
const short kTetEdge[4][6] = {
    {0, 0, 0, 1, 1, 2},
    {1, 2, 3, 2, 3, 3},
    {2, 3, 1, 3, 0, 0},
    {3, 1, 2, 0, 2, 1},
};

namespace {

// Thrown inside a construction to abandon it (after the failure has been reported).
struct HullFailure {};

// Records from blocks of kRecordsPerBlock, handed out in ascending address order: a
// record given back is handed out again first, then the block's untouched records in
// turn. Each record is zeroed when it is handed out, so a block costs nothing before its
// records are used. Blocks are carved out of large arenas, which the program's allocator
// backs with large pages: a run touches hundreds of megabytes of fresh records, and
// faulting them in 4 KiB at a time would take a large share of the run.
template <class T>
class RecordPool {
  static_assert(std::is_trivially_destructible<T>::value, "blocks go back as raw memory");

 public:
  // Returns null once kMaxPoolBlocks blocks are in use or an arena cannot be allocated; the caller
  // decides whether that is fatal.
  T* take() {
    T* r = free_;
    if (r) {
      free_ = r->next;
      r->next = nullptr;  // zeroed when it was given back
    } else {
      if (unused_ == 0) {
        if (long(blocks_.size()) >= kMaxPoolBlocks || !addBlock()) return nullptr;
        unused_ = kRecordsPerBlock;
      }
      // Arena memory is raw, so the record is constructed here. The index counts up as unused_
      // counts down: a new block has unused_ equal to kRecordsPerBlock and starts at record 0.
      r = new (blocks_.back() + (kRecordsPerBlock - unused_)) T();
      --unused_;
    }
    ++live_;
    return r;
  }
  // The record is overwritten at once and its next field becomes the free-list link, so no pointer
  // to it may be in use any more.
  void give(T* r) {
    *r = T{};
    r->next = free_;
    free_ = r;
    --live_;
  }
  // Frees the memory itself, so pointers to records handed out earlier dangle afterwards, whether
  // or not they were given back.
  void clear() {
    blocks_.clear();
    arenas_.clear();
    arenaNext_ = nullptr;
    arenaLeft_ = 0;
    free_ = nullptr;
    unused_ = 0;
    live_ = 0;
  }
  long live() const { return live_; }

 private:
  static constexpr size_t kHugePage = size_t(2) << 20;
  static constexpr size_t kArenaBytes = size_t(16) << 20;
  static constexpr size_t kBlockBytes = sizeof(T) * size_t(kRecordsPerBlock);

  bool addBlock() {
    if (arenaLeft_ < kBlockBytes) {
      // The size is a multiple of kHugePage, as aligned_alloc expects for that alignment. A 5 MiB
      // block gets a 16 MiB arena that holds three blocks, with the last 1 MiB left unused; a 17
      // MiB block gets an arena of 18 MiB.
      const size_t size = std::max(kArenaBytes, (kBlockBytes + kHugePage - 1) / kHugePage * kHugePage);
      void* arena = std::aligned_alloc(kHugePage, size);
      if (!arena) return false;
      arenas_.emplace_back(static_cast<char*>(arena));
      arenaNext_ = static_cast<char*>(arena);
      arenaLeft_ = size;
    }
    blocks_.push_back(reinterpret_cast<T*>(arenaNext_));
    arenaNext_ += kBlockBytes;
    arenaLeft_ -= kBlockBytes;
    return true;
  }

  struct FreeArena {
    void operator()(char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<char, FreeArena>> arenas_;
  char* arenaNext_ = nullptr;
  size_t arenaLeft_ = 0;
  std::vector<T*> blocks_;
  T* free_ = nullptr;
  long unused_ = 0;  // records of the last block never handed out
  long live_ = 0;
};

// State of the one hull under construction or in use, shared by the functions below.
// buildConvexHull resets the settings, while the work stacks and visitStamp carry on from one hull
// to the next.
struct HullState {
  int siteDimension = 3;
  int workDimension = 4;
  int currentDimension = 0;
  bool lifted = false;
  bool power = false;
  double* site = nullptr;
  long insertionMark = 0;
  HullSimplex* root = nullptr;
  bool building = false;
  const SiteSupplier* supplier = nullptr;
  const SiteIndexFunction* siteIndex = nullptr;
  long sitesTaken = 0;
  HullSimplex* lastNew = nullptr;

  RecordPool<HullSimplex> simplices;
  RecordPool<HullBasis> bases;
  HullBasis zeroBasis;
  HullBasis infinityBasis;
  HullBasis scratch;         // difference vector of the site under test
  HullBasis* siteBasis = nullptr;  // the site's vector in the flat test (pooled)

  // Persistent between calls and runs.
  std::vector<HullSimplex*> searchStack;
  std::vector<HullSimplex*> visitStack;
  struct FacetFrame {
    HullSimplex* f;
    int i;
    bool descended;
  };
  std::vector<FacetFrame> facetFrames;
  struct ConnectFrame {
    HullSimplex* s;
    HullSimplex* f;
    const double* x;
    int i;
  };
  std::vector<ConnectFrame> connectFrames;
  // Traversal stamps start at -1 and count down. They share the simplices' mark field with the
  // insertion marks, and the sign keeps the two apart.
  long visitStamp = -1;

  // The simplices' centres, three doubles each, taken in turn from large chunks.
  std::vector<std::unique_ptr<double[]>> centreChunks;
  size_t centresUsed = 0;

  // reductionScale carries these over the rounds of one reduction.
  double maxScale = 0.0, scaleSum = 0.0, logDetBound = 0.0;
};

HullState gHull;
constexpr size_t kCentresPerChunk = 8192;

constexpr int kExactBits = 53;
// Evaluates to about 1.1e-11, and the square below to about 1.2e-22; facetSees compares the latter
// with a squared cosine.
const float kErrorBound = float(3.01 * 8 * 256 * 8 * DBL_EPSILON);
const float kErrorBoundSquared = kErrorBound * kErrorBound;

bool infinityMode() { return gHull.lifted || gHull.power; }

double dot(const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < gHull.workDimension; ++i) s += x[i] * y[i];
  return s;
}
double norm2(const double* x) { return dot(x, x); }
void addScaled(double* y, double s, const double* x) {
  for (int i = 0; i < gHull.workDimension; ++i) y[i] += s * x[i];
}
void scaleVector(double* x, double s) {
  for (int i = 0; i < gHull.workDimension; ++i) x[i] *= s;
}
void copyVector(double* to, const double* from) {
  for (int i = 0; i < gHull.workDimension; ++i) to[i] = from[i];
}

void addReference(HullBasis* b) {
  if (b) ++b->refCount;
}

// p's difference vector against s's first vertex, into both vectors of v.
void fillDifference(HullBasis* v, const double* p, const HullSimplex* s) {
  // The point at infinity has no usable coordinates. Its vector is the fixed unit vector along the
  // last axis, whatever the first vertex of s is.
  if (infinityMode() && p == pointAtInfinity()) {
    copyVector(v->b(), gHull.infinityBasis.b());
    copyVector(v->a(), gHull.infinityBasis.a());
    return;
  }
  const double* q = s->neigh[0].vert;
  double* b = v->b();
  double* a = v->a();
  for (int j = 0; j < gHull.workDimension; ++j) b[j] = a[j] = 0.0;
  double lift = 0.0;
  for (int j = 0; j < gHull.siteDimension; ++j) {
    const double d = p[j] - q[j];
    b[j] = a[j] = d;
    lift += d * d;
  }
  // The lift is the squared distance from q: a difference of (1, 2, 2) gets 9 as its last
  // coordinate. Compared with lifting about the origin this changes the coordinate by a linear
  // term alone, so sidedness is kept while the numbers stay small.
  if (gHull.lifted) b[gHull.workDimension - 1] = a[gHull.workDimension - 1] = lift;
}

// Picks the power of two by which reduceInner stretches v before subtracting whole multiples of
// the basis vectors. A larger factor makes that rounding relatively finer, but the result must
// still fit the 53 exact bits: with sqa = 2^40 and k = 3 the cap is 53 - 20 - 0.66 - 1 = 31.34, so
// at most 31 doublings.
double reductionScale(HullBasis* v, HullSimplex* s, int k, int round) {
  HullState& h = gHull;
  if (round < 10) {
    h.maxScale = kExactBits - std::log2(v->sqa) / 2 - 0.66 * (k - 2) - 1;
    if (h.maxScale < 1) h.maxScale = 1;
    if (round == 0) {
      h.scaleSum = 0.0;
      h.logDetBound = 0.0;
      for (int i = k - 1; i > 0; --i) {
        const HullBasis* w = s->neigh[i].basis;
        h.scaleSum += w->sqb;
        h.logDetBound += std::log2(w->sqb) / 2 + 1 - w->logScale;
      }
    }
  }
  // For integer coordinates a nonzero determinant is at least 1 in size. A bound below that means
  // v lies in the span of the basis, and the factor 0 turns it into an exact zero vector that
  // callers can test for.
  if (h.logDetBound - v->logScale + std::log2(v->sqb) / 2 + 1 < 0) return 0.0;
  const double wanted = std::log2(2.0 * h.scaleSum / (v->sqb + v->sqa * double(kErrorBound))) / 2;
  int t = std::isfinite(wanted) ? int(std::max(-1.0, std::min(wanted, 1e6))) : 0;
  if (t > int(h.maxScale)) t = int(h.maxScale);
  if (t < 0) t = 0;
  // The accumulated exponent is taken off again in the determinant bound, so the stretching of
  // earlier rounds does not count as real length.
  v->logScale += t;
  return t < 20 ? double(1L << t) : std::ldexp(1.0, t);
}

// The current site's insertion: take the next site from the supplier.
double* takeNextSite() {
  HullState& h = gHull;
  ++h.sitesTaken;
  double* p = (*h.supplier)();
  // The offset keeps marks clear of the 0 that new simplices carry: index 0 gives mark 2. At the
  // end of the supply the old mark stays.
  if (p) h.insertionMark = (*h.siteIndex)(p) + 2;
  h.site = p;
  return p;
}

HullSimplex* takeSimplex() {
  HullSimplex* s = gHull.simplices.take();
  if (!s) throw HullFailure{};
  return s;
}

// A copy of s with one more reference on each basis it refers to.
HullSimplex* copySimplex(const HullSimplex* s) {
  HullSimplex* n = takeSimplex();
  // The pool link belongs to the record, not to its contents, so it is saved across the
  // assignment. The neighbour pointers are copied as they are, and the caller has to glue the copy
  // into place.
  HullSimplex* keep = n->next;
  *n = *s;
  n->next = keep;
  n->centre = nullptr;  // a centre belongs to one simplex
  for (int i = 0; i < gHull.currentDimension; ++i) addReference(n->neigh[i].basis);
  addReference(n->peak.basis);
  addReference(n->normal);
  return n;
}

HullNeighbor* mustOppositeSimplex(HullSimplex* a, const HullSimplex* b) {
  HullNeighbor* n = oppositeSimplex(a, b);
  if (!n) throw HullFailure{};
  return n;
}
HullNeighbor* mustOppositeVertex(HullSimplex* a, const double* v) {
  HullNeighbor* n = oppositeVertex(a, v);
  if (!n) throw HullFailure{};
  return n;
}

// The normal is what remains of a root vertex's difference vector once its part along the facet is
// removed. Root vertices serve as reference points on the inner side, which fixes the sign
// facetSees relies on. A vertex of the facet itself, or one in its plane (sqb of 0), gives no
// direction, so the next is tried.
void getNormal(HullSimplex* s) {
  HullState& h = gHull;
  getBasis(s);
  const int k = h.currentDimension;
  auto tryVertex = [&](const double* v) {
    if (!v) return false;
    for (int j = 0; j < k; ++j)
      if (s->neigh[j].vert == v) return false;
    reduceBasis(&s->normal, v, s, k);
    return s->normal->sqb != 0.0;
  };
  for (int i = k - 1; i >= 0; --i)
    if (tryVertex(h.root->neigh[i].vert)) return;
  tryVertex(h.root->peak.vert);
}

// Walks from the root through simplices whose base facet the site sees, until it reaches one
// without a peak vertex, which is a current hull facet. Null means no visible facet was found, and
// buildHull then adds nothing for the site, as for an exact duplicate.
HullSimplex* searchVisibleFacet(HullSimplex* root) {
  HullState& h = gHull;
  auto& stack = h.searchStack;
  stack.clear();
  stack.push_back(root->peak.simp);
  root->mark = h.insertionMark;
  if (!facetSees(h.site, root))
    for (int i = 0; i < h.currentDimension; ++i) stack.push_back(root->neigh[i].simp);
  while (!stack.empty()) {
    HullSimplex* s = stack.back();
    stack.pop_back();
    // A simplex can be pushed by several neighbours before it is popped, so the mark is checked
    // here and not at the push.
    if (!s || s->mark == h.insertionMark) continue;
    s->mark = h.insertionMark;
    if (!facetSees(h.site, s)) continue;
    if (!s->peak.vert) return s;
    for (int i = 0; i < h.currentDimension; ++i) stack.push_back(s->neigh[i].simp);
  }
  return nullptr;
}

// The cone over the horizon. Depth-first over the facets the site sees: a neighbour
// not yet marked is marked and, when seen, handled first; a neighbour that is not seen
// shares a horizon face, over which a new simplex (a copy of the facet with the site in
// that position) is made. Runs on an explicit stack: a far site can see most of a hull.
HullSimplex* makeFacets(HullSimplex* first) {
  HullState& h = gHull;
  auto& stack = h.facetFrames;
  stack.clear();
  // Setting the peak vertex turns a hull facet into an interior simplex. From here on peak.vert
  // also tells seen facets from unseen ones, both in this function and in connectFacets.
  first->peak.vert = h.site;
  stack.push_back({first, 0, false});
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    HullSimplex* f = stack[top].f;
    const int i = stack[top].i;
    if (i == h.currentDimension) {
      stack.pop_back();
      continue;
    }
    HullSimplex* n = f->neigh[i].simp;
    if (!stack[top].descended) {
      // The flag makes the frame return to the same i after the neighbour's own frame has
      // finished. The neighbour then has a peak vertex, so no horizon simplex is made over that
      // face.
      stack[top].descended = true;
      if (n->mark != h.insertionMark) {
        n->mark = h.insertionMark;
        if (facetSees(h.site, n)) {
          n->peak.vert = h.site;
          stack.push_back({n, 0, false});
          continue;
        }
      }
    }
    stack[top].i = i + 1;
    stack[top].descended = false;
    if (n->peak.vert) continue;
    HullSimplex* ns = copySimplex(f);
    // The copied mark equals the current insertion mark, and connectFacets would skip the simplex
    // if it were kept.
    ns->mark = 0;
    ns->peak.vert = nullptr;
    releaseBasis(&ns->peak.basis);
    releaseBasis(&ns->normal);
    ns->peak.simp = f;
    // An empty slot makes getBasis rebuild from that slot on. Bases in lower slots do not depend
    // on the replaced vertex and can stay; replacing slot 0 forces a full rebuild.
    releaseBasis(&ns->neigh[i].basis);
    ns->neigh[i].vert = h.site;
    f->neigh[i].simp = ns;
    mustOppositeSimplex(n, f)->simp = ns;
    h.lastNew = ns;
  }
  return h.lastNew;
}

// Glues the new simplices to each other: for each face of s through the site, walks
// around the ridge it shares with the old facets until it reaches the new simplex on
// the other side. Explicit stack, as above.
void connectFacets(HullSimplex* start) {
  HullState& h = gHull;
  auto& stack = h.connectFrames;
  stack.clear();
  auto enter = [&](HullSimplex* s) {
    if (!s || s->mark == h.insertionMark) return;
    s->mark = h.insertionMark;
    HullSimplex* f = s->peak.simp;
    // The stored vertex is the one of f that the site replaced in s, where the walk around each
    // ridge starts.
    stack.push_back({s, f, mustOppositeSimplex(f, s)->vert, 0});
  };
  enter(start);
  while (!stack.empty()) {
    HullState::ConnectFrame& fr = stack.back();
    if (fr.i == h.currentDimension) {
      stack.pop_back();
      continue;
    }
    HullSimplex* s = fr.s;
    HullSimplex* f = fr.f;
    const int i = fr.i++;
    const double* xb = s->neigh[i].vert;
    // The face opposite the site was already joined to the old unseen neighbour by makeFacets.
    if (xb == h.site) continue;
    HullSimplex* sb = f;
    HullSimplex* sf = s->neigh[i].simp;
    const double* xf = fr.x;
    if (!sf->peak.vert) {
      // Without a peak vertex the copied link is no seen facet. If f itself has another new
      // simplex over this face, that is the partner; if f has a seen facet there, the partner's
      // turn has already glued this face.
      sf = mustOppositeVertex(f, xb)->simp;
      if (sf->peak.vert) continue;
    } else {
      do {
        // Each step enters the next seen facet around the ridge. xb is the vertex to leave through
        // and xf the one opposite the facet just left, so xf finally names the slot to fill in the
        // partner.
        xb = xf;
        xf = mustOppositeSimplex(sf, sb)->vert;
        sb = sf;
        sf = mustOppositeVertex(sb, xb)->simp;
      } while (sf->peak.vert);
    }
    s->neigh[i].simp = sf;
    mustOppositeVertex(sf, xf)->simp = s;
    enter(sf);  // may reallocate the stack: fr is not used after this
  }
}

// Raises the triangulation by one dimension after outOfFlat has accepted the site. Each simplex
// reached gains the site as its last vertex. One that has a peak also yields a new hull facet,
// made of its old base and old peak, with the raised simplex behind it.
HullSimplex* extendSimplices(HullSimplex* s) {
  HullState& h = gHull;
  const int last = h.currentDimension - 1;
  // A simplex already raised answers with the hull facet that belongs to it: its companion when it
  // has a peak, otherwise itself.
  if (s->mark == h.insertionMark) return s->peak.vert ? s->neigh[last].simp : s;
  s->mark = h.insertionMark;
  s->neigh[last].vert = h.site;
  releaseBasis(&s->normal);
  releaseBasis(&s->neigh[0].basis);
  if (!s->peak.vert) {
    s->neigh[last].simp = extendSimplices(s->peak.simp);
    return s;
  }
  HullSimplex* n = copySimplex(s);
  // The link is set before the recursion below, because a neighbour may lead back to s and needs
  // the companion from it.
  s->neigh[last].simp = n;
  n->peak.vert = nullptr;
  releaseBasis(&n->peak.basis);
  n->peak.simp = s;
  releaseBasis(&n->neigh[last].basis);
  n->neigh[last] = s->peak;
  // The slot assignment above copied the peak's basis pointer as well, so the shared basis needs
  // one more reference.
  addReference(s->peak.basis);
  for (int i = 0; i <= last; ++i) n->neigh[i].simp = extendSimplices(n->neigh[i].simp);
  return n;
}

// Tries the next dimension by moving the root's peak vertex into the base, then reduces p against
// that flat. An exact zero vector means p lies in the flat, and the dimension is put back. With
// infinity as the sole vertex so far, a site is accepted untested.
bool outOfFlat(HullSimplex* root, const double* p) {
  HullState& h = gHull;
  ++h.currentDimension;
  HullNeighbor& slot = root->neigh[h.currentDimension - 1];
  slot.vert = root->peak.vert;
  releaseBasis(&slot.basis);
  getBasis(root);
  if (infinityMode() && root->neigh[0].vert == pointAtInfinity()) return true;
  reduceBasis(&h.siteBasis, p, root, h.currentDimension);
  if (h.siteBasis->sqa != 0.0) return true;
  --h.currentDimension;
  return false;
}

// While the sites still fit in a lower-dimensional flat, each either raises the dimension or is
// inserted into the hull within that flat. A lifted 3-D hull starts from infinity at dimension 0
// and needs four raising sites to reach 4; after that the flat test is dropped.
void buildHull(HullSimplex* root) {
  HullState& h = gHull;
  while (h.currentDimension < h.workDimension) {
    double* p = takeNextSite();
    if (!p) return;
    if (outOfFlat(root, p)) {
      extendSimplices(root);
    } else {
      h.lastNew = nullptr;
      if (HullSimplex* f = searchVisibleFacet(root)) connectFacets(makeFacets(f));
    }
  }
  while (takeNextSite()) {
    h.lastNew = nullptr;
    if (HullSimplex* f = searchVisibleFacet(root)) connectFacets(makeFacets(f));
  }
}

}  // namespace

double basisErrorBound() { return kErrorBound; }
double basisErrorBoundSquared() { return kErrorBoundSquared; }

int hullDimension() { return gHull.currentDimension; }
int hullWorkingDimension() { return gHull.workDimension; }

// Returns null when the pool is exhausted, where takeSimplex throws instead.
HullSimplex* newSimplex() { return gHull.simplices.take(); }

void releaseSimplex(HullSimplex* s) {
  if (!s) return;
  // Its centre stays in the centre store until the pass ends.
  gHull.simplices.give(s);
}

double* simplexCentre(HullSimplex* s) {
  // Centres are allotted on first request and start at zero. Chunks do not move, so the pointer
  // holds until releaseHullStorage; the fifth centre of a chunk begins at its double number 12.
  if (!s->centre) {
    HullState& h = gHull;
    if (h.centreChunks.empty() || h.centresUsed == kCentresPerChunk) {
      h.centreChunks.emplace_back(new double[3 * kCentresPerChunk]);
      h.centresUsed = 0;
    }
    s->centre = h.centreChunks.back().get() + 3 * h.centresUsed++;
    s->centre[0] = s->centre[1] = s->centre[2] = 0.0;
  }
  return s->centre;
}

HullBasis* newBasis() {
  HullBasis* b = gHull.bases.take();
  if (!b) {
    // During construction the exception unwinds to buildConvexHull. Later calls, such as a
    // facetSees on the finished hull, have no handler there and get null.
    if (gHull.building) throw HullFailure{};
    return nullptr;
  }
  b->refCount = 1;
  return b;
}

// Clears the slot before dropping the reference, so the slot never points at a record that went
// back to the pool. An empty slot is accepted.
void releaseBasis(HullBasis** slot) {
  HullBasis* b = *slot;
  *slot = nullptr;
  if (!b) return;
  // The shared zero and infinity bases are not pool records.
  if (b == &gHull.zeroBasis || b == &gHull.infinityBasis) {
    --b->refCount;
    return;
  }
  if (--b->refCount <= 0) gHull.bases.give(b);
}

long liveSimplexCount() { return gHull.simplices.live(); }
long liveBasisCount() { return gHull.bases.live(); }

// The slot returned lies inside a: its vert is the vertex opposite the face shared with b, and
// callers relink the two by writing its simp.
HullNeighbor* oppositeSimplex(HullSimplex* a, const HullSimplex* b) {
  for (int i = 0; i < gHull.currentDimension; ++i)
    if (a->neigh[i].simp == b) return &a->neigh[i];
  reportAssertion("adjacency failure!");
  return nullptr;
}

HullNeighbor* oppositeVertex(HullSimplex* a, const double* v) {
  for (int i = 0; i < gHull.currentDimension; ++i)
    if (a->neigh[i].vert == v) return &a->neigh[i];
  reportAssertion("adjacency failure!");
  return nullptr;
}

// Keeps a as an exact integer vector and b as a minus its projections on the bases of slots k-1
// down to 1. It is done when a is at most twice b in squared length, since b then has lost little
// to cancellation. With a = (7, 1) against (3, 0), b is (0, 1) and 50 > 2; the factor 4 gives (28,
// 4), subtracting 9 times (3, 0) gives (1, 4), and 17 <= 32 ends it.
int reduceInner(HullBasis* v, HullSimplex* s, int k) {
  double* b = v->b();
  double* a = v->a();
  v->sqa = v->sqb = norm2(b);
  if (k <= 1) {
    copyVector(b, a);
    return 1;
  }
  for (int round = 0; round < 250; ++round) {
    copyVector(b, a);
    for (int i = k - 1; i > 0; --i) {
      const HullBasis* w = s->neigh[i].basis;
      if (w->sqb != 0.0) addScaled(b, -dot(w->b(), b) / w->sqb, w->a());
    }
    v->sqb = norm2(b);
    v->sqa = norm2(a);
    if (v->sqa <= 2 * v->sqb) return 1;
    scaleVector(a, reductionScale(v, s, k, round));
    for (int i = k - 1; i > 0; --i) {
      const HullBasis* w = s->neigh[i].basis;
      // Rounding to a whole multiple keeps a integer-valued; the exact quotient is used just for
      // b.
      if (w->sqb != 0.0) addScaled(a, std::floor(-dot(w->b(), a) / w->sqb + 0.5), w->a());
    }
  }
  return 0;
}

int reduceBasis(HullBasis** slot, const double* p, HullSimplex* s, int k) {
  if (!*slot)
    *slot = newBasis();
  else
    (*slot)->logScale = 0;
  HullBasis* v = *slot;
  if (!v) return 0;
  fillDifference(v, p, s);
  return reduceInner(v, s, k);
}

void getBasis(HullSimplex* s) {
  HullState& h = gHull;
  const int k = h.currentDimension;
  int i = 1;
  if (infinityMode() && s->neigh[0].vert == pointAtInfinity() && k > 1) {
    // Differences are taken from the vertex in slot 0, so that vertex must be finite. The swap
    // moves vertex, neighbour and basis together, and the bases from slot 1 on are rebuilt against
    // the new origin.
    std::swap(s->neigh[0], s->neigh[1]);
    releaseBasis(&s->neigh[0].basis);
    s->neigh[0].basis = &h.zeroBasis;
    addReference(&h.zeroBasis);
  } else {
    // A missing first basis means the vertices moved: every basis is rebuilt.
    if (!s->neigh[0].basis) {
      s->neigh[0].basis = &h.zeroBasis;
      addReference(&h.zeroBasis);
    } else {
      while (i < k && s->neigh[i].basis) ++i;
    }
  }
  for (; i < k; ++i) {
    releaseBasis(&s->neigh[i].basis);
    reduceBasis(&s->neigh[i].basis, s->neigh[i].vert, s, i);
  }
}

bool facetSees(const double* p, HullSimplex* s) {
  HullState& h = gHull;
  if (h.currentDimension == 0) return false;
  if (!s->normal) {
    getNormal(s);
    // The test below needs just the copied normal and its squared length, so the bases go back to
    // the pool until an unclear case asks for them again.
    for (int i = 0; i < h.currentDimension; ++i) releaseBasis(&s->neigh[i].basis);
    if (!s->normal) return false;
    copyVector(s->normalB, s->normal->b());
    s->normalSqb = s->normal->sqb;
  }
  HullBasis* z = &h.scratch;
  z->logScale = 0;
  fillDifference(z, p, s);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double dd = dot(z->b(), s->normalB);
    if (dd == 0.0) return false;
    // This is the squared cosine between the site's vector and the normal. The sign of dd is
    // believed once the cosine exceeds about 1.1e-11 in size; below that, rounding alone could
    // have flipped it.
    const double ratio = dd * dd / s->normalSqb / norm2(z->b());
    if (ratio > double(kErrorBoundSquared)) return dd < 0;
    // Reducing z strips its part along the facet, which makes the cosine larger and the sign
    // clear. An exact zero, or no decision after three attempts, counts as not seen.
    getBasis(s);
    reduceInner(z, s, h.currentDimension);
  }
  return false;
}

HullSimplex* buildConvexHull(const SiteSupplier& supplier, const SiteIndexFunction& siteIndex,
                             int siteDimension, bool lifted) {
  HullState& h = gHull;
  // Records of an earlier hull are not returned to the pools here; releaseHullStorage does that.
  h.currentDimension = 0;
  h.siteDimension = siteDimension;
  h.lifted = lifted;
  h.power = !lifted && runState().powerMode;
  h.workDimension = lifted ? siteDimension + 1 : siteDimension;
  h.root = nullptr;
  if (siteDimension < 1 || h.workDimension > kMaxHullDimension || !supplier || !siteIndex)
    return nullptr;
  h.supplier = &supplier;
  h.siteIndex = &siteIndex;
  h.sitesTaken = 0;
  h.insertionMark = 0;

  // The two shared bases start with one reference held by this state, and releaseBasis never hands
  // them to the pool.
  h.zeroBasis = HullBasis{};
  h.zeroBasis.refCount = 1;
  h.zeroBasis.logScale = -1;
  h.infinityBasis = HullBasis{};
  h.infinityBasis.refCount = 1;
  h.infinityBasis.b()[h.workDimension - 1] = 1.0;
  h.infinityBasis.a()[h.workDimension - 1] = 1.0;
  h.infinityBasis.sqa = h.infinityBasis.sqb = 1.0;
  h.scratch = HullBasis{};
  h.siteBasis = nullptr;

  double* first = nullptr;
  if (infinityMode()) {
    first = pointAtInfinity();
  } else {
    first = takeNextSite();
    if (!first) return nullptr;
  }
  h.building = true;
  try {
    // Dimension 0 consists of two simplices that are each other's peak neighbour. The copy is
    // taken before the root gets its peak vertex, so it has none and is the first hull facet.
    HullSimplex* root = takeSimplex();
    h.root = root;
    HullSimplex* s = copySimplex(root);
    root->peak.vert = first;
    root->peak.simp = s;
    s->peak.simp = root;
    buildHull(root);
  } catch (const HullFailure&) {
    h.root = nullptr;
  }
  h.building = false;
  h.supplier = nullptr;
  h.siteIndex = nullptr;
  return h.root;
}

// Depth-first walk that stops at the first non-null result of visit. The test gets -1 for crossing
// to the peak neighbour and the slot number for the others. The stack is shared, so visit must not
// start another walk.
void* visitTriangulation(HullSimplex* start, const HullVisitOperation& visit,
                         const HullNeighborTest& test) {
  HullState& h = gHull;
  if (!start) return nullptr;
  const long stamp = h.visitStamp--;
  auto& stack = h.visitStack;
  stack.clear();
  stack.push_back(start);
  while (!stack.empty()) {
    HullSimplex* t = stack.back();
    stack.pop_back();
    if (!t || t->mark == stamp) continue;
    t->mark = stamp;
    if (void* result = visit(t)) return result;
    if (t->peak.simp && t->peak.simp->mark != stamp && test(t, -1)) stack.push_back(t->peak.simp);
    for (int i = 0; i < h.currentDimension; ++i) {
      HullSimplex* n = t->neigh[i].simp;
      if (n && n->mark != stamp && test(t, i)) stack.push_back(n);
    }
  }
  return nullptr;
}

// The first walk finds one simplex without a peak vertex; the second starts there and refuses the
// step to the peak, so it stays on the hull. A null root gives null.
void* visitHull(HullSimplex* root, const HullVisitOperation& visit) {
  void* facet = visitTriangulation(
      root, [](HullSimplex* s) -> void* { return s->peak.vert ? nullptr : s; },
      [](HullSimplex*, int) { return true; });
  return visitTriangulation(static_cast<HullSimplex*>(facet), visit,
                            [](HullSimplex*, int i) { return i >= 0; });
}

// Simplices, bases and centres of the last hull become invalid together, so results must be copied
// out before this call.
void releaseHullStorage() {
  HullState& h = gHull;
  h.centreChunks.clear();
  h.centresUsed = 0;
  h.simplices.clear();
  h.bases.clear();
  h.root = nullptr;
  h.siteBasis = nullptr;
  h.currentDimension = 0;
}

}  // namespace kvtk::powercrust
