// The open time a user waits for. File > Import's command (openFileAndRemember: reader,
// install, bounds, normals, barycentre, fit) on real files, timed two ways:
//   BM_OpenCommand           from the call to the model installed (no window: no upload);
//                            its CPU column (as Assimp's) is the whole process, every thread;
//   BM_OpenToFirstFrame      in the real view window, from the call to the first frame
//                            with the model drawn (the view's display function, then
//                            glFinish); counters: install_ms the command's own part,
//                            upload_ms the frame's uploads of the new model, draw_ms the
//                            rest of that frame, next_frame_ms a frame after it, and
//                            first_open_ms the first iteration whole (in a fresh process
//                            the one that also wakes the renderer up).
// Assimp's aiImportFile of the same file (no post-processing) runs beside them as the peer.
//   BM_ExportCommand         File > Export's command (the row's writer and its box) of the
//                            1.1M-triangle bunny to binary STL, OBJ and the PLY row (ASCII)
//                            over the file the previous iteration wrote, in the made folder.
// Files: every file of ../shared/testdata/ply (skipped when the folder is absent); the
// bunny of that folder subdivided by VTK (linearly, twice) to about 1.1M triangles and written by VTK as
// binary PLY, ASCII PLY (17 significant digits a number), binary and ASCII STL and OBJ; a generated
// grid of 5M triangles as binary PLY. The made files go to $TMPDIR/kelmar-bench-open and
// are kept for later runs.
// The first open of a user happens in a fresh process (no thread started yet, no page of
// the arrays ever touched): BM_FreshOpenCommand and BM_FreshAssimpParse start this program
// again for each iteration, do the one open there and report its time (the command from
// its call to the model installed; Assimp's aiImportFile), five times each: the aggregates
// give the median and the minimum. A file the program refuses by design (a PLY of points
// without faces, such as a range scan) gets no figure: its row names the program's reason.
//   BM_FreshStlOpens         the bunny's binary and ASCII STL, each as a triangle soup and
//                            unified, against Assimp's import of the same file (raw, and
//                            with aiProcess_JoinIdenticalVertices): seven rounds of fresh
//                            starts, each open once a round; the medians, and a table of
//                            the medians of the command's stages (read, unify, checks,
//                            arrays, normals, install, fit) that shows where a regression is.
//   BM_OpenOverPeak          the 1.1M-triangle bunny's STL opened over the 5M-triangle grid
//                            in a fresh process, both answers to the unify question: the
//                            peak resident memory of that open (peak_MB; first_peak_MB the
//                            grid's open), six times.
// The frame figures need an X display (Xvfb with LIBGL_ALWAYS_SOFTWARE=1 for Mesa's
// software renderer); without one those benchmarks report an error and the rest run.
#include "app/connect.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/open_stages.h"
#include "core/services.h"
#include "formats/export_dispatch.h"
#include "formats/import_commands.h"
#include "formats/open_dispatch.h"
#include "formats/ply.h"
#include "formats/staged_mesh.h"
#include "platform/platform.h"
#include "view/model_sync.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Window.H>
#include <FL/glut.H>
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkOBJWriter.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPolyData.h>
#include <vtkSTLWriter.h>
#include <vtkTriangleFilter.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path sharedPly() {
  const char* env = std::getenv("KELMAR_SHARED_TESTDATA");
  return fs::path(env && *env ? env : KELMAR_SHARED_TESTDATA_DIR) / "ply";
}

fs::path madeDir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-open";
  fs::create_directories(dir);
  return dir;
}

// The bunny subdivided twice (16 triangles for each of its 69,451), written by VTK in
// three formats. Empty paths when the shared folder is absent.
struct SubdividedBunny {
  std::string ply, stl, obj, asciiPly, asciiStl;
};

