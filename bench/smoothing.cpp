// Umbrella smoothing on a wavy grid of about 1M triangles: one Laplacian, Taubin, HC and
// weighted-angle iteration with the topology ready, the topology an Apply builds (rings,
// adjacency, border mask) on its own into fresh arrays, the whole first Apply of one
// Laplacian iteration on the mesh just installed as the model (as a file open leaves it),
// and VTK's windowed-sinc smoother on the same mesh with 1 and 11 iterations (the
// difference over 10 is VTK's cost per iteration; the 1-iteration run includes VTK's own
// topology build). The normal, neighbourhood and edge-length filters: one iteration each on
// about 100k and 1M triangles. The closest-point search of Surface Optimization on 1M
// points: VTK's static point locator (what the filter uses) against PCL's FLANN kd-tree,
// both built and queried the same way.
#include "core/bounds.h"
#include "core/normals.h"
#include "core/parallel.h"
#include "core/topology.h"
#include "core/topology_build.h"
#include "core/vtk_bridge.h"
#include "editing/smoothing_edges.h"
#include "editing/smoothing_frame.h"
#include "editing/smoothing_neighbours.h"
#include "editing/smoothing_normals.h"
#include "editing/smoothing_umbrella.h"
#include "platform/platform.h"
#include "tests/core/mesh_generators.h"

#include <benchmark/benchmark.h>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using meshgen::Mesh;

int vertexCount(const Mesh& m) { return static_cast<int>(m.vertices.size()); }

using meshgen::wavyGrid;

constexpr int kTriangles = 1000000;

// As the program starts: big arrays on large pages, for ours and the peers alike.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

const Mesh& benchMesh() {
  static const Mesh m = wavyGrid(kTriangles);
  return m;
}

const Mesh& benchMesh(int triangles) {
  if (triangles == kTriangles) return benchMesh();
  static std::map<int, Mesh> made;
  auto it = made.find(triangles);
  if (it == made.end()) it = made.emplace(triangles, wavyGrid(triangles)).first;
  return it->second;
}

// What an Apply builds before the first iteration, in arrays allocated as the model's are
// (the rings value-initialised, the adjacency left for the build to write).
struct Topology {
  ModelArray<VertexRing> rings;
  RingStore store;
  ModelArray<TriangleAdjacency> adjacency;
  std::vector<unsigned char> border;
  void build(const Mesh& m) {
    rings.reset(newArrayNoThrow<VertexRing>(vertexCount(m)));
    adjacency.reset(newUnwrittenArray<TriangleAdjacency>(m.triangleCount()));
    // Both from one walk of the corners, as an Apply that finds both stale builds them.
    int borders = 0;
    buildTopology(m.triangles.data(), m.triangleCount(), vertexCount(m), rings.get(), &store, adjacency.get(),
                  &borders);
    border = borderVertexMask(m.triangles.data(), m.triangleCount(), adjacency.get(), vertexCount(m));
  }
};

