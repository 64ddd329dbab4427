// The readers that go through libraries, against the library on the same file:
// - our COLLADA triangle reader (TinyXML) against Assimp's COLLADA import of a 1M-triangle
//   file written by our COLLADA writer;
// - the nesting checks that stand before the parsers, on the same file: the one before
//   Assimp (the file read and scanned as Assimp's XML parser reads it) and the one before
//   TinyXML (the text the COLLADA reader holds); each is to cost a few per cent of the
//   parse it guards at most;
// - the Assimp adapter (the import runs in a child process and its objects come back
//   through a pipe) against the same import in this process, on the same file, which
//   shows what the isolation costs;
// - the time until a file on which the import library grows without end is refused at the
//   child's memory limit (the program's default limit), from a fresh start and after a
//   5M-triangle model gave way to a small one (the child starts from what the parent holds).
// Files are generated once into $TMPDIR/kelmar-bench-library-formats.
#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/nesting_depth.h"
#include "platform/platform.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// As the program starts: its allocator set up first.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

// A wavy grid of cols x rows cells, two triangles per cell, written as COLLADA.
std::string colladaGrid(int cols, int rows) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-library-formats";
  fs::create_directories(dir);
  const fs::path path = dir / ("grid_" + std::to_string(cols) + "x" + std::to_string(rows) + ".dae");
  if (fs::exists(path) && fs::file_size(path) > 0) return path.string();
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      const float x = 0.0137f * i, y = 0.0173f * j;
      vertices.emplace_back(x, y, 0.25f * std::sin(3.1f * x) * std::cos(2.3f * y));
    }
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const int a = j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
      triangles.insert(triangles.end(), {a, b, d, a, d, c});
    }
  gVertexCount = static_cast<int>(vertices.size());
  gTriangleCount = static_cast<int>(triangles.size() / 3);
  allocateMeshArraysFilled(vertices.data(), triangles.data());
  const fs::path part = fs::path(path.string() + ".part");
  if (!writeColladaFile(part.string())) return std::string();
  fs::rename(part, path);
  freeMeshArrays();
  return path.string();
}

const std::string& gridFile() {
  static const std::string path = colladaGrid(500, 1000);  // 1M triangles
  return path;
}

void BM_ColladaRead_Ours(benchmark::State& state) {
  const std::string& path = gridFile();
  for (auto _ : state) {
    std::vector<StagedObject> objects;
    if (!readColladaObjects(path.c_str(), objects).ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(objects.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ColladaRead_Ours)->Unit(benchmark::kMillisecond);

void BM_ColladaRead_Assimp(benchmark::State& state) {
  const std::string& path = gridFile();
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (!scene) state.SkipWithError("Assimp failed");
    aiReleaseImport(scene);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ColladaRead_Assimp)->Unit(benchmark::kMillisecond);

void BM_NestingCheck_BeforeAssimp(benchmark::State& state) {
  const std::string& path = gridFile();
  for (auto _ : state) {
    const std::string problem = libraryFileNestingProblem(path.c_str());
    if (!problem.empty()) state.SkipWithError(problem.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_NestingCheck_BeforeAssimp)->Unit(benchmark::kMillisecond);

void BM_NestingCheck_BeforeTinyXml(benchmark::State& state) {
  std::ifstream in(gridFile(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    const std::string problem = xmlNestingProblem(text.data(), text.size());
    if (!problem.empty()) state.SkipWithError(problem.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NestingCheck_BeforeTinyXml)->Unit(benchmark::kMillisecond);

void BM_AssimpAdapter_ChildProcess(benchmark::State& state) {
  const std::string& path = gridFile();
  for (auto _ : state) {
    std::vector<StagedObject> objects;
    if (!readAssimpObjects(path.c_str(), objects).ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_AssimpAdapter_ChildProcess)->Unit(benchmark::kMillisecond);

void BM_AssimpAdapter_InProcessPeer(benchmark::State& state) {
  const std::string& path = gridFile();
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), kAssimpImportFlags);
    if (!scene) state.SkipWithError("Assimp failed");
    std::vector<StagedObject> objects;
    if (scene) stageAssimpScene(*scene, objects);
    aiReleaseImport(scene);
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_AssimpAdapter_InProcessPeer)->Unit(benchmark::kMillisecond);

void BM_ImportStoppedAtMemoryLimit(benchmark::State& state, const std::string& name, bool afterBigModel) {
  const std::string path = std::string(KELMAR_TEST_DATA_DIR) + "/limits/" + name;
  if (afterBigModel) {
    createTorus(1581, 32, 10);  // 5M triangles
    createTorus(100, 32, 10);
  }
  for (auto _ : state) {
    bool stopped = false;
    loadAssimpFile(path.c_str(), &stopped);
    if (!stopped) state.SkipWithError("the import was not stopped at a limit");
  }
}

const bool kGrowingFiles = [] {
  for (const char* name : {"grows-without-end.x", "grows-without-end.dae", "grows-to-8gb.x"})
    for (const bool after : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("BM_ImportStoppedAtMemoryLimit/") + name + (after ? "/after 5M model" : "/fresh")).c_str(),
          BM_ImportStoppedAtMemoryLimit, std::string(name), after)
          ->Unit(benchmark::kSecond)
          ->Iterations(1)
          ->UseRealTime();
  return true;
}();

}  // namespace
