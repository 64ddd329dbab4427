// The readers that go through libraries, against the library on the same file:
// - our COLLADA triangle reader (TinyXML) against Assimp's COLLADA import of a 1M-triangle
//   file written by our COLLADA writer;
// - the nesting checks that stand before the parsers, on the same file: the one before
//   Assimp (the file read and scanned as Assimp's XML parser reads it) and the one before
//   TinyXML (the text the COLLADA reader holds); each is to cost a few per cent of the
//   parse it guards at most;
// - the Assimp adapter (the import runs in a child process and its objects come back
//   through a pipe) against the same import in this process, on the same file (the 1M-
//   triangle grid, and a scene of 10^6 nodes), which shows what the isolation costs;
// - the time until a file on which the import library grows without end is refused at the
//   child's memory limit (the program's default limit), from a fresh start and after a
//   5M-triangle model gave way to a small one (the child starts from what the parent holds).
// - the scene-graph reader on X3D scenes of copies: 2^17 copies of a triangle through
//   groups used twice, and one Coordinate of 2,000 points used by 1,000 Shapes.
// Files are generated once into $TMPDIR/kelmar-bench-library-formats.
#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "formats/assimp_import.h"
#include "formats/collada.h"
#include "formats/nesting_depth.h"
#include "formats/placed_copies.h"
#include "formats/scene_graph.h"
#include "platform/platform.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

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

// A scene of `count` empty nodes side by side and one that places a triangle: what the
// import library builds is its scene graph, node by node, small block by small block.
std::string colladaNodes(int count) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-library-formats";
  fs::create_directories(dir);
  const fs::path path = dir / ("nodes_" + std::to_string(count) + ".dae");
  if (fs::exists(path) && fs::file_size(path) > 0) return path.string();
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"t\"><mesh><source id=\"p\">"
      "<float_array id=\"a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
      "<accessor source=\"#a\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
      "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>"
      "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
      "</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"s\">\n"
      "<node id=\"placed\"><instance_geometry url=\"#t\"/></node>\n";
  text.reserve(text.size() + 8 * static_cast<std::size_t>(count) + 128);
  for (int i = 0; i < count; ++i) text += "<node/>\n";
  text += "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
  const fs::path part = fs::path(path.string() + ".part");
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) return std::string();
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) return std::string();
  fs::rename(part, path);
  return path.string();
}

