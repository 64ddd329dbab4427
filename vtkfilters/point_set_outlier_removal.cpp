// Point-set outlier removal: one k-d tree query per point for its nearest neighbour,
// a sort by that distance, and the nearest (1 - fraction) of the points kept.
#include "vtkfilters/point_set_outlier_removal.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkKdTreePointLocator.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kvtk {

vtkObjectFactoryNewMacro(vtkPointSetOutlierRemoval);

void vtkPointSetOutlierRemoval::PrintSelf(ostream& os, vtkIndent indent) {
  Superclass::PrintSelf(os, indent);
}

void vtkPointSetOutlierRemoval::SetRemovalFraction(double fraction) {
  if (std::isnan(fraction)) return;  // no meaningful fraction: keep what is stored
  const double clamped = std::clamp(fraction, GetRemovalFractionMinValue(), GetRemovalFractionMaxValue());
  if (RemovalFraction != clamped) {
    RemovalFraction = clamped;
    Modified();
  }
}

namespace {

double squaredDistance(const double a[3], const double b[3]) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Squared distance of every point to its nearest other point. A cloud of fewer than
// two points has no neighbours: its point gets 0. A distance that is not a number
// (a coordinate was NaN) counts as the farthest, so such points go first.
std::vector<double> nearestNeighbourDistances(vtkPolyData* input) {
  const vtkIdType n = input->GetNumberOfPoints();
  std::vector<double> distance(static_cast<size_t>(n), 0.0);
  if (n < 2) return distance;

  vtkNew<vtkKdTreePointLocator> locator;
  locator->SetDataSet(input);
  locator->BuildLocator();
  vtkNew<vtkIdList> closest;
  double p[3], q[3];
  for (vtkIdType i = 0; i < n; ++i) {
    input->GetPoint(i, p);
    closest->Reset();
    locator->FindClosestNPoints(2, p, closest);
    // The list normally starts with the point itself; with exact duplicates either
    // copy may come first. Take the first id that is not the point.
    vtkIdType other = -1;
    for (vtkIdType k = 0; k < closest->GetNumberOfIds(); ++k) {
      if (closest->GetId(k) != i) {
        other = closest->GetId(k);
        break;
      }
    }
    double d = std::numeric_limits<double>::infinity();
    if (other >= 0 && other < n) {
      input->GetPoint(other, q);
      d = squaredDistance(p, q);
      if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
    }
    distance[static_cast<size_t>(i)] = d;
  }
  return distance;
}

}  // namespace

int vtkPointSetOutlierRemoval::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                           vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkPolyData* input = inInfo ? vtkPolyData::SafeDownCast(inInfo->Get(vtkDataObject::DATA_OBJECT())) : nullptr;
  vtkPolyData* output = outInfo ? vtkPolyData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT())) : nullptr;
  if (!input || !output) return 1;

  const vtkIdType n = input->GetNumberOfPoints();
  const std::vector<double> distance = nearestNeighbourDistances(input);

  // Ascending distance; equal distances keep their input order so runs repeat.
  std::vector<std::pair<vtkIdType, double>> order(static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i) order[static_cast<size_t>(i)] = {i, distance[static_cast<size_t>(i)]};
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });

  // N * (1 - fraction), truncated: 10 points with 0.25 keep 7.
  const double fraction = std::isnan(RemovalFraction) ? 0.0 : std::clamp(RemovalFraction, 0.0, 1.0);
  const double wanted = static_cast<double>(n) * (1.0 - fraction);
  const vtkIdType keep = std::clamp<vtkIdType>(static_cast<vtkIdType>(wanted), 0, n);

  vtkNew<vtkPoints> points;
  points->Allocate(keep);
  vtkNew<vtkCellArray> verts;
  verts->AllocateExact(keep, keep);
  double p[3];
  for (vtkIdType k = 0; k < keep; ++k) {
    input->GetPoint(order[static_cast<size_t>(k)].first, p);
    const vtkIdType id = points->InsertNextPoint(p);
    verts->InsertNextCell(1, &id);
  }

  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  result->SetVerts(verts);
  output->ShallowCopy(result);
  return 1;
}

}  // namespace kvtk
