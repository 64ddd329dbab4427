// The coincident-point merge on a wavy grid of about 1M triangles, as an Apply that needs
// topology runs it on a freshly opened model: once on the grid itself (every point used once
// and no two alike, so nothing merges) and once on its triangle soup (every corner a point of
// its own, as binary STL delivers a mesh: each point merges with five others on average).
// Ours on the model (mergeModelDuplicatePoints), the merge alone into fresh arrays
// (mergeCoincidentPoints, as the readers call it), and vtkCleanPolyData on the same input.
#include "core/duplicates.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "tests/core/mesh_generators.h"

#include <benchmark/benchmark.h>

#include <vtkCleanPolyData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace {

using meshgen::Mesh;

constexpr int kTriangles = 1000000;

// As the program starts: big arrays on large pages, for ours and the peer alike.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

// Arg 0: the grid; 1: its triangle soup.
const Mesh& benchMesh(long long soup) {
  static const Mesh grid = meshgen::wavyGrid(kTriangles);
  static const Mesh corners = meshgen::triangleSoup(grid);
  return soup ? corners : grid;
}

void installModel(const Mesh& m) {
  resetScene(false);
  gVertexCount = static_cast<int>(m.vertices.size());
  gTriangleCount = m.triangleCount();
  allocateMeshArraysFilled(m.vertices.data(), m.triangles.data());
}

void BM_ModelMerge(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0));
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
  const Mesh& m = benchMesh(state.range(0));
  for (auto _ : state) {
    MergedPoints merged;
    if (!mergeCoincidentPoints(m.vertices.data(), static_cast<int>(m.vertices.size()), m.triangles.data(),
                               m.triangleCount(), merged))
      state.SkipWithError("the merge did not run");
    benchmark::DoNotOptimize(merged.triangles.data());
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_VtkCleanPolyData(benchmark::State& state) {
  const Mesh& m = benchMesh(state.range(0));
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

}  // namespace

BENCHMARK(BM_ModelMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeCoincidentPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkCleanPolyData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
