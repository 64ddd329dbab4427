// Registration of the batch object list (see batch_registration.h).
#include "reconstruction/batch_registration.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/progress.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/mesh_tool_frame.h"
#include "scanning/patch_registration.h"

#include <vtkAppendPolyData.h>
#include <vtkBoundingBox.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Aligns the objects of the batch list one after another and replaces the model with the merged
// surfaces. Object 0 is the fixed reference; a later object is fitted to a target made of the
// objects already in place and then joins that target, so the list order affects the result.
// registerAllObjects aligns through registerObjectOnto, and registerMeshesCommand adds the model's
// replacement to it; fastRegisterAllObjects uses ICP and replaces the model itself. A report, when
// given, is cleared first and filled along the way.
vtkPolyData* objectSurface(int i) {
  if (!gObjectPipelines || i < 0 || i >= gObjectPipelineCount || !gObjectPipelines[i].normals) return nullptr;
  return gObjectPipelines[i].normals->GetOutput();
}

// The object as it stands now, for the target: a shallow copy keeps the entry's pipeline
// out of the append filter's.
vtkSmartPointer<vtkPolyData> snapshot(vtkPolyData* surface) {
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->ShallowCopy(surface);
  return copy;
}

bool hasPointSet(vtkPolyData* surface) {
  return surface && surface->GetPoints() && surface->GetNumberOfPoints() > 0;
}

// What the curvature steps read without testing: points, polygons and point normals.
bool curvatureRegistrable(vtkPolyData* surface) {
  return hasPointSet(surface) && surface->GetNumberOfPolys() > 0 && surface->GetPointData()->GetNormals();
}

vtkSmartPointer<vtkPointLocator> locatorOn(vtkPolyData* target) {
  auto locator = vtkSmartPointer<vtkPointLocator>::New();
  // The search structure is built for the target's points as they are now, so a target that has
  // grown needs a new locator.
  locator->SetDataSet(target);
  locator->BuildLocator();
  return locator;
}

// A copy of the surface's points as they are now, to measure a motion against.
vtkSmartPointer<vtkPoints> pointsNow(vtkPolyData* surface) {
  auto copy = vtkSmartPointer<vtkPoints>::New();
  // A shared array could move along with the surface, and the measured motion would then be 0.
  // Without a surface the copy stays empty, which meanMove also answers with 0.
  if (surface && surface->GetPoints()) copy->DeepCopy(surface->GetPoints());
  return copy;
}

// The mean distance between the surface's points and the same points before.
double meanMove(vtkPoints* before, vtkPolyData* surface) {
  if (!before || !surface || !surface->GetPoints()) return 0;
  // Points are paired by index, so the result means something only while their order is kept. If
  // one of two points moves from (0, 0, 0) to (3, 4, 0) and the other stays, the mean is (5 + 0) /
  // 2 = 2.5.
  const vtkIdType n = std::min(before->GetNumberOfPoints(), surface->GetNumberOfPoints());
  double sum = 0;
  vtkIdType counted = 0;
  for (vtkIdType i = 0; i < n; ++i) {
    double a[3], b[3];
    before->GetPoint(i, a);
    surface->GetPoint(i, b);
    const double d = std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
    // One nan or inf would spoil the whole sum; such a pair is left out of the divisor as well.
    if (!std::isfinite(d)) continue;
    sum += d;
    ++counted;
  }
  return counted > 0 ? sum / static_cast<double>(counted) : 0;
}

// The diagonal of the bounding box of every entry's surface.
double listSize() {
  vtkBoundingBox box;
  // Surfaces without points are skipped because they have no real bounds; if none is left, the box
  // stays invalid and the size is 0.
  for (int i = 0; i < gObjectPipelineCount; ++i)
    if (vtkPolyData* surface = objectSurface(i); hasPointSet(surface)) box.AddBounds(surface->GetBounds());
  return box.IsValid() ? box.GetDiagonalLength() : 0;
}

// Starts a report (when one is asked for) and the progress bar.
void beginReport(ListRegistrationReport* report) {
  if (report) {
    // Measured before the first object moves, so it describes the list as it was given.
    report->size = listSize();
    report->started = true;
  }
  beginProgress();
}

void noteMotion(ListRegistrationReport* report, int index, int rounds, vtkPoints* before) {
  // The surface is fetched again by index, because fastRegisterAllObjects has put a new normals
  // filter into the record by now.
  if (report) report->moved.push_back({index, rounds, meanMove(before, objectSurface(index))});
}

void noteLeftOut(ListRegistrationReport* report, int index) {
  if (report) report->leftOut.push_back(index);
}

}  // namespace

bool replaceModelWithObjectList() {
  vtkSmartPointer<vtkPolyData> merged = appendObjectPolyData(gObjectPipelineCount);
  // Tested before the model is touched, so a list without polygons, such as one of point clouds,
  // leaves it as it was.
  if (!merged || merged->GetNumberOfPoints() < 2 || merged->GetNumberOfPolys() == 0) return false;
  // The scene reset empties the list's count; the list itself stays and is counted again.
  const int count = gObjectPipelineCount;
  const bool replaced = replaceModelWithResult(merged, true, true);
  gObjectPipelineCount = count;
  return replaced;
}

