// Crust faces and medial triangles.
#include "vtkfilters/power_crust_output.h"

#include "vtkfilters/power_crust_predicates.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kvtk::powercrust {

namespace {

constexpr int kTetVertices = 4;

int edgeIndex(int p, int q) {
  if (p > q) std::swap(p, q);
  static const int table[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
  return table[p][q];
}

int positionOf(const HullSimplex* s, const double* v) {
  for (int i = 0; i < kTetVertices; ++i)
    if (s->neigh[i].vert == v) return i;
  return -1;
}

short labelOf(const double* row) {
  const RunState& r = runState();
  const long i = siteIndexOf(row);
  return i >= 0 && i < r.poleCount ? r.poles[size_t(i)].label : short(kPoleUnlabelled);
}

void inInputUnits(const double* row, double v[3]) {
  for (int k = 0; k < 3; ++k) v[k] = row[k] / kCoordinateScale;
}

// Points of the face being walked.
struct FaceCorners {
  std::vector<vtkIdType> ids;
  std::vector<std::array<double, 3>> corners;
};

void emit(HullSimplex* cur, FaceCorners& face) {
  // A flat tetrahedron has no power centre: it adds no corner.
  if (!cur->centre) return;
  vtkPoints* points = runState().output->GetPoints();
  if (cur->status != kSimplexWritten) {
    cur->status = kSimplexWritten;
    cur->outputIndex = long(points->InsertNextPoint(cur->centre));
  }
  face.ids.push_back(vtkIdType(cur->outputIndex));
  face.corners.push_back({cur->centre[0], cur->centre[1], cur->centre[2]});
}

}  // namespace

bool crustFaceKeepsOrder(const std::array<double, 3>* corners, int n, const double inner[3],
                         const double outer[3]) {
  // Newell's normal over all corners: it does not depend on which three corners are
  // taken and stays right when the first corners are nearly in line.
  double normal[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const double* p = corners[i].data();
    const double* q = corners[(i + 1) % n].data();
    normal[0] += (p[1] - q[1]) * (p[2] + q[2]);
    normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
    normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
  }
  double dot = 0.0;
  for (int k = 0; k < 3; ++k) dot += normal[k] * (outer[k] - inner[k]);
  return dot > 0.0;
}

void outputCrustFace(HullSimplex* s, int e) {
  RunState& r = runState();
  const double* a = s->neigh[kTetEdge[0][e]].vert;
  const double* b = s->neigh[kTetEdge[1][e]].vert;
  double inner[3], outer[3];
  const bool aOuter = labelOf(a) == kPoleOuter;
  inInputUnits(aOuter ? a : b, outer);
  inInputUnits(aOuter ? b : a, inner);

  // The faces around the edge follow the tetrahedra around it in the same turning
  // sense, so the walk's sense (from the third vertex towards the fourth, about a->b)
  // gives the polygon's normal exactly: along b - a when positive. Decided on the
  // integer site coordinates, it also holds for faces of no area, whose corners
  // coincide when the samples are cospherical.
  const double sense = orient3d(b, s->neigh[kTetEdge[2][e]].vert, s->neigh[kTetEdge[3][e]].vert, a);
  const double* c = s->neigh[kTetEdge[3][e]].vert;
  s->edgeMarks[e] = 1;
  HullSimplex* next = s->neigh[kTetEdge[2][e]].simp;
  HullSimplex* cur = s;
  FaceCorners face;
  // Each step moves to another tetrahedron around the edge; more steps than there are
  // records would mean a broken triangulation.
  const long limit = liveSimplexCount() + 1;
  long steps = 0;
  while (next && next != s) {
    if (next->status == kSimplexInfinite) break;
    if (++steps > limit) {
      reportAssertion("crust face walk does not close");
      return;
    }
    emit(cur, face);
    const int pa = positionOf(next, a), pb = positionOf(next, b), pc = positionOf(next, c);
    if (pa < 0 || pb < 0 || pc < 0) {
      reportAssertion("adjacency failure!");
      return;
    }
    const int pd = 6 - pa - pb - pc;
    next->edgeMarks[edgeIndex(pa, pb)] = 1;
    c = next->neigh[pd].vert;
    cur = next;
    next = cur->neigh[pc].simp;
  }
  emit(cur, face);
  const int n = int(face.ids.size());
  if (n < 3) return;
  // b - a points from the inner pole to the outer one when b is the outer pole.
  const bool keeps = sense != 0.0 ? (sense > 0) == !aOuter
                                  : crustFaceKeepsOrder(face.corners.data(), n, inner, outer);
  if (!keeps) std::reverse(face.ids.begin(), face.ids.end());
  r.output->GetPolys()->InsertNextCell(vtkIdType(n), face.ids.data());
}

void writeCrust() {
  RunState& r = runState();
  for (int i = 0; i < r.poleCount; ++i) {
    const short label = r.poles[size_t(i)].label;
    if (label != kPoleInner && label != kPoleOuter) continue;
    for (const PowerEdgeLink* l = r.poles[size_t(i)].adjacency; l; l = l->next) {
      if (l->pole <= i) continue;
      const short other = r.poles[size_t(l->pole)].label;
      if (other == kPoleUnlabelled || other == label) continue;
      outputCrustFace(l->simplex, l->edge);
    }
  }
}

void outputMedialTriangles(HullSimplex* s) {
  if (s->status == kSimplexInfinite || s->status == kSimplexFlat) return;
  bool flagged[6];
  for (int e = 0; e < 6; ++e)
    flagged[e] = labelOf(s->neigh[kTetEdge[0][e]].vert) == kPoleInner &&
                 labelOf(s->neigh[kTetEdge[1][e]].vert) == kPoleInner;
  struct Face {
    int edges[3];
    int ids[3];
  };
  static const Face faces[4] = {
      {{0, 1, 3}, {0, 2, 1}},
      {{1, 2, 5}, {0, 3, 2}},
      {{0, 2, 4}, {0, 3, 1}},
      {{3, 4, 5}, {1, 3, 2}},
  };
  vtkCellArray* polys = runState().medialSurface->GetPolys();
  for (const Face& f : faces) {
    if (!flagged[f.edges[0]] || !flagged[f.edges[1]] || !flagged[f.edges[2]]) continue;
    vtkIdType ids[3];
    for (int k = 0; k < 3; ++k) ids[k] = vtkIdType(siteIndexOf(s->neigh[f.ids[k]].vert));
    polys->InsertNextCell(3, ids);
  }
}

}  // namespace kvtk::powercrust