SubdividedBunny subdividedBunny() {
  SubdividedBunny out;
  const fs::path source = sharedPly() / "bun_zipper.ply";
  if (!fs::exists(source)) return out;
  const fs::path dir = madeDir();
  out.ply = (dir / "bunny_1m_vtk.ply").string();
  out.stl = (dir / "bunny_1m_vtk.stl").string();
  out.obj = (dir / "bunny_1m_vtk.obj").string();
  out.asciiPly = (dir / "bunny_1m_vtk_ascii.ply").string();
  out.asciiStl = (dir / "bunny_1m_vtk_ascii.stl").string();
  if (fs::exists(out.ply) && fs::exists(out.stl) && fs::exists(out.obj) && fs::exists(out.asciiPly) &&
      fs::exists(out.asciiStl))
    return out;
  vtkNew<vtkPLYReader> reader;
  reader->SetFileName(source.c_str());
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(reader->GetOutputPort());
  // Linear subdivision: the Loop scheme refuses the bunny's non-manifold edges.
  vtkNew<vtkLinearSubdivisionFilter> linear;
  linear->SetInputConnection(triangles->GetOutputPort());
  linear->SetNumberOfSubdivisions(2);
  linear->Update();
  vtkPolyData* mesh = linear->GetOutput();
  // Written under a temporary name (the writers keep its extension) and renamed when whole.
  auto partOf = [](const std::string& path) {
    fs::path p(path);
    return (p.parent_path() / ("part-" + p.filename().string())).string();
  };
  vtkNew<vtkPLYWriter> ply;
  ply->SetInputData(mesh);
  ply->SetFileTypeToBinary();
  ply->SetFileName(partOf(out.ply).c_str());
  ply->Write();
  // VTK's ASCII PLY: 17 significant digits per number.
  vtkNew<vtkPLYWriter> asciiPly;
  asciiPly->SetInputData(mesh);
  asciiPly->SetFileTypeToASCII();
  asciiPly->SetFileName(partOf(out.asciiPly).c_str());
  asciiPly->Write();
  vtkNew<vtkSTLWriter> stl;
  stl->SetInputData(mesh);
  stl->SetFileTypeToBinary();
  stl->SetFileName(partOf(out.stl).c_str());
  stl->Write();
  vtkNew<vtkSTLWriter> asciiStl;
  asciiStl->SetInputData(mesh);
  asciiStl->SetFileTypeToASCII();
  asciiStl->SetFileName(partOf(out.asciiStl).c_str());
  asciiStl->Write();
  vtkNew<vtkOBJWriter> obj;
  obj->SetInputData(mesh);
  obj->SetFileName(partOf(out.obj).c_str());
  obj->Write();
  for (const std::string* p : {&out.ply, &out.stl, &out.obj, &out.asciiPly, &out.asciiStl})
    fs::rename(partOf(*p), *p);
  return out;
}

template <class T>
void putLittle(std::string& out, T v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// A wavy grid of about 5M triangles as binary little-endian PLY.
std::string generatedGrid() {
  const std::string path = (madeDir() / "grid_5m.ply").string();
  if (fs::exists(path)) return path;
  const int n = 1582;  // 2 * 1581^2 = 4,999,122 triangles
  std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n * n) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(2 * (n - 1) * (n - 1)) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      putLittle(out, i * 0.0173f);
      putLittle(out, j * 0.0137f);
      putLittle(out, 0.2f * static_cast<float>((i * 7 + j * 13) % 97) / 97.0f);
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i;
      const int corners[6] = {a, a + 1, a + n + 1, a, a + n + 1, a + n};
      for (int t = 0; t < 2; ++t) {
        out += '\3';
        for (int k = 0; k < 3; ++k) putLittle(out, corners[3 * t + k]);
      }
    }
  std::ofstream(path + ".part", std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  fs::rename(path + ".part", path);
  return path;
}

bool gViewOpen = false;

