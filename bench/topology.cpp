// Duplicate-point merge (ours against vtkCleanPolyData on the same triangle soup), vertex
// ring and triangle adjacency builds, and the winding flood fill, at 100k and 1M triangles.
#include "core/duplicates.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "core/winding.h"
#include "platform/platform.h"
#include "reconstruction/merge_duplicates.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// As the program starts: big blocks on large pages and kept when freed.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// A wavy grid with about `triangles` triangles.
Mesh grid(int triangles) {
  const int side = static_cast<int>(std::sqrt(triangles / 2.0)) + 1;
  Mesh m;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i)
      m.vertices.emplace_back(float(i), float(j), std::sin(i * 0.1f) * std::cos(j * 0.1f));
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
      m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
    }
  return m;
}

// Every triangle with its own three corners, as binary STL delivers a mesh.
Mesh soup(const Mesh& in) {
  Mesh m;
  m.vertices.reserve(in.triangles.size());
  for (int v : in.triangles) {
    m.triangles.push_back(static_cast<int>(m.vertices.size()));
    m.vertices.push_back(in.vertices[v]);
  }
  return m;
}

void installModel(const Mesh& m) {
  resetScene(true);
  gVertexCount = static_cast<int>(m.vertices.size());
  gTriangleCount = m.triangleCount();
  allocateMeshArrays();
  std::copy(m.vertices.begin(), m.vertices.end(), gVertices);
  std::copy(m.triangles.begin(), m.triangles.end(), gTriangles);
}

void BM_MergeDuplicatePoints(benchmark::State& state) {
  const Mesh m = soup(grid(static_cast<int>(state.range(0))));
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

void BM_VtkCleanPolyData(benchmark::State& state) {
  const Mesh m = soup(grid(static_cast<int>(state.range(0))));
  vtkNew<vtkPolyData> pd;
  vtkNew<vtkPoints> pts;
  pts->SetDataTypeToDouble();
  pts->SetNumberOfPoints(static_cast<vtkIdType>(m.vertices.size()));
  for (size_t i = 0; i < m.vertices.size(); ++i)
    pts->SetPoint(static_cast<vtkIdType>(i), m.vertices[i].x, m.vertices[i].y, m.vertices[i].z);
  vtkNew<vtkCellArray> cells;
  for (int t = 0; t < m.triangleCount(); ++t) {
    vtkIdType ids[3] = {m.triangles[3 * t], m.triangles[3 * t + 1], m.triangles[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  pd->SetPoints(pts);
  pd->SetPolys(cells);
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(pd);
  clean->SetTolerance(0.0);
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->PointMergingOn();
  for (auto _ : state) {
    clean->Modified();
    clean->Update();
    benchmark::DoNotOptimize(clean->GetOutput()->GetNumberOfPoints());
  }
  state.SetItemsProcessed(state.iterations() * m.triangleCount());
}

void BM_UniqueTriangles(benchmark::State& state) {
  Mesh m = grid(static_cast<int>(state.range(0)));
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
  const Mesh m = grid(static_cast<int>(state.range(0)));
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
  const Mesh m = grid(static_cast<int>(state.range(0)));
  std::vector<TriangleAdjacency> adj(m.triangleCount());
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
  Mesh m = grid(static_cast<int>(state.range(0)));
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

BENCHMARK(BM_MergeDuplicatePoints)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkCleanPolyData)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueTriangles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexRings)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangleAdjacency)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindingFlood)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