int registerAllObjects(int iterations, double radius, double curvatureThreshold, double tolerance, double delta,
                       ListRegistrationReport* report) {
  if (report) *report = ListRegistrationReport();
  // Returns before beginReport, so no progress bar is opened that would have to be closed.
  if (gObjectPipelineCount < 2 || !hasPointSet(objectSurface(0))) return 0;
  beginReport(report);
  int registered = 0;
  try {
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    append->AddInputData(snapshot(objectSurface(0)));
    append->Update();
    vtkSmartPointer<vtkPointLocator> locator = locatorOn(append->GetOutput());
    for (int i = 1; i < gObjectPipelineCount; ++i) {
      // With 5 objects the bar shows 0, 0.25, 0.5 and 0.75. The count is at least 2 here, so the
      // divisor is not 0.
      showProgressFraction(static_cast<double>(i - 1) / (gObjectPipelineCount - 1));
      // An object left out does not join the target either, so later objects are not fitted to its
      // unaligned position.
      if (!curvatureRegistrable(objectSurface(i))) {
        noteLeftOut(report, i);
        continue;
      }
      vtkSmartPointer<vtkPoints> before = pointsNow(objectSurface(i));
      const int rounds = registerObjectOnto(i, append->GetOutput(), locator, iterations, radius, curvatureThreshold,
                                            tolerance, delta);
      noteMotion(report, i, rounds, before);
      ++registered;
      // Taken after the registration, so the target gets the object in its new place.
      append->AddInputData(snapshot(objectSurface(i)));
      append->Update();
      locator = locatorOn(append->GetOutput());
    }
  } catch (const std::exception& e) {
    // The exception ends the loop but goes no further: endProgress is still reached, and the
    // number returned covers the objects finished before it.
    consoleLine("%s", e.what());
    reportProcessingError(0);
  } catch (...) {
    reportProcessingError(0);
  }
  endProgress();
  return registered;
}

bool registerMeshesCommand(int iterations, double radius, double curvatureThreshold, double tolerance, double delta,
                           ListRegistrationReport* report) {
  if (report) *report = ListRegistrationReport();
  // Repeats the test of registerAllObjects, whose 0 could also mean that no object was registered;
  // without it the model would be replaced even for a list that was refused.
  if (gObjectPipelineCount < 2 || !hasPointSet(objectSurface(0))) return false;
  registerAllObjects(iterations, radius, curvatureThreshold, tolerance, delta, report);
  const bool replaced = replaceModelWithObjectList();
  // Written last because registerAllObjects clears the report when it starts.
  if (report) report->modelReplaced = replaced;
  return replaced;
}

int fastRegisterAllObjects(int maxLandmarks, int maxIterations, double maxMeanDistance,
                           ListRegistrationReport* report) {
  if (report) *report = ListRegistrationReport();
  vtkPolyData* first = objectSurface(0);
  if (gObjectPipelineCount < 2 || !first || first->GetNumberOfPolys() == 0) return 0;
  beginReport(report);
  int moved = 0;
  try {
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    append->AddInputData(snapshot(first));
    append->Update();
    for (int i = 1; i < gObjectPipelineCount; ++i) {
      showProgressFraction(static_cast<double>(i - 1) / (gObjectPipelineCount - 1));
      vtkPolyData* surface = objectSurface(i);
      if (!surface || surface->GetNumberOfPolys() == 0) {
        noteLeftOut(report, i);
        continue;
      }
      vtkSmartPointer<vtkPoints> before = pointsNow(surface);
      double matrix[16];
      // A copy of its own for each round, since the append filter's output is rebuilt at the next
      // Update.
      vtkSmartPointer<vtkPolyData> target = snapshot(append->GetOutput());
      vtkSmartPointer<vtkPolyData> result =
          registerPolyDataIcp(matrix, maxLandmarks, maxIterations, snapshot(surface), target, maxMeanDistance);
      if (!result) continue;  // the processing-error box has told why
      auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
      normals->SetInputData(result);
      normals->ComputePointNormalsOn();
      normals->ComputeCellNormalsOff();
      // Besides the sharp edges, this keeps the point count, on which noteMotion's pairing by
      // index depends.
      normals->SplittingOff();
      normals->Update();
      // surface came from the filter replaced here and is not to be used below this line; before
      // and result hold what is still needed.
      gObjectPipelines[i].normals = normals;
      // No round count comes back from the ICP call, so 0 is noted.
      noteMotion(report, i, 0, before);
      ++moved;
      append->AddInputData(snapshot(result));
      append->Update();
    }
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
  } catch (...) {
    reportProcessingError(0);
  }
  endProgress();
  // Stands outside the try, so after an exception the model still shows the objects moved up to
  // then.
  const bool replaced = replaceModelWithObjectList();
  if (report) report->modelReplaced = replaced;
  return moved;
}
