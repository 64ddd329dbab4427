// mergeCloudPair and mergePointCloudObjects (see merge_point_clouds.h).
#include "reconstruction/merge_point_clouds.h"

#include "core/alloc_errors.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/overlap_points.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <climits>
#include <cmath>
#include <exception>
#include <new>
#include <vector>

namespace {

int pointCountOf(vtkPolyData* set) { return set ? static_cast<int>(set->GetNumberOfPoints()) : 0; }

bool tooLarge(vtkPolyData* set) { return set && set->GetNumberOfPoints() > INT_MAX / 2; }

// The set's points into a buffer with room for `room` points (zeroed beyond the set).
bool fillBuffer(vtkPolyData* set, std::vector<Vector3f>& buffer, int room) {
  buffer.assign(static_cast<std::size_t>(room), Vector3f(0.0f, 0.0f, 0.0f));
  const int n = pointCountOf(set);
  return n == 0 || copyVtkPoints(set->GetPoints(), buffer.data(), n);
}

// A points-only poly data of the first count points (an empty one for none).
vtkSmartPointer<vtkPolyData> pointsOnly(const Vector3f* points, int count) {
  vtkSmartPointer<vtkPolyData> out;
  if (count > 0 && meshToPolyData(out, nullptr, points, nullptr, count, 0) && out) return out;
  out = vtkSmartPointer<vtkPolyData>::New();
  out->SetPoints(vtkSmartPointer<vtkPoints>::New());
  return out;
}

// A new poly data sharing what `left` holds, for an object's record.
vtkSmartPointer<vtkPolyData> shallowCopyOf(vtkPolyData* left) {
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->ShallowCopy(left);
  return copy;
}

}  // namespace

bool mergeCloudPair(char averaging, vtkSmartPointer<vtkPolyData> first, vtkSmartPointer<vtkPolyData> second,
                    vtkSmartPointer<vtkPolyData>* leftFirst, vtkSmartPointer<vtkPolyData>* leftSecond,
                    vtkSmartPointer<vtkPolyData>* both, double radius) {
  if (!leftFirst || !leftSecond || !both || !std::isfinite(radius) || radius < 0) return false;
  if (tooLarge(first) || tooLarge(second)) return false;
  int m = pointCountOf(first);
  int n = pointCountOf(second);
  const int room = m + n;
  std::vector<Vector3f> setA, setB, joined;
  try {
    if (!fillBuffer(first, setA, room) || !fillBuffer(second, setB, room)) return false;
  } catch (const std::bad_alloc&) {
    showAllocationError(0);
    return false;
  }
  // Both operations may write the kept points of the first set over the set itself.
  const bool ran = averaging ? mergeOverlappingPoints(setA.data(), m, setB.data(), n, radius, setA.data(), &m, &n)
                             : removeOverlappingPoints(setA.data(), m, setB.data(), n, radius, setA.data(), &m);
  if (!ran) return false;
  try {
    joined.reserve(static_cast<std::size_t>(m + n));
  } catch (const std::bad_alloc&) {
    showAllocationError(0);
    return false;
  }
  joined.insert(joined.end(), setA.begin(), setA.begin() + m);
  joined.insert(joined.end(), setB.begin(), setB.begin() + n);
  *leftFirst = pointsOnly(setA.data(), m);
  *leftSecond = pointsOnly(setB.data(), n);
  *both = pointsOnly(joined.data(), m + n);
  return true;
}

CloudMergeOutcome mergePointCloudObjects(char averaging, double radius) {
  if (!gObjectPipelines || gObjectPipelineCount < 2) return CloudMergeOutcome::NothingToDo;
  try {
    vtkSmartPointer<vtkPolyData> leftFirst, leftSecond, joined;
    // Objects 0 and 1: the smaller one is tested, object 0 when they are equal.
    vtkSmartPointer<vtkPolyData>& object0 = gObjectPipelines[0].surface;
    vtkSmartPointer<vtkPolyData>& object1 = gObjectPipelines[1].surface;
    const bool zeroFirst = pointCountOf(object0) <= pointCountOf(object1);
    if (!mergeCloudPair(averaging, zeroFirst ? object0 : object1, zeroFirst ? object1 : object0, &leftFirst,
                        &leftSecond, &joined, radius))
      return CloudMergeOutcome::Error;
    object0 = shallowCopyOf(zeroFirst ? leftFirst : leftSecond);
    object1 = shallowCopyOf(zeroFirst ? leftSecond : leftFirst);
    vtkSmartPointer<vtkPolyData> merged = joined;

    // Each further object into the union so far (the count read again at every step).
    for (int i = 2; i < gObjectPipelineCount; ++i) {
      vtkSmartPointer<vtkPolyData> unionSoFar = shallowCopyOf(merged);
      vtkSmartPointer<vtkPolyData>& object = gObjectPipelines[i].surface;
      const bool unionFirst = pointCountOf(object) > pointCountOf(unionSoFar);
      if (!mergeCloudPair(averaging, unionFirst ? unionSoFar : object, unionFirst ? object : unionSoFar, &leftFirst,
                          &leftSecond, &joined, radius))
        return CloudMergeOutcome::Error;
      object = shallowCopyOf(unionFirst ? leftSecond : leftFirst);
      merged = joined;
    }

    if (pointCountOf(merged) == 0) return CloudMergeOutcome::TooFewPoints;
    for (int i = 0; i < gObjectPipelineCount; ++i) {
      if (pointCountOf(gObjectPipelines[i].surface) < 3) {
        dropSmallPipelineObjects();
        break;
      }
    }
    vtkSmartPointer<vtkPolyData> result = shallowCopyOf(merged);
    // The user looks at the clouds being merged: the view keeps its camera.
    return showPointsAsBatchModel(result, 2, false) ? CloudMergeOutcome::Shown : CloudMergeOutcome::TooFewPoints;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return CloudMergeOutcome::Error;
  }
}
