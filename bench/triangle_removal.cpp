// Removal of a few triangles from a 2M-triangle grid: our deletion routine (keep mask and
// clean in one pass) against the VTK steps (links, deleted cells, vtkCleanPolyData) on
// the same arrays, with and without the clean step; and the fast mesh filter selection.
#include "editing/cell_deletion_vtk.h"
#include "editing/triangle_removal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

struct Grid {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// A wavy height field with about `triangles` triangles.
const Grid& grid2M() {
  static const Grid g = [] {
    Grid m;
    const int side = 1000;  // 2 x 1000 x 1000 triangles
    for (int j = 0; j <= side; ++j)
      for (int i = 0; i <= side; ++i)
        m.vertices.emplace_back(float(i), float(j), std::sin(i * 0.05f) * std::cos(j * 0.05f));
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
        m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
      }
    return m;
  }();
  return g;
}

// Ten triangles spread over the grid.
std::vector<int> fewIds(int triangleCount) {
  std::vector<int> ids;
  for (int k = 0; k < 10; ++k) ids.push_back(static_cast<int>((k * 199999LL + 17) % triangleCount));
  return ids;
}

template <class Routine>
void runRemoval(benchmark::State& state, Routine routine) {
  const Grid& g = grid2M();
  const std::vector<int> ids = fewIds(g.triangleCount());
  const bool clean = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Vector3f> v = g.vertices;
    std::vector<int> t = g.triangles;
    state.ResumeTiming();
    int nv = 0, nt = 0;
    routine(v.data(), t.data(), static_cast<int>(v.size()), g.triangleCount(), ids, clean, &nv, &nt);
    benchmark::DoNotOptimize(nt);
  }
  state.SetItemsProcessed(state.iterations() * g.triangleCount());
}

void BM_RemoveFewTriangles_Ours(benchmark::State& state) {
  runRemoval(state, [](Vector3f* v, int* t, int nv, int nt, const std::vector<int>& ids, bool clean, int* ov,
                       int* ot) {
    deleteTrianglesByIds(v, t, nullptr, nv, nt, ids.data(), static_cast<int>(ids.size()), clean, ov, ot);
  });
}
void BM_RemoveFewTriangles_Vtk(benchmark::State& state) {
  runRemoval(state, [](Vector3f* v, int* t, int nv, int nt, const std::vector<int>& ids, bool clean, int* ov,
                       int* ot) {
    deleteTrianglesByIdsVtk(v, t, nullptr, nv, nt, ids.data(), static_cast<int>(ids.size()), clean, ov, ot);
  });
}
BENCHMARK(BM_RemoveFewTriangles_Ours)->Arg(1)->Arg(0)->ArgName("clean")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveFewTriangles_Vtk)->Arg(1)->Arg(0)->ArgName("clean")->Unit(benchmark::kMillisecond);

void BM_FastMeshFilterSelection(benchmark::State& state) {
  const Grid& g = grid2M();
  std::vector<int> ids;
  for (auto _ : state) {
    findFilteredTriangles(g.triangles.data(), static_cast<int>(g.vertices.size()), g.vertices.data(),
                          g.triangleCount(), meshFilterThreshold(80), 11, ids);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * g.triangleCount());
}
BENCHMARK(BM_FastMeshFilterSelection)->Unit(benchmark::kMillisecond);

}  // namespace
