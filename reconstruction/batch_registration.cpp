// Registration of the batch object list (see batch_registration.h).
#include "reconstruction/batch_registration.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/mesh_tool_frame.h"
#include "scanning/patch_registration.h"

#include <vtkAppendPolyData.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>

#include <exception>

namespace {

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
  locator->SetDataSet(target);
  locator->BuildLocator();
  return locator;
}

}  // namespace

bool replaceModelWithObjectList() {
  vtkSmartPointer<vtkPolyData> merged = appendObjectPolyData(gObjectPipelineCount);
  if (!merged || merged->GetNumberOfPoints() < 2 || merged->GetNumberOfPolys() == 0) return false;
  // The scene reset empties the list's count; the list itself stays and is counted again.
  const int count = gObjectPipelineCount;
  const bool replaced = replaceModelWithResult(merged, true, true);
  gObjectPipelineCount = count;
  return replaced;
}

int registerAllObjects(int iterations, double radius, double curvatureThreshold, double tolerance, double delta) {
  if (gObjectPipelineCount < 2 || !hasPointSet(objectSurface(0))) return 0;
  int registered = 0;
  try {
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    append->AddInputData(snapshot(objectSurface(0)));
    append->Update();
    vtkSmartPointer<vtkPointLocator> locator = locatorOn(append->GetOutput());
    for (int i = 1; i < gObjectPipelineCount; ++i) {
      if (!curvatureRegistrable(objectSurface(i))) continue;
      registerObjectOnto(i, append->GetOutput(), locator, iterations, radius, curvatureThreshold, tolerance, delta);
      ++registered;
      append->AddInputData(snapshot(objectSurface(i)));
      append->Update();
      locator = locatorOn(append->GetOutput());
    }
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
  } catch (...) {
    reportProcessingError(0);
  }
  return registered;
}

bool registerMeshesCommand(int iterations, double radius, double curvatureThreshold, double tolerance,
                           double delta) {
  if (gObjectPipelineCount < 2 || !hasPointSet(objectSurface(0))) return false;
  registerAllObjects(iterations, radius, curvatureThreshold, tolerance, delta);
  return replaceModelWithObjectList();
}

int fastRegisterAllObjects(int maxLandmarks, int maxIterations, double maxMeanDistance) {
  vtkPolyData* first = objectSurface(0);
  if (gObjectPipelineCount < 2 || !first || first->GetNumberOfPolys() == 0) return 0;
  int moved = 0;
  try {
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    append->AddInputData(snapshot(first));
    append->Update();
    for (int i = 1; i < gObjectPipelineCount; ++i) {
      vtkPolyData* surface = objectSurface(i);
      if (!surface || surface->GetNumberOfPolys() == 0) continue;
      double matrix[16];
      vtkSmartPointer<vtkPolyData> target = snapshot(append->GetOutput());
      vtkSmartPointer<vtkPolyData> result =
          registerPolyDataIcp(matrix, maxLandmarks, maxIterations, snapshot(surface), target, maxMeanDistance);
      if (!result) continue;
      auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
      normals->SetInputData(result);
      normals->ComputePointNormalsOn();
      normals->ComputeCellNormalsOff();
      normals->SplittingOff();
      normals->Update();
      gObjectPipelines[i].normals = normals;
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
  replaceModelWithObjectList();
  return moved;
}
