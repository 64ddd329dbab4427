// Power-diagram adjacency of the poles and their inner/outer labelling.
#include "vtkfilters/power_crust_labels.h"

#include "vtkfilters/power_crust_predicates.h"

#include <cmath>

namespace kvtk::powercrust {

namespace {

constexpr int kTetVertices = 4;
constexpr double kNoNeighbour = -3.0;

PoleRecord& pole(int i) { return runState().poles[size_t(i)]; }

bool isInner(const PoleRecord& p) { return p.out < p.in; }

// The squared radius of a weighted site in input units: |c|^2 - w.
double squaredRadius(const double* row) {
  double c2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double c = row[k] / kCoordinateScale;
    c2 += c * c;
  }
  return c2 - row[3] / kCoordinateScale;
}

bool linked(int a, int b) {
  for (const PowerEdgeLink* l = pole(a).adjacency; l; l = l->next)
    if (l->pole == b) return true;
  return false;
}

void pushLink(int to, short edge, double value, HullSimplex* s, int other) {
  RunState& r = runState();
  r.edgeLinkStore.push_back({edge, value, s, other, pole(to).adjacency});
  pole(to).adjacency = &r.edgeLinkStore.back();
}

void placeEntry(int k, const PoleHeapEntry& e) {
  RunState& r = runState();
  r.heap[size_t(k)] = e;
  pole(e.pole).heapIndex = k;
}

// Moves the entry (pole, priority) up from index k while it beats its parent.
void siftUp(int k, int p, double priority) {
  RunState& r = runState();
  while (k > 1 && priority > r.heap[size_t(k / 2)].priority) {
    placeEntry(k, r.heap[size_t(k / 2)]);
    k /= 2;
  }
  placeEntry(k, {p, priority});
}

// Evidence `value` for pole q on one side (`inner`): a new pole is queued with it, a
// queued one takes it when it is stronger.
void addEvidence(int q, bool inner, double value) {
  PoleRecord& p = pole(q);
  double& field = inner ? p.in : p.out;
  if (p.heapIndex == 0) {
    field = value;
    heapInsert(q, value);
  } else if (value > field) {
    field = value;
    updatePolePriority(p.heapIndex, q);
  }
}

}  // namespace

double ballIntersection(double ra2, double rb2, double d2) {
  const double denominator = 2.0 * std::sqrt(ra2 * rb2);
  // A ball of no radius meets nothing at a defined angle.
  if (!(denominator > 0.0)) return 0.0;
  return (ra2 + rb2 - d2) / denominator;
}

void computePowerVertex(HullSimplex* s) {
  for (int i = 0; i < kTetVertices; ++i)
    if (s->neigh[i].vert == pointAtInfinity()) {
      s->status = kSimplexInfinite;
      return;
    }
  for (int e = 0; e < 6; ++e) {
    if (s->edgeMarks[e] != 0) continue;
    const double* ra = s->neigh[kTetEdge[0][e]].vert;
    const double* rb = s->neigh[kTetEdge[1][e]].vert;
    const long a = siteIndexOf(ra), b = siteIndexOf(rb);
    if (a < 0 || b < 0 || a >= runState().poleCount || b >= runState().poleCount) continue;
    if (linked(int(a), int(b))) continue;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double d = (ra[k] - rb[k]) / kCoordinateScale;
      d2 += d * d;
    }
    const double value = ballIntersection(squaredRadius(ra), squaredRadius(rb), d2);
    pushLink(int(b), short(e), value, s, int(a));
    pushLink(int(a), short(e), value, s, int(b));
    s->edgeMarks[e] = 3;
  }
  double p[kTetVertices][4];
  for (int i = 0; i < kTetVertices; ++i)
    for (int k = 0; k < 4; ++k) p[i][k] = s->neigh[i].vert[k] / kCoordinateScale;
  double offset[3];
  if (tetPowerCenter(p[0], p[1], p[2], p[3], offset) == 0.0) {
    s->status = kSimplexFlat;
    return;
  }
  double* c = simplexCentre(s);
  for (int k = 0; k < 3; ++k) c[k] = p[0][k] + offset[k];
  s->status = kSimplexCentred;
}

void heapInsert(int p, double priority) {
  RunState& r = runState();
  ++r.heapSize;
  if (r.heap.size() <= size_t(r.heapSize)) r.heap.resize(size_t(r.heapSize) + 1);
  siftUp(r.heapSize, p, priority);
}

void heapify(int k) {
  RunState& r = runState();
  for (;;) {
    int largest = k;
    const int left = 2 * k, right = 2 * k + 1;
    if (left <= r.heapSize && r.heap[size_t(left)].priority > r.heap[size_t(largest)].priority)
      largest = left;
    if (right <= r.heapSize && r.heap[size_t(right)].priority > r.heap[size_t(largest)].priority)
      largest = right;
    if (largest == k) return;
    const PoleHeapEntry here = r.heap[size_t(k)];
    placeEntry(k, r.heap[size_t(largest)]);
    placeEntry(largest, here);
    k = largest;
  }
}

