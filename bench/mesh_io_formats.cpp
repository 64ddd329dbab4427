// Import speed of binary STL, ASCII STL and OBJ against Assimp's aiImportFile on the same
// generated files (1M and 5M triangles), and the STL unification of 1M facets (3M
// corners) against vtkCleanPolyData on the same arrays.
//
// Files are generated once into $TMPDIR/kelmar-bench-mesh-io (about 2 GB in all) and
// kept for later runs. Bytes per second are the file's size per import.
#include "core/mesh_model.h"
#include "formats/obj.h"
#include "formats/staged_mesh.h"
#include "formats/stl.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An indexed mesh: triangles holds three vertex indices per triangle, one after the other, and
// faceNormals holds one normal per triangle, not per vertex.
struct Grid {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  std::vector<Vector3f> faceNormals;
};

// A wavy grid of cols x rows cells, two triangles per cell.
Grid makeGrid(int cols, int rows) {
  Grid g;
  // The cast comes first so that the product is computed as std::size_t, not int.
  g.vertices.reserve(static_cast<std::size_t>(cols + 1) * (rows + 1));
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      float x = 0.0137f * i, y = 0.0173f * j;
      g.vertices.emplace_back(x, y, 0.25f * std::sin(3.1f * x) * std::cos(2.3f * y));
    }
  g.triangles.reserve(static_cast<std::size_t>(6) * cols * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      // The corners of one cell: a and b on row j, c and d above them. With cols = 500, the first
      // cell has a = 0, b = 1, c = 501, d = 502 and gives (0, 1, 502) and (0, 502, 501). Both
      // share the diagonal a-d and wind counter-clockwise seen from +z.
      int a = j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
      g.triangles.insert(g.triangles.end(), {a, b, d, a, d, c});
    }
  // One constant +z normal for every triangle, matching the side the winding faces but not the
  // slope of the wave. Only the STL writer is given these normals.
  g.faceNormals.assign(g.triangles.size() / 3, Vector3f(0, 0, 1));
  return g;
}

// An empty TMPDIR counts as unset and falls back to /tmp. An existing directory is no error, so
// every call may create it again.
fs::path benchDir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-mesh-io";
  fs::create_directories(dir);
  return dir;
}

// The value also serves as the first half of the key in benchFile's cache.
enum class Kind { BinaryStl, AsciiStl, Obj };

// Path of the generated file of the kind with millions of triangles; written on first use.
std::string benchFile(Kind kind, int millions) {
  static std::map<std::pair<int, int>, std::string> cache;
  auto key = std::make_pair(static_cast<int>(kind), millions);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const char* name = kind == Kind::BinaryStl ? "binary" : kind == Kind::AsciiStl ? "ascii" : "grid";
  const char* ext = kind == Kind::Obj ? ".obj" : ".stl";
  fs::path path = benchDir() / (std::string(name) + "_" + std::to_string(millions) + "m" + ext);
  // A non-empty file from an earlier run is taken as it is, so after a change to makeGrid or a
  // writer the old files have to be deleted to be rebuilt.
  if (!fs::exists(path) || fs::file_size(path) == 0) {
    // Two triangles per cell: 500 x 1000 cells give 1M and 1000 x 2500 give 5M. Any value other
    // than 1 takes the larger grid, so the registered arguments must stay 1 and 5 unless this
    // choice grows too.
    Grid g = millions == 1 ? makeGrid(500, 1000) : makeGrid(1000, 2500);
    const int nT = static_cast<int>(g.triangles.size() / 3);
    // Written under a temporary name and renamed only once complete, so an interrupted write is
    // not mistaken for a finished file by the next run.
    fs::path part = path;
    part += ".part";
    bool ok = kind == Kind::Obj
                  ? writeObjFile(nullptr, nullptr, part.c_str(), static_cast<int>(g.vertices.size()), nT,
                                 g.vertices.data(), g.triangles.data())
                  : writeStlFile(nT, g.vertices.data(), g.faceNormals.data(), g.triangles.data(), part.c_str(),
                                 kind == Kind::BinaryStl);
    // The empty path is cached as well: later callers in this run see the failure at once, without
    // another attempt at writing.
    if (!ok) return cache[key] = std::string();
    fs::rename(part, path);
  }
  return cache[key] = path.string();
}

