// Voxelizing the model: VTK's voxel modeller and marching cubes over the mesh's grown bounds.
#include "reconstruction/voxelize.h"

#include "core/progress.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkCleanPolyData.h>
#include <vtkGeometryFilter.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkPolyData.h>
#include <vtkTriangleFilter.h>
#include <vtkVoxelModeller.h>

#include <algorithm>
#include <cmath>
#include <exception>

// Replaces the current model with an iso-surface of its sampled volume. voxelizeModel guards and
// converts the model, voxelizePolyData runs the chain of VTK filters, and voxelizeRegion supplies
// the box that is sampled. Control returns to voxelizeModel, which checks the surface before the
// model is replaced, so a rejected result leaves the old model in place.
void voxelizeRegion(const double bounds[6], double grown[6]) {
  double largest = 0;
  for (int i = 0; i < 3; ++i) largest = std::max(largest, bounds[2 * i + 1] - bounds[2 * i]);
  for (int i = 0; i < 3; ++i) {
    const double extent = bounds[2 * i + 1] - bounds[2 * i];
    // Bounds 0..10, 0..20 and 0..0 give a largest extent of 20: x becomes -1..11, y -2..22 and the
    // flat z -2..2. For a single point the margin is 0, which voxelizePolyData catches.
    const double e = (extent > 0 ? extent : largest) * 0.1;
    grown[2 * i] = bounds[2 * i] - e;
    grown[2 * i + 1] = bounds[2 * i + 1] + e;
  }
}

bool voxelizePolyData(const vtkSmartPointer<vtkPolyData>& output, int dimX, int dimY, int dimZ,
                      vtkSmartPointer<vtkPolyData> input, double isoValue, double maxDistance) {
  vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
  clean->SetInputData(input);
  clean->ReleaseDataFlagOn();
  clean->Update();

  double bounds[6], grown[6];
  // The bounds have to be read before the modeller runs, because the release flag lets VTK free
  // the cleaned data once it has been consumed.
  clean->GetOutput()->GetBounds(bounds);
  voxelizeRegion(bounds, grown);
  // A grid without extent on every axis (a single point) has nothing to sample.
  if (!(grown[1] > grown[0]) || !(grown[3] > grown[2]) || !(grown[5] > grown[4])) {
    // An empty output still counts as success here; voxelizeModel judges it with
    // meshToolResultUsable.
    output->Initialize();
    return true;
  }

  auto voxels = vtkSmartPointer<vtkVoxelModeller>::New();
  // Dimensions below what the modeller accepts leave its own in force.
  voxels->SetSampleDimensions(dimX, dimY, dimZ);
  voxels->SetModelBounds(grown);
  voxels->SetScalarType(VTK_FLOAT);
  voxels->SetMaximumDistance(maxDistance);
  voxels->SetInputConnection(clean->GetOutputPort());
  voxels->ReleaseDataFlagOn();
  voxels->Update();

  auto cubes = vtkSmartPointer<vtkMarchingCubes>::New();
  cubes->SetInputConnection(voxels->GetOutputPort());
  cubes->ReleaseDataFlagOn();
  // The modeller marks samples near the surface 1 and the others 0, so an iso value such as 0.5
  // runs between them.
  setFirstContourValue(cubes.GetPointer(), isoValue);
  cubes->Update();

  auto geometry = vtkSmartPointer<vtkGeometryFilter>::New();
  geometry->SetInputConnection(cubes->GetOutputPort());
  geometry->ReleaseDataFlagOn();
  geometry->Update();

  auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
  triangles->SetInputConnection(geometry->GetOutputPort());
  triangles->ReleaseDataFlagOn();
  triangles->Update();

  // The arrays are shared by reference count, so they outlive the filters destroyed on return.
  output->ShallowCopy(triangles->GetOutput());
  return true;
}

VoxelizeOutcome voxelizeModel(const VoxelizeSettings& s) {
  if (!meshToolHasMesh()) return VoxelizeOutcome::NoModel;
  try {
    vtkSmartPointer<vtkPolyData> mesh = modelAsPolyData(false);
    if (!mesh) return VoxelizeOutcome::Error;
    auto result = vtkSmartPointer<vtkPolyData>::New();
    // Truncated toward zero and held to the spinners' range (a larger grid is not offered).
    auto dimension = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(std::trunc(v), 0.0, 300.0)) : 0; };
    // A dimension of 50.9 becomes 50, 500 becomes 300, and NaN or infinity becomes 0, which leaves
    // the modeller's own dimensions in force.
    voxelizePolyData(result, dimension(s.dimensions[0]), dimension(s.dimensions[1]), dimension(s.dimensions[2]),
                     mesh, s.isoValue, s.maxDistance);
    if (!meshToolResultUsable(result, ResultRule::Loose)) {
      platform::showMessage("Error", kVoxelizeFailedText, platform::MessageIcon::Error);
      endProgress();
      return VoxelizeOutcome::Failed;
    }
    if (!replaceModelWithResult(result, false)) return VoxelizeOutcome::Error;
    return VoxelizeOutcome::Voxelized;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return VoxelizeOutcome::Error;
  }
}
