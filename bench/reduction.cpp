// Data reduction on large models: deleting 100k picked points of a 1M-point cloud (matching
// the picked positions to the model and compacting every per-vertex array) and the
// cutting-plane reduction of a 1M-triangle mesh, each as the command runs on the model.
// Peers on the same input: VTK's static point locator for the matching, and
// vtkExtractPolyDataGeometry with the same three planes for the reduction.
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "editing/cutting_reduction.h"
#include "editing/editing_state.h"
#include "editing/pick_delete.h"
#include "editing/reduction_planes.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkExtractPolyDataGeometry.h>
#include <vtkIdList.h>
#include <vtkPlanes.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStaticPointLocator.h>
#include <vtkDoubleArray.h>

#include <cmath>
#include <vector>

namespace {

// Triangles are flat, three vertex indices each; a point cloud leaves the list empty.
struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
};

// A 1000 x 1000 cloud on a wavy sheet, and every tenth point of it as the picked list.
const Mesh& cloud1M() {
  static const Mesh m = [] {
    Mesh c;
    for (int j = 0; j < 1000; ++j)
      for (int i = 0; i < 1000; ++i)
        c.vertices.emplace_back(i * 0.01f, j * 0.01f, 0.1f * std::sin(i * 0.03f) * std::cos(j * 0.02f));
    return c;
  }();
  return m;
}
std::vector<float> pickedEveryTenth(const Mesh& m) {
  std::vector<float> picked;
  // The picks are flat x, y, z triples: 1,000,000 vertices in steps of 10 give 100,000 picks. They
  // are exact copies of vertex positions, so each has at least one vertex to match.
  for (std::size_t v = 0; v < m.vertices.size(); v += 10)
    picked.insert(picked.end(), {m.vertices[v].x, m.vertices[v].y, m.vertices[v].z});
  return picked;
}

// A 708 x 708 cell grid (about 1M triangles) centred on the z axis.
const Mesh& grid1M() {
  static const Mesh m = [] {
    Mesh g;
    // 708 x 708 cells of two triangles make 1,002,528 triangles. The vertex loops run to side
    // inclusive, since a row of 708 cells needs 709 vertices.
    const int side = 708;
    for (int j = 0; j <= side; ++j)
      for (int i = 0; i <= side; ++i)
        g.vertices.emplace_back(i - side / 2.0f, j - side / 2.0f, 5 + std::sin(i * 0.05f) * std::cos(j * 0.05f));
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        // A row is side + 1 vertices long, so c lies one row above a. The first cell has a = 0, b
        // = 1, c = 709, d = 710 and gives (0, 1, 710) and (0, 710, 709): both share the diagonal
        // a-d and wind the same way.
        const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
        g.triangles.insert(g.triangles.end(), {a, b, d, a, d, c});
      }
    return g;
  }();
  return m;
}

// Replaces the global model with a copy of m. The counts are set before the allocation, which is
// given only the source pointers, and a cloud passes null for its triangles. The bounds come last,
// once the vertices are in place.
void installModel(const Mesh& m, bool colors) {
  resetScene(false);
  gVertexCount = static_cast<int>(m.vertices.size());
  gTriangleCount = static_cast<int>(m.triangles.size() / 3);
  allocateMeshArraysFilled(m.vertices.data(), m.triangles.empty() ? nullptr : m.triangles.data());
  if (colors) {
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    for (int v = 0; v < gVertexCount; ++v) gVertexColors[v] = ColorRGBA(v % 3 / 2.0f, 0.5f, 0.25f, 1);
  }
  updateModelBounds();
}

void BM_DeletePickedPoints_Ours(benchmark::State& state) {
  const Mesh& m = cloud1M();
  const std::vector<float> picked = pickedEveryTenth(m);
  const int pickedCount = static_cast<int>(picked.size() / 3);
  for (auto _ : state) {
    // The deletion shrinks the global model, so every pass needs the full cloud again; putting it
    // back is kept out of the time.
    state.PauseTiming();
    installModel(m, true);
    state.ResumeTiming();
    const int removed = deleteModelVertices(
        markVerticesNearPositions(gVertices, gVertexCount, picked.data(), pickedCount));
    benchmark::DoNotOptimize(removed);
  }
  state.counters["picked"] = pickedCount;
  state.counters["left"] = gVertexCount;
}

// The matching alone: our cell hash.
void BM_MatchPickedPoints_Ours(benchmark::State& state) {
  const Mesh& m = cloud1M();
  const std::vector<float> picked = pickedEveryTenth(m);
  for (auto _ : state) {
    std::vector<unsigned char> marked = markVerticesNearPositions(
        m.vertices.data(), static_cast<int>(m.vertices.size()), picked.data(), static_cast<int>(picked.size() / 3));
    benchmark::DoNotOptimize(marked.data());
  }
}