// install: also put the mesh in place as the open command does (copy into the model,
// bounds, face and vertex normals); Assimp's import stops at its in-memory scene, so the
// read alone is the like-for-like figure.
void ourImport(benchmark::State& state, Kind kind, bool install) {
  // Fetched before the loop, so generating the file is not part of the measured time.
  const std::string path = benchFile(kind, static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  int triangles = 0;
  for (auto _ : state) {
    StagedMesh mesh;
    std::string error;
    bool ok = kind == Kind::Obj ? readObjFile(path.c_str(), mesh, error) == kObjLoaded
                                : readStlFile(path.c_str(), mesh, error);
    // The short circuit installs only a mesh that was read successfully, and moves from it only
    // when install is set.
    if (!ok || (install && !installStagedMesh(std::move(mesh)))) {
      state.SkipWithError("import failed");
      return;
    }
    // After an install the mesh has been moved from, so the count comes from the model's global
    // instead.
    triangles = install ? gTriangleCount : mesh.triangleCount();
    benchmark::DoNotOptimize(mesh);
  }
  state.counters["triangles"] = triangles;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
  resetScene(true);
}

void assimpImport(benchmark::State& state, Kind kind) {
  const std::string path = benchFile(kind, static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  unsigned faces = 0;
  for (auto _ : state) {
    // Flags of 0 ask for no post-processing steps, so the time is that of the plain import.
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (!scene) {
      state.SkipWithError("Assimp cannot read the file");
      return;
    }
    // Counts the first mesh only, and has to be read before the release below frees the scene.
    faces = scene->mNumMeshes ? scene->mMeshes[0]->mNumFaces : 0;
    aiReleaseImport(scene);
  }
  state.counters["triangles"] = faces;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}

// BENCHMARK registers functions that take only the state, so each wrapper fixes the format and,
// for our reader, whether the mesh is installed.
void BM_BinaryStl_Kelmar(benchmark::State& s) { ourImport(s, Kind::BinaryStl, false); }
void BM_BinaryStl_KelmarInstall(benchmark::State& s) { ourImport(s, Kind::BinaryStl, true); }
void BM_BinaryStl_Assimp(benchmark::State& s) { assimpImport(s, Kind::BinaryStl); }
void BM_AsciiStl_Kelmar(benchmark::State& s) { ourImport(s, Kind::AsciiStl, false); }
void BM_AsciiStl_KelmarInstall(benchmark::State& s) { ourImport(s, Kind::AsciiStl, true); }
void BM_AsciiStl_Assimp(benchmark::State& s) { assimpImport(s, Kind::AsciiStl); }
void BM_Obj_Kelmar(benchmark::State& s) { ourImport(s, Kind::Obj, false); }
void BM_Obj_KelmarInstall(benchmark::State& s) { ourImport(s, Kind::Obj, true); }
void BM_Obj_Assimp(benchmark::State& s) { assimpImport(s, Kind::Obj); }

// The arguments are millions of triangles, passed through to benchFile; each case runs for at
// least one second of wall-clock time.
#define IMPORT_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
IMPORT_BENCH(BM_BinaryStl_Kelmar);
IMPORT_BENCH(BM_BinaryStl_KelmarInstall);
IMPORT_BENCH(BM_BinaryStl_Assimp);
IMPORT_BENCH(BM_AsciiStl_Kelmar);
IMPORT_BENCH(BM_AsciiStl_KelmarInstall);
IMPORT_BENCH(BM_AsciiStl_Assimp);
IMPORT_BENCH(BM_Obj_Kelmar);
IMPORT_BENCH(BM_Obj_KelmarInstall);
IMPORT_BENCH(BM_Obj_Assimp);

// ---- Unification of 1M facets as binary STL gives them ----------------------------------

const StagedMesh& facetSoup() {
  // Built on first use and shared by both unification benchmarks, which must leave it unchanged.
  static StagedMesh soup = [] {
    Grid g = makeGrid(500, 1000);
    StagedMesh m;
    // Each corner becomes a vertex of its own: the first facet's indices 0, 1, 502 turn into
    // vertices 0, 1, 2, and 1M facets into 3M vertices.
    for (int idx : g.triangles) m.vertices.push_back(g.vertices[static_cast<std::size_t>(idx)]);
    for (std::size_t i = 0; i < m.vertices.size(); ++i) m.triangles.push_back(static_cast<int>(i));
    return m;
  }();
  return soup;
}

void BM_StlUnify_Kelmar(benchmark::State& state) {
  const StagedMesh& soup = facetSoup();
  std::size_t unique = 0;
  for (auto _ : state) {
    // The unification works in place, so each round needs fresh copies of the soup; making them is
    // kept out of the time.
    state.PauseTiming();
    std::vector<Vector3f> v = soup.vertices;
    std::vector<int> t = soup.triangles;
    state.ResumeTiming();
    unifyStlVertices(v, t);
    unique = v.size();
  }
  // The grid has 501 x 1001 = 501,501 distinct points, which is what merging exact duplicates
  // leaves; the peer reports the same counter for comparison.
  state.counters["vertices"] = static_cast<double>(unique);
}

void BM_StlUnify_VtkCleanPolyData(benchmark::State& state) {
  const StagedMesh& soup = facetSoup();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToFloat();
  // SetPoint does not allocate, so the array must have its full size before the loop fills it.
  points->SetNumberOfPoints(static_cast<vtkIdType>(soup.vertices.size()));
  for (std::size_t i = 0; i < soup.vertices.size(); ++i)
    points->SetPoint(static_cast<vtkIdType>(i), soup.vertices[i].x, soup.vertices[i].y, soup.vertices[i].z);
  vtkNew<vtkCellArray> polys;
  for (std::size_t t = 0; t < soup.triangles.size(); t += 3) {
    vtkIdType ids[3] = {soup.triangles[t], soup.triangles[t + 1], soup.triangles[t + 2]};
    polys->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> input;
  input->SetPoints(points);
  input->SetPolys(polys);
  vtkIdType unique = 0;
  for (auto _ : state) {
    // A new filter each round: VTK skips execution when neither input nor settings have changed,
    // so a reused one would do no work after the first Update.
    vtkNew<vtkCleanPolyData> clean;
    clean->SetInputData(input);
    // Zero tolerance merges only points that coincide exactly.
    clean->SetTolerance(0.0);
    clean->PointMergingOn();
    // A triangle whose corners merge down to two points is kept as a line instead of being
    // dropped.
    clean->ConvertPolysToLinesOn();
    clean->ConvertStripsToPolysOn();
    clean->Update();
    unique = clean->GetOutput()->GetNumberOfPoints();
  }
  state.counters["vertices"] = static_cast<double>(unique);
}

BENCHMARK(BM_StlUnify_Kelmar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StlUnify_VtkCleanPolyData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