// Into fresh arrays, as the first Apply on a mesh builds them (the release of the last
// ones belongs to whatever changed the mesh, and is left out).
void BM_SmoothingTopology(benchmark::State& state) {
  const Mesh& m = benchMesh();
  for (auto _ : state) {
    Topology t;
    t.build(m);
    benchmark::ClobberMemory();
    state.PauseTiming();
    t = Topology();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_UmbrellaIteration(benchmark::State& state) {
  const Mesh& m = benchMesh();
  Topology t;
  t.build(m);
  std::vector<Vector3f> positions = m.vertices;
  UmbrellaMesh mesh;
  mesh.positions = positions.data();
  mesh.vertexCount = vertexCount(m);
  mesh.triangles = m.triangles.data();
  mesh.triangleCount = m.triangleCount();
  mesh.rings = t.rings.get();
  mesh.held = t.border.data();
  UmbrellaParams p;
  p.filter = static_cast<UmbrellaFilter>(state.range(0));
  p.iterations = 1;
  p.first = p.filter == UmbrellaFilter::WeightedAngle ? 0.1f : (p.filter == UmbrellaFilter::LaplacianHc ? 1.0f : 0.5f);
  p.second = p.filter == UmbrellaFilter::Taubin ? -0.53f : 0.5f;
  for (auto _ : state) {
    runUmbrellaSmoothing(mesh, p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

// From the Apply to the smoothed model: the duplicate merge, the rings (the adjacency is
// there from the open), one Laplacian iteration with the borders held, bounds and normals.
void BM_FirstSmoothingApply(benchmark::State& state) {
  const Mesh& m = benchMesh();
  UmbrellaParams p;
  p.iterations = 1;
  for (auto _ : state) {
    state.PauseTiming();
    resetScene(false);
    gVertexCount = vertexCount(m);
    gTriangleCount = m.triangleCount();
    allocateMeshArraysFilled(m.vertices.data(), m.triangles.data());
    updateModelBounds();
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    recomputeBorderEdgesAfterLoad();
    state.ResumeTiming();
    if (!applyUmbrellaSmoothing(p, true)) state.SkipWithError("the Apply did not run");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_VtkWindowedSinc(benchmark::State& state) {
  const Mesh& m = benchMesh();
  vtkSmartPointer<vtkPolyData> poly;
  meshToPolyData(poly, nullptr, m.vertices.data(), m.triangles.data(), vertexCount(m), m.triangleCount());
  vtkNew<vtkWindowedSincPolyDataFilter> sinc;
  sinc->SetInputData(poly);
  sinc->SetNumberOfIterations(static_cast<int>(state.range(0)));
  sinc->BoundarySmoothingOff();
  sinc->FeatureEdgeSmoothingOff();
  for (auto _ : state) {
    sinc->Modified();
    sinc->Update();
    benchmark::DoNotOptimize(sinc->GetOutput()->GetNumberOfPoints());
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

enum FilterBench {
  kFaceNormals, kBelyaevAveraging, kBelyaevFitting, kMean, kMedian, kFujiwara, kBorders, kSusan, kClosestPointPull
};

// One iteration of a filter with the topology ready (arg 0: the filter, arg 1: triangles).
void BM_FilterIteration(benchmark::State& state) {
  const Mesh& m = benchMesh(static_cast<int>(state.range(1)));
  Topology t;
  t.build(m);
  for (std::size_t i = 0; i < t.border.size(); ++i) t.rings[i].border = t.border[i];
  std::vector<Vector3f> positions = m.vertices;
  std::vector<Vector3f> faceNormals(static_cast<std::size_t>(m.triangleCount()));
  std::vector<Vector3f> vertexNormals(positions.size());
  computeFaceNormals(positions.data(), m.triangles.data(), m.triangleCount(), faceNormals.data());
  computeVertexNormals(faceNormals.data(), m.triangles.data(), vertexCount(m), m.triangleCount(), vertexNormals.data());
  NormalMesh mesh;
  mesh.positions = positions.data();
  mesh.vertexCount = vertexCount(m);
  mesh.triangles = m.triangles.data();
  mesh.triangleCount = m.triangleCount();
  mesh.faceNormals = faceNormals.data();
  mesh.rings = t.rings.get();
  mesh.adjacency = t.adjacency.get();
  mesh.held = t.border.data();
  std::vector<Vector3f> work, work2;
  NormalFilterWork filterWork;
  EdgeSmoothWork edgeWork;
  SusanWork susanWork;
  std::string error;
  for (auto _ : state) {
    switch (state.range(0)) {
      case kFaceNormals: smoothFaceNormals(mesh, 1, true, 0.3f, 5.0f); break;
      case kBelyaevAveraging: averageNormalsBelyaev(mesh, belyaevThreshold(10.0f), work); break;
      case kBelyaevFitting: fitVerticesToNormals(mesh, work, work2); break;
      case kMean: normalFilterStep(mesh, NormalFilter::Mean, 1.0f, filterWork); break;
      case kMedian: normalFilterStep(mesh, NormalFilter::Median, 1.0f, filterWork); break;
      case kFujiwara: fujiwaraSmoothStep(mesh, edgeWork, 0.1f, true); break;
      case kBorders: borderSmoothStep(mesh, edgeWork, 0.1f, false); break;
      case kSusan:
        susanSmoothVertices(positions.data(), mesh.vertexCount, t.rings.get(), vertexNormals.data(), 10.0f, 10.0f,
                            true, susanWork);
        break;
      case kClosestPointPull:
        runClosestPointPull(positions.data(), mesh.vertexCount, 1, 6, 0.5f, t.border.data(), &error);
        break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

// The closest-point search on 1M points (6 neighbours, the mean of each point's set).
constexpr int kSearchNeighbours = 6;

void BM_ClosestPointsVtk(benchmark::State& state) {
  const Mesh& m = benchMesh();
  std::vector<Vector3f> targets(m.vertices.size());
  std::string error;
  for (auto _ : state) {
    averageClosestPoints(m.vertices.data(), vertexCount(m), kSearchNeighbours, targets.data(), &error);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * vertexCount(m));
}

void BM_ClosestPointsPclKdTree(benchmark::State& state) {
  const Mesh& m = benchMesh();
  std::vector<Vector3f> targets(m.vertices.size());
  for (auto _ : state) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->resize(m.vertices.size());
    for (std::size_t i = 0; i < m.vertices.size(); ++i)
      (*cloud)[i] = pcl::PointXYZ(m.vertices[i].x, m.vertices[i].y, m.vertices[i].z);
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(cloud);
    forEachRange(vertexCount(m), 4096, [&](int, long long first, long long last) {
      std::vector<int> found;
      std::vector<float> distances;
      for (long long i = first; i < last; ++i) {
        const int k = tree.nearestKSearch((*cloud)[static_cast<std::size_t>(i)], kSearchNeighbours, found, distances);
        Vector3f sum;
        for (int j = 0; j < k; ++j) {
          const Vector3f& q = m.vertices[static_cast<std::size_t>(found[static_cast<std::size_t>(j)])];
          sum = Vector3f(sum.x + q.x, sum.y + q.y, sum.z + q.z);
        }
        const float inv = k > 0 ? 1.0f / k : 0.0f;
        targets[static_cast<std::size_t>(i)] = Vector3f(sum.x * inv, sum.y * inv, sum.z * inv);
      }
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * vertexCount(m));
}

}  // namespace

BENCHMARK(BM_FilterIteration)
    ->ArgsProduct({{kFaceNormals, kBelyaevAveraging, kBelyaevFitting, kMean, kMedian, kFujiwara, kBorders, kSusan,
                    kClosestPointPull},
                   {100000, kTriangles}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestPointsVtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestPointsPclKdTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothingTopology)->Unit(benchmark::kMillisecond);
// 0 Laplacian, 1 weighted angle, 2 Laplacian-HC, 3 Taubin.
BENCHMARK(BM_UmbrellaIteration)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSmoothingApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkWindowedSinc)->Arg(1)->Arg(11)->Unit(benchmark::kMillisecond);
