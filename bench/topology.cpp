// The coincident-point merge and the topology builds on a wavy grid, against VTK on the
// same input. The merge runs on the grid itself (every point used once and no two alike, so
// nothing merges, as an Apply that needs topology meets a freshly opened indexed model) and
// on its triangle soup (every corner a point of its own, as binary STL delivers a mesh: each
// point merges with five others on average): on the model (mergeModelDuplicatePoints, the
// step before a topology build), into fresh arrays (mergeCoincidentPoints, as the readers
// call it), through the array interface of the reconstruction commands
// (mergeDuplicatePoints), and vtkCleanPolyData. Then duplicate triangles, vertex rings,
// triangle adjacency and the winding flood fill, at 100k and 1M triangles.
#include "core/topology.h"
#include "core/duplicates.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "core/winding.h"
#include "platform/platform.h"
#include "reconstruction/merge_duplicates.h"
#include "tests/core/mesh_generators.h"

#include <benchmark/benchmark.h>

#include <vtkCleanPolyData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

using meshgen::Mesh;

// As the program starts: big blocks on large pages and kept when freed, for ours and the
// peer alike.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

// The wavy grid of about `triangles` triangles (soup 0), or its triangle soup (soup 1).
const Mesh& benchMesh(long long triangles, long long soup) {
  static std::map<std::pair<long long, long long>, Mesh> made;
  const auto key = std::make_pair(triangles, soup);
  auto it = made.find(key);
  if (it == made.end())
    it = made.emplace(key, soup ? meshgen::triangleSoup(benchMesh(triangles, 0))
                                : meshgen::wavyGrid(static_cast<int>(triangles)))
             .first;
  return it->second;
}

void installModel(const Mesh& m) {
  resetScene(false);
  gVertexCount = static_cast<int>(m.vertices.size());
  gTriangleCount = m.triangleCount();
  allocateMeshArraysFilled(m.vertices.data(), m.triangles.data());
}

// Args: triangles, soup.
void BM_ModelMerge(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    installModel(m);
    state.ResumeTiming();
    if (!mergeModelDuplicatePoints()) state.SkipWithError("the merge did not run");
    benchmark::ClobberMemory();
  }
  state.counters["points"] = gVertexCount;
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_MergeCoincidentPoints(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), state.range(1));
  for (auto _ : state) {
    MergedPoints merged;
    if (!mergeCoincidentPoints(m.vertices.data(), static_cast<int>(m.vertices.size()), m.triangles.data(),
                               m.triangleCount(), merged))
      state.SkipWithError("the merge did not run");
    benchmark::DoNotOptimize(merged.triangles.data());
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_MergeDuplicatePoints(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), state.range(1));
  std::vector<Vector3f> v;
  std::vector<int> t;
  for (auto _ : state) {
    v = m.vertices;
    t = m.triangles;
    int nv = 0, nt = 0;
    mergeDuplicatePoints(v.data(), static_cast<int>(v.size()), nullptr, t.data(), m.triangleCount(), v.data(),
                         nullptr, t.data(), &nv, &nt);
    benchmark::DoNotOptimize(nv);
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

// The peer of the three merges.
void BM_VtkCleanPolyData(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), state.range(1));
  vtkSmartPointer<vtkPolyData> poly;
  meshToPolyData(poly, nullptr, m.vertices.data(), m.triangles.data(), static_cast<int>(m.vertices.size()),
                 m.triangleCount());
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(poly);
  clean->SetTolerance(0.0);
  clean->PointMergingOn();
  for (auto _ : state) {
    clean->Modified();
    clean->Update();
    benchmark::DoNotOptimize(clean->GetOutput()->GetNumberOfPoints());
  }
  state.counters["points"] = static_cast<double>(clean->GetOutput()->GetNumberOfPoints());
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_UniqueTriangles(benchmark::State& state) {
  Mesh m = benchMesh(state.range(0), 0);
  const int n = m.triangleCount();
  m.triangles.insert(m.triangles.end(), m.triangles.begin(), m.triangles.begin() + 3 * (n / 10));
  std::vector<int> t;
  for (auto _ : state) {
    t = m.triangles;
    benchmark::DoNotOptimize(uniqueTriangles(t.data(), static_cast<int>(t.size() / 3)));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VertexRings(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), 0);
  std::vector<VertexRing> rings(m.vertices.size());
  RingStore store;
  for (auto _ : state) {
    buildVertexRingsFrom(m.vertices.data(), m.triangles.data(), static_cast<int>(m.vertices.size()),
                         m.triangleCount(), rings.data(), store);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_TriangleAdjacency(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0), 0);
  std::vector<TriangleAdjacency> adj(static_cast<std::size_t>(m.triangleCount()));
  for (auto _ : state) {
    int borders = 0;
    buildTriangleAdjacencyFrom(m.triangles.data(), m.triangleCount(), static_cast<int>(m.vertices.size()),
                               adj.data(), &borders);
    benchmark::DoNotOptimize(borders);
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

// Every triangle but the first flipped, so the fill walks the whole grid.
void BM_WindingFlood(benchmark::State& state) {
  Mesh m = benchMesh(state.range(0), 0);
  for (int t = 1; t < m.triangleCount(); ++t) std::swap(m.triangles[3 * t], m.triangles[3 * t + 2]);
  installModel(m);
  allocateTriangleAdjacency();
  int borders = 0;
  buildTriangleAdjacency(&borders);
  for (auto _ : state) {
    std::copy(m.triangles.begin(), m.triangles.end(), gTriangles);
    fixTriangleWinding();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

}  // namespace

BENCHMARK(BM_ModelMerge)
    ->ArgNames({"triangles", "soup"})
    ->ArgsProduct({{1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeCoincidentPoints)
    ->ArgNames({"triangles", "soup"})
    ->ArgsProduct({{1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeDuplicatePoints)
    ->ArgNames({"triangles", "soup"})
    ->ArgsProduct({{100000, 1000000}, {1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkCleanPolyData)
    ->ArgNames({"triangles", "soup"})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueTriangles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexRings)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangleAdjacency)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindingFlood)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