bool openView() {
  static bool tried = false;
  if (tried) return gViewOpen;
  tried = true;
  if (!std::getenv("DISPLAY")) return false;
  Fl_Group::current(nullptr);
  for (int i = 0; i < kToolbarSwitchCount; ++i) gToolbarButtons[i] = new Fl_Check_Button(0, 0, 10, 10);
  Fl_Group::current(nullptr);
  Fl_Window* window = new Fl_Window(800, 625, "open time");
  window->begin();
  createViewWindow(0, 25, 800, 600);
  window->end();
  window->show();
  for (int i = 0; i < 20 && !gViewWindow->shown(); ++i) Fl::check();
  Fl::check();
  gViewWindow->make_current();
  gViewOpen = viewGlContextCurrent();
  return gViewOpen;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void setFileCounters(benchmark::State& state, const std::string& path) {
  state.counters["triangles"] = gTriangleCount;
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// The command as File > Import runs it for one file; a question gets the answer given
// (Yes by default: a large STL is unified).
bool runOpenCommand(const std::string& path, platform::MessageAnswer answer = platform::MessageAnswer::Yes) {
  platform::testing::clearRecords();
  platform::testing::script().messageAnswers.assign(1, answer);
  return openFileAndRemember(path, true);
}

void BM_OpenCommand(benchmark::State& state, const std::string& path, platform::MessageAnswer answer) {
  if (path.empty()) return state.SkipWithError("input file not available");
  platform::testing::installHooks();
  for (auto _ : state)
    if (!runOpenCommand(path, answer)) {
      state.SkipWithError("the command failed");
      break;
    }
  setFileCounters(state, path);
  resetScene(true);
  platform::testing::uninstallHooks();
}

// File > Export of the model opened from `source` through the row of `extension`, over the
// file the iteration before wrote; a question gets the answer given (STL: Yes is binary;
// OBJ: No normals or UVs), the box that follows is answered Ok.
void BM_ExportCommand(benchmark::State& state, const std::string& source, const std::string& extension,
                      platform::MessageAnswer answer) {
  if (source.empty()) return state.SkipWithError("input file not available");
  platform::testing::installHooks();
  int row = -1;
  for (int r : offeredExportRows())
    if (exportTable()[static_cast<std::size_t>(r)].extension == extension) row = r;
  if (row < 0 || !runOpenCommand(source)) {
    platform::testing::uninstallHooks();
    return state.SkipWithError("no export row or the model did not open");
  }
  const fs::path dir = madeDir() / "export";
  fs::create_directories(dir);
  const std::string target = (dir / ("bunny" + extension)).string();
  for (auto _ : state) {
    platform::testing::clearRecords();
    platform::testing::script().messageAnswers.assign(1, answer);
    if (!exportWithRow(row, target)) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  state.counters["triangles"] = gTriangleCount;
  std::error_code ec;
  state.counters["MB"] = static_cast<double>(fs::file_size(target, ec)) / 1e6;
  resetScene(true);
  platform::testing::uninstallHooks();
}

void BM_OpenToFirstFrame(benchmark::State& state, const std::string& path) {
  if (path.empty()) return state.SkipWithError("input file not available");
  if (!openView()) return state.SkipWithError("no X display for the view");
  platform::testing::installHooks();
  gViewWindow->make_current();
  double installMs = 0, uploadMs = 0, drawMs = 0, nextFrameMs = 0, firstMs = -1;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!runOpenCommand(path)) {
      state.SkipWithError("the command failed");
      break;
    }
    installMs += msSince(start);
    // The frame's own pull of the change marks, timed apart: the uploads to the buffers.
    const Clock::time_point upload = Clock::now();
    applyModelChanges();
    uploadMs += msSince(upload);
    const Clock::time_point draw = Clock::now();
    viewDisplay();
    glFinish();
    drawMs += msSince(draw);
    if (firstMs < 0) firstMs = msSince(start);
    // The frame after the first, outside the timed part: what every frame costs.
    state.PauseTiming();
    const Clock::time_point next = Clock::now();
    viewDisplay();
    glFinish();
    nextFrameMs += msSince(next);
    state.ResumeTiming();
  }
  state.counters["install_ms"] = benchmark::Counter(installMs, benchmark::Counter::kAvgIterations);
  // The first open of the run: in a fresh process, the frame that also starts the renderer.
  state.counters["first_open_ms"] = firstMs;
  state.counters["upload_ms"] = benchmark::Counter(uploadMs, benchmark::Counter::kAvgIterations);
  state.counters["draw_ms"] = benchmark::Counter(drawMs, benchmark::Counter::kAvgIterations);
  state.counters["next_frame_ms"] = benchmark::Counter(nextFrameMs, benchmark::Counter::kAvgIterations);
  setFileCounters(state, path);
  resetScene(true);
  viewDisplay();
  platform::testing::uninstallHooks();
}

// Where the command's time goes for a PLY file, step by step (counters in ms per open):
// read (file to staged arrays), install (model arrays, bounds, face and vertex normals),
// fit (barycentre, CNC values, border edges of small meshes).
void BM_OpenSteps(benchmark::State& state, const std::string& path) {
  if (path.empty()) return state.SkipWithError("input file not available");
  platform::testing::installHooks();
  double readMs = 0, installMs = 0, fitMs = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    StagedMesh mesh;
    std::string error;
    if (!readPlyStaged(path.c_str(), &mesh, &error)) {
      state.SkipWithError(("the reader refuses the file: " + error).c_str());
      break;
    }
    readMs += msSince(start);
    start = Clock::now();
    installStagedMesh(std::move(mesh), true);
    installMs += msSince(start);
    start = Clock::now();
    fitSceneAfterLoad(true);
    fitMs += msSince(start);
  }
  state.counters["read_ms"] = benchmark::Counter(readMs, benchmark::Counter::kAvgIterations);
  state.counters["install_ms"] = benchmark::Counter(installMs, benchmark::Counter::kAvgIterations);
  state.counters["fit_ms"] = benchmark::Counter(fitMs, benchmark::Counter::kAvgIterations);
  setFileCounters(state, path);
  resetScene(true);
  platform::testing::uninstallHooks();
}

