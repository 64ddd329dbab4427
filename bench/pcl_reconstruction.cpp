// Poisson and marching-cubes reconstruction from the command's work to the model installed
// (points out of the model, normals, PCL's class, clean pass, model replaced) against PCL
// run directly on a ready cloud of the same points (normals and the class only).
#include "core/mesh_model.h"
#include "reconstruction/pcl_reconstruction.h"

#include <benchmark/benchmark.h>

#include <pcl/PolygonMesh.h>
#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/marching_cubes_hoppe.h>
#include <pcl/surface/poisson.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kPoissonK = 30;
constexpr int kPoissonDepth = 7;
constexpr int kCubesResolution = 50;
constexpr int kCubesK = 100;

// About 4 000 points on a slightly bumpy sphere round the origin (a Fibonacci spiral).
const std::vector<Vector3f>& samples() {
  static const std::vector<Vector3f> pts = [] {
    std::vector<Vector3f> v;
    const int n = 4000;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
      const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z), a = golden * i;
      const double s = 10.0 * (1.0 + 0.05 * std::sin(5.0 * a) * r);
      v.emplace_back(float(s * r * std::cos(a)), float(s * r * std::sin(a)), float(s * z));
    }
    return v;
  }();
  return pts;
}

void installSamples() {
  gVertexCount = static_cast<int>(samples().size());
  gTriangleCount = 0;
  allocateMeshArraysFilled(samples().data(), nullptr);
}

pcl::PointCloud<pcl::PointNormal>::Ptr cloudWithNormals(int k) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const Vector3f& p : samples()) cloud->push_back({p.x, p.y, p.z});
  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimation;
  pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
  estimation.setSearchMethod(tree);
  estimation.setInputCloud(cloud);
  estimation.setKSearch(k);
  pcl::PointCloud<pcl::Normal> normals;
  estimation.compute(normals);
  pcl::PointCloud<pcl::PointNormal>::Ptr out(new pcl::PointCloud<pcl::PointNormal>);
  pcl::concatenateFields(*cloud, normals, *out);
  return out;
}

// Our command's work on the model, from the points in the model to the surface installed.
template <typename Work>
void runOurs(benchmark::State& state, Work work) {
  for (auto _ : state) {
    state.PauseTiming();
    installSamples();
    state.ResumeTiming();
    work();
    benchmark::DoNotOptimize(gTriangleCount);
  }
  state.counters["triangles"] = gTriangleCount;
}

// PCL's class set up by `configure`, given a fresh cloud with normals and run.
template <typename Reconstruction, typename Configure>
void runPcl(benchmark::State& state, int k, Configure configure) {
  std::size_t polygons = 0;
  for (auto _ : state) {
    Reconstruction reconstruction;
    configure(reconstruction);
    reconstruction.setInputCloud(cloudWithNormals(k));
    pcl::PolygonMesh mesh;
    reconstruction.reconstruct(mesh);
    polygons = mesh.polygons.size();
    benchmark::DoNotOptimize(polygons);
  }
  state.counters["triangles"] = static_cast<double>(polygons);
}

void BM_Poisson_Ours(benchmark::State& state) {
  runOurs(state, [] { poissonFromModelPoints(kPoissonK, kPoissonDepth, 8, 8); });
}

void BM_Poisson_Pcl(benchmark::State& state) {
  runPcl<pcl::Poisson<pcl::PointNormal>>(state, kPoissonK, [](pcl::Poisson<pcl::PointNormal>& poisson) {
    poisson.setDepth(kPoissonDepth);
    poisson.setSolverDivide(8);
    poisson.setIsoDivide(8);
  });
}

void BM_MarchingCubes_Ours(benchmark::State& state) {
  runOurs(state, [] { marchingCubesFromModelPoints(kCubesResolution); });
}

void BM_MarchingCubes_Pcl(benchmark::State& state) {
  runPcl<pcl::MarchingCubesHoppe<pcl::PointNormal>>(state, kCubesK,
                                                    [](pcl::MarchingCubesHoppe<pcl::PointNormal>& cubes) {
                                                      cubes.setGridResolution(kCubesResolution, kCubesResolution,
                                                                              kCubesResolution);
                                                      cubes.setPercentageExtendGrid(0);
                                                      cubes.setIsoLevel(0);
                                                    });
}

BENCHMARK(BM_Poisson_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Poisson_Pcl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarchingCubes_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarchingCubes_Pcl)->Unit(benchmark::kMillisecond);

}  // namespace
