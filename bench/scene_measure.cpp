// What a VRML 2.0 scene's import costs before and during its parse, on layouts that stress
// the measure that guards it: PROTO bombs (fan instances a level, through IS, plain,
// defined and never instanced, behind thirty EXTERNPROTO declarations of a library), the
// same in carriage-return line ends, and many Inlines (10,000 of 10,000 files, 100,000 of
// one file). Each import (File > Import's reading: the measure, then the parse in its
// child when the measure lets it) runs beside its peer, the plain reading of the same
// files' bytes: the measure is to cost about what reading the text costs, never what the
// copies it counts would. The counters give the program's own peak (VmHWM, over its
// resident size before) in MB. Files are made once into $TMPDIR/kelmar-bench-scene-measure.
#include "formats/scene_graph.h"
#include "formats/staged_objects.h"
#include "formats/unpacked_text.h"
#include "formats/vrml_expansion.h"
#include "platform/platform.h"
#include "tests/formats/proto_bombs.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// As the program starts: its allocator set up first.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

const std::string kTriangle =
    "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] "
    "} }\n";

fs::path folder() {
  const char* tmp = std::getenv("TMPDIR");
  static const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-scene-measure";
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& path, const std::string& text, const char* lineEnd = "\n") {
  std::ofstream(path, std::ios::binary) << testsupport::withLineEnds(text, lineEnd);
}

enum Layout {
  kOneShape,
  kIs8x10,
  kIs9x10,
  kIs30x2,
  kPlain9x10,
  kPlain30x2,
  kDefined6x10,
  kDefined9x10,
  kExtern7x10,
  kCr9x10,
  kInlines10kFiles,
  kInlines100kOneFile,
  kLayouts
};
const char* const kNames[kLayouts] = {"one Shape",
                                      "IS 8x10",
                                      "IS 9x10",
                                      "IS 30x2",
                                      "plain 9x10",
                                      "plain 30x2",
                                      "defined only 6x10",
                                      "defined only 9x10",
                                      "30 EXTERNPROTOs of a 7x10 library",
                                      "plain 9x10, CR line ends",
                                      "10,000 Inlines of 10,000 files",
                                      "100,000 Inlines of one file"};

// The layout's scene file (and the files beside it), made once; the bytes of all of them.
const std::string& scene(Layout layout, std::vector<std::string>& files) {
  static std::string paths[kLayouts];
  static std::vector<std::string> named[kLayouts];
  std::string& path = paths[layout];
  if (path.empty()) {
    const fs::path dir = folder() / std::to_string(static_cast<int>(layout));
    fs::create_directories(dir);
    path = (dir / "scene.wrl").string();
    std::vector<std::string>& list = named[layout];
    write(dir / "leaf.wrl", "#VRML V2.0 utf8\n" + kTriangle);
    list.push_back((dir / "leaf.wrl").string());
    const auto bomb = [&](int levels, int fan, bool throughIs, bool instanced, const char* end) {
      write(path, testsupport::protoLibrary(levels, fan, throughIs) + kTriangle + (instanced ? "Q" + std::to_string(levels) + " { }\n" : ""),
            end);
    };
    switch (layout) {
      case kOneShape: write(path, "#VRML V2.0 utf8\n" + kTriangle); break;
      case kIs8x10: bomb(8, 10, true, true, "\n"); break;
      case kIs9x10: bomb(9, 10, true, true, "\n"); break;
      case kIs30x2: bomb(30, 2, true, true, "\n"); break;
      case kPlain9x10: bomb(9, 10, false, true, "\n"); break;
      case kPlain30x2: bomb(30, 2, false, true, "\n"); break;
      case kDefined6x10: bomb(6, 10, false, false, "\n"); break;
      case kDefined9x10: bomb(9, 10, false, false, "\n"); break;
      case kCr9x10: bomb(9, 10, false, true, "\r"); break;
      case kExtern7x10: {
        write(dir / "library.wrl", testsupport::protoLibrary(7, 10, true));
        list.push_back((dir / "library.wrl").string());
        std::string text = "#VRML V2.0 utf8\n" + kTriangle;
        for (int i = 1; i <= 30; ++i)
          text += "EXTERNPROTO E" + std::to_string(i) + " [ field MFString u ] \"library.wrl#Q7\"\n";
        write(path, text);
        break;
      }
      case kInlines10kFiles: {
        std::string text = "#VRML V2.0 utf8\n";
        for (int i = 0; i < 10000; ++i) {
          const std::string name = "part" + std::to_string(i) + ".wrl";
          write(dir / name, "#VRML V2.0 utf8\n" + kTriangle);
          list.push_back((dir / name).string());
          text += "Transform { translation " + std::to_string(i) + " 0 0 children Inline { url \"" + name + "\" } }\n";
        }
        write(path, text);
        break;
      }
      case kInlines100kOneFile: {
        std::string text = "#VRML V2.0 utf8\n";
        for (int i = 0; i < 100000; ++i)
          text += "Transform { translation " + std::to_string(i) + " 0 0 children Inline { url \"leaf.wrl\" } }\n";
        write(path, text);
        break;
      }
      default: break;
    }
    list.push_back(path);
  }
  files = named[layout];
  return path;
}

long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}
void resetPeak() {
  const int refs = ::open("/proc/self/clear_refs", O_WRONLY);
  if (refs >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(refs, "5", 1);
    ::close(refs);
  }
}

void BM_SceneImport(benchmark::State& state) {
  const Layout layout = static_cast<Layout>(state.range(0));
  std::vector<std::string> files;
  const std::string& path = scene(layout, files);
  state.SetLabel(kNames[layout]);
  double peakMb = 0;
  bool ok = false;
  for (auto _ : state) {
    resetPeak();
    const long before = statusKb("VmRSS:");
    std::vector<StagedObject> objects;
    bool conclusive = false;
    const ReadResult read = readSceneGraphObjects(path.c_str(), objects, &conclusive);
    ok = read.ok;
    benchmark::DoNotOptimize(objects.data());
    peakMb = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
  }
  state.counters["peakMB"] = peakMb;
  state.counters["placed"] = ok ? 1 : 0;
}

// The measure alone (what the window waits on before the parse starts).
void BM_Measure(benchmark::State& state) {
  const Layout layout = static_cast<Layout>(state.range(0));
  std::vector<std::string> files;
  const std::string& path = scene(layout, files);
  state.SetLabel(kNames[layout]);
  double peakMb = 0;
  for (auto _ : state) {
    resetPeak();
    const long before = statusKb("VmRSS:");
    TextSource text;
    if (!openTextSource(path.c_str(), text)) state.SkipWithError("the scene cannot be opened");
    InlinePlan plan;
    const std::string problem = vrmlExpansionProblem(path, text.input(), std::uint64_t(4) << 30, 0, &plan);
    benchmark::DoNotOptimize(problem.data());
    peakMb = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
  }
  state.counters["peakMB"] = peakMb;
}

// The peer: the plain reading of the bytes of every file the layout holds.
void BM_ReadTheText(benchmark::State& state) {
  const Layout layout = static_cast<Layout>(state.range(0));
  std::vector<std::string> files;
  scene(layout, files);
  state.SetLabel(kNames[layout]);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        bytes += static_cast<std::size_t>(got);
      if (fd >= 0) ::close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void layouts(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < kLayouts; ++i) b->Arg(i);
}

BENCHMARK(BM_SceneImport)->Apply(layouts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Measure)->Apply(layouts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTheText)->Apply(layouts)->Unit(benchmark::kMillisecond);

}  // namespace