// flags: 0 for the parse alone; aiProcess_JoinIdenticalVertices for the peer of an STL
// whose corners are unified (the same shared vertices as ours).
void BM_AssimpParse(benchmark::State& state, const std::string& path, unsigned flags) {
  if (path.empty()) return state.SkipWithError("input file not available");
  unsigned faces = 0;
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), flags);
    if (!scene) {
      state.SkipWithError("Assimp cannot read the file");
      return;
    }
    faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    aiReleaseImport(scene);
  }
  state.counters["faces"] = faces;
}

// The one open of a fresh process on the file: "command" (a large STL's question answered
// Yes), "command-no" (answered No), "assimp" (aiImportFile without post-processing) or
// "assimp-join" (with aiProcess_JoinIdenticalVertices); prints its milliseconds after
// "open-ms ", or the reason the file was refused after "open-refused " (the program's
// message, one line; exit code 1). The command also prints its stages after
// "open-stages-ms " (core/open_stages.h, in their order).
int runOneFreshOpen(const std::string& kind, const std::string& path) {
  double ms = -1;
  if (kind == "command" || kind == "command-no") {
    connectSubsystems();
    platform::testing::installHooks();
    const Clock::time_point start = Clock::now();
    startOpenStages();
    if (!runOpenCommand(path, kind == "command" ? platform::MessageAnswer::Yes : platform::MessageAnswer::No)) {
      const auto& shown = platform::testing::messages();
      std::string reason = shown.empty() ? "no message" : shown.back().text;
      std::replace(reason.begin(), reason.end(), '\n', ' ');
      std::printf("\nopen-refused %s\n", reason.c_str());
      return 1;
    }
    ms = msSince(start);
    std::printf("\nopen-stages-ms");
    for (int k = 0; k < kOpenStageCount; ++k) std::printf(" %.6f", openStageMs(static_cast<OpenStage>(k)));
    std::printf("\n");
  } else if (kind == "assimp" || kind == "assimp-join") {
    const Clock::time_point start = Clock::now();
    const aiScene* scene =
        aiImportFile(path.c_str(), kind == "assimp" ? 0u : static_cast<unsigned>(aiProcess_JoinIdenticalVertices));
    if (!scene) {
      std::printf("\nopen-refused %s\n", aiGetErrorString());
      return 1;
    }
    ms = msSince(start);
    aiReleaseImport(scene);
  } else {
    std::printf("\nopen-refused no such kind of open: %s\n", kind.c_str());
    return 1;
  }
  // The command prints its own lines (counts, notes): the figure comes last, marked.
  std::printf("\nopen-ms %.6f\n", ms);
  return 0;
}

std::string gSelf;

