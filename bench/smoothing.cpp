// Umbrella smoothing on a wavy grid of about 1M triangles: one Laplacian, Taubin, HC and
// weighted-angle iteration with the topology ready, the topology an Apply builds (rings,
// adjacency, border mask) on its own, and VTK's windowed-sinc smoother on the same mesh
// with 1 and 11 iterations (the difference over 10 is VTK's cost per iteration; the
// 1-iteration run includes VTK's own topology build).
#include "core/topology.h"
#include "editing/smoothing_umbrella.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <cmath>
#include <vector>

namespace {

struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  int vertexCount() const { return static_cast<int>(vertices.size()); }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

Mesh wavyGrid(int triangles) {
  const int side = static_cast<int>(std::sqrt(triangles / 2.0)) + 1;
  Mesh m;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i)
      m.vertices.emplace_back(float(i), float(j), std::sin(i * 0.3f) * std::cos(j * 0.2f) + 0.1f * ((i * 7 + j) % 3));
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
      m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
    }
  return m;
}

constexpr int kTriangles = 1000000;

const Mesh& benchMesh() {
  static const Mesh m = wavyGrid(kTriangles);
  return m;
}

// What an Apply builds before the first iteration.
struct Topology {
  std::vector<VertexRing> rings;
  std::vector<TriangleAdjacency> adjacency;
  std::vector<unsigned char> border;
  void build(const Mesh& m) {
    rings.assign(m.vertices.size(), VertexRing());
    adjacency.assign(static_cast<std::size_t>(m.triangleCount()), TriangleAdjacency());
    buildVertexRingsFrom(m.vertices.data(), m.triangles.data(), m.vertexCount(), m.triangleCount(), rings.data());
    int borders = 0;
    buildTriangleAdjacencyFrom(m.triangles.data(), m.triangleCount(), m.vertexCount(), adjacency.data(), &borders);
    border = borderVertexMask(m.triangles.data(), m.triangleCount(), adjacency.data(), m.vertexCount());
  }
};

void BM_SmoothingTopology(benchmark::State& state) {
  const Mesh& m = benchMesh();
  Topology t;
  for (auto _ : state) {
    t.build(m);
    benchmark::ClobberMemory();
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
  mesh.vertexCount = m.vertexCount();
  mesh.triangles = m.triangles.data();
  mesh.triangleCount = m.triangleCount();
  mesh.rings = t.rings.data();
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

void BM_VtkWindowedSinc(benchmark::State& state) {
  const Mesh& m = benchMesh();
  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(m.vertexCount());
  for (int i = 0; i < m.vertexCount(); ++i) points->SetPoint(i, m.vertices[i].x, m.vertices[i].y, m.vertices[i].z);
  vtkNew<vtkCellArray> cells;
  for (int t = 0; t < m.triangleCount(); ++t) {
    vtkIdType ids[3] = {m.triangles[3 * t], m.triangles[3 * t + 1], m.triangles[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> poly;
  poly->SetPoints(points);
  poly->SetPolys(cells);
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

}  // namespace

BENCHMARK(BM_SmoothingTopology)->Unit(benchmark::kMillisecond);
// 0 Laplacian, 1 weighted angle, 2 Laplacian-HC, 3 Taubin.
BENCHMARK(BM_UmbrellaIteration)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkWindowedSinc)->Arg(1)->Arg(11)->Unit(benchmark::kMillisecond);
