// Catmull-Clark subdivision of polygon meshes as a VTK polydata filter.
#include "vtkfilters/catmull_clark_filter.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <vector>

namespace kvtk {

vtkObjectFactoryNewMacro(vtkCatmullClarkFilter);

namespace {

// The polygons of `input` as closed loops that the step can work on: consecutive repeated ids
// (the closing pair too) are merged, loops of fewer than three ids and loops naming a point the
// input does not have are dropped. Vertices, lines and strips are not polygons and are left out.
vtkSmartPointer<vtkPolyData> polygonsOf(vtkPolyData* input)
{
  auto result = vtkSmartPointer<vtkPolyData>::New();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType pointCount = input->GetNumberOfPoints();
  result->SetPoints(input->GetPoints() ? input->GetPoints() : vtkSmartPointer<vtkPoints>::New().Get());
  if (vtkCellArray* in = input->GetPolys()) {
    std::vector<vtkIdType> loop;
    auto it = vtk::TakeSmartPointer(in->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
      vtkIdType n = 0;
      const vtkIdType* ids = nullptr;
      it->GetCurrentCell(n, ids);
      loop.clear();
      bool valid = true;
      for (vtkIdType j = 0; j < n; ++j) {
        if (ids[j] < 0 || ids[j] >= pointCount) {
          valid = false;
          break;
        }
        if (loop.empty() || loop.back() != ids[j])
          loop.push_back(ids[j]);
      }
      while (loop.size() > 1 && loop.back() == loop.front())
        loop.pop_back();
      if (valid && loop.size() >= 3)
        polys->InsertNextCell(static_cast<vtkIdType>(loop.size()), loop.data());
    }
  }
  result->SetPolys(polys);
  return result;
}

// One subdivision step from `in` (polygons only, every id valid) into `out`.
class SubdivisionStep
{
public:
  explicit SubdivisionStep(vtkPolyData* in) : In(in)
  {
    const vtkIdType cellCount = in->GetNumberOfCells();
    Offsets.reserve(cellCount + 1);
    Offsets.push_back(0);
    auto it = vtk::TakeSmartPointer(in->GetPolys()->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
      vtkIdType n = 0;
      const vtkIdType* ids = nullptr;
      it->GetCurrentCell(n, ids);
      Ids.insert(Ids.end(), ids, ids + n);
      Offsets.push_back(static_cast<vtkIdType>(Ids.size()));
    }
    EdgePoint.assign(Ids.size(), -1);
    FacePoint.assign(cellCount, -1);
    VertexPoint.assign(in->GetNumberOfPoints(), -1);
    Points->SetDataTypeToFloat();
    Neighbours = vtkSmartPointer<vtkIdList>::New();
  }

  void Run(vtkPolyData* out)
  {
    In->BuildLinks();
    const vtkIdType cellCount = static_cast<vtkIdType>(FacePoint.size());
    Polys->AllocateExact(Ids.size(), Ids.size() * 4);
    for (vtkIdType i = 0; i < cellCount; ++i)
      SubdivideCell(i);
    out->SetPoints(Points);
    out->SetPolys(Polys);
  }

private:
  vtkIdType Size(vtkIdType cell) const { return Offsets[cell + 1] - Offsets[cell]; }
  vtkIdType Corner(vtkIdType cell, vtkIdType j) const { return Ids[Offsets[cell] + (j % Size(cell))]; }

  void Position(vtkIdType point, double x[3]) const { In->GetPoint(point, x); }

  // Mean of the cell's corners, each divided by the corner count before summing.
  void Centroid(vtkIdType cell, double c[3]) const
  {
    const vtkIdType n = Size(cell);
    c[0] = c[1] = c[2] = 0.0;
    double x[3];
    for (vtkIdType j = 0; j < n; ++j) {
      Position(Corner(cell, j), x);
      for (int a = 0; a < 3; ++a)
        c[a] += x[a] / static_cast<double>(n);
    }
  }

