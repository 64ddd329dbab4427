// Umbrella smoothing on a wavy grid of about 1M triangles: one Laplacian, Taubin, HC and
// weighted-angle iteration with the topology ready, the topology an Apply builds (rings,
// adjacency, border mask) on its own, and VTK's windowed-sinc smoother on the same mesh
// with 1 and 11 iterations (the difference over 10 is VTK's cost per iteration; the
// 1-iteration run includes VTK's own topology build).
#include "core/topology.h"
#include "core/vtk_bridge.h"
#include "editing/smoothing_umbrella.h"
#include "tests/core/mesh_generators.h"

#include <benchmark/benchmark.h>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <cmath>
#include <vector>

namespace {

using meshgen::Mesh;

int vertexCount(const Mesh& m) { return static_cast<int>(m.vertices.size()); }

// A grid of about `triangles` triangles with waves and a little ripple on it.
Mesh wavyGrid(int triangles) {
  const int side = static_cast<int>(std::sqrt(triangles / 2.0)) + 1;
  Mesh m = meshgen::grid(side, side);
  for (Vector3f& v : m.vertices) {
    const int i = static_cast<int>(v.x), j = static_cast<int>(v.y);
    v.z = std::sin(i * 0.3f) * std::cos(j * 0.2f) + 0.1f * ((i * 7 + j) % 3);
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
    buildVertexRingsFrom(m.vertices.data(), m.triangles.data(), vertexCount(m), m.triangleCount(), rings.data());
    int borders = 0;
    buildTriangleAdjacencyFrom(m.triangles.data(), m.triangleCount(), vertexCount(m), adjacency.data(), &borders);
    border = borderVertexMask(m.triangles.data(), m.triangleCount(), adjacency.data(), vertexCount(m));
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
  mesh.vertexCount = vertexCount(m);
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

}  // namespace

BENCHMARK(BM_SmoothingTopology)->Unit(benchmark::kMillisecond);
// 0 Laplacian, 1 weighted angle, 2 Laplacian-HC, 3 Taubin.
BENCHMARK(BM_UmbrellaIteration)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkWindowedSinc)->Arg(1)->Arg(11)->Unit(benchmark::kMillisecond);
