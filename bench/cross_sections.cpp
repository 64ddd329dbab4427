// Cross-section profiles of a 131,072-triangle sphere: the grid against testing every
// triangle per line, and against VTK's vtkCellLocator and vtkOBBTree shooting the same
// lines (each one's line query from the top, so the first hit is the outermost). The locators
// are built inside the timed loop, as the grid is. Argument: the number of steps N.
#include "editing/cross_sections.h"
#include "editing/primitives.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkCellLocator.h>
#include <vtkOBBTree.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <vector>

namespace {

struct Sphere {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  SectionMesh mesh;
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  vtkSmartPointer<vtkPolyData> polyData;
};

const Sphere& sphere() {
  static Sphere s = [] {
    Sphere m;
    m.vertices = buildSphereTriangles(7);  // 8 x 4^7 = 131,072 triangles
    for (std::size_t i = 0; i < m.vertices.size(); ++i) m.triangles.push_back(static_cast<int>(i));
    m.mesh = {m.vertices.data(), static_cast<int>(m.vertices.size()), m.triangles.data(),
              static_cast<int>(m.triangles.size() / 3)};
    auto points = vtkSmartPointer<vtkPoints>::New();
    for (const Vector3f& v : m.vertices) points->InsertNextPoint(v.x, v.y, v.z);
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
      const vtkIdType ids[3] = {m.triangles[t], m.triangles[t + 1], m.triangles[t + 2]};
      cells->InsertNextCell(3, ids);
    }
    m.polyData = vtkSmartPointer<vtkPolyData>::New();
    m.polyData->SetPoints(points);
    m.polyData->SetPolys(cells);
    return m;
  }();
  return s;
}

constexpr float kOffset = 0.01f;

using SectionFunction = std::vector<Vector3f> (*)(SectionGraph, const SectionMesh&, const float*, const float*,
                                                   float, int);

// The X vs Z profile at the offset, N from the benchmark's argument.
void shootWithKelmar(benchmark::State& state, SectionFunction section) {
  const Sphere& s = sphere();
  const int n = static_cast<int>(state.range(0));
  std::size_t points = 0;
  for (auto _ : state) {
    auto profile = section(SectionGraph::XZ, s.mesh, s.lo, s.hi, kOffset, n);
    points = profile.size();
    benchmark::DoNotOptimize(profile.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * (n + 1));
}

void BM_SectionGrid(benchmark::State& state) { shootWithKelmar(state, computeSection); }
void BM_SectionBruteForce(benchmark::State& state) { shootWithKelmar(state, computeSectionBruteForce); }

// The first hit from `from` towards `to`, through each locator's own line query.
bool firstHit(vtkCellLocator& locator, double from[3], double to[3], double hit[3]) {
  double t = 0, pcoords[3];
  int subId = 0;
  return locator.IntersectWithLine(from, to, 0.0, t, hit, pcoords, subId) != 0;
}
bool firstHit(vtkOBBTree& tree, double from[3], double to[3], double hit[3]) {
  static thread_local vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
  tree.IntersectWithLine(from, to, points, nullptr);  // hits sorted from `from` on
  if (points->GetNumberOfPoints() == 0) return false;
  points->GetPoint(0, hit);
  return true;
}

// Shoots the N + 1 lines of the X vs Z profile from z = 100000 down with a VTK locator.
template <class Locator>
void shootWithVtk(benchmark::State& state) {
  const Sphere& s = sphere();
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> xs = sectionLinePositions(s.lo[0], s.hi[0], n);
  std::size_t points = 0;
  for (auto _ : state) {
    auto locator = vtkSmartPointer<Locator>::New();
    locator->SetDataSet(s.polyData);
    locator->BuildLocator();
    std::vector<Vector3f> profile;
    for (float x : xs) {
      double top[3] = {x, kOffset, 100000.0}, bottom[3] = {x, kOffset, -100000.0};
      double hit[3];
      if (firstHit(*locator, top, bottom, hit)) profile.push_back(Vector3f(float(hit[0]), float(hit[1]), float(hit[2])));
    }
    points = profile.size();
    benchmark::DoNotOptimize(profile.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * (n + 1));
}

void BM_SectionVtkCellLocator(benchmark::State& state) { shootWithVtk<vtkCellLocator>(state); }
void BM_SectionVtkOBBTree(benchmark::State& state) { shootWithVtk<vtkOBBTree>(state); }

}  // namespace

BENCHMARK(BM_SectionGrid)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionBruteForce)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SectionVtkCellLocator)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// One line costs the tree some 35 ms here (its build 0.7 s), so it shoots 1 and 1,000 lines.
BENCHMARK(BM_SectionVtkOBBTree)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