  // The edge point already made by `cell` for the edge {h, o}, or -1.
  vtkIdType FindEdgePoint(vtkIdType cell, vtkIdType h, vtkIdType o, vtkIdType before) const
  {
    const vtkIdType n = std::min(Size(cell), before);
    for (vtkIdType j = 0; j < n; ++j) {
      const vtkIdType id = EdgePoint[Offsets[cell] + j];
      if (id < 0)
        continue;
      const vtkIdType p = Corner(cell, j), q = Corner(cell, j + 1);
      if ((p == h && q == o) || (p == o && q == h))
        return id;
    }
    return -1;
  }

  vtkIdType MakeEdgePoint(vtkIdType cell, vtkIdType j)
  {
    const vtkIdType h = Corner(cell, j), o = Corner(cell, j + 1);
    // A loop that runs along the same edge twice reuses its own point.
    vtkIdType id = FindEdgePoint(cell, h, o, j);
    if (id >= 0)
      return id;
    double xh[3], xo[3], e[3];
    Position(h, xh);
    Position(o, xo);
    In->GetCellEdgeNeighbors(cell, h, o, Neighbours);
    if (Neighbours->GetNumberOfIds() == 0) {
      // Border edge: its midpoint, so an open border stays where it was.
      for (int a = 0; a < 3; ++a)
        e[a] = (xh[a] + xo[a]) * 0.5;
      return Points->InsertNextPoint(e);
    }
    const vtkIdType other = Neighbours->GetId(0);
    id = FindEdgePoint(other, h, o, Size(other));
    if (id >= 0)
      return id;
    double f[3], g[3];
    Points->GetPoint(FacePoint[cell], f);
    Centroid(other, g);
    for (int a = 0; a < 3; ++a)
      e[a] = (xo[a] + xh[a] + f[a] + g[a]) * 0.25;
    return Points->InsertNextPoint(e);
  }

  vtkIdType MakeVertexPoint(vtkIdType v)
  {
    vtkIdType cellCount = 0;
    vtkIdType* cells = nullptr;
    In->GetPointCells(v, cellCount, cells);
    // N(v) in order of first appearance, and how many polygon edges join v to each of them.
    Ring.clear();
    Uses.clear();
    auto note = [&](vtkIdType u) {
      auto found = std::find(Ring.begin(), Ring.end(), u);
      if (found == Ring.end()) {
        Ring.push_back(u);
        Uses.push_back(1);
      } else {
        ++Uses[found - Ring.begin()];
      }
    };
    for (vtkIdType c = 0; c < cellCount; ++c) {
      const vtkIdType n = Size(cells[c]);
      for (vtkIdType t = 0; t < n; ++t) {
        const vtkIdType p = Corner(cells[c], t), q = Corner(cells[c], t + 1);
        if (p == v)
          note(q);
        else if (q == v)
          note(p);
      }
    }
    std::vector<vtkIdType> border;
    for (size_t u = 0; u < Ring.size(); ++u)
      if (Uses[u] == 1)
        border.push_back(Ring[u]);

    double x[3], out[3];
    Position(v, x);
    const vtkIdType ringSize = static_cast<vtkIdType>(Ring.size());
    if (border.empty() && cellCount == ringSize && ringSize > 0) {
      // V = ((n - 2) / n) old + (1 / n^2) (sum of neighbours + sum of face centroids).
      const float w = static_cast<float>(ringSize - 2) / static_cast<float>(ringSize);
      const float f = 1.0f / static_cast<float>(ringSize * ringSize);
      float s[3] = {0.0f, 0.0f, 0.0f};
      double y[3];
      for (vtkIdType c = 0; c < cellCount; ++c) {
        Centroid(cells[c], y);
        for (int a = 0; a < 3; ++a)
          s[a] += static_cast<float>(y[a]);
      }
      for (vtkIdType u : Ring) {
        Position(u, y);
        for (int a = 0; a < 3; ++a)
          s[a] += static_cast<float>(y[a]);
      }
      for (int a = 0; a < 3; ++a)
        out[a] = static_cast<double>(f) * s[a] + static_cast<double>(w) * x[a];
    } else if (border.size() == 2) {
      // A vertex on a simple open border follows the border curve only.
      double p[3], q[3];
      Position(border[0], p);
      Position(border[1], q);
      for (int a = 0; a < 3; ++a)
        out[a] = 0.75 * x[a] + 0.125 * (p[a] + q[a]);
    } else {
      // Border corners where several open fans meet, or edges shared by more than two
      // polygons: the vertex stays where it is.
      for (int a = 0; a < 3; ++a)
        out[a] = x[a];
    }
    return Points->InsertNextPoint(out);
  }

