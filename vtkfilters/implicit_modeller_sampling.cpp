// The implicit modeller's two ways of filling the grid with signed distances:
// per voxel (z-slabs over several threads, one cell-locator query per sample) and
// per cell (each cell updates the samples near its bounding box, nearest cell wins).
#include "vtkfilters/implicit_modeller.h"

#include <vtkCellLocator.h>
#include <vtkClipPolyData.h>
#include <vtkDataSet.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkMultiThreader.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kvtk {
namespace {

// Deepest locator tree built: each level multiplies the octants by eight, so a careless level
// would ask for more memory than the machine has.
constexpr int kDeepestLocatorLevel = 7;

struct Grid {
  int dim[3];
  double origin[3];
  double spacing[3];
  float* values;
};

Grid gridOf(vtkImageData* output, const int dim[3]) {
  Grid g;
  std::copy(dim, dim + 3, g.dim);
  output->GetOrigin(g.origin);
  output->GetSpacing(g.spacing);
  g.values = static_cast<vtkFloatArray*>(output->GetPointData()->GetScalars())->GetPointer(0);
  return g;
}

// Sample indices [lo, hi] along one axis whose coordinate may lie within [a, b]. Handles a grid
// flat along the axis (spacing 0: every sample at the origin) and an inverted one; false when
// no sample can lie there.
bool axisRange(double a, double b, const Grid& g, int axis, int& lo, int& hi) {
  const double o = g.origin[axis], s = g.spacing[axis];
  const int last = g.dim[axis] - 1;
  if (s == 0.0 || !std::isfinite(s)) {
    if (o >= a && o <= b) {
      lo = 0;
      hi = last;
      return true;
    }
    return false;
  }
  double ta = (a - o) / s, tb = (b - o) / s;
  if (ta > tb) std::swap(ta, tb);
  if (!(tb >= 0.0) || !(ta <= last)) return false;  // also false for NaN
  lo = static_cast<int>(std::max(ta, 0.0));
  hi = static_cast<int>(std::min(tb, double(last)));
  return lo <= hi;
}

// The extent of samples within `widen` of the box `bounds`; false when it is empty.
bool sampleExtent(const double bounds[6], double widen, const Grid& g, int ext[6]) {
  for (int a = 0; a < 3; ++a)
    if (!axisRange(bounds[2 * a] - widen, bounds[2 * a + 1] + widen, g, a, ext[2 * a], ext[2 * a + 1])) return false;
  return true;
}

// Unit normal of the cell's first three points by the right-hand rule, (P2 - P1) x (P0 - P1);
// zero for a degenerate cell and for a cell of fewer than three points.
void cellNormal(vtkCell* cell, double n[3]) {
  n[0] = n[1] = n[2] = 0.0;
  vtkPoints* pts = cell->GetPoints();
  if (cell->GetNumberOfPoints() < 3) return;
  double p0[3], p1[3], p2[3], a[3], b[3];
  pts->GetPoint(0, p0);
  pts->GetPoint(1, p1);
  pts->GetPoint(2, p2);
  for (int c = 0; c < 3; ++c) {
    a[c] = p2[c] - p1[c];
    b[c] = p0[c] - p1[c];
  }
  vtkMath::Cross(a, b, n);
  const double len = vtkMath::Norm(n);
  if (len != 0.0)
    for (int c = 0; c < 3; ++c) n[c] /= len;
}

// The part of the mesh on one side of the plane z = height: with side -1 what lies above it,
// with side +1 what lies below.
vtkSmartPointer<vtkPolyData> clipAtZ(vtkPolyData* mesh, double height, double side) {
  vtkNew<vtkPlane> plane;
  plane->SetOrigin(0, 0, height);
  plane->SetNormal(0, 0, side);
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(mesh);
  clip->SetClipFunction(plane);
  clip->SetValue(0.0);
  clip->InsideOutOn();
  clip->Update();
  return clip->GetOutput();
}

struct VoxelJob {
  vtkImplicitModeller* self;
  Grid grid;
  double maxDistance;
  int threads;
  int locatorLevel;
  std::vector<vtkDataSet*> pieces;
  std::vector<std::array<double, 6>> pieceBounds;
};

// Thread t's layers along z: [first, last]; false when it has none.
bool slabOf(int t, int threads, int d2, int& first, int& last) {
  const int size = std::max(1, d2 / threads);
  first = size * t;
  if (first >= d2) return false;
  last = t == threads - 1 ? d2 - 1 : first + size - 1;
  return true;
}

void sampleSlab(VoxelJob& job, int t) {
  vtkDataSet* piece = job.pieces[t];
  const Grid& g = job.grid;
  int a, b;
  if (!slabOf(t, job.threads, g.dim[2], a, b)) return;
  int ext[6];
  if (!sampleExtent(job.pieceBounds[t].data(), job.maxDistance, g, ext)) return;
  if (ext[5] < a || ext[4] > b) return;
  ext[4] = std::max(ext[4], a);
  ext[5] = std::min(ext[5], b);

  vtkNew<vtkCellLocator> locator;
  locator->SetDataSet(piece);
  locator->AutomaticOff();
  locator->SetMaxLevel(job.locatorLevel);
  locator->SetNumberOfCellsPerNode(1);
  locator->CacheCellBoundsOn();
  locator->BuildLocator();
  vtkNew<vtkGenericCell> cell;

  const double D = job.maxDistance;
  const long rows = long(ext[5] - ext[4] + 1) * (ext[3] - ext[2] + 1);
  const long rowsPerReport = std::max(1L, rows / 50);
  long rowsDone = 0;
  for (int k = ext[4]; k <= ext[5]; ++k) {
    for (int j = ext[2]; j <= ext[3]; ++j) {
      for (int i = ext[0]; i <= ext[1]; ++i) {
        double x[3] = {g.origin[0] + i * g.spacing[0], g.origin[1] + j * g.spacing[1], g.origin[2] + k * g.spacing[2]};
        double c[3], q;
        vtkIdType cellId;
        int subId;
        if (!locator->FindClosestPointWithinRadius(x, D, c, cell, cellId, subId, q)) continue;
        const double d = std::sqrt(q);
        double value = 0.0;
        if (d > 0.0) {
          double n[3], u[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
          cellNormal(cell, n);
          const double len = vtkMath::Norm(u);
          if (len > 0.0)
            for (double& v : u) v /= len;
          value = -d * vtkMath::Dot(n, u);
        }
        g.values[i + vtkIdType(j) * g.dim[0] + vtkIdType(k) * g.dim[0] * g.dim[1]] = static_cast<float>(value);
      }
      if (t == 0 && ++rowsDone % rowsPerReport == 0) job.self->UpdateProgress(double(rowsDone) / rows);
    }
  }
}

VTK_THREAD_RETURN_TYPE voxelThread(void* arg) {
  auto* info = static_cast<vtkMultiThreader::ThreadInfo*>(arg);
  auto* job = static_cast<VoxelJob*>(info->UserData);
  const int t = info->ThreadID;
  if (t < job->threads && job->pieces[t]) sampleSlab(*job, t);
  return VTK_THREAD_RETURN_VALUE;
}

}  // namespace

void vtkImplicitModeller::AppendPerVoxel(vtkImageData* output, vtkDataSet* input, double maxDistance) {
  if (!output->GetPointData()->GetScalars()) {
    vtkGenericWarningMacro(<< "Sanity check failed.");
    return;
  }
  // The threader may run fewer threads than asked (VTK's global maximum): slabs follow what runs.
  Threader->SetNumberOfThreads(NumberOfThreads);
  int threads = std::max(1, std::min(NumberOfThreads, Threader->GetNumberOfThreads()));
  if (const int cap = vtkMultiThreader::GetGlobalMaximumNumberOfThreads(); cap > 0) threads = std::min(threads, cap);
  Threader->SetNumberOfThreads(threads);

  VoxelJob job{this, gridOf(output, SampleDimensions), maxDistance, threads,
               std::clamp(LocatorMaxLevel, 0, kDeepestLocatorLevel), std::vector<vtkDataSet*>(threads, nullptr), {}};
  const Grid& g = job.grid;
  std::vector<vtkSmartPointer<vtkDataSet>> owned;  // pieces made here, released after the threads

  if (threads == 1) {
    job.pieces[0] = input;
  } else if (auto* poly = vtkPolyData::SafeDownCast(input)) {
    // Each thread gets the cells near its slab: the mesh clipped to the slab widened by D
    // (a hair more) above and below. Cells outside the model box are kept too, as one thread
    // keeps them: a sample on the box's face may be nearest to a cell beyond it.
    for (int t = 0; t < threads; ++t) {
      int a, b;
      if (!slabOf(t, threads, g.dim[2], a, b)) break;
      const double za = g.origin[2] + a * g.spacing[2], zb = g.origin[2] + b * g.spacing[2];
      const double zlow = std::min(za, zb) - 1.00001 * maxDistance;
      const double zhigh = std::max(za, zb) + 1.00001 * maxDistance;
      vtkSmartPointer<vtkPolyData> above = clipAtZ(poly, zlow, -1.0);
      if (above->GetNumberOfCells() == 0) continue;
      vtkSmartPointer<vtkPolyData> slab = clipAtZ(above, zhigh, 1.0);
      if (slab->GetNumberOfCells() == 0) continue;
      owned.push_back(slab);
      job.pieces[t] = slab;
    }
  } else if (vtkStructuredGrid::SafeDownCast(input) || vtkRectilinearGrid::SafeDownCast(input) ||
             vtkUnstructuredGrid::SafeDownCast(input) || vtkImageData::SafeDownCast(input)) {
    // Cell access is not safe from several threads on one data set: every thread has a copy.
    for (int t = 0; t < threads; ++t) {
      vtkSmartPointer<vtkDataSet> copy = vtkSmartPointer<vtkDataSet>::Take(input->NewInstance());
      copy->CopyStructure(input);
      owned.push_back(copy);
      job.pieces[t] = copy;
    }
  } else {
    vtkErrorMacro(<< "Unexpected DataSet type!");
    return;
  }
  // Bounds are cached on first use, in points the copies share: take them here, before the threads.
  job.pieceBounds.resize(threads);
  for (int t = 0; t < threads; ++t) {
    vtkDataSet*& piece = job.pieces[t];
    if (piece && piece->GetNumberOfCells() == 0) piece = nullptr;
    if (piece) piece->GetBounds(job.pieceBounds[t].data());
  }

  Threader->SetSingleMethod(voxelThread, &job);
  Threader->SingleMethodExecute();
}

void vtkImplicitModeller::AppendPerCell(vtkImageData* output, vtkDataSet* input, double maxDistance) {
  const Grid g = gridOf(output, SampleDimensions);
  const vtkIdType cells = input->GetNumberOfCells();
  const vtkIdType step = std::max<vtkIdType>(1, cells / 50);
  const double D2 = maxDistance * maxDistance;
  vtkNew<vtkGenericCell> cell;
  std::vector<double> weights;
  for (vtkIdType id = 0; id < cells; ++id) {
    input->GetCell(id, cell);
    int ext[6];
    if (sampleExtent(cell->GetBounds(), maxDistance, g, ext)) {
      weights.resize(std::max<vtkIdType>(cell->GetNumberOfPoints(), 1));
      double n[3], centroid[3] = {0, 0, 0};
      cellNormal(cell, n);
      if (cell->GetNumberOfPoints() >= 3) {
        for (int p = 0; p < 3; ++p) {
          double pt[3];
          cell->GetPoints()->GetPoint(p, pt);
          for (int c = 0; c < 3; ++c) centroid[c] += pt[c] / 3.0;
        }
      }
      for (int k = ext[4]; k <= ext[5]; ++k) {
        for (int j = ext[2]; j <= ext[3]; ++j) {
          for (int i = ext[0]; i <= ext[1]; ++i) {
            double x[3] = {g.origin[0] + i * g.spacing[0], g.origin[1] + j * g.spacing[1], g.origin[2] + k * g.spacing[2]};
            float& stored = g.values[i + vtkIdType(j) * g.dim[0] + vtkIdType(k) * g.dim[0] * g.dim[1]];
            const double p = stored;
            double closest[3], pcoords[3], q;
            int subId;
            if (cell->EvaluatePosition(x, closest, subId, pcoords, q, weights.data()) == -1) continue;
            if (!(p * p > q) || q > D2) continue;
            const double side[3] = {x[0] - centroid[0], x[1] - centroid[1], x[2] - centroid[2]};
            const double sign = vtkMath::Dot(n, side) < 0.0 ? -1.0 : 1.0;
            stored = static_cast<float>(sign * std::sqrt(q));
          }
        }
      }
    }
    if (id % step == 0) UpdateProgress(double(id + 1) / cells);
  }
}

}  // namespace kvtk
