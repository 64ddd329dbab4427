#include "reconstruction/mls_refinement.h"

#include "core/alloc_errors.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/vtk_bridge.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/point_conversions.h"
#include "reconstruction/batch_objects.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/mls.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>
#include <exception>

namespace {

// Projection onto the local tangent plane (an order below 2 fits no polynomial).
PointCloudXYZ refineCloud(const PointCloudXYZ& input, double radius) {
  PointCloudXYZ refined;
  if (input.empty()) return refined;
  PointCloudXYZ::Ptr cloud(new PointCloudXYZ(input));
  pcl::MovingLeastSquares<pcl::PointXYZ, pcl::PointNormal> mls;
  mls.setInputCloud(cloud);
  mls.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>(true)));
  mls.setPolynomialOrder(1);
  mls.setComputeNormals(false);
  mls.setSearchRadius(radius);
  mls.setSqrGaussParam(radius * radius);
  mls.setUpsamplingMethod(pcl::MovingLeastSquares<pcl::PointXYZ, pcl::PointNormal>::NONE);
  pcl::PointCloud<pcl::PointNormal> projected;
  mls.process(projected);
  refined.resize(projected.size());
  for (std::size_t i = 0; i < projected.size(); ++i)
    refined[i] = pcl::PointXYZ(projected[i].x, projected[i].y, projected[i].z);
  return refined;
}

std::vector<Vector3f> pointsOf(const PointCloudXYZ& cloud) {
  std::vector<Vector3f> points(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) points[i] = Vector3f{cloud[i].x, cloud[i].y, cloud[i].z};
  return points;
}

// Face and vertex normals follow moved vertices of a mesh.
void refreshMeshAfterMove() {
  if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  updateModelBounds();
  markModelChanged(kChangedPositions | kChangedNormals);
}

// No object list: the model's own vertices.
bool refineModel(double radius) {
  const std::vector<Vector3f> refined = refineMlsPoints(gVertices, gVertexCount, radius);
  const int n = static_cast<int>(refined.size());
  if (n < 3) return false;
  if (!gTriangles || gTriangleCount < 1) {
    // The cloud shrinks to the points that were kept; their colours keep their old indices.
    std::copy(refined.begin(), refined.end(), gVertices);
    gVertexCount = n;
    updateModelBounds();
    markModelChanged(kChangedPositions | kChangedTriangles);
    return true;
  }
  if (!gFaceNormals || n != gVertexCount) return false;
  std::copy(refined.begin(), refined.end(), gVertices);
  refreshMeshAfterMove();
  return true;
}

vtkPolyData* entrySurface(int i) {
  vtkPolyDataNormals* normals = gObjectPipelines[i].normals;
  return normals ? normals->GetOutput() : nullptr;
}

bool hasPoints(vtkPolyData* data) { return data && data->GetNumberOfPoints() > 0; }

// An object list of meshes: each surface whose refinement kept every point gets the new
// positions, and the list's points are written over the model's vertices when they fit.
bool refineMeshObjects(double radius) {
  if (!hasPoints(entrySurface(0))) return false;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    vtkPolyData* surface = entrySurface(i);
    if (!hasPoints(gObjectPipelines[i].surface) || !hasPoints(surface)) continue;
    PointCloudXYZ cloud;
    polyDataToPointCloud(cloud, surface);
    const std::vector<Vector3f> refined = pointsOf(refineCloud(cloud, radius));
    if (!refined.empty()) overwritePolyDataPoints(surface, refined.data(), static_cast<int>(refined.size()));
  }
  vtkSmartPointer<vtkPolyData> all = appendObjectPolyData(gObjectPipelineCount);
  // The model is the list shown as one mesh; a list that does not match it is not written.
  if (!all || all->GetNumberOfPoints() != gVertexCount) {
    consoleLine("The refined objects hold %lld points, the model %d; the model is kept.",
                static_cast<long long>(all ? all->GetNumberOfPoints() : 0), gVertexCount);
    return false;
  }
  if (!polyDataToMesh(all, nullptr, gVertices, nullptr, gVertexCount, 0)) return false;
  refreshMeshAfterMove();
  return true;
}

// An object list of point clouds: each entry becomes its refined points, and the model the
// refined points of all entries in list order when they fit its arrays.
bool refineCloudObjects(double radius) {
  if (!hasPoints(gObjectPipelines[0].surface)) return false;
  std::vector<Vector3f> all;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    if (!hasPoints(gObjectPipelines[i].surface)) continue;
    PointCloudXYZ cloud;
    polyDataToPointCloud(cloud, gObjectPipelines[i].surface);
    const PointCloudXYZ refined = refineCloud(cloud, radius);
    if (refined.empty()) continue;
    vtkSmartPointer<vtkPolyData> data;
    pointCloudToPolyData(refined, data);
    if (data) gObjectPipelines[i].surface = data;
    const std::vector<Vector3f> points = pointsOf(refined);
    all.insert(all.end(), points.begin(), points.end());
  }
  const int n = static_cast<int>(all.size());
  if (n < 3) return false;
  if (n > gVertexCount) {
    consoleLine("The refined objects hold %d points, more than the model's %d; the model is kept.", n,
                gVertexCount);
    return false;
  }
  std::copy(all.begin(), all.end(), gVertices);
  gVertexCount = n;
  updateModelBounds();
  markModelChanged(kChangedPositions | kChangedTriangles);
  return true;
}

}  // namespace

std::vector<Vector3f> refineMlsPoints(const Vector3f* points, int count, double radius) {
  PointCloudXYZ cloud;
  arrayToPointCloud(cloud, points, count);
  return pointsOf(refineCloud(cloud, radius));
}

bool refineSmoothPoints(float radius) {
  if (!gVertices || gVertexCount < 3) return false;
  try {
    const double r = radius;
    if (!gObjectPipelines || gObjectPipelineCount <= 0) return refineModel(r);
    if (gTriangles && gTriangleCount >= 2) return refineMeshObjects(r);
    // A triangle array without triangles is a point cloud as well.
    if (!gTriangles || gTriangleCount <= 0) return refineCloudObjects(r);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  } catch (...) {
    reportProcessingError(0);
  }
  return false;
}