// The matching alone with VTK's locator: every point within the tolerance box of a pick.
void BM_MatchPickedPoints_VtkLocator(benchmark::State& state) {
  const Mesh& m = cloud1M();
  const std::vector<float> picked = pickedEveryTenth(m);
  auto points = vtkSmartPointer<vtkPoints>::New();
  // The type is set before the points are sized, so the storage is allocated as float, like the
  // model's vertices.
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(static_cast<vtkIdType>(m.vertices.size()));
  for (std::size_t v = 0; v < m.vertices.size(); ++v)
    points->SetPoint(static_cast<vtkIdType>(v), m.vertices[v].x, m.vertices[v].y, m.vertices[v].z);
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  for (auto _ : state) {
    auto locator = vtkSmartPointer<vtkStaticPointLocator>::New();
    locator->SetDataSet(data);
    locator->BuildLocator();
    std::vector<unsigned char> marked(m.vertices.size(), 0);
    auto found = vtkSmartPointer<vtkIdList>::New();
    for (std::size_t i = 0; i < picked.size(); i += 3) {
      const double p[3] = {picked[i], picked[i + 1], picked[i + 2]};
      // The tolerance is a box of half-side 0.0001, but the locator searches a sphere. The radius
      // is the box's half diagonal, about 0.000173, so the corners are not missed.
      locator->FindPointsWithinRadius(0.0001 * std::sqrt(3.0), p, found);
      for (vtkIdType k = 0; k < found->GetNumberOfIds(); ++k) {
        const Vector3f& q = m.vertices[found->GetId(k)];
        // The sphere reaches beyond the box: a point 0.00015 away along x alone is found by the
        // search and must be dropped here.
        if (std::fabs(q.x - p[0]) < 1e-4 && std::fabs(q.y - p[1]) < 1e-4 && std::fabs(q.z - p[2]) < 1e-4)
          marked[found->GetId(k)] = 1;
      }
    }
    benchmark::DoNotOptimize(marked.data());
  }
}

// The grid's heights stay between 4 and 6, so the plane at depth 4 removes next to nothing and the
// two wedge planes decide what is kept.
constexpr float kDepth = 4.0f;
constexpr double kAngle = 1.0;
constexpr float kPickX = 100, kPickY = 20;

void BM_CuttingPlaneReduction_Ours(benchmark::State& state) {
  const Mesh& g = grid1M();
  int kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    installModel(g, true);
    // The reduction takes its pick from these globals, not from its arguments. They are set after
    // installModel, which resets the scene, and again for each pass.
    gPickPoint = Vector3f(kPickX, kPickY, 5);
    gPointPicked = 1;
    state.ResumeTiming();
    const ReductionOutcome outcome = reduceModelByCuttingPlanes(kDepth, kAngle);
    benchmark::DoNotOptimize(outcome);
    kept = gTriangleCount;
  }
  state.counters["triangles"] = static_cast<double>(g.triangles.size() / 3);
  state.counters["kept"] = kept;
}

void BM_CuttingPlaneReduction_VtkExtractGeometry(benchmark::State& state) {
  const Mesh& g = grid1M();
  // Installed once, outside the loop: the extraction writes its own output and leaves its input
  // whole. The call also sets the bounding box that the plane normals need below.
  installModel(g, false);
  vtkSmartPointer<vtkPolyData> surface;
  meshToPolyData(surface, nullptr, gVertices, gTriangles, gVertexCount, gTriangleCount);
  float green[3], red[3];
  computeCuttingPlaneNormals(kPickX, kPickY, gBoundingBoxMax[2], kDepth, float(kAngle), green, red);
  // Outward normals of the kept wedge: green . p < 0, red . p > 0, z > depth.
  auto origins = vtkSmartPointer<vtkPoints>::New();
  origins->InsertNextPoint(0, 0, 0);
  origins->InsertNextPoint(0, 0, 0);
  origins->InsertNextPoint(0, 0, kDepth);
  auto normals = vtkSmartPointer<vtkDoubleArray>::New();
  normals->SetNumberOfComponents(3);
  normals->InsertNextTuple3(green[0], green[1], green[2]);
  // vtkPlanes counts a point as inside when it is on the negative side of every plane. The red
  // normal is therefore negated, and the third points down: at z = 5 it gives -(5 - 4) = -1,
  // inside.
  normals->InsertNextTuple3(-red[0], -red[1], -red[2]);
  normals->InsertNextTuple3(0, 0, -1);
  auto planes = vtkSmartPointer<vtkPlanes>::New();
  planes->SetPoints(origins);
  planes->SetNormals(normals);
  vtkIdType kept = 0;
  for (auto _ : state) {
    auto extract = vtkSmartPointer<vtkExtractPolyDataGeometry>::New();
    extract->SetInputData(surface);
    extract->SetImplicitFunction(planes);
    extract->ExtractInsideOn();
    // With boundary cells off, a triangle that straddles a plane is dropped whole, so only those
    // with all three vertices inside remain.
    extract->ExtractBoundaryCellsOff();
    // Points that no kept triangle uses are left out of the output, so the peer compacts its
    // vertices too.
    extract->PassPointsOff();
    extract->Update();
    kept = extract->GetOutput()->GetNumberOfPolys();
  }
  state.counters["kept"] = static_cast<double>(kept);
}

BENCHMARK(BM_DeletePickedPoints_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchPickedPoints_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchPickedPoints_VtkLocator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CuttingPlaneReduction_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CuttingPlaneReduction_VtkExtractGeometry)->Unit(benchmark::kMillisecond);

}  // namespace
