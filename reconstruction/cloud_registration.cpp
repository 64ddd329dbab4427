/*
 * Aligns the listed point clouds one after another by ICP and makes the joined points the model.
 * Each pass turns an entry into a cloud, registers the source onto it, moves the entry by the
 * inverse, stores the moved points in the list and adds them to the accumulated cloud. The model
 * is written only after the loop, so a run that throws earlier leaves it alone. The list, its
 * count and the global model arrays are shared state.
 */
#include "reconstruction/cloud_registration.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/point_conversions.h"

#include <pcl/common/transforms.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_svd.h>
#include <vtkPolyData.h>

#include <exception>

namespace {

using Icp = pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ>;

std::array<double, 16> identityMatrix() {
  std::array<double, 16> m{};
  m[0] = m[5] = m[10] = m[15] = 1.0;
  return m;
}

// Eigen matrices are column-major, the order the commands hand matrices in.
std::array<double, 16> columnOrder(const Eigen::Matrix4f& m) {
  // For example, the x translation m(0, 3) lands in out[12].
  std::array<double, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[4 * c + r] = m(r, c);
  return out;
}

// The transform that moves `target` into the frame of `source`: the inverse of the final
// transformation of a registration of source onto target.
Eigen::Matrix4f registerCloud(const PointCloudXYZ::Ptr& source, const PointCloudXYZ::Ptr& target,
                              const CloudRegistrationSettings& s) {
  Icp icp;
  icp.setTransformationEstimation(
      pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>::Ptr(
          new pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>));
  icp.setInputSource(source);
  icp.setInputTarget(target);
  // Point pairs farther apart than this are ignored, and the search starts from identity, so the
  // clouds must already lie roughly in place.
  icp.setMaxCorrespondenceDistance(s.maxCorrespondenceDistance);
  icp.setTransformationEpsilon(kCloudRegistrationTransformationEpsilon);
  icp.setMaximumIterations(s.maxIterations);
  icp.setRANSACIterations(s.ransacIterations);
  icp.setEuclideanFitnessEpsilon(s.fitnessEpsilon);
  PointCloudXYZ scratch;
  icp.align(scratch, Eigen::Matrix4f::Identity());
  // If target sits 5 to the right of source in x, ICP finds +5 for source, and the inverse moves
  // target by -5.
  return icp.getFinalTransformation().inverse();
}

PointCloudXYZ::Ptr entryCloud(int i) {
  PointCloudXYZ::Ptr cloud(new PointCloudXYZ);
  polyDataToPointCloud(*cloud, gObjectPipelines[i].surface);
  return cloud;
}

// A new model of the accumulated points (and the model's own triangles when it has them);
// the object list survives the scene reset.
void installAccumulated(const PointCloudXYZ& all, bool withTriangles) {
  const int count = static_cast<int>(all.size());
  std::vector<Vector3f> points(all.size());
  int written = 0;
  if (!pointCloudToArray(all, points.data(), &written, count)) return;
  // Kept triangles index the new point array, so this test comes before the replacement, while the
  // old model is still whole.
  if (withTriangles && findInvalidTriangle(gTriangles, gTriangleCount, count) >= 0) {
    consoleLine("The registered points do not match the mesh's triangles; the model is kept.");
    return;
  }
  vtkSmartPointer<vtkPolyData> result;
  if (!meshToPolyData(result, nullptr, points.data(), withTriangles ? gTriangles : nullptr, count,
                      withTriangles ? gTriangleCount : 0))
    return;
  const int listCount = gObjectPipelineCount;
  replaceModelWithResult(result, false);
  gObjectPipelineCount = listCount;
  if (withTriangles) setToolbarSwitch(kSwitchPoints, 1);
}

void writeModel(const PointCloudXYZ& all) {
  if (all.size() < 3) return;
  const bool hasTriangles = gTriangles && gTriangleCount > 0;
  // A point cloud is rewritten in place while the accumulated points fit its arrays.
  if (!hasTriangles && gVertices && static_cast<int>(all.size()) <= gVertexCount) {
    // gVertexCount doubles as the capacity: once a result of 800 points lowers it from 1000, a
    // later one of 900 is installed as a new model.
    int count = gVertexCount;
    if (pointCloudToArray(all, gVertices, &count, gVertexCount)) {
      gVertexCount = count;
      updateModelBounds();
      markModelChanged(kChangedPositions | kChangedTriangles);
    }
    return;
  }
  installAccumulated(all, hasTriangles);
}

}  // namespace

std::vector<std::array<double, 16>> registerPointCloudObjects(const CloudRegistrationSettings& settings) {
  std::vector<std::array<double, 16>> moves;
  if (!gObjectPipelines || gObjectPipelineCount < 2) return moves;
  try {
    PointCloudXYZ::Ptr accumulated = entryCloud(0);
    for (int i = 1; i < gObjectPipelineCount; ++i) {
      // Pushed before the empty check and the registration, so that moves[i - 1] belongs to entry
      // i even when the entry is skipped.
      moves.push_back(identityMatrix());
      // Incremental mode reads entry i - 1 back from the list, where the previous pass stored its
      // moved points. Otherwise source is the accumulated cloud itself, not a copy, so entry i is
      // added only after registration.
      PointCloudXYZ::Ptr source = settings.incremental ? entryCloud(i - 1) : accumulated;
      PointCloudXYZ::Ptr target = entryCloud(i);
      // An empty cloud on either side leaves the registration nothing to work with.
      if (source->empty() || target->empty()) {
        consoleLine("Point cloud %d was not registered: %s has no points.", i,
                    target->empty() ? "it" : "the cloud before it");
        *accumulated += *target;
        continue;
      }
      const Eigen::Matrix4f move = registerCloud(source, target, settings);
      PointCloudXYZ moved;
      pcl::transformPointCloud(*target, moved, move);
      vtkSmartPointer<vtkPolyData> movedData;
      pointCloudToPolyData(moved, movedData);
      if (movedData) gObjectPipelines[i].surface = movedData;
      *accumulated += moved;
      moves.back() = columnOrder(move);
    }
    writeModel(*accumulated);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
  // May be shorter than the list after an exception: if registering entry 3 of 5 throws, three
  // matrices come back, the last one identity.
  return moves;
}