// Starts this program with the arguments and returns what it printed; false when it did
// not start or did not exit with 0 or 1 (1: the run's own refusal, in the text).
bool runSelf(const std::vector<std::string>& args, std::string& text) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words(args);
  std::vector<char*> argv = {gSelf.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, gSelf.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
  return WEXITSTATUS(status) <= 1;
}

// The figure printed after the mark, or -1; a refusal ("open-refused ") goes to *why.
double markedFigure(const std::string& text, const char* mark, std::string* why) {
  const std::size_t refused = text.rfind("open-refused ");
  if (refused != std::string::npos) {
    // A file the reader refuses by design (a PLY without faces is no mesh) is not a failure
    // of the measurement: the row says why it has no figure.
    *why = "the file is refused: " + text.substr(refused + 13, text.find('\n', refused) - refused - 13);
    return -1;
  }
  const std::size_t at = text.rfind(mark);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(mark));
}

// Starts this program for one fresh open and reads the time it reports (ms; -1 on failure,
// with the reason in *why); the command's stages go to *stages when given.
double freshOpenMs(const std::string& kind, const std::string& path, std::string* why,
                   std::vector<double>* stages = nullptr) {
  *why = "the open in a fresh process failed";
  std::string text;
  if (!runSelf({"--fresh-open", kind, path}, text)) return -1;
  if (stages) {
    stages->clear();
    const std::size_t at = text.rfind("open-stages-ms ");
    if (at != std::string::npos) {
      std::istringstream line(text.substr(at + 15, text.find('\n', at) - at - 15));
      for (double v; line >> v;) stages->push_back(v);
    }
  }
  return markedFigure(text, "open-ms ", why);
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The STL opens against Assimp on the same files, in fresh processes: the binary STL as a
// triangle soup (the unify question answered No) against Assimp's raw import, unified
// (Yes) against Assimp with aiProcess_JoinIdenticalVertices, and the same two for the
// ASCII STL. Each round starts every open once, in turn, so a busy spell of the machine
// falls on all of them alike; the counters are the medians of the rounds (ms). Before the
// row, a table gives the median of each stage of the command's opens (core/open_stages.h).
void BM_FreshStlOpens(benchmark::State& state, const std::string& binary, const std::string& ascii, int rounds) {
  if (binary.empty() || ascii.empty()) return state.SkipWithError("input file not available");
  struct Open {
    const char* name;
    const char* kind;
    const std::string* path;
    std::vector<double> ms;
    std::vector<std::vector<double>> stages;
  } opens[] = {{"soup", "command-no", &binary, {}, {}},       {"soup_assimp", "assimp", &binary, {}, {}},
               {"unified", "command", &binary, {}, {}},       {"unified_assimp", "assimp-join", &binary, {}, {}},
               {"ascii_soup", "command-no", &ascii, {}, {}},  {"ascii_assimp", "assimp", &ascii, {}, {}},
               {"ascii_unified", "command", &ascii, {}, {}},  {"ascii_unified_assimp", "assimp-join", &ascii, {}, {}}};
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < rounds; ++round)
      for (Open& open : opens) {
        std::string why;
        std::vector<double> stages;
        const double ms = freshOpenMs(open.kind, *open.path, &why, &stages);
        if (ms < 0) return state.SkipWithError((std::string(open.name) + ": " + why).c_str());
        open.ms.push_back(ms);
        if (stages.size() == kOpenStageCount) open.stages.push_back(stages);
        total += ms;
      }
    state.SetIterationTime(total / 1000.0);
  }
  std::printf("\nSTL opens, median of %d fresh starts each (ms)\n%-22s %9s", rounds, "open", "whole");
  for (int k = 0; k < kOpenStageCount; ++k) std::printf(" %8s", openStageName(static_cast<OpenStage>(k)));
  std::printf("\n");
  for (Open& open : opens) {
    state.counters[open.name] = median(open.ms);
    std::printf("%-22s %9.1f", open.name, median(open.ms));
    for (int k = 0; !open.stages.empty() && k < kOpenStageCount; ++k) {
      std::vector<double> stage;
      for (const std::vector<double>& s : open.stages) stage.push_back(s[static_cast<std::size_t>(k)]);
      std::printf(" %8.1f", median(stage));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The process's peak resident memory (VmHWM) in kB, or -1.
long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One file opened over another in a fresh process, as a user opens the second while the
// first is shown: File > Import's command on `first`, then the peak is set back to what
// is resident and the command runs on `second` (a large STL's question answered by
// `answer`, "yes" or "no"). Prints the peak of each open in kB after "first-peak-kb " and
// "open-over-peak-kb ", and the second open's time after "open-ms ".
int runOpenOver(const std::string& first, const std::string& second, const std::string& answer) {
  connectSubsystems();
  platform::testing::installHooks();
  const auto refused = [] {
    const auto& shown = platform::testing::messages();
    std::string reason = shown.empty() ? "no message" : shown.back().text;
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    std::printf("\nopen-refused %s\n", reason.c_str());
    return 1;
  };
  const platform::MessageAnswer yesNo = answer == "no" ? platform::MessageAnswer::No : platform::MessageAnswer::Yes;
  if (!runOpenCommand(first, yesNo)) return refused();
  const long firstPeak = peakResidentKb();
  // Writing 5 sets the peak back to the memory resident now (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
  const Clock::time_point start = Clock::now();
  if (!runOpenCommand(second, yesNo)) return refused();
  const double ms = msSince(start);
  std::printf("\nfirst-peak-kb %ld\nopen-over-peak-kb %ld\nopen-ms %.6f\n", firstPeak, peakResidentKb(), ms);
  return 0;
}

// The peak resident memory while `second` is opened over `first` (MB, a fresh process per
// iteration: what the allocator keeps of one run's frees does not hide the next one's).
void BM_OpenOverPeak(benchmark::State& state, const std::string& first, const std::string& second,
                     const std::string& answer) {
  if (first.empty() || second.empty()) return state.SkipWithError("input file not available");
  double peakMb = 0, firstPeakMb = 0;
  for (auto _ : state) {
    std::string text, why = "the opens in a fresh process failed";
    const double ms =
        runSelf({"--open-over", first, second, answer}, text) ? markedFigure(text, "open-ms ", &why) : -1;
    if (ms < 0) return state.SkipWithError(why.c_str());
    state.SetIterationTime(ms / 1000.0);
    peakMb += markedFigure(text, "open-over-peak-kb ", &why) / 1024.0;
    firstPeakMb += markedFigure(text, "first-peak-kb ", &why) / 1024.0;
  }
  state.counters["peak_MB"] = benchmark::Counter(peakMb, benchmark::Counter::kAvgIterations);
  state.counters["first_peak_MB"] = benchmark::Counter(firstPeakMb, benchmark::Counter::kAvgIterations);
}

void BM_FreshOpen(benchmark::State& state, const std::string& kind, const std::string& path) {
  if (path.empty()) return state.SkipWithError("input file not available");
  for (auto _ : state) {
    std::string why;
    const double ms = freshOpenMs(kind, path, &why);
    if (ms < 0) return state.SkipWithError(why.c_str());
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::canonical("/proc/self/exe").string();
  // As the program starts (large pages for big arrays), for it and for the peer alike.
  platform::useLargePagesForBigBlocks();
  if (argc == 4 && std::strcmp(argv[1], "--fresh-open") == 0) return runOneFreshOpen(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--open-over") == 0) return runOpenOver(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  // Wired as the program wires itself: the view follows new scenes, and a mesh of more
  // than a million triangles switches Smooth on (the buffer path), as File > Import does.
  connectSubsystems();
  std::vector<std::pair<std::string, std::string>> files;
  const fs::path shared = sharedPly();
  if (fs::is_directory(shared)) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(shared))
      if (e.path().extension() == ".ply") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) files.emplace_back(p.filename().string(), p.string());
    const SubdividedBunny bunny = subdividedBunny();
    files.emplace_back("bunny_1m_vtk.ply", bunny.ply);
    files.emplace_back("bunny_1m_vtk_ascii.ply", bunny.asciiPly);
    files.emplace_back("bunny_1m_vtk.stl", bunny.stl);
    files.emplace_back("bunny_1m_vtk_ascii.stl", bunny.asciiStl);
    files.emplace_back("bunny_1m_vtk.obj", bunny.obj);
  } else {
    std::fprintf(stderr, "%s is absent: the real files and the subdivided bunny are skipped.\n", shared.c_str());
  }
  files.emplace_back("grid_5m.ply", generatedGrid());
  // Without a window first: once the view exists, installs upload to it.
  // A large STL asks whether to unify its corners: both answers are timed.
  for (const auto& [name, path] : files) {
    const bool stl = fs::path(name).extension() == ".stl";
    benchmark::RegisterBenchmark(("BM_OpenCommand/" + name + (stl ? " (unified)" : "")).c_str(), BM_OpenCommand, path,
                                 platform::MessageAnswer::Yes)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    if (stl)
      benchmark::RegisterBenchmark(("BM_OpenCommand/" + name + " (not unified)").c_str(), BM_OpenCommand, path,
                                   platform::MessageAnswer::No)
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
  }
  // The STL opens against Assimp, seven interleaved fresh starts each.
  {
    std::string binary, ascii;
    for (const auto& [name, path] : files) {
      if (name == "bunny_1m_vtk.stl") binary = path;
      if (name == "bunny_1m_vtk_ascii.stl") ascii = path;
    }
    benchmark::RegisterBenchmark("BM_FreshStlOpens/bunny_1m_vtk.stl and bunny_1m_vtk_ascii.stl", BM_FreshStlOpens,
                                 binary, ascii, 7)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  // A fresh process per open, ours and the peer's, side by side for each file.
  for (const auto& [name, path] : files)
    for (const char* kind : {"command", "assimp"})
      benchmark::RegisterBenchmark(
          (std::string(kind[0] == 'c' ? "BM_FreshOpenCommand/" : "BM_FreshAssimpParse/") + name).c_str(),
          BM_FreshOpen, std::string(kind), path)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(5)
          ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  // The bunny's STL opened over the grid: the peak that the old model, the staging and the
  // new model's arrays reach together, for both answers to the unify question.
  std::string gridPath, bunnyStl;
  for (const auto& [name, path] : files) {
    if (name == "grid_5m.ply") gridPath = path;
    if (name == "bunny_1m_vtk.stl") bunnyStl = path;
  }
  for (const char* answer : {"yes", "no"})
    benchmark::RegisterBenchmark(("BM_OpenOverPeak/bunny_1m_vtk.stl over grid_5m.ply" +
                                  std::string(answer[0] == 'y' ? " (unified)" : " (not unified)"))
                                     .c_str(),
                                 BM_OpenOverPeak, gridPath, bunnyStl, std::string(answer))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(6);
  for (const auto& [name, path] : files)
    if (fs::path(name).extension() == ".ply")
      benchmark::RegisterBenchmark(("BM_OpenSteps/" + name).c_str(), BM_OpenSteps, path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  for (const auto& [name, path] : files) {
    benchmark::RegisterBenchmark(("BM_AssimpParse/" + name).c_str(), BM_AssimpParse, path, 0u)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    if (fs::path(name).extension() == ".stl")
      benchmark::RegisterBenchmark(("BM_AssimpParse/" + name + " (joined vertices)").c_str(), BM_AssimpParse, path,
                                   static_cast<unsigned>(aiProcess_JoinIdenticalVertices))
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
  }
  for (const auto& [name, path] : files) {
    if (name != "bunny_1m_vtk.ply") continue;
    const std::pair<const char*, platform::MessageAnswer> exports[] = {{".ply", platform::MessageAnswer::Yes},
                                                                       {".stl", platform::MessageAnswer::Yes},
                                                                       {".obj", platform::MessageAnswer::No}};
    for (const auto& [extension, answer] : exports)
      benchmark::RegisterBenchmark(("BM_ExportCommand/" + name + " to " + extension).c_str(), BM_ExportCommand, path,
                                   std::string(extension), answer)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (const auto& [name, path] : files)
    benchmark::RegisterBenchmark(("BM_OpenToFirstFrame/" + name).c_str(), BM_OpenToFirstFrame, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
