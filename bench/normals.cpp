// Face and vertex normals on large generated meshes (a grid of 1M and 5M triangles).
#include "core/geometry.h"
#include "core/mesh_model.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A wavy grid with about `triangles` triangles installed as the model.
void makeGrid(int triangles) {
  // Rounded up so that the grid has no fewer triangles than asked: 1000000 gives sqrt(500000) =
  // 707.1, so side 708 and 2 * 708 * 708 = 1,002,528 triangles.
  int side = static_cast<int>(std::sqrt(triangles / 2.0)) + 1;
  resetScene(true);
  // Both counts are set before allocateMeshArrays, which takes no arguments.
  gVertexCount = (side + 1) * (side + 1);
  gTriangleCount = 2 * side * side;
  allocateMeshArrays();
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i)
      gVertices[j * (side + 1) + i] = Vector3f(float(i), float(j), std::sin(i * 0.1f) * std::cos(j * 0.1f));
  int* t = gTriangles;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      // Rows are side + 1 vertices apart. With side 708 the first cell has a = 0, b = 1, c = 709,
      // d = 710; its triangles share the diagonal a-d and wind the same way.
      int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
      *t++ = a; *t++ = b; *t++ = d;
      *t++ = a; *t++ = d; *t++ = c;
    }
}

void BM_FaceNormals(benchmark::State& state) {
  makeGrid(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    // Makes the compiler treat the written normals as observed, so it cannot drop the stores.
    benchmark::ClobberMemory();
  }
  // Counts the triangles really built, not the requested number.
  state.SetItemsProcessed(state.iterations() * gTriangleCount);
}

void BM_VertexNormals(benchmark::State& state) {
  makeGrid(static_cast<int>(state.range(0)));
  // Done once before the loop, so its cost stays out of the vertex figure.
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  for (auto _ : state) {
    updateVertexNormals();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * gTriangleCount);
}

// Same mesh and setup as BM_VertexNormals, so the two rates compare directly.
void BM_FastWeightedVertexNormals(benchmark::State& state) {
  makeGrid(static_cast<int>(state.range(0)));
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  for (auto _ : state) {
    accumulateMaxWeightedVertexNormals();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * gTriangleCount);
}

BENCHMARK(BM_FaceNormals)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexNormals)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastWeightedVertexNormals)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

}  // namespace
