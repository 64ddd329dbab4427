/*
 * Feeds the normals-filter outputs that hold points into one append filter and returns its merged
 * output, or an empty poly data when the list is missing.
 */
#include "scanning/object_append.h"

#include "core/vtk_bridge.h"

#include <vtkAppendPolyData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>

vtkSmartPointer<vtkPolyData> appendObjectPolyData(int count) {
  auto result = vtkSmartPointer<vtkPolyData>::New();
  if (!gObjectPipelines) return result;
  const int n = std::min(count == 0 ? 1 : count, gObjectPipelineCount);
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  for (int i = 0; i < n; ++i) {
    vtkPolyDataNormals* normals = gObjectPipelines[i].normals;
    vtkPolyData* surface = normals ? normals->GetOutput() : nullptr;
    if (surface && surface->GetNumberOfPoints() > 0) append->AddInputData(surface);
  }
  if (append->GetNumberOfInputConnections(0) == 0) return result;
  append->Update();
  // The shallow copy shares the arrays by reference count, so they outlive the append filter.
  result->ShallowCopy(append->GetOutput());
  return result;
}
