// Marching cubes over PCL's signed-distance grid of the model's points.
#include "reconstruction/pcl_reconstruction.h"

#include "core/mesh_model.h"
#include "platform/platform.h"
#include "reconstruction/point_conversions.h"
#include "reconstruction/surface_reconstruction.h"

#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/surface/marching_cubes_hoppe.h>
#include <vtkPolyData.h>

#include <memory>
#include <string>

namespace {
// Rebuilds the model's surface with marching cubes. Control enters with a guard on model and
// resolution, then hands a lambda to the shared PCL frame, which supplies the points and takes the
// surface back. Inside it the points become a cloud with normals, PCL samples signed distances on
// a cubic grid, and the mesh is converted to VTK poly data.
constexpr int kNormalNeighbours = 100;
}  // namespace

void marchingCubesReconstruct(vtkPolyData* input, int resolution, vtkSmartPointer<vtkPolyData>& output) {
  auto cloud = buildCloudWithNormals(input, kNormalNeighbours);
  auto cubes = std::make_unique<pcl::MarchingCubesHoppe<pcl::PointNormal>>();
  cubes->setGridResolution(resolution, resolution, resolution);
  // No margin is added around the cloud's bounding box, so the surface cannot reach beyond it.
  cubes->setPercentageExtendGrid(0);
  cubes->setIsoLevel(0);
  cubes->setInputCloud(cloud);
  pcl::PolygonMesh mesh;
  cubes->reconstruct(mesh);
  polygonMeshToPolyData(mesh, output);
}

bool marchingCubesFromModelPoints(int resolution) {
  if (gVertexCount < 2 || !gVertices) return false;
  // Samples grow with the cube of the resolution: doubling it gives eight times as many.
  if (resolution > kMaxMarchingCubesResolution) {
    platform::showMessage("Error",
                          "The grid resolution must be at most " + std::to_string(kMaxMarchingCubesResolution) + ".",
                          platform::MessageIcon::Error);
    return false;
  }
  return reconstructModelPointsWithPcl([&](vtkPolyData* points, vtkSmartPointer<vtkPolyData>& surface) {
    marchingCubesReconstruct(points, resolution, surface);
  });
}
