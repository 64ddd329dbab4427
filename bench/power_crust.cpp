// The power crust on jittered sphere samples (2,000 and 10,000 points): its first hull
// (the Delaunay tetrahedra of the points and the eight corner sites) against VTK's
// vtkDelaunay3D on the same points; the whole filter; and the "PowerCrust Mesh" method of
// reconstructSurface (crust, largest piece, clean pass) against VTK's nearest peer,
// vtkSurfaceReconstructionFilter with a contour at 0, on the same points.
#include "reconstruction/surface_reconstruction.h"
#include "vtkfilters/power_crust_filter.h"
#include "vtkfilters/power_crust_hull.h"
#include "vtkfilters/power_crust_run.h"
#include "vtkfilters/power_crust_state.h"

#include <benchmark/benchmark.h>

#include <vtkContourFilter.h>
#include <vtkDelaunay3D.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSurfaceReconstructionFilter.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <map>

namespace pc = kvtk::powercrust;

namespace {

// n points spread evenly over the unit sphere (a golden-angle spiral), radii off by up to 1 %.
vtkSmartPointer<vtkPolyData> spherePoints(int n) {
  // Each size is built once and kept for the life of the program, so generation is paid for by the
  // first call alone. The benchmarks of one size all get the same object, not a copy, so none may
  // change it.
  static std::map<int, vtkSmartPointer<vtkPolyData>> made;
  auto& pd = made[n];
  if (pd) return pd;
  const double pi = 3.14159265358979323846, golden = pi * (3.0 - std::sqrt(5.0));
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (int i = 0; i < n; ++i) {
    // The half step puts each point mid-slab and off the poles: for n = 2000, z runs from 0.9995
    // down to -0.9995, so rho never reaches 0. Slabs of equal height cover equal areas of a
    // sphere, which is what makes the spread even.
    const double z = 1.0 - 2.0 * (i + 0.5) / n, rho = std::sqrt(1.0 - z * z), phi = golden * i;
    // A sine of the index instead of a random number gives the same cloud on every run, with r
    // between 0.99 and 1.01.
    const double r = 1.0 + 0.01 * std::sin(12.9898 * (i + 1));
    points->InsertNextPoint(r * rho * std::cos(phi), r * rho * std::sin(phi), r * z);
  }
  pd = vtkSmartPointer<vtkPolyData>::New();
  pd->SetPoints(points);
  return pd;
}

void BM_DelaunayHull_Ours(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = spherePoints(int(state.range(0)));
  auto output = vtkSmartPointer<vtkPolyData>::New();
  auto medial = vtkSmartPointer<vtkPolyData>::New();
  for (auto _ : state) {
    // The run state is shared, not local to the pass, so each pass releases it before filling in
    // its own input and outputs. The release is inside the timed part.
    pc::releasePowerCrust();
    pc::RunState& r = pc::runState();
    r.input = input;
    r.output = output;
    r.medialSurface = medial;
    // The order matters: the input sites are read first, the data box is captured before the
    // corner sites join them, and the shuffle comes last so that it covers both. The hull then
    // draws its sites through that shuffle.
    pc::beginSitePass(3);
    for (long i = 0; i < input->GetNumberOfPoints(); ++i) pc::readInputSite(i);
    pc::captureDataBox();
    pc::addBoundingBoxSites();
    pc::makeShuffle();
    benchmark::DoNotOptimize(pc::buildConvexHull(pc::nextShuffledSite, pc::siteIndexOf, 3, true));
    state.counters["simplices"] = double(pc::liveSimplexCount());
  }
  pc::releasePowerCrust();
}

void BM_DelaunayHull_VtkDelaunay3D(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = spherePoints(int(state.range(0)));
  for (auto _ : state) {
    // A new filter each pass, because a VTK filter whose input and settings are unchanged does no
    // work on a second Update.
    auto delaunay = vtkSmartPointer<vtkDelaunay3D>::New();
    delaunay->SetInputData(input);
    delaunay->Update();
    benchmark::DoNotOptimize(delaunay->GetOutput()->GetNumberOfCells());
  }
}

void BM_PowerCrustFilter(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = spherePoints(int(state.range(0)));
  for (auto _ : state) {
    vtkSmartPointer<kvtk::vtkPowerCrustSurfaceReconstruction> crust;
    // New() hands back an object that already holds one reference. TakeReference adopts it, where
    // a plain assignment would add a second and leak one filter a pass.
    crust.TakeReference(kvtk::vtkPowerCrustSurfaceReconstruction::New());
    crust->SetInputData(input);
    crust->Update();
    state.counters["faces"] = double(crust->GetOutput()->GetNumberOfPolys());
  }
}

void BM_PowerCrustMethod(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = spherePoints(int(state.range(0)));
  for (auto _ : state) {
    auto output = vtkSmartPointer<vtkPolyData>::New();
    reconstructSurface(kReconstructPowerCrust, 0, 0, 0, input, output, double(0.6f), 0, 0, 0);
    state.counters["triangles"] = double(output->GetNumberOfPolys());
  }
}

void BM_PowerCrustMethod_VtkSurfaceReconstruction(benchmark::State& state) {
  vtkSmartPointer<vtkPolyData> input = spherePoints(int(state.range(0)));
  for (auto _ : state) {
    auto surface = vtkSmartPointer<vtkSurfaceReconstructionFilter>::New();
    surface->SetInputData(input);
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputConnection(surface->GetOutputPort());
    // The filter's output is a volume of signed distances to the surface, so the surface is its
    // zero level.
    contour->SetValue(0, 0.0);
    contour->Update();
    state.counters["triangles"] = double(contour->GetOutput()->GetNumberOfPolys());
  }
}

}  // namespace

BENCHMARK(BM_DelaunayHull_Ours)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DelaunayHull_VtkDelaunay3D)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerCrustFilter)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerCrustMethod)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerCrustMethod_VtkSurfaceReconstruction)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
