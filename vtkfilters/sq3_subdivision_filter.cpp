#include "sq3_subdivision_filter.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkEdgeTable.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <vector>

namespace kvtk {

vtkObjectFactoryNewMacro(vtkSQ3SubdivisionFilter);

namespace {

// Weights of a triangle's corners in its centre point (they add up to one).
const double kCentreWeights[3] = {0.33333, 0.33333, 0.33334};

// Loop's weight of each ring neighbour of an interior vertex of valence k.
double ringWeight(vtkIdType k)
{
  if (k <= 3)
    return 0.1875;
  const float t = static_cast<float>(0.375 + 0.25 * std::cos(6.28318530717958 / static_cast<double>(k)));
  const float tt = t * t;
  return static_cast<float>((0.625 - tt) / static_cast<double>(k));
}

// The points and weights that place one old vertex in the next level.
struct Stencil
{
  vtkSmartPointer<vtkIdList> ids = vtkSmartPointer<vtkIdList>::New();
  std::vector<double> weights;

  void only(vtkIdType p)
  {
    ids->SetNumberOfIds(1);
    ids->SetId(0, p);
    weights.assign(1, 1.0);
  }
};

// One step of the walk round a vertex p: the first of the cell's first three
// points that is neither p nor the current neighbour, or -1.
vtkIdType nextAround(vtkPolyData* mesh, vtkIdType cell, vtkIdType p, vtkIdType current)
{
  vtkIdType npts = 0;
  const vtkIdType* pts = nullptr;
  mesh->GetCellPoints(cell, npts, pts);
  for (vtkIdType i = 0; i < npts && i < 3; ++i)
    if (pts[i] != p && pts[i] != current)
      return pts[i];
  return -1;
}

// Builds the stencil of point p by walking round it from cell to cell across
// shared edges. A walk that closes on itself makes p interior (Loop's ring
// weights); a walk that meets an edge without exactly one other cell makes p a
// border vertex, placed from its two border neighbours.
void buildStencil(vtkObject* self, vtkPolyData* mesh, vtkIdType p, vtkIdList* edgeCells, Stencil& s)
{
  vtkIdType numCells = 0;
  vtkIdType* cells = nullptr;
  mesh->GetPointCells(p, numCells, cells);
  if (numCells < 1)
  {
    vtkWarningWithObjectMacro(self, "numCellsInLoop < 1: " << numCells);
    // A point that no polygon uses stays where it is.
    s.only(p);
    return;
  }

  vtkIdType npts = 0;
  const vtkIdType* pts = nullptr;
  mesh->GetCellPoints(cells[0], npts, pts);
  vtkIdType p2 = -1;
  for (vtkIdType i = 0; i < npts && p2 < 0; ++i)
    if (pts[i] != p)
      p2 = pts[i];
  if (p2 < 0)
  {
    // Its only polygon is made of p alone: nothing to relax towards.
    s.only(p);
    return;
  }

  mesh->GetCellEdgeNeighbors(-1, p, p2, edgeCells);
  vtkIdType next = edgeCells->GetId(0);
  const vtkIdType start = edgeCells->GetNumberOfIds() >= 2 ? edgeCells->GetId(1) : -1;

  s.ids->Reset();
  s.ids->InsertNextId(p2);
  vtkIdType bp1 = p2;
  vtkIdType bp2 = -1;
  vtkIdType steps = 0;

  // Walks from cell `next` with neighbour p2 until the walk has taken
  // numCells steps or reaches an edge without exactly one other cell, whose
  // far point is returned (-1 when the walk closed).
  auto walk = [&]() -> vtkIdType {
    while (steps < numCells)
    {
      const vtkIdType n = nextAround(mesh, next, p, p2);
      ++steps;
      if (n < 0)
        return p2; // a degenerate polygon ends the walk like a border
      p2 = n;
      s.ids->InsertNextId(p2);
      mesh->GetCellEdgeNeighbors(next, p, p2, edgeCells);
      if (edgeCells->GetNumberOfIds() != 1)
        return p2;
      next = edgeCells->GetId(0);
    }
    return -1;
  };

  bp2 = walk();
  if (start >= 0 && steps < numCells)
  {
    next = start;
    p2 = bp1;
    const vtkIdType end = walk();
    if (end >= 0)
      bp1 = end;
  }

  if (bp2 < 0)
  {
    // Interior: the ring of K neighbours, the walk's last entry being the
    // first neighbour reached again, which gives its place to p itself.
    const vtkIdType k = s.ids->GetNumberOfIds() - 1;
    const double beta = ringWeight(k);
    s.weights.assign(static_cast<size_t>(k) + 1, beta);
    s.ids->SetId(k, p);
    s.weights[static_cast<size_t>(k)] = 1.0 - static_cast<double>(k) * beta;
    return;
  }

  s.ids->SetNumberOfIds(3);
  s.ids->SetId(0, bp2);
  s.ids->SetId(1, bp1);
  s.ids->SetId(2, p);
  s.weights = {0.125, 0.125, 0.75};
}

// The output of one level: points, their data, polygons and their data.
struct Level
{
  vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkPointData> pointData = vtkSmartPointer<vtkPointData>::New();
  vtkSmartPointer<vtkCellData> cellData = vtkSmartPointer<vtkCellData>::New();
  vtkSmartPointer<vtkCellArray> polys = vtkSmartPointer<vtkCellArray>::New();
};

// One subdivision step from `mesh` (polygons only, links built) into `out`.
// Every position is read from the mesh, never from points made in this step.
void subdivideOnce(vtkObject* self, vtkPolyData* mesh, Level& out)
{
  const vtkIdType numPts = mesh->GetNumberOfPoints();
  const vtkIdType numCells = mesh->GetNumberOfCells();
  vtkPoints* inPts = mesh->GetPoints();
  vtkPointData* inPD = mesh->GetPointData();
  vtkCellData* inCD = mesh->GetCellData();

  // Vertex pass: the relaxed old points keep their ids.
  auto edgeCells = vtkSmartPointer<vtkIdList>::New();
  Stencil stencil;
  for (vtkIdType p = 0; p < numPts; ++p)
  {
    buildStencil(self, mesh, p, edgeCells, stencil);
    double x[3] = {0.0, 0.0, 0.0};
    for (vtkIdType i = 0; i < stencil.ids->GetNumberOfIds(); ++i)
    {
      double y[3];
      inPts->GetPoint(stencil.ids->GetId(i), y);
      const double w = stencil.weights[static_cast<size_t>(i)];
      x[0] += w * y[0];
      x[1] += w * y[1];
      x[2] += w * y[2];
    }
    out.points->InsertPoint(p, x);
    out.pointData->InterpolatePoint(inPD, p, stencil.ids, stencil.weights.data());
  }

  // Triangle pass.
  std::vector<vtkIdType> centre(static_cast<size_t>(numCells), -1);
  auto corners = vtkSmartPointer<vtkIdList>::New();
  corners->SetNumberOfIds(3);
  double centreWeights[3] = {kCentreWeights[0], kCentreWeights[1], kCentreWeights[2]};
  auto centreOf = [&](vtkIdType cell) -> vtkIdType {
    vtkIdType& id = centre[static_cast<size_t>(cell)];
    if (id >= 0)
      return id;
    vtkIdType npts = 0;
    const vtkIdType* pts = nullptr;
    mesh->GetCellPoints(cell, npts, pts);
    double x[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < 3; ++j)
    {
      // A triangle's corners keep their own data rather than the relaxed one.
      out.pointData->CopyData(inPD, pts[j], pts[j]);
      corners->SetId(j, pts[j]);
      double y[3];
      inPts->GetPoint(pts[j], y);
      x[0] += kCentreWeights[j] * y[0];
      x[1] += kCentreWeights[j] * y[1];
      x[2] += kCentreWeights[j] * y[2];
    }
    id = out.points->InsertNextPoint(x);
    out.pointData->InterpolatePoint(inPD, id, corners, centreWeights);
    return id;
  };

  auto addTriangle = [&](vtkIdType a, vtkIdType b, vtkIdType c, vtkIdType parent) {
    const vtkIdType tri[3] = {a, b, c};
    const vtkIdType id = out.polys->InsertNextCell(3, tri);
    out.cellData->CopyData(inCD, parent, id);
  };

  auto joined = vtkSmartPointer<vtkEdgeTable>::New();
  joined->InitEdgeInsertion(numPts + numCells);
  auto neighbours = vtkSmartPointer<vtkIdList>::New();
  for (vtkIdType cell = 0; cell < numCells; ++cell)
  {
    vtkIdType npts = 0;
    const vtkIdType* pts = nullptr;
    mesh->GetCellPoints(cell, npts, pts);
    if (npts != 3)
      continue;
    const vtkIdType a = pts[0], b = pts[1], c = pts[2];
    const vtkIdType m = centreOf(cell);
    const vtkIdType edges[3][2] = {{c, a}, {a, b}, {b, c}};
    for (const auto& e : edges)
    {
      mesh->GetCellEdgeNeighbors(cell, e[0], e[1], neighbours);
      // Only a triangle across the edge makes it interior: other polygons
      // produce nothing, so the edge is a border of the result.
      vtkIdType q = -1;
      for (vtkIdType i = 0; i < neighbours->GetNumberOfIds() && q < 0; ++i)
      {
        vtkIdType n = 0;
        const vtkIdType* ids = nullptr;
        mesh->GetCellPoints(neighbours->GetId(i), n, ids);
        if (n == 3)
          q = neighbours->GetId(i);
      }
      if (q < 0)
      {
        addTriangle(e[0], e[1], m, cell);
        continue;
      }
      const vtkIdType mq = centreOf(q);
      if (joined->IsEdge(m, mq) != -1)
        continue; // made from the other side
      joined->InsertEdge(m, mq);
      addTriangle(e[0], mq, m, cell);
      addTriangle(m, mq, e[1], cell);
    }
  }
}

} // namespace

vtkSQ3SubdivisionFilter::vtkSQ3SubdivisionFilter()
  : NumberOfSubdivisions(1)
{
}

int vtkSQ3SubdivisionFilter::FillInputPortInformation(int port, vtkInformation* info)
{
  const int ok = this->Superclass::FillInputPortInformation(port, info);
  info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  return ok;
}

int vtkSQ3SubdivisionFilter::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  if (!input)
  {
    vtkErrorMacro("Input is NULL");
    return 1;
  }
  const vtkIdType numPts = input->GetNumberOfPoints();
  if (numPts < 1 || input->GetNumberOfCells() < 1 || !output)
    return 1;