  void SubdivideCell(vtkIdType cell)
  {
    const vtkIdType n = Size(cell);
    double c[3];
    Centroid(cell, c);
    FacePoint[cell] = Points->InsertNextPoint(c);
    const vtkIdType base = Offsets[cell];
    for (vtkIdType j = 0; j < n; ++j)
      EdgePoint[base + j] = MakeEdgePoint(cell, j);
    for (vtkIdType j = 0; j < n; ++j) {
      const vtkIdType v = Corner(cell, j);
      if (VertexPoint[v] < 0)
        VertexPoint[v] = MakeVertexPoint(v);
    }
    // The quadrilateral at corner b = p(k+1) runs V(b), E(a, b), F, E(b, c).
    for (vtkIdType k = 0; k < n; ++k) {
      const vtkIdType quad[4] = {VertexPoint[Corner(cell, k + 1)], EdgePoint[base + k], FacePoint[cell],
                                 EdgePoint[base + (k + 1) % n]};
      Polys->InsertNextCell(4, quad);
    }
  }

  vtkPolyData* In;
  std::vector<vtkIdType> Ids, Offsets, EdgePoint, FacePoint, VertexPoint;
  std::vector<vtkIdType> Ring, Uses;
  vtkSmartPointer<vtkIdList> Neighbours;
  vtkSmartPointer<vtkPoints> Points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkCellArray> Polys = vtkSmartPointer<vtkCellArray>::New();
};

} // namespace

int vtkCatmullClarkFilter::StepsWithinLimit(vtkIdType sideSum, int requested, vtkIdType maxCells)
{
  if (requested <= 0)
    return 0;
  if (sideSum <= 0)
    return requested;
  if (sideSum > maxCells)
    return 0;
  // The first step makes one quadrilateral per polygon side, every further step four per quadrilateral.
  int steps = 1;
  vtkIdType cells = sideSum;
  while (steps < requested && cells <= maxCells / 4) {
    cells *= 4;
    ++steps;
  }
  return steps;
}

int vtkCatmullClarkFilter::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                       vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!output)
    return 0;
  output->Initialize();
  if (!input || NumberOfSubdivisions <= 0)
    return 1;

  vtkSmartPointer<vtkPolyData> level = polygonsOf(input);
  const vtkIdType sideSum = level->GetPolys()->GetNumberOfConnectivityIds();
  // Without polygons nothing grows: one step gives the empty result of any number of steps.
  const int steps = sideSum == 0 ? 1 : StepsWithinLimit(sideSum, NumberOfSubdivisions, MaximumNumberOfOutputCells);
  if (sideSum > 0 && steps < NumberOfSubdivisions) {
    if (steps == 0) {
      vtkWarningMacro("One subdivision step of this mesh would make " << sideSum
                      << " polygons, more than the limit of " << MaximumNumberOfOutputCells
                      << "; the output is left empty.");
      return 1;
    }
    vtkWarningMacro("Only " << steps << " of the " << NumberOfSubdivisions
                    << " subdivision steps asked for stay within the limit of " << MaximumNumberOfOutputCells
                    << " polygons; running " << steps << ".");
  }

  for (int s = 0; s < steps; ++s) {
    auto next = vtkSmartPointer<vtkPolyData>::New();
    SubdivisionStep(level).Run(next);
    level = next; // the previous intermediate result is released here; the input never is
    this->UpdateProgress(static_cast<double>(s + 1) / steps);
  }
  output->SetPoints(level->GetPoints());
  output->SetPolys(level->GetPolys());
  return 1;
}

} // namespace kvtk
