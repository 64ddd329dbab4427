// GTS export of generated grids of 250k, 500k and 1M triangles: the edge numbering alone
// (reported with its fitted complexity, which should come out linear) and the whole
// writer at 1M triangles into $TMPDIR. The peer is VTK's vtkExtractEdges, which finds the
// unique edges of the same 1M-triangle grid.
#include "core/mesh_model.h"
#include "formats/structured_writers.h"

#include <benchmark/benchmark.h>
#include <vtkCellArray.h>
#include <vtkExtractEdges.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Grid {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};

// A wavy grid with about the given number of triangles (two per cell, square-ish).
Grid makeGrid(long long triangleTarget) {
  const int cols = static_cast<int>(std::sqrt(static_cast<double>(triangleTarget) / 2.0));
  const int rows = static_cast<int>(triangleTarget / 2 / cols);
  Grid g;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i)
      g.vertices.emplace_back(0.01f * i, 0.01f * j, 0.1f * std::sin(0.05f * i) * std::cos(0.07f * j));
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      int a = j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
      g.triangles.insert(g.triangles.end(), {a, b, d, a, d, c});
    }
  return g;
}

void BM_GtsEdgeNumbering(benchmark::State& state) {
  const Grid g = makeGrid(state.range(0));
  const int triangles = static_cast<int>(g.triangles.size() / 3);
  for (auto _ : state) {
    GtsEdges edges = buildGtsEdges(g.triangles.data(), triangles, static_cast<int>(g.vertices.size()));
    benchmark::DoNotOptimize(edges.edges.data());
  }
  state.SetComplexityN(triangles);
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_GtsEdgeNumbering)->Arg(250000)->Arg(500000)->Arg(1000000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_WriteGtsFile1M(benchmark::State& state) {
  const Grid g = makeGrid(1000000);
  resetScene(false);
  gVertexCount = static_cast<int>(g.vertices.size());
  gTriangleCount = static_cast<int>(g.triangles.size() / 3);
  allocateMeshArrays();
  std::copy(g.vertices.begin(), g.vertices.end(), gVertices);
  std::copy(g.triangles.begin(), g.triangles.end(), gTriangles);
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelmar-bench-1m.gts";
  for (auto _ : state) {
    if (!writeGtsFile(path)) state.SkipWithError("the GTS file could not be written");
  }
  std::remove(path.c_str());
  state.counters["triangles"] = gTriangleCount;
  resetScene(false);
}
BENCHMARK(BM_WriteGtsFile1M)->Unit(benchmark::kMillisecond);

void BM_PeerVtkExtractEdges1M(benchmark::State& state) {
  const Grid g = makeGrid(1000000);
  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(static_cast<vtkIdType>(g.vertices.size()));
  for (size_t i = 0; i < g.vertices.size(); ++i)
    points->SetPoint(static_cast<vtkIdType>(i), g.vertices[i].x, g.vertices[i].y, g.vertices[i].z);
  vtkNew<vtkCellArray> polys;
  for (size_t t = 0; t < g.triangles.size(); t += 3) {
    const vtkIdType ids[3] = {g.triangles[t], g.triangles[t + 1], g.triangles[t + 2]};
    polys->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> poly;
  poly->SetPoints(points);
  poly->SetPolys(polys);
  for (auto _ : state) {
    vtkNew<vtkExtractEdges> edges;
    edges->SetInputData(poly);
    edges->Update();
    benchmark::DoNotOptimize(edges->GetOutput()->GetNumberOfLines());
  }
  state.counters["triangles"] = static_cast<double>(g.triangles.size() / 3);
}
BENCHMARK(BM_PeerVtkExtractEdges1M)->Unit(benchmark::kMillisecond);

}  // namespace