  // The working mesh holds the polygons of three or more points alone, so
  // that cell ids, polygon numbers and cell data agree (vertices, lines and
  // strips are not carried on, and VTK cannot link polygons of one or two
  // points). Polygons that name points the mesh does not have are refused.
  std::vector<vtkIdType> kept;
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  {
    auto iter = vtk::TakeSmartPointer(input->GetPolys()->NewIterator());
    vtkIdType polyIndex = 0;
    for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell(), ++polyIndex)
    {
      vtkIdType npts = 0;
      const vtkIdType* pts = nullptr;
      iter->GetCurrentCell(npts, pts);
      for (vtkIdType i = 0; i < npts; ++i)
        if (pts[i] < 0 || pts[i] >= numPts)
        {
          vtkErrorMacro("A polygon refers to point " << pts[i] << " of a mesh of " << numPts << " points");
          return 1;
        }
      if (npts >= 3)
        kept.push_back(polyIndex);
    }
  }

  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(input->GetPoints());
  mesh->GetPointData()->PassData(input->GetPointData());
  const vtkIdType numPolys = static_cast<vtkIdType>(kept.size());
  if (numPolys == input->GetNumberOfCells())
  {
    mesh->SetPolys(input->GetPolys());
    mesh->GetCellData()->PassData(input->GetCellData());
  }
  else
  {
    const vtkIdType firstPoly = input->GetNumberOfVerts() + input->GetNumberOfLines();
    vtkCellArray* inPolys = input->GetPolys();
    vtkCellData* inCD = input->GetCellData();
    vtkCellData* cd = mesh->GetCellData();
    polys->AllocateEstimate(numPolys, 3);
    cd->CopyAllocate(inCD, numPolys);
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType i = 0; i < numPolys; ++i)
    {
      inPolys->GetCellAtId(kept[static_cast<size_t>(i)], ids);
      polys->InsertNextCell(ids);
      cd->CopyData(inCD, firstPoly + kept[static_cast<size_t>(i)], i);
    }
    mesh->SetPolys(polys);
  }

  for (int level = 0; level < this->NumberOfSubdivisions && numPolys > 0; ++level)
  {
    mesh->BuildLinks();
    const vtkIdType meshPts = mesh->GetNumberOfPoints();
    const vtkIdType meshCells = mesh->GetNumberOfCells();
    Level next;
    next.points->SetDataType(mesh->GetPoints()->GetDataType());
    next.points->Allocate(numPts, 1000);
    next.pointData->InterpolateAllocate(mesh->GetPointData(), 2 * meshPts, 1000);
    next.cellData->CopyAllocate(mesh->GetCellData(), 3 * meshCells, 1000);
    next.polys->AllocateEstimate(3 * meshCells, 3);

    subdivideOnce(this, mesh, next);

    mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(next.points);
    mesh->SetPolys(next.polys);
    mesh->GetPointData()->PassData(next.pointData);
    mesh->GetCellData()->PassData(next.cellData);
    mesh->Squeeze();
  }

  output->SetPoints(mesh->GetPoints());
  output->SetPolys(mesh->GetPolys());
  output->GetPointData()->PassData(mesh->GetPointData());
  output->GetCellData()->PassData(mesh->GetCellData());
  return 1;
}

void vtkSQ3SubdivisionFilter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Number of subdivisions: " << this->NumberOfSubdivisions << endl;
}

void vtkSQ3SubdivisionFilter::CollectRevisions(ostream& os)
{
  os << "vtkSQ3SubdivisionFilter $Revision: 1.20 $\n";
}

} // namespace kvtk
