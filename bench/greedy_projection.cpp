// The fast reconstruction against the library run directly on the same sampled sphere: the
// program's greedyProjectionTriangulate (conversions, clean pass and, in the second case,
// the re-orientation included) and PCL's normal estimation plus greedy projection alone.
#include "reconstruction/greedy_projection.h"

#include <benchmark/benchmark.h>

#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/gp3.h>

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>

namespace {

constexpr int kRings = 120, kPerRing = 160;  // 19 201 points on a unit sphere

vtkSmartPointer<vtkPolyData> spherePoints() {
  auto p = vtkSmartPointer<vtkPoints>::New();
  p->InsertNextPoint(0, 0, 1);
  for (int r = 1; r < kRings; ++r) {
    const double polar = 3.14159265358979 * r / kRings;
    for (int k = 0; k < kPerRing; ++k) {
      const double a = 6.28318530717959 * k / kPerRing + 0.37 * r;
      p->InsertNextPoint(std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar));
    }
  }
  p->InsertNextPoint(0, 0, -1);
  auto pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(p);
  return pd;
}

GreedyProjectionSettings settings(bool fixNormals) {
  GreedyProjectionSettings s;
  s.searchRadius = 0.1;
  s.mu = 2.5;
  s.fixNormals = fixNormals;
  return s;
}

void BM_Program(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> points = spherePoints();
  for (auto _ : state) {
    auto out = vtkSmartPointer<vtkPolyData>::New();
    benchmark::DoNotOptimize(greedyProjectionTriangulate(points, settings(state.range(0) != 0), out));
  }
}
BENCHMARK(BM_Program)->Arg(0)->Arg(1)->ArgName("fixNormals")->Unit(benchmark::kMillisecond);

void BM_PclDirect(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> points = spherePoints();
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
    const double* p = points->GetPoint(i);
    cloud->push_back(pcl::PointXYZ(float(p[0]), float(p[1]), float(p[2])));
  }
  const GreedyProjectionSettings s = settings(false);
  for (auto _ : state) {
    pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimation;
    pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
    tree->setInputCloud(cloud);
    estimation.setSearchMethod(tree);
    estimation.setInputCloud(cloud);
    estimation.setKSearch(s.kSearch);
    pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
    estimation.compute(*normals);
    pcl::PointCloud<pcl::PointNormal>::Ptr withNormals(new pcl::PointCloud<pcl::PointNormal>);
    pcl::concatenateFields(*cloud, *normals, *withNormals);
    pcl::search::KdTree<pcl::PointNormal>::Ptr tree2(new pcl::search::KdTree<pcl::PointNormal>);
    tree2->setInputCloud(withNormals);
    pcl::GreedyProjectionTriangulation<pcl::PointNormal> gp3;
    gp3.setSearchRadius(s.searchRadius);
    gp3.setMu(s.mu);
    gp3.setMaximumNearestNeighbors(s.maxNearestNeighbors);
    gp3.setMaximumSurfaceAngle(greedyAngleRadians(s.maxSurfaceAngle));
    gp3.setMinimumAngle(greedyAngleRadians(s.minAngle));
    gp3.setMaximumAngle(greedyAngleRadians(s.maxAngle));
    gp3.setInputCloud(withNormals);
    gp3.setSearchMethod(tree2);
    pcl::PolygonMesh mesh;
    gp3.reconstruct(mesh);
    benchmark::DoNotOptimize(mesh.polygons.size());
  }
}
BENCHMARK(BM_PclDirect)->Unit(benchmark::kMillisecond);

}  // namespace
