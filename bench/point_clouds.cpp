// Point-cloud workers against their peers on the same generated cloud: the statistical and
// radius outlier filters through filterPointCloud (conversions included) against PCL's
// filters on a ready cloud, and one smoothing pass against the same pass over PCL's kd-tree.
#include "reconstruction/point_cloud_smoothing.h"
#include "reconstruction/point_conversions.h"
#include "reconstruction/point_filters.h"

#include <benchmark/benchmark.h>

#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <vector>

namespace {

// A wavy sheet of side x side points with a fixed small noise.
std::vector<Vector3f> sheet(int side) {
  std::vector<Vector3f> pts;
  unsigned state = 4242;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      // The unsigned product wraps modulo 2^32 by definition, so the sequence is the same on each
      // run. The top 24 bits fit a float exactly, which puts r in [-0.5, 0.5).
      state = state * 1664525u + 1013904223u;
      const float r = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
      // Height climbs in steps of 0.05 along i + j and drops back after the seventh: a sum of 6
      // gives 0.30, a sum of 7 gives 0. The noise adds at most 0.001 either way.
      pts.emplace_back(0.01f * i, 0.01f * j, 0.002f * r + 0.05f * ((i + j) % 7));
    }
  return pts;
}

// Built on the first call and kept until the program ends, so the pointers handed out from it stay
// valid. The benchmarks first reach it outside their timed sections.
const std::vector<Vector3f>& cloud() {
  static const std::vector<Vector3f> pts = sheet(300);  // 90 000 points
  return pts;
}

PointCloudXYZ::Ptr pclCloud() {
  PointCloudXYZ::Ptr c(new PointCloudXYZ);
  arrayToPointCloud(*c, cloud().data(), static_cast<int>(cloud().size()));
  return c;
}

// Drives filterPointCloud with the settings that choose fills in. Being a plain function pointer,
// choose accepts only lambdas without captures.
void runWorker(benchmark::State& state, void (*choose)(PointFilterSettings&)) {
  // Room for as many points as go in, in case the filter drops none.
  std::vector<Vector3f> out(cloud().size());
  for (auto _ : state) {
    // Fresh settings in each iteration; the input fields are set after choose, so it cannot
    // override them.
    PointFilterSettings s;
    choose(s);
    s.points = cloud().data();
    s.count = static_cast<int>(cloud().size());
    int count = 0;
    filterPointCloud(s, out.data(), &count);
    benchmark::DoNotOptimize(count);
  }
}

void BM_StatisticalWorker(benchmark::State& state) {
  runWorker(state, [](PointFilterSettings& s) {
    s.statistical = true;
    // These two values must match setMeanK and setStddevMulThresh in the PCL benchmark below, or
    // the pair no longer measures the same filter.
    s.meanK = 8;
    s.deviationMultiplier = 1.0f;
  });
}
void BM_StatisticalPcl(benchmark::State& state) {
  // Converted once before the loop, so PCL's time excludes the conversion that the worker pays in
  // each iteration.
  const PointCloudXYZ::Ptr in = pclCloud();
  for (auto _ : state) {
    pcl::StatisticalOutlierRemoval<pcl::PointXYZ> f;
    f.setMeanK(8);
    f.setStddevMulThresh(1.0);
    f.setInputCloud(in);
    PointCloudXYZ out;
    f.filter(out);
    benchmark::DoNotOptimize(out.size());
  }
}
void BM_RadiusWorker(benchmark::State& state) {
  runWorker(state, [](PointFilterSettings& s) {
    s.radiusOutlier = true;
    // Keep the radius and the count equal to those in BM_RadiusPcl.
    s.searchRadius = 0.02f;
    s.minimumNeighbours = 4;
  });
}
void BM_RadiusPcl(benchmark::State& state) {
  const PointCloudXYZ::Ptr in = pclCloud();
  for (auto _ : state) {
    pcl::RadiusOutlierRemoval<pcl::PointXYZ> f;
    f.setRadiusSearch(0.02);
    f.setMinNeighborsInRadius(4);
    f.setInputCloud(in);
    PointCloudXYZ out;
    f.filter(out);
    benchmark::DoNotOptimize(out.size());
  }
}

vtkSmartPointer<vtkPolyData> vtkCloud() {
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : cloud()) points->InsertNextPoint(p.x, p.y, p.z);
  pd->SetPoints(points);
  return pd;
}

void BM_SmoothPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets a new copy of the cloud, because the step is handed no separate output and
    // must not start from already smoothed points. Building the copy is untimed, but its
    // destruction at the end of the iteration is timed.
    vtkSmartPointer<vtkPolyData> pd = vtkCloud();
    state.ResumeTiming();
    smoothCloudStep(pd, 6, 0.3);
    benchmark::DoNotOptimize(pd->GetNumberOfPoints());
  }
}
// The same Jacobi pass, one thread, over PCL's kd-tree.
void BM_SmoothPassPclKdTree(benchmark::State& state) {
  const PointCloudXYZ::Ptr in = pclCloud();
  for (auto _ : state) {
    // The tree is built inside the loop, so indexing counts as part of the pass.
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(in);
    std::vector<Vector3f> moved(in->size());
    pcl::Indices ids;
    std::vector<float> d2;
    for (std::size_t i = 0; i < in->size(); ++i) {
      // The query point belongs to the cloud, so it is among its own 6 nearest and pulls the mean
      // towards itself.
      tree.nearestKSearch((*in)[i], 6, ids, d2);
      float x = 0, y = 0, z = 0;
      for (int id : ids) x += (*in)[id].x, y += (*in)[id].y, z += (*in)[id].z;
      const float inv = 1.0f / ids.size();
      const pcl::PointXYZ& p = (*in)[i];
      // Moves the point 30% of the way to the mean: x = 1.00 with a mean of 1.10 becomes 1.03.
      // Results go to a separate array, so later points still average the original positions.
      moved[i] = Vector3f(p.x + 0.3f * (x * inv - p.x), p.y + 0.3f * (y * inv - p.y), p.z + 0.3f * (z * inv - p.z));
    }
    benchmark::DoNotOptimize(moved.data());
  }
}

BENCHMARK(BM_StatisticalWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticalPcl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadiusWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadiusPcl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothPassPclKdTree)->Unit(benchmark::kMillisecond);

}  // namespace
