// Implicit-surface reconstruction: a scalar volume around the points, its iso-surface, the
// surface moved back onto the points.
#include "reconstruction/implicit_surface_methods.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/vtk_bridge.h"
#include "reconstruction/reconstruction_stages.h"
#include "vtkfilters/contour_filter.h"

#include <vtkGaussianSplatter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkReverseSense.h>
#include <vtkSurfaceReconstructionFilter.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <exception>

namespace {

// Contours the volume of `volumeStage` at `value`, reverses the cells and moves the surface
// onto the input's points; the clean pass writes the result.
void finishImplicitSurface(vtkAlgorithm* volumeStage, vtkPolyData* input, vtkPolyData* output, double value) {
  vtkSmartPointer<kvtk::vtkContourFilter> contour = vtkSmartPointer<kvtk::vtkContourFilter>::Take(
      kvtk::vtkContourFilter::New());
  contour->SetInputConnection(volumeStage->GetOutputPort(0));
  setFirstContourValue(contour.Get(), value);
  updateReleasingOutput(contour);

  auto reverse = vtkSmartPointer<vtkReverseSense>::New();
  reverse->SetInputConnection(contour->GetOutputPort(0));
  reverse->ReverseCellsOn();
  updateReleasingOutput(reverse);

  vtkSmartPointer<vtkPolyData> moved = transformSurfaceToPoints(input->GetPoints(), reverse->GetOutput());
  cleanInto(moved, output);
}

// The common scale factor of the two boxes (xmin, xmax, ymin, ymax, zmin, zmax): the x extents'
// ratio, else the first axis where both boxes have an extent, else 1.
double boxScale(const double* pb, const double* sb) {
  for (int axis = 0; axis < 3; ++axis) {
    const double pointsExtent = pb[2 * axis + 1] - pb[2 * axis];
    const double surfaceExtent = sb[2 * axis + 1] - sb[2 * axis];
    const double s = pointsExtent / surfaceExtent;
    if (surfaceExtent > 0 && std::isfinite(s) && s > 0) return s;
  }
  return 1.0;
}

}  // namespace

void reconstructFromUnorganizedPoints(vtkPolyData* input, vtkPolyData* output, int neighborhoodSize) {
  auto distance = vtkSmartPointer<vtkSurfaceReconstructionFilter>::New();
  distance->SetInputData(input);
  distance->SetNeighborhoodSize(neighborhoodSize);
  updateReleasingOutput(distance);
  finishImplicitSurface(distance, input, output, 0.0);
}

bool splatDimensionsUsable(int dimX, int dimY, int dimZ) { return dimX >= 2 && dimY >= 2 && dimZ >= 2; }

void reconstructByGaussianSplat(vtkPolyData* input, vtkPolyData* output, int dimX, int dimY, int dimZ,
                                double radius, double contourValue) {
  auto splat = vtkSmartPointer<vtkGaussianSplatter>::New();
  splat->SetInputData(input);
  splat->SetSampleDimensions(dimX, dimY, dimZ);
  splat->SetRadius(radius);
  splat->ScalarWarpingOff();
  updateReleasingOutput(splat);
  finishImplicitSurface(splat, input, output, contourValue);
}

vtkSmartPointer<vtkPolyData> transformSurfaceToPoints(vtkPoints* points, vtkPolyData* surface) {
  vtkSmartPointer<vtkPolyData> unmoved = surface;
  if (!points || !surface || points->GetNumberOfPoints() == 0 || surface->GetNumberOfPoints() == 0) return unmoved;
  try {
    double pb[6], sb[6];
    points->GetBounds(pb);
    surface->GetBounds(sb);
    const double s = boxScale(pb, sb);
    auto transform = vtkSmartPointer<vtkTransform>::New();
    transform->Translate(pb[0], pb[2], pb[4]);
    transform->Scale(s, s, s);
    transform->Translate(-sb[0], -sb[2], -sb[4]);
    auto move = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    move->SetInputData(surface);
    move->SetTransform(transform);
    move->Update();
    vtkSmartPointer<vtkPolyData> moved = move->GetOutput();
    return moved;
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return unmoved;
  }
}
