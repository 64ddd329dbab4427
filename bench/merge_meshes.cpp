// Merge Meshes: the program's chain (its implicit modeller and contour filter, largest region,
// clean) against the same chain built from VTK's own vtkImplicitModeller and vtkContourFilter,
// on two overlapping tori of about 20,000 triangles each, at growing grids (voxel size in
// hundredths of a unit; the tori span about 110 x 84 x 20 units). VTK's modeller samples
// unsigned distances, so its zero level holds next to nothing: the two differ in the sampling
// and the contour's work, and the peer's figure is a floor rather than the same output.
#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "reconstruction/merge_meshes.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkAppendPolyData.h>
#include <vtkCleanPolyData.h>
#include <vtkContourFilter.h>
#include <vtkImplicitModeller.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Two tori (ring radius 32, tube 10), the second moved 26 units along x.
vtkSmartPointer<vtkPolyData> overlappingTori() {
  createTorus(100, 32, 10);
  vtkSmartPointer<vtkPolyData> one = modelAsPolyData(false);
  auto shift = vtkSmartPointer<vtkTransform>::New();
  shift->Translate(26, 0, 0);
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputData(one);
  moved->SetTransform(shift);
  auto both = vtkSmartPointer<vtkAppendPolyData>::New();
  both->AddInputData(one);
  both->AddInputConnection(moved->GetOutputPort());
  both->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->ShallowCopy(both->GetOutput());
  return out;
}

void BM_MergeMeshes(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = overlappingTori();
  const double voxel = state.range(0) / 100.0;
  for (auto _ : state) {
    auto result = vtkSmartPointer<vtkPolyData>::New();
    buildMergedSurface(result, input, voxel, 1.0);
    benchmark::DoNotOptimize(result->GetNumberOfPolys());
  }
}

void BM_VtkImplicitModellerChain(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = overlappingTori();
  const double voxel = state.range(0) / 100.0;
  for (auto _ : state) {
    auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
    clean->SetTolerance(0.0);
    clean->SetInputData(input);
    clean->Update();
    double b[6];
    clean->GetOutput()->GetBounds(b);
    int dims[3];
    mergedSampleDimensions(b, voxel, dims);
    auto modeller = vtkSmartPointer<vtkImplicitModeller>::New();
    modeller->SetSampleDimensions(dims);
    modeller->SetMaximumDistance(1.0 / clean->GetOutput()->GetLength());
    modeller->SetNumberOfThreads(1);
    modeller->SetProcessModeToPerVoxel();
    modeller->ScaleToMaximumDistanceOff();
    modeller->AdjustBoundsOff();
    modeller->CappingOff();
    modeller->SetInputConnection(clean->GetOutputPort());
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputConnection(modeller->GetOutputPort());
    contour->UseScalarTreeOn();
    contour->SetValue(0, 0.0);
    auto largest = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
    largest->SetInputConnection(contour->GetOutputPort());
    largest->SetExtractionModeToLargestRegion();
    auto tidy = vtkSmartPointer<vtkCleanPolyData>::New();
    tidy->SetTolerance(0.0);
    tidy->SetInputConnection(largest->GetOutputPort());
    tidy->Update();
    benchmark::DoNotOptimize(tidy->GetOutput()->GetNumberOfPolys());
  }
}

}  // namespace

BENCHMARK(BM_MergeMeshes)->Arg(200)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkImplicitModellerChain)->Arg(200)->Arg(100)->Unit(benchmark::kMillisecond);
