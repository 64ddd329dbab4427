// Greedy projection triangulation of the model's points or of the batch objects.
#include "reconstruction/greedy_projection.h"
#include "reconstruction/pcl_reconstruction.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/normals.h"
#include "core/vtk_bridge.h"
#include "core/winding.h"
#include "reconstruction/batch_triangulation.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/point_conversions.h"
#include "reconstruction/surface_reconstruction.h"

#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/gp3.h>

#include <vtkCleanPolyData.h>
#include <vtkPolyData.h>

#include <memory>

namespace {

// 180 divided by pi; dividing degrees by it gives radians.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kOrientationRounds = 10;

// Allocates without throwing and hands a failure to checkAllocation as fatal, so callers use the
// array without a test of their own. The returned ModelArray owns the memory.
template <typename T>
ModelArray<T> fatalIfMissing(long long count, int message) {
  ModelArray<T> p(newArrayNoThrow<T>(count));
  checkAllocation(p.get(), message, AllocFailure::Fatal);
  return p;
}

// Counter-clockwise in x-y first, then every triangle turned to agree with the normals of
// its corners; the output is rebuilt from the re-oriented triangles (points and triangles).
void orientTriangles(vtkSmartPointer<vtkPolyData>& output) {
  const int vertexCount = static_cast<int>(output->GetNumberOfPoints());
  const int polygonCount = static_cast<int>(output->GetNumberOfPolys());
  auto vertices = fatalIfMissing<Vector3f>(vertexCount, 0);
  // The long long factor keeps the product from overflowing int: 800 million polygons need 2.4
  // billion indices, above the int limit of 2,147,483,647.
  auto triangles = fatalIfMissing<int>(3LL * polygonCount, 1);
  auto faceNormals = fatalIfMissing<Vector3f>(polygonCount, 0);
  auto vertexNormals = fatalIfMissing<Vector3f>(vertexCount, 0);
  int triangleCount = 0;
  // polygonCount only sizes the arrays; the steps below work with the triangleCount handed back
  // here.
  polyDataToMesh(output, nullptr, vertices.get(), triangles.get(), vertexCount, polygonCount, nullptr,
                 &triangleCount);
  // The order matters: face normals follow from the winding, vertex normals from the face normals,
  // and the last pass compares triangles with those vertex normals. Corners (0,0), (1,0), (0,1) in
  // this order are already counter-clockwise.
  orientTrianglesCounterClockwiseXY(triangles.get(), triangleCount, vertices.get());
  computeFaceNormals(vertices.get(), triangles.get(), triangleCount, faceNormals.get());
  computeVertexNormals(faceNormals.get(), triangles.get(), vertexCount, triangleCount, vertexNormals.get());
  orientTrianglesToVertexNormals(kOrientationRounds, vertices.get(), faceNormals.get(), vertexNormals.get(),
                                 triangles.get(), vertexCount, triangleCount);
  meshToPolyData(output, nullptr, vertices.get(), triangles.get(), vertexCount, triangleCount);
}

}  // namespace

// 45 degrees give about 0.7854. The value is narrowed to float before and after the division, so
// the returned double carries only float precision.
double greedyAngleRadians(double degrees) {
  return static_cast<float>(static_cast<float>(degrees) / kDegreesPerRadian);
}

// Refuses fewer than three points or neighbour counts below 1 before output is touched. Later
// failures return false with output already overwritten, so a caller must go by the return value.
bool greedyProjectionTriangulate(vtkPolyData* input, const GreedyProjectionSettings& settings,
                                 vtkSmartPointer<vtkPolyData>& output) {
  if (!input || input->GetNumberOfPoints() < 3 || settings.kSearch < 1 || settings.maxNearestNeighbors < 1)
    return false;
  std::shared_ptr<pcl::PointCloud<pcl::PointNormal>> cloud = buildCloudWithNormals(input, settings.kSearch);

  // The aligned allocator meets the alignment that Eigen members can require, and true asks the
  // tree for neighbours sorted by distance.
  auto tree = std::allocate_shared<pcl::search::KdTree<pcl::PointNormal>>(
      Eigen::aligned_allocator<pcl::search::KdTree<pcl::PointNormal>>(), true);
  tree->setInputCloud(cloud);

  pcl::GreedyProjectionTriangulation<pcl::PointNormal> greedy;
  // An upper limit on the reach around a point; mu scales the distance to its nearest neighbour
  // within that limit. With mu 2.5 and a nearest neighbour at 0.4, the reach is 1.0 unless the
  // search radius is smaller.
  greedy.setSearchRadius(settings.searchRadius);
  greedy.setMu(settings.mu);
  greedy.setMaximumNearestNeighbors(settings.maxNearestNeighbors);
  // PCL expects radians, while the settings hold degrees.
  greedy.setMaximumSurfaceAngle(greedyAngleRadians(settings.maxSurfaceAngle));
  greedy.setMinimumAngle(greedyAngleRadians(settings.minAngle));
  greedy.setMaximumAngle(greedyAngleRadians(settings.maxAngle));
  // Left at PCL's default when normals are to be fixed, because orientTriangles then sets the
  // winding itself.
  if (!settings.fixNormals) greedy.setConsistentVertexOrdering(settings.fixFaces);
  // Must be the cloud the tree was built on, since the tree's neighbour indexes refer to it.
  greedy.setInputCloud(cloud);
  greedy.setSearchMethod(tree);
  pcl::PolygonMesh mesh;
  greedy.reconstruct(mesh);

  if (!output) output = vtkSmartPointer<vtkPolyData>::New();
  polygonMeshToPolyData(mesh, output);
  vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
  clean->SetInputData(output);
  clean->Update();
  // The clean pass read from output itself, so its result is copied back deeply and output shares
  // no arrays with the filter.
  output->DeepCopy(clean->GetOutput());
  // Tested before the orientation, so an unusable mesh does not reach the fatal allocations sized
  // from its counts.
  if (!meshToolResultUsable(output, ResultRule::Strict)) return false;

  if (settings.fixNormals) orientTriangles(output);
  return true;
}

namespace {

// Works on the point set taken out of the model, not on the global arrays, and installs the
// surface only if the triangulation succeeded.
bool greedyProjectionOfModel(const GreedyProjectionSettings& settings) {
  vtkSmartPointer<vtkPolyData> points = takeModelPointsClearingModel();
  if (!points) return false;

  auto surface = vtkSmartPointer<vtkPolyData>::New();
  if (!greedyProjectionTriangulate(points, settings, surface)) return false;
  SurfaceInstallOptions options;
  options.pointsSwitchOff = true;
  return installSurfaceAsModel(surface, options);
}

}  // namespace

// An empty object list means the model's own points. Otherwise the same triangulation is handed to
// the batch loop as a callback, and out may arrive null because greedyProjectionTriangulate
// creates it when needed.
bool applyGreedyProjection(const GreedyProjectionSettings& settings) {
  if (gObjectPipelineCount <= 0) return greedyProjectionOfModel(settings);
  meshBatchObjects([&](vtkPolyData* points, vtkSmartPointer<vtkPolyData>& out) {
    return greedyProjectionTriangulate(points, settings, out);
  });
  return showBatchSurfacesAsModel();
}
