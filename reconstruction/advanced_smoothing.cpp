// smoothMeshVtk: the model's positions through one VTK smoothing filter and back.
#include "reconstruction/advanced_smoothing.h"

#include "core/alloc_errors.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/prompts.h"
#include "core/topology.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <exception>

namespace {

// Smooths the current model by copying it to VTK, running one of two smoothing filters on the copy
// and writing the moved points back into gVertices. The refusals come first, then the copy, then
// the filter built from the dialog's values. gVertices is written only once the filter's output
// has been checked. After that the data derived from the positions is rebuilt (bounds, normals,
// border edge lines), and the change mark comes last.
vtkSmartPointer<vtkPolyDataAlgorithm> makeSmoothingFilter(int laplacian, const VtkSmoothingSettings& s) {
  const int iterations = static_cast<int>(s.iterations);
  if (laplacian) {
    auto f = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    f->SetNumberOfIterations(iterations);
    f->SetFeatureAngle(s.featureAngle);
    f->SetEdgeAngle(s.edgeAngle);
    f->SetRelaxationFactor(s.factor);
    f->SetFeatureEdgeSmoothing(s.featureEdgeSmoothing ? 1 : 0);
    f->SetBoundarySmoothing(s.borderSmoothing ? 1 : 0);
    return f;
  }
  auto f = vtkSmartPointer<vtkWindowedSincPolyDataFilter>::New();
  f->SetNumberOfIterations(iterations);
  f->SetFeatureAngle(s.featureAngle);
  f->SetEdgeAngle(s.edgeAngle);
  // The same factor works the other way round here: a smaller pass band smooths more, while a
  // smaller relaxation factor moves the points less per iteration.
  f->SetPassBand(s.factor);
  f->NonManifoldSmoothingOn();
  // The filter computes on coordinates scaled to -1 .. 1 and scales them back, which keeps its
  // sums accurate for large models or models far from the origin.
  f->NormalizeCoordinatesOn();
  f->SetFeatureEdgeSmoothing(s.featureEdgeSmoothing ? 1 : 0);
  f->SetBoundarySmoothing(s.borderSmoothing ? 1 : 0);
  return f;
}

}  // namespace

VtkSmoothingOutcome smoothMeshVtk(int laplacian, const VtkSmoothingSettings& settings) {
  if (refuseWhileScanning()) return VtkSmoothingOutcome::Scanning;
  if (!meshToolHasMesh()) return VtkSmoothingOutcome::NoModel;
  try {
    vtkSmartPointer<vtkPolyData> polyData = modelAsPolyData(false);
    if (!polyData) return VtkSmoothingOutcome::Error;
    vtkSmartPointer<vtkPolyDataAlgorithm> filter = makeSmoothingFilter(laplacian, settings);
    filter->SetInputData(polyData);
    filter->ReleaseDataFlagOn();
    filter->Update();
    auto result = vtkSmartPointer<vtkPolyData>::New();
    // Shares the output's arrays by reference count, so the points stay valid whatever the filter
    // does with its own output.
    result->ShallowCopy(filter->GetOutput());

    // Both filters keep every point in its place in the list; anything else would not
    // match the model's triangles, colours and per-vertex extras, so it is not written.
    vtkPoints* points = result->GetPoints();
    if (!points || points->GetNumberOfPoints() != gVertexCount) return VtkSmoothingOutcome::Error;
    for (int i = 0; i < gVertexCount; ++i) {
      double p[3];
      points->GetPoint(i, p);
      gVertices[i] = Vector3f(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    updateModelBounds();
    // The face normals are optional and are renewed only when the model has the array; they need
    // the new positions, so this has to follow the loop.
    if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    buildBorderEdgeLines();
    markModelChanged(kChangedPositions | kChangedNormals);
    return VtkSmoothingOutcome::Smoothed;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return VtkSmoothingOutcome::Error;
  }
}
