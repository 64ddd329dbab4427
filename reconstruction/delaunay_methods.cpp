// Delaunay triangulation of a point set in 2D and 3D.
#include "reconstruction/delaunay_methods.h"

#include "reconstruction/reconstruction_stages.h"

#include <vtkDelaunay2D.h>
#include <vtkDelaunay3D.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

void triangulateDelaunay2D(vtkPolyData* input, vtkPolyData* output, double alpha, double tolerance) {
  auto delaunay = vtkSmartPointer<vtkDelaunay2D>::New();
  delaunay->SetInputData(input);
  delaunay->SetAlpha(alpha);
  delaunay->SetTolerance(tolerance);
  // Its output is what the clean pass reads, so it is kept.
  delaunay->Update();
  cleanInto(delaunay->GetOutput(), output);
}

void triangulateDelaunay3D(vtkPolyData* input, vtkPolyData* output, double alpha, double tolerance) {
  auto delaunay = vtkSmartPointer<vtkDelaunay3D>::New();
  delaunay->SetInputData(input);
  delaunay->BoundingTriangulationOn();
  delaunay->SetAlpha(alpha);
  delaunay->SetTolerance(tolerance);
  updateReleasingOutput(delaunay);
  vtkSmartPointer<vtkAlgorithm> surface = extractLargestSurface(delaunay);
  cleanInto(vtkPolyData::SafeDownCast(surface->GetOutputDataObject(0)), output);
}
