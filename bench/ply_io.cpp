// PLY import speed, side by side on the same generated files: our full import into the
// global model (bounds and normals included; no GL context, so no buffer upload), Assimp's
// aiImportFile with no post-processing, and reading the file's bytes into memory.
// Files: a grid of about 1M and 5M triangles, binary little endian, binary big endian and
// ASCII, generated once into the temporary folder.
#include "core/mesh_model.h"
#include "formats/ply.h"
#include "platform/platform.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The values index kFormNames and also travel as the first benchmark argument, so the enum and the
// name table must keep the same order.
enum Form { kLittle = 0, kBig = 1, kAscii = 2 };
const char* const kFormNames[3] = {"binary_little_endian", "binary_big_endian", "ascii"};

// Grid side for about this many triangles (2 per cell).
int gridSide(long long triangles) {
  // Finds the largest number of cells per side whose triangles stay within the request. For
  // 1,000,000 it stops at 707 cells (999,698 triangles), because 708 would need 1,002,528; the
  // side returned is then 708 points. Requests below 2 still give one cell.
  int cells = 1;
  while (2LL * (cells + 1) * (cells + 1) <= triangles) ++cells;
  return cells + 1;
}

// Appends the raw bytes of a number. Reversing them for big endian is right only on a
// little-endian host, which the unreversed branch relies on too.
template <class T>
void putValue(std::string& out, T v, bool big) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  if (big) std::reverse(b, b + sizeof v);
  out.append(b, sizeof v);
}

std::string benchFile(int form, long long triangles) {
  fs::path dir = fs::temp_directory_path() / "kelmar-bench-ply";
  fs::create_directories(dir);
  std::string path = (dir / (std::string(kFormNames[form]) + "_" + std::to_string(triangles) + ".ply")).string();
  // A file is reused whenever its name exists, and the name holds only the form and the requested
  // count. After changing the geometry or the header below, delete the old files or the benchmarks
  // keep reading them.
  if (fs::exists(path)) return path;
  const int n = gridSide(triangles);
  std::vector<Vector3f> v;
  std::vector<int> t;
  v.reserve(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      v.emplace_back(i * 0.01731f, j * 0.01377f, 0.25f * static_cast<float>((i * 7 + j * 13) % 101) / 101.0f);
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      int a = j * n + i;
      // Splits each cell along the diagonal from a to a + n + 1, both triangles winding the same
      // way. With n = 708 the first cell gives (0, 1, 709) and (0, 709, 708).
      t.insert(t.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
    }
  // Written under another name and renamed when complete, so an interrupted run leaves no half
  // file that the exists check above would accept.
  const std::string tmp = path + ".part";
  if (form == kAscii) {
    writePlyAscii(tmp.c_str(), true, static_cast<int>(v.size()), static_cast<int>(t.size() / 3), v.data(), nullptr,
                  t.data());
  } else {
    bool big = form == kBig;
    std::string out = std::string("ply\nformat ") + kFormNames[form] + " 1.0\nelement vertex " +
                      std::to_string(v.size()) + "\nproperty float x\nproperty float y\nproperty float z\n" +
                      "element face " + std::to_string(t.size() / 3) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const Vector3f& p : v) {
      putValue(out, p.x, big);
      putValue(out, p.y, big);
      putValue(out, p.z, big);
    }
    for (size_t k = 0; k < t.size(); k += 3) {
      // The uchar list length declared in the header; with three 4-byte indices a face takes 13
      // bytes.
      out += '\3';
      putValue(out, t[k], big);
      putValue(out, t[k + 1], big);
      putValue(out, t[k + 2], big);
    }
    std::ofstream(tmp, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  }
  fs::rename(tmp, path);
  return path;
}

// Throughput is based on the file's size, not on the model, so the three benchmarks compare
// directly on the same file.
void setBytes(benchmark::State& state, const std::string& path) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}

void BM_KelmarImport(benchmark::State& state) {
  // Any generation of the file happens here, ahead of the timed loop.
  const std::string path = benchFile(static_cast<int>(state.range(0)), state.range(1));
  platform::testing::installHooks();
  for (auto _ : state) {
    if (!importPlyFile(path.c_str())) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(gVertices);
  }
  // The count comes from the global model, so it is taken before resetScene.
  state.counters["triangles"] = gTriangleCount;
  resetScene(true);
  platform::testing::uninstallHooks();
  setBytes(state, path);
}

void BM_AssimpImport(benchmark::State& state) {
  const std::string path = benchFile(static_cast<int>(state.range(0)), state.range(1));
  unsigned faces = 0;
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (!scene) {
      state.SkipWithError("Assimp failed");
      break;
    }
    faces = scene->mNumMeshes ? scene->mMeshes[0]->mNumFaces : 0;
    // The release lies inside the loop, so freeing the scene counts towards Assimp's time; it also
    // keeps scenes from piling up over the iterations.
    aiReleaseImport(scene);
  }
  state.counters["triangles"] = faces;
  setBytes(state, path);
}

void BM_RawRead(benchmark::State& state) {
  const std::string path = benchFile(static_cast<int>(state.range(0)), state.range(1));
  // Allocated once outside the loop, so the measurement covers opening, reading and closing only.
  std::vector<char> bytes(fs::file_size(path));
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f) std::fclose(f);
    benchmark::DoNotOptimize(got);
  }
  setBytes(state, path);
}

void sizesAndForms(benchmark::internal::Benchmark* b) {
  // Two sizes by three forms make six runs per benchmark. The order {form, triangles} must match
  // range(0) and range(1) in the benchmark bodies.
  for (long long triangles : {1000000LL, 5000000LL})
    for (int form : {kLittle, kBig, kAscii}) b->Args({form, triangles});
  b->ArgNames({"form", "triangles"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_KelmarImport)->Apply(sizesAndForms);
BENCHMARK(BM_AssimpImport)->Apply(sizesAndForms);
BENCHMARK(BM_RawRead)->Apply(sizesAndForms);

}  // namespace
