// Subdivision and primitive generation on large tori: modified Loop against VTK's Loop
// filter on the same 1M-triangle mesh (from the command to the subdivided model), Bi-tri
// at growing sizes (near-linear), and the torus builder at up to 2,000 rings.
#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "editing/subdivision.h"
#include "platform/platform.h"

#include <vtkCellArray.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The allocator set up as the program's main does.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

// A torus of about `triangles` triangles installed as the model.
void makeTorus(long long triangles) {
  // A torus of n rings has 2 * n * n triangles, so n is the root of half the request, rounded
  // down: 1,000,000 gives 707 rings and 999,698 triangles.
  const int rings = static_cast<int>(std::sqrt(triangles / 2.0));
  createTorus(rings, 32, 10);
}

void BM_LoopModified(benchmark::State& state) {
  for (auto _ : state) {
    // The subdivision changes the installed model, so each pass starts from a new torus, built
    // with the clock stopped; otherwise the second pass would refine the first one's result.
    state.PauseTiming();
    makeTorus(state.range(0));
    state.ResumeTiming();
    loopModifiedCb(nullptr, nullptr);
    benchmark::DoNotOptimize(gVertices);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VtkLoopSubdivisionFilter(benchmark::State& state) {
  // Built once, outside the timed loop: the filter writes to its own output and leaves this input
  // as it was.
  makeTorus(state.range(0));
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) points->SetPoint(i, gVertices[i].x, gVertices[i].y, gVertices[i].z);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  // Room for three ids per triangle; 3LL makes the product 64-bit.
  cells->AllocateExact(gTriangleCount, 3LL * gTriangleCount);
  for (int t = 0; t < gTriangleCount; ++t) {
    const vtkIdType ids[3] = {gTriangles[3 * t], gTriangles[3 * t + 1], gTriangles[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetPolys(cells);
  for (auto _ : state) {
    // A new filter for each pass, because Update() on one that has already run with unchanged
    // input would do no work.
    auto filter = vtkSmartPointer<vtkLoopSubdivisionFilter>::New();
    filter->SetInputData(poly);
    filter->SetNumberOfSubdivisions(1);
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetNumberOfPoints());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Bitri(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    makeTorus(state.range(0));
    state.ResumeTiming();
    bitriCb(nullptr, nullptr);
    benchmark::DoNotOptimize(gTriangles);
  }
  // Counts the requested triangles, not the slightly smaller real number. A rate that stays level
  // from size to size means linear time.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TorusBuild(benchmark::State& state) {
  for (auto _ : state) {
    createTorus(static_cast<int>(state.range(0)), 32, 10);
    benchmark::DoNotOptimize(gVertices);
  }
  // Two triangles for each of the n * n cells: 2,000 rings make 8,000,000.
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0) * state.range(0));
}

void BM_SphereBuild(benchmark::State& state) {
  for (auto _ : state) {
    createSphere(static_cast<int>(state.range(0)), 1.0f);
    benchmark::DoNotOptimize(gVertices);
  }
}

}  // namespace

BENCHMARK(BM_LoopModified)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VtkLoopSubdivisionFilter)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
// The request doubles at each step, so near-linear work takes about twice as long each time.
BENCHMARK(BM_Bitri)->Arg(125000)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
// Doubling the rings quadruples the triangles, from 125,000 at 250 rings.
BENCHMARK(BM_TorusBuild)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SphereBuild)->Arg(4)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);