const std::string& nodesFile() {
  static const std::string path = colladaNodes(1000000);
  return path;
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

// The check of a COLLADA scene's copies before Assimp, on the files the adapter is measured
// on (each places one geometry once: the check reads the file for its instance tags only).
void BM_CopiesCheck_BeforeAssimp(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? gridFile() : nodesFile();
  state.SetLabel(state.range(0) == 0 ? "1M-triangle grid" : "1M nodes");
  const std::uint64_t room = placedMemoryRoom();
  for (auto _ : state) {
    const ReadResult refused = colladaCopiesBeforeLibrary(path.c_str(), room, 0);
    if (!refused.ok) state.SkipWithError(refused.message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_CopiesCheck_BeforeAssimp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An X3D scene of copies, written once: `which` 0 is 2^17 - 1 placements of a triangle
// (groups each used twice by the next), 1 a Coordinate of 2,000 points used by 1,000 Shapes.
const std::string& x3dCopiesFile(int which) {
  static std::string paths[2];
  std::string& path = paths[which];
  if (!path.empty()) return path;
  const fs::path dir = fs::temp_directory_path() / "kelmar-bench-library-formats";
  fs::create_directories(dir);
  path = (dir / (which == 0 ? "x3d_groups_17.x3d" : "x3d_shared_coordinate.x3d")).string();
  if (fs::exists(path)) return path;
  std::string text = "<?xml version=\"1.0\"?>\n<X3D><Scene>\n";
  if (which == 0) {
    text +=
        "<Group DEF=\"G0\"><Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1 0 0 0 1 0\"/>"
        "</IndexedFaceSet></Shape></Group>\n";
    for (int i = 1; i <= 16; ++i)
      text += "<Group DEF=\"G" + std::to_string(i) + "\"><Group USE=\"G" + std::to_string(i - 1) +
              "\"/><Group USE=\"G" + std::to_string(i - 1) + "\"/></Group>\n";
  } else {
    text += "<Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate DEF=\"C\" point=\"";
    for (int i = 0; i < 2000; ++i) text += std::to_string(i % 100) + " " + std::to_string(i / 100) + " 0 ";
    text += "\"/></IndexedFaceSet></Shape>\n";
    for (int k = 0; k < 999; ++k)
      text +=
          "<Shape><IndexedFaceSet coordIndex=\"0 1 2 -1 1 2 3 -1\"><Coordinate "
          "USE=\"C\"/></IndexedFaceSet></Shape>\n";
  }
  text += "</Scene></X3D>\n";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void BM_X3dCopies_Read(benchmark::State& state) {
  const std::string& path = x3dCopiesFile(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "2^17 triangle copies" : "1,000 Shapes of one Coordinate");
  for (auto _ : state) {
    std::vector<StagedObject> objects;
    const ReadResult read = readSceneGraphObjects(path.c_str(), objects);
    if (!read.ok) state.SkipWithError(read.message.c_str());
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_X3dCopies_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A COLLADA scene of copies, written once: 2^17 placements of one triangle (nodes each
// placing the one before twice), the most copies of a geometry the reader makes.
const std::string& colladaCopiesFile() {
  static std::string path;
  if (!path.empty()) return path;
  const fs::path dir = fs::temp_directory_path() / "kelmar-bench-library-formats";
  fs::create_directories(dir);
  path = (dir / "dae_copies_17.dae").string();
  if (fs::exists(path)) return path;
  std::string text =
      "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">"
      "0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/>"
      "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
      "</mesh></geometry></library_geometries>\n<library_nodes><node id=\"n0\"><translate>1 0 0</translate>"
      "<instance_geometry url=\"#g\"/><instance_geometry url=\"#g\"/></node>\n";
  for (int i = 1; i <= 16; ++i)
    text += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"#n" + std::to_string(i - 1) +
            "\"/><instance_node url=\"#n" + std::to_string(i - 1) + "\"/></node>\n";
  text +=
      "</library_nodes>\n<library_visual_scenes><visual_scene id=\"s\"><node><instance_node url=\"#n16\"/></node>"
      "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Our reader's triangles (0) and its point fallback (1) on the copies, and the import
// library's read of the same file (2), which the program asks first.
void BM_ColladaCopies_Read(benchmark::State& state) {
  const std::string& path = colladaCopiesFile();
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(which == 0 ? "ours, 2^17 triangle copies" : which == 1 ? "ours, their points" : "Assimp");
  for (auto _ : state) {
    if (which == 0) {
      std::vector<StagedObject> objects;
      const ReadResult read = readColladaObjects(path.c_str(), objects);
      if (!read.ok) state.SkipWithError(read.message.c_str());
      benchmark::DoNotOptimize(objects.data());
    } else if (which == 1) {
      std::vector<Vector3f> points;
      const ReadResult read = readColladaPoints(path.c_str(), points);
      if (!read.ok) state.SkipWithError(read.message.c_str());
      benchmark::DoNotOptimize(points.data());
    } else {
      const aiScene* scene = aiImportFile(path.c_str(), 0);
      if (!scene) state.SkipWithError("Assimp failed");
      aiReleaseImport(scene);
    }
  }
}
BENCHMARK(BM_ColladaCopies_Read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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
// The files the adapter is measured on: many triangles, and many nodes.
const std::string& adapterFile(int which) { return which == 0 ? gridFile() : nodesFile(); }
const char* adapterFileName(int which) { return which == 0 ? "1M-triangle grid" : "1M nodes"; }

void BM_AssimpAdapter_ChildProcess(benchmark::State& state) {
  const std::string& path = adapterFile(static_cast<int>(state.range(0)));
  state.SetLabel(adapterFileName(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::vector<StagedObject> objects;
    if (!readAssimpObjects(path.c_str(), objects).ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_AssimpAdapter_ChildProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The import as the child makes it, in the calling process: the library and the staging.
void importInThisProcess(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), kAssimpImportFlags);
    if (!scene) state.SkipWithError("Assimp failed");
    std::vector<StagedObject> objects;
    if (scene) stageAssimpScene(*scene, objects);
    aiReleaseImport(scene);
    benchmark::DoNotOptimize(objects.data());
  }
}

void BM_AssimpAdapter_InProcessPeer(benchmark::State& state) {
  state.SetLabel(adapterFileName(static_cast<int>(state.range(0))));
  importInThisProcess(state, adapterFile(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AssimpAdapter_InProcessPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The import library alone in a process of its own, as its command-line tool runs: this
// program started again to import the file once (KELMAR_BENCH_IMPORT_ONCE names it), from
// the start of the process to its end. Like the child, it starts with no memory it could
// take again; the peer above runs in a process that kept what its earlier rounds freed.
void BM_AssimpAdapter_ImportOnce(benchmark::State& state, std::string path) { importInThisProcess(state, path); }
[[maybe_unused]] const bool kImportOnce = [] {
  const char* path = std::getenv("KELMAR_BENCH_IMPORT_ONCE");
  if (path && *path)
    benchmark::RegisterBenchmark("BM_AssimpAdapter_ImportOnce", BM_AssimpAdapter_ImportOnce, std::string(path))
        ->Iterations(1);
  return true;
}();

void BM_AssimpAdapter_ProcessOfItsOwnPeer(benchmark::State& state) {
  const std::string& path = adapterFile(static_cast<int>(state.range(0)));
  state.SetLabel(adapterFileName(static_cast<int>(state.range(0))));
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string variable = "KELMAR_BENCH_IMPORT_ONCE=" + path;
  std::vector<std::string> environment{variable};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KELMAR_BENCH_IMPORT_ONCE=", 25) != 0) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = self, filter = "--benchmark_filter=^BM_AssimpAdapter_ImportOnce/";
  char* argv[] = {program.data(), filter.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const bool started = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("the import in a process of its own failed");
  }
}
BENCHMARK(BM_AssimpAdapter_ProcessOfItsOwnPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
