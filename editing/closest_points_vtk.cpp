// The closest-point search over VTK's static point locator (the one translation unit of
// the smoothing filters that includes VTK).
#include "editing/smoothing_neighbours.h"

#include "editing/smoothing_math.h"

#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace {
// Points handled per parallel range. Each range creates one vtkIdList and reuses it for all its
// queries.
constexpr long long kQueriesPerRange = 4096;
}

// Each target is the plain mean of the up to n cloud points nearest to positions[i]; the query
// point is itself in the cloud, so it normally counts as one of them. The targets must not overlap
// the positions, because ranges read neighbours from anywhere in the positions while others write.
// On false some targets may already be written.
bool averageClosestPoints(const Vector3f* positions, int count, int n, Vector3f* targets, std::string* error) {
  if (count <= 0) return true;
  if (n < 1) {
    std::copy(positions, positions + count, targets);
    return true;
  }
  // A coordinate that is not a finite number has no place in the locator's bins.
  std::atomic<bool> finite{true};
  // The return leaves only this range. The flag only ever goes from true to false, so it doesn't
  // matter which range clears it.
  forEachRange(count, 65536, [&](int, long long first, long long last) {
    for (long long i = first; i < last; ++i) {
      const Vector3f& p = positions[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        finite = false;
        return;
      }
    }
  });
  if (!finite) {
    if (error) *error = "The model has points whose coordinates are not finite numbers; no closest points were searched.";
    return false;
  }
  try {
    vtkNew<vtkFloatArray> coords;
    coords->SetNumberOfComponents(3);
    coords->SetNumberOfTuples(count);
    float* out = coords->GetPointer(0);
    forEachIndex(count, 65536, [&](int i) {
      // The index is widened first because 3 * i no longer fits an int once i passes 715,827,882.
      out[3 * static_cast<long long>(i)] = positions[i].x;
      out[3 * static_cast<long long>(i) + 1] = positions[i].y;
      out[3 * static_cast<long long>(i) + 2] = positions[i].z;
    });
    vtkNew<vtkPoints> points;
    points->SetData(coords);
    vtkNew<vtkPolyData> cloud;
    cloud->SetPoints(points);
    vtkNew<vtkStaticPointLocator> locator;
    locator->SetDataSet(cloud);
    // Built before the parallel loop so that the queries share a finished search structure instead
    // of the first ones triggering its construction.
    locator->BuildLocator();
    std::atomic<bool> failed{false};
    std::mutex reasonLock;
    std::string reason;
    forEachRange(count, kQueriesPerRange, [&](int, long long first, long long last) {
      try {
        vtkNew<vtkIdList> found;
        // Polling the flag makes the other ranges stop at their next point after a failure.
        for (long long i = first; i < last && !failed; ++i) {
          const Vector3f& p = positions[i];
          const double x[3] = {p.x, p.y, p.z};
          locator->FindClosestNPoints(n, x, found);
          const vtkIdType k = found->GetNumberOfIds();
          if (k <= 0) {
            targets[i] = p;
            continue;
          }
          Vector3f sum;
          for (vtkIdType j = 0; j < k; ++j) sum = add(sum, positions[found->GetId(j)]);
          // Divides by the number found, not by n: with n = 8 and a cloud of 5 points, each weighs
          // 1/5.
          targets[i] = scale(sum, 1.0f / static_cast<float>(k));
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(reasonLock);
        failed = true;
        reason = e.what();
      }
    });
    if (failed) {
      if (error) *error = reason;
      return false;
    }
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}
