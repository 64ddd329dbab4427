// The point-cloud batch commands against PCL run directly on the same input: the
// moving-least-squares refinement of a noisy wavy sheet (the command's conversions and
// write-back included) and the registration of two copies of a sheet, the second turned and
// shifted a little (the command's conversions, transforms and model rewrite included).
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "reconstruction/cloud_registration.h"
#include "reconstruction/mls_refinement.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_svd.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/mls.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace {

// side x side points 0.1 apart on a wavy sheet, heights disturbed by a fixed pattern.
std::vector<Vector3f> sheet(int side, float noise) {
  // Row by row, so point (i, j) has index i * side + j; a side of 50 gives 2,500 points spanning 0
  // to 4.9 in x and y. The disturbance is computed, not random, so each run gets the same input.
  std::vector<Vector3f> points;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const float x = 0.1f * i, y = 0.1f * j;
      const float n = noise * std::sin(7.1f * i + 3.3f * j) * std::cos(5.7f * j);
      points.push_back({x, y, 0.5f * std::sin(0.4f * x) * std::cos(0.3f * y) + n});
    }
  return points;
}

// Keeps the order of the points; push_back leaves an unorganized cloud of height 1.
pcl::PointCloud<pcl::PointXYZ>::Ptr cloudOf(const std::vector<Vector3f>& points) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr c(new pcl::PointCloud<pcl::PointXYZ>);
  for (const Vector3f& p : points) c->push_back(pcl::PointXYZ(p.x, p.y, p.z));
  return c;
}

// Shared by both refinement benchmarks so they smooth alike. With points 0.1 apart, an inner point
// finds 21 neighbours, itself included: offsets up to (2, 1) steps lie about 0.22 away, while (2,
// 2) is already 0.28.
constexpr double kRadius = 0.25;

// The refinement writes its result into the model, so the model is refilled from the untouched
// sheet on each pass; otherwise later passes would smooth an already smoothed sheet. Allocation,
// copy and release are inside the timed loop.
void BM_RefineCommand(benchmark::State& state) {
  const std::vector<Vector3f> points = sheet(int(state.range(0)), 0.01f);
  for (auto _ : state) {
    gVertexCount = int(points.size());
    gVertices = newArrayNoThrow<Vector3f>(gVertexCount);
    std::copy(points.begin(), points.end(), gVertices);
    benchmark::DoNotOptimize(refineSmoothPoints(float(kRadius)));
    freeMeshArrays();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}

// The cloud is converted once, outside the timing, so the gap to BM_RefineCommand includes the
// command's conversions. The filter and its search tree are new on each pass, which keeps the tree
// build in the measured time.
void BM_RefinePclDirect(benchmark::State& state) {
  const auto cloud = cloudOf(sheet(int(state.range(0)), 0.01f));
  for (auto _ : state) {
    pcl::MovingLeastSquares<pcl::PointXYZ, pcl::PointNormal> mls;
    mls.setInputCloud(cloud);
    mls.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>(true)));
    // Order 1 makes PCL project onto the fitted plane without a higher polynomial fit.
    mls.setPolynomialOrder(1);
    mls.setComputeNormals(false);
    mls.setSearchRadius(kRadius);
    mls.setSqrGaussParam(kRadius * kRadius);
    pcl::PointCloud<pcl::PointNormal> out;
    mls.process(out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(cloud->size()));
}

// Each translate and rotate multiplies on the right, so a point is rotated first and shifted
// afterwards: the origin lands on (0.05, -0.03, 0.02). Count and order of the points are kept.
std::vector<Vector3f> turned(const std::vector<Vector3f>& points) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(0.05f, -0.03f, 0.02f));
  // AngleAxis needs a unit axis, hence normalized(). The turn is 0.03 rad, about 1.7 degrees; on
  // the 80 x 80 sheet no point moves more than about 0.4, well within the correspondence distance
  // of 1.0 that the direct run uses.
  a.rotate(Eigen::AngleAxisf(0.03f, Eigen::Vector3f(0.2f, 0.3f, 1.0f).normalized()));
  std::vector<Vector3f> out;
  for (const Vector3f& p : points) {
    const Eigen::Vector3f q = a * Eigen::Vector3f(p.x, p.y, p.z);
    out.push_back({q.x(), q.y(), q.z()});
  }
  return out;
}

// Both pipelines and the vertex array are rebuilt on each pass, because the registration rewrites
// the model and a second pass would start from aligned sheets. This set-up is timed along with the
// command.
void BM_RegisterCommand(benchmark::State& state) {
  const std::vector<Vector3f> first = sheet(int(state.range(0)), 0.0f), second = turned(first);
  for (auto _ : state) {
    gObjectPipelines = new ObjectPipeline[2];
    gObjectPipelineCount = 2;
    for (int k = 0; k < 2; ++k) {
      auto pts = vtkSmartPointer<vtkPoints>::New();
      for (const Vector3f& p : k == 0 ? first : second) pts->InsertNextPoint(p.x, p.y, p.z);
      gObjectPipelines[k].surface->SetPoints(pts);
    }
    // Room for both objects, as the turned copy has as many points as the first.
    gVertexCount = int(2 * first.size());
    gVertices = newArrayNoThrow<Vector3f>(gVertexCount);
    benchmark::DoNotOptimize(registerPointCloudObjects(CloudRegistrationSettings{}));
    freeMeshArrays();
    freeObjectPipelines();
    // Set back by hand so that the count does not outlive the array it describes.
    gObjectPipelineCount = 0;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(first.size()));
}

// Aligns the first sheet onto its turned copy. Both clouds are built before the loop, while the
// ICP object is new on each pass and so carries no search tree or earlier result over.
void BM_RegisterPclDirect(benchmark::State& state) {
  const std::vector<Vector3f> first = sheet(int(state.range(0)), 0.0f);
  const auto source = cloudOf(first), target = cloudOf(turned(first));
  for (auto _ : state) {
    pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
    icp.setTransformationEstimation(
        pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>::Ptr(
            new pcl::registration::TransformationEstimationSVD<pcl::PointXYZ, pcl::PointXYZ>));
    icp.setInputSource(source);
    icp.setInputTarget(target);
    icp.setMaxCorrespondenceDistance(1.0);
    // The iteration ends at the first limit reached: a change of transform below 1e-8, a change of
    // error below 0.0001, or 100 rounds.
    icp.setTransformationEpsilon(1e-8);
    icp.setMaximumIterations(100);
    icp.setRANSACIterations(100);
    icp.setEuclideanFitnessEpsilon(0.0001);
    pcl::PointCloud<pcl::PointXYZ> scratch;
    icp.align(scratch, Eigen::Matrix4f::Identity());
    benchmark::DoNotOptimize(icp.getFinalTransformation());
  }
  // Counts the points of one sheet, as BM_RegisterCommand does, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * int64_t(first.size()));
}

}  // namespace

// The argument is the side of the sheet, so 50 and 150 mean 2,500 and 22,500 points; the direct
// run needs the same arguments to stay comparable.
BENCHMARK(BM_RefineCommand)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefinePclDirect)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);
// Sides of 40 and 80 give 1,600 and 6,400 points in each of the two sheets.
BENCHMARK(BM_RegisterCommand)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterPclDirect)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
