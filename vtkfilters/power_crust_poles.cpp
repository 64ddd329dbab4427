// Voronoi vertices, poles and local feature size bounds of the first pass.
#include "vtkfilters/power_crust_poles.h"

#include "vtkfilters/power_crust_predicates.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>

namespace kvtk::powercrust {

namespace {

constexpr int kTetVertices = 4;

bool hasInfiniteVertex(const HullSimplex* s) {
  for (int i = 0; i < kTetVertices; ++i)
    if (s->neigh[i].vert == pointAtInfinity()) return true;
  return false;
}

bool outsideDataBox(const double* row) {
  const RunState& r = runState();
  for (int a = 0; a < 3; ++a)
    if (row[a] > r.boxMax[a] || row[a] < r.boxMin[a]) return true;
  return false;
}

double squaredDistance(const double* a, const double* b) {
  double d = 0.0;
  for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

}  // namespace

void siteInInputUnits(const double* row, double v[3]) {
  for (int k = 0; k < 3; ++k) v[k] = row[k] / kCoordinateScale;
}

void computeVoronoiVertex(HullSimplex* s) {
  RunState& r = runState();
  if (hasInfiniteVertex(s)) {
    s->status = kSimplexInfinite;
  } else {
    double p[kTetVertices][3];
    for (int i = 0; i < kTetVertices; ++i) siteInInputUnits(s->neigh[i].vert, p[i]);
    double offset[3];
    if (tetCircumcenter(p[0], p[1], p[2], p[3], offset) == 0.0) {
      s->status = kSimplexFlat;
    } else {
      double* c = simplexCentre(s);
      for (int k = 0; k < 3; ++k) c[k] = p[0][k] + offset[k];
      s->status = kSimplexCentred;
    }
  }
  for (int i = 0; i < kTetVertices; ++i) {
    const double* row = s->neigh[i].vert;
    if (row == pointAtInfinity()) continue;
    const long site = siteIndexOf(row);
    if (site < 0 || size_t(site) >= r.firstPole.size()) continue;
    HullSimplex*& first = r.firstPole[size_t(site)];
    if (outsideDataBox(row)) {
      first = nullptr;
      continue;
    }
    if (s->status != kSimplexCentred) continue;
    if (!first) {
      first = s;
    } else if (first->status == kSimplexCentred) {
      double v[3];
      siteInInputUnits(row, v);
      if (squaredDistance(v, s->centre) > squaredDistance(v, first->centre)) first = s;
    }
  }
}

void computeSecondPole(HullSimplex* s) {
  RunState& r = runState();
  if (hasInfiniteVertex(s) || !s->centre) return;
  const double ratio = r.samplingRatio;
  const double c2r = std::cos(2.0 * ratio);
  for (int i = 0; i < kTetVertices; ++i) {
    const long site = siteIndexOf(s->neigh[i].vert);
    if (site < 0 || size_t(site) >= r.firstPole.size()) continue;
    HullSimplex* p1 = r.firstPole[size_t(site)];
    if (!p1 || !p1->centre) continue;
    if (s->status != kSimplexCentred || p1->status != kSimplexCentred) continue;
    double v[3];
    siteInInputUnits(s->neigh[i].vert, v);
    const double d = std::sqrt(squaredDistance(v, s->centre));
    // A centre on the site itself gives no direction: nothing to learn from it.
    if (d == 0.0 || squaredDistance(v, p1->centre) == 0.0) continue;
    const double c = poleCosine(p1, s, v);

    double& bound = r.featureSizeBound[size_t(site)];
    if (ratio >= 1.0) {
      bound = 0.0;
    } else if (-c2r < c && c < c2r) {
      const double estimate = (std::sqrt(std::max(0.0, 1.0 - c * c)) - ratio) * d / ratio;
      if (estimate > bound) bound = estimate;
    }

    if (c > 0.0) continue;
    HullSimplex*& p2 = r.secondPole[size_t(site)];
    if (!p2) {
      p2 = s;
    } else if (p2->status == kSimplexCentred &&
               squaredDistance(v, s->centre) > squaredDistance(v, p2->centre)) {
      p2 = s;
    }
  }
}

double poleCosine(const HullSimplex* first, const HullSimplex* second, const double v[3]) {
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = first->centre[k] - v[k];
    b[k] = second->centre[k] - v[k];
  }
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (la == 0.0 || lb == 0.0) return 0.0;
  return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
}

void outputPole(HullSimplex* s, int pole, const double v[3]) {
  RunState& r = runState();
  const double* c = s->centre;
  const double rr = squaredDistance(v, c);
  s->status = kSimplexWritten;
  s->outputIndex = pole;
  r.medialSurface->GetPoints()->InsertNextPoint(c[0], c[1], c[2]);
  r.medialSurface->GetPointData()->GetScalars()->InsertNextTuple1(c[0] * c[0] + c[1] * c[1] +
                                                                  c[2] * c[2] - rr);
  r.poles[size_t(pole)] = PoleRecord{};
  ++r.poleCount;
}

void extractPoles(long inputSites) {
  RunState& r = runState();
  for (long i = 0; i < inputSites && size_t(i) < r.firstPole.size(); ++i) {
    HullSimplex* p1 = r.firstPole[size_t(i)];
    HullSimplex* p2 = r.secondPole[size_t(i)];
    const double* row = siteAt(i);
    if (!row) continue;
    double v[3];
    siteInInputUnits(row, v);
    if (p1 && p1->centre && p1->status != kSimplexWritten) outputPole(p1, r.poleCount, v);
    if (p2 && p2->centre && p2->status != kSimplexWritten) {
      const double bound = r.featureSizeBound[size_t(i)];
      if (squaredDistance(v, p2->centre) < bound * bound) continue;
      outputPole(p2, r.poleCount, v);
    }
    if (p1 && p2 && p1->status == kSimplexWritten && p2->status == kSimplexWritten) {
      const double c = poleCosine(p1, p2, v);
      r.oppositeLinkStore.push_back({int(p2->outputIndex), c, r.oppositePoles[size_t(p1->outputIndex)]});
      r.oppositePoles[size_t(p1->outputIndex)] = &r.oppositeLinkStore.back();
      r.oppositeLinkStore.push_back({int(p1->outputIndex), c, r.oppositePoles[size_t(p2->outputIndex)]});
      r.oppositePoles[size_t(p2->outputIndex)] = &r.oppositeLinkStore.back();
    }
  }
}

}  // namespace kvtk::powercrust
