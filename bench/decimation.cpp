// Mesh decimation as the command runs it on the model (the model to poly data, the clean
// pass, the filter, the in-place write-back with normals and bounds), against the same VTK
// filter run directly on a poly data built once from the same arrays, for a 200k-triangle sphere. The ratio is
// the cost of the round trip through the model.
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "core/normals.h"
#include "core/bounds.h"
#include "reconstruction/mesh_decimation.h"

#include <benchmark/benchmark.h>

#include <vtkCleanPolyData.h>
#include <vtkPolyData.h>
#include <vtkQuadricDecimation.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <vector>

namespace {

// A UV sphere of about 2 x n x n triangles (poles as fans).
struct Sphere {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};

Sphere makeSphere(int n) {
  Sphere s;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j < n; ++j) {
      const double theta = pi * i / n, phi = 2 * pi * j / n;
      s.vertices.emplace_back(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                              float(std::cos(theta)));
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int a = i * n + j, b = i * n + (j + 1) % n, c = a + n, d = b + n;
      s.triangles.insert(s.triangles.end(), {a, c, b, b, c, d});
    }
  return s;
}

const Sphere& sphere() {
  static const Sphere s = makeSphere(316);
  return s;
}

void installSphere() {
  const Sphere& s = sphere();
  gVertexCount = static_cast<int>(s.vertices.size());
  gTriangleCount = static_cast<int>(s.triangles.size() / 3);
  allocateMeshArraysFilled(s.vertices.data(), s.triangles.data());
}

void BM_QuadricDecimation_Ours(benchmark::State& state) {
  DecimationSettings settings;
  for (auto _ : state) {
    state.PauseTiming();
    installSphere();
    state.ResumeTiming();
    decimateMesh(0, 0, 1, settings);
    benchmark::DoNotOptimize(gTriangleCount);
  }
}

void BM_QuadricDecimation_VtkDirect(benchmark::State& state) {
  const Sphere& s = sphere();
  vtkSmartPointer<vtkPolyData> input;
  meshToPolyData(input, nullptr, s.vertices.data(), s.triangles.data(), static_cast<int>(s.vertices.size()),
                 static_cast<int>(s.triangles.size() / 3));
  for (auto _ : state) {
    auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
    clean->SetTolerance(0.0);
    clean->SetInputData(input);
    auto filter = vtkSmartPointer<vtkQuadricDecimation>::New();
    filter->SetTargetReduction(0.7);
    filter->SetInputConnection(clean->GetOutputPort());
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetNumberOfPolys());
  }
}

}  // namespace

BENCHMARK(BM_QuadricDecimation_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadricDecimation_VtkDirect)->Unit(benchmark::kMillisecond);