void heapUpdate(int k, double priority) {
  RunState& r = runState();
  r.heap[size_t(k)].priority = priority;
  if (priority > r.heap[size_t(k / 2)].priority)
    siftUp(k, r.heap[size_t(k)].pole, priority);
  else
    heapify(k);
}

void updatePolePriority(int k, int p) {
  RunState& r = runState();
  if (k < 1 || k > r.heapSize || r.heap[size_t(k)].pole != p || pole(p).heapIndex != k) return;
  const PoleRecord& rec = pole(p);
  double priority;
  if (rec.in == 0.0)
    priority = rec.out;
  else if (rec.out == 0.0)
    priority = rec.in;
  else
    priority = std::fabs(rec.in - rec.out) - 1.0;
  heapUpdate(k, priority);
}

int heapPop() {
  RunState& r = runState();
  if (r.heapSize < 1) return -1;
  const int top = r.heap[1].pole;
  if (r.heapSize > 1) placeEntry(1, r.heap[size_t(r.heapSize)]);
  --r.heapSize;
  heapify(1);
  return top;
}

void propagateToOpposite(int t) {
  RunState& r = runState();
  const PoleRecord& p = pole(t);
  if (p.in == p.out) return;
  const bool inner = isInner(p);
  for (const OppositePoleLink* l = r.oppositePoles[size_t(t)]; l; l = l->next) {
    if (pole(l->pole).label != kPoleUnlabelled) continue;
    // The opposite pole of an inner pole is outer and the other way round.
    addEvidence(l->pole, !inner, -(inner ? p.in : p.out) * l->cosine);
  }
}

void propagateToNeighbours(int t) {
  const PoleRecord& p = pole(t);
  if (p.in == p.out) return;
  const bool inner = isInner(p);
  for (const PowerEdgeLink* l = p.adjacency; l; l = l->next) {
    if (pole(l->pole).label != kPoleUnlabelled || !(l->value > kDeepIntersection)) continue;
    addEvidence(l->pole, inner, (inner ? p.in : p.out) * l->value);
  }
}

void labelUnlabeledPoles(int poleCount) {
  RunState& r = runState();
  for (int i = 0; i < poleCount; ++i) {
    PoleRecord& p = pole(i);
    if (p.label != kPoleUnlabelled) continue;
    const OppositePoleLink* opposite = r.oppositePoles[size_t(i)];
    if (!opposite && !p.adjacency) continue;
    short b = kPoleUnlabelled;
    for (const OppositePoleLink* l = opposite; l; l = l->next) {
      const short label = pole(l->pole).label;
      if (label == kPoleUnlabelled) continue;
      b = b == kPoleUnlabelled ? label : (b != label ? short(kPoleUnlabelled) : b);
    }
    double tin = kNoNeighbour, tout = kNoNeighbour;
    for (const PowerEdgeLink* l = p.adjacency; l; l = l->next) {
      const short label = pole(l->pole).label;
      if (label == kPoleInner && l->value > tin) tin = l->value;
      if (label == kPoleOuter && l->value > tout) tout = l->value;
    }
    const short byOpposite = b == kPoleInner   ? short(kPoleOuter)
                             : b != kPoleUnlabelled ? short(kPoleInner)
                                                    : short(kPoleUnlabelled);
    const bool anyInner = tin != kNoNeighbour, anyOuter = tout != kNoNeighbour;
    const double t = kDeepIntersection;
    short label;
    if (!anyInner && !anyOuter)
      label = byOpposite;
    else if (!anyInner)
      label = tout > t ? short(kPoleOuter) : byOpposite;
    else if (!anyOuter)
      label = tin > t ? short(kPoleInner) : byOpposite;
    else if (tin > t && tout <= t)
      label = kPoleInner;
    else if (tout > t && tin <= t)
      label = kPoleOuter;
    else if (tin <= t && tout <= t)
      label = byOpposite;
    else if (b != kPoleUnlabelled)
      label = byOpposite;
    else
      label = tout < tin ? short(kPoleInner) : short(kPoleOuter);
    p.label = label;
  }
}

void labelPoles() {
  RunState& r = runState();
  const int count = r.poleCount;
  r.heap.assign(size_t(count) + 1, PoleHeapEntry{});
  r.heapSize = 0;
  for (int i = 0; i < count; ++i) {
    const double* row = siteAt(i);
    if (!row) continue;
    bool far = false;
    for (int a = 0; a < 3; ++a) {
      const double lo = r.boxMin[a], hi = r.boxMax[a];
      if (row[a] > 2 * hi - lo || row[a] < 2 * lo - hi) far = true;
    }
    if (!far) continue;
    heapInsert(i, 1.0);
    pole(i).out = 1.0;
    pole(i).label = kPoleOuter;
  }
  for (int t = heapPop(); t >= 0; t = heapPop()) {
    PoleRecord& p = pole(t);
    p.label = p.out < p.in ? kPoleInner : kPoleOuter;
    propagateToOpposite(t);
    propagateToNeighbours(t);
  }
  labelUnlabeledPoles(count);
}

}  // namespace kvtk::powercrust
