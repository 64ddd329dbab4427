// Poisson surface reconstruction of the model's points with PCL.
#include "reconstruction/pcl_reconstruction.h"

#include "core/mesh_model.h"
#include "platform/platform.h"
#include "reconstruction/point_conversions.h"
#include "reconstruction/surface_reconstruction.h"

#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/surface/poisson.h>
#include <vtkPolyData.h>

#include <climits>
#include <string>

namespace {

// Truncated toward zero, bounded to the int range (a NaN gives 0).
int truncatedSetting(float v) {
  // A NaN is the one value unequal to itself. It has to leave here, because both bound tests below
  // are false for it and casting a NaN to int is undefined.
  if (!(v == v)) return 0;
  if (v <= static_cast<float>(INT_MIN)) return INT_MIN;
  // INT_MAX has no exact float: the cast rounds it up to 2147483648. Testing with >= therefore
  // stops that value too, and the largest float that reaches the cast is 2147483520, which fits an
  // int.
  if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

void poissonReconstruct(vtkPolyData* input, int k, float depth, float solverDivide, float isoDivide,
                        vtkSmartPointer<vtkPolyData>& output) {
  auto cloud = buildCloudWithNormals(input, k);
  pcl::Poisson<pcl::PointNormal> poisson;
  poisson.setDepth(truncatedSetting(depth));
  poisson.setSolverDivide(truncatedSetting(solverDivide));
  poisson.setIsoDivide(truncatedSetting(isoDivide));
  poisson.setInputCloud(cloud);
  pcl::PolygonMesh mesh;
  poisson.reconstruct(mesh);
  polygonMeshToPolyData(mesh, output);
}

bool poissonFromModelPoints(int k, float depth, float solverDivide, float isoDivide) {
  if (gVertexCount < 2 || !gVertices) return false;
  // The limit is tested on the truncated depth, the same value poissonReconstruct later hands to
  // PCL: 0.9 becomes 0 and is refused, 1.9 becomes 1 and passes, and a NaN becomes 0 and is
  // refused.
  const int treeDepth = truncatedSetting(depth);
  if (treeDepth < 1 || treeDepth > kMaxPoissonDepth) {
    platform::showMessage("Error",
                          "The depth must be between 1 and " + std::to_string(kMaxPoissonDepth) + ".",
                          platform::MessageIcon::Error);
    return false;
  }
  return reconstructModelPointsWithPcl([&](vtkPolyData* points, vtkSmartPointer<vtkPolyData>& surface) {
    poissonReconstruct(points, k, depth, solverDivide, isoDivide, surface);
  });
}
