// Many Shapes over one long point list (a CAD export, a Shape a face): one Coordinate of
// 1,000,000 points DEF'd in the first Shape and used by 20,000 Shapes of one triangle each,
// as X3D and as VRML 2.0 (as ../shared/repro/scenes/make-shared-coordinate.py writes
// them), read by the scene-graph reader, each beside its control: the same scene with the
// points given to each Shape (the first Shape keeps the whole list, each other Shape holds
// the three points its triangle uses). A Shape of a shared list is to cost the indices it
// uses, not the list: each scene within 1.5x of its control.
// Files are generated once into $TMPDIR/kelmar-bench-shared-point-lists.
#include "formats/scene_graph.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// As the program starts: its allocator set up first.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

constexpr int kPoints = 1000000;
constexpr int kShapes = 20000;

std::string pointList(int points) {
  std::string list;
  list.reserve(static_cast<std::size_t>(points) * 12);
  for (int i = 0; i < points; ++i) list += std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 0 ";
  return list;
}

// `x3d` or VRML; `shared`: the Shapes USE the first Shape's list, else each holds its three points.
const std::string& sceneFile(bool x3d, bool shared) {
  static std::string paths[2][2];
  std::string& path = paths[x3d][shared];
  if (!path.empty()) return path;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-shared-point-lists";
  fs::create_directories(dir);
  path = (dir / (std::string(shared ? "shared" : "own") + (x3d ? ".x3d" : ".wrl"))).string();
  if (fs::exists(path) && fs::file_size(path) > 0) return path;
  const std::string list = pointList(kPoints);
  std::string text;
  if (x3d) {
    text =
        "<?xml version=\"1.0\"?>\n<X3D profile=\"Interchange\" version=\"3.2\"><Scene>\n"
        "<Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\"><Coordinate DEF=\"C\" point=\"" +
        list + "\"/></IndexedFaceSet></Shape>\n";
    for (int k = 0; k < kShapes; ++k)
      text += "<Transform translation=\"" + std::to_string(k + 1) +
              " 0 0\"><Shape><IndexedFaceSet coordIndex=\"0 1 2 -1\">" +
              (shared ? "<Coordinate USE=\"C\"/>" : "<Coordinate point=\"0 0 0 1 0 0 2 0 0\"/>") +
              "</IndexedFaceSet></Shape></Transform>\n";
    text += "</Scene></X3D>\n";
  } else {
    text = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ " + list +
           "] } coordIndex [ 0 1 2 -1 ] } }\n";
    for (int k = 0; k < kShapes; ++k)
      text += "Transform { translation " + std::to_string(k + 1) +
              " 0 0 children Shape { geometry IndexedFaceSet { coord " +
              (shared ? std::string("USE C") : std::string("Coordinate { point [ 0 0 0, 1 0 0, 2 0 0 ] }")) +
              " coordIndex [ 0 1 2 -1 ] } } }\n";
  }
  const std::string part = path + ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, path);
  return path;
}

// range(0): 1 X3D, 0 VRML; range(1): 1 the shared list, 0 the control.
void BM_ManyShapesOverOneList_Read(benchmark::State& state) {
  const bool x3d = state.range(0) == 1, shared = state.range(1) == 1;
  const std::string& path = sceneFile(x3d, shared);
  state.SetLabel(std::string(x3d ? "X3D" : "VRML") +
                 (shared ? ", 20,000 Shapes USE one list of 10^6 points" : ", control: each Shape its points"));
  for (auto _ : state) {
    std::vector<StagedObject> objects;
    const ReadResult read = readSceneGraphObjects(path.c_str(), objects);
    if (!read.ok || objects.size() != kShapes + 1u) state.SkipWithError(read.message.c_str());
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_ManyShapesOverOneList_Read)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
