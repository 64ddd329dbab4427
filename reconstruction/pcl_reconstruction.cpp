// The model path shared by the PCL reconstruction commands: points out, model cleared,
// surface cleaned and installed flipped.
#include "reconstruction/pcl_reconstruction.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/surface_reconstruction.h"

#include <vtkCleanPolyData.h>
#include <vtkPolyData.h>

vtkSmartPointer<vtkPolyData> takeModelPointsClearingModel() {
  if (gVertexCount < 2 || !gVertices) return nullptr;
  vtkSmartPointer<vtkPolyData> points;
  if (!meshToPolyData(points, nullptr, gVertices, nullptr, gVertexCount, 0)) return nullptr;
  // The old model goes before the reconstruction needs its memory: a failed run leaves an
  // empty scene.
  gModelLoaded = 0;
  resetScene(false);
  return points;
}

bool reconstructModelPointsWithPcl(
    const std::function<void(vtkPolyData* points, vtkSmartPointer<vtkPolyData>& surface)>& reconstruct) {
  vtkSmartPointer<vtkPolyData> points = takeModelPointsClearingModel();
  if (!points) return false;

  auto surface = vtkSmartPointer<vtkPolyData>::New();
  reconstruct(points, surface);
  points = nullptr;

  vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
  clean->SetInputData(surface);
  clean->Update();
  vtkPolyData* cleaned = clean->GetOutput();
  if (!meshToolResultUsable(cleaned, ResultRule::Strict)) return false;
  SurfaceInstallOptions options;
  options.flipWinding = true;
  return installSurfaceAsModel(cleaned, options);
}
