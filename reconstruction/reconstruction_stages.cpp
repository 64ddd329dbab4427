// The stage rules shared by the reconstruction methods.
#include "reconstruction/reconstruction_stages.h"

#include "reconstruction/mesh_tool_frame.h"

#include <vtkAlgorithm.h>
#include <vtkAlgorithmOutput.h>
#include <vtkCleanPolyData.h>
#include <vtkGeometryFilter.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkTriangleFilter.h>

void updateReleasingOutput(vtkAlgorithm* stage) {
  // The flag frees an output only after a downstream filter has consumed it, so the last stage of
  // a chain still holds its result for the caller to read.
  stage->ReleaseDataFlagOn();
  stage->Update();
}

vtkSmartPointer<vtkAlgorithm> extractLargestSurface(vtkAlgorithm* source) {
  auto geometry = vtkSmartPointer<vtkGeometryFilter>::New();
  geometry->SetInputConnection(source->GetOutputPort(0));
  updateReleasingOutput(geometry);

  auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
  triangles->SetInputConnection(geometry->GetOutputPort(0));
  updateReleasingOutput(triangles);

  auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  largest->SetInputConnection(triangles->GetOutputPort(0));
  largest->SetExtractionMode(VTK_EXTRACT_LARGEST_REGION);
  updateReleasingOutput(largest);
  // The input connections keep the geometry and triangle filters alive after their local pointers
  // go.
  return largest;
}

void cleanInto(vtkPolyData* surface, vtkPolyData* output) {
  vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
  clean->SetInputData(surface);
  updateReleasingOutput(clean);
  // The clean filter and its output end with this function, so the caller's object needs a copy of
  // its own.
  output->DeepCopy(clean->GetOutput());
}
