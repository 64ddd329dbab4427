// Frame time of the 3D view: the smooth buffer path (Smooth on: indexed draws from the
// buffer objects, nothing uploaded per frame) against the flat path (Flat, the default:
// the same indexed draws through the flat shading program, which takes each pixel's normal
// from its triangle's plane), the flat corner buffers (every triangle's corners with its
// face normal, the path a shader program of the user's takes) and the flat path corner by
// corner in immediate mode, on a wavy height field of about 100k, 1M and 2M triangles; and
// the buffer path with the default shader program against the same path fixed-function.
// Needs an X display (Xvfb with LIBGL_ALWAYS_SOFTWARE=1 gives Mesa's relative figures).
// BM_FramesInSetting/<setting>: the smooth buffer path on 1.1M triangles, each row drawn by
// this program started again in the setting (as the program is: default, under
// `ulimit -v` 16 GB, in a memory cgroup of 4 GB, and with KELMAR_LARGE_PAGES=0); a
// row is skipped where its setting cannot be made (a cgroup needs a writable memory
// controller), and the frames per second of the four are printed side by side at the end.
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/draw_model.h"
#include "view/shaders.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Window.H>
#include <FL/glut.H>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The allocator set up as the program's main does.
[[maybe_unused]] const bool kLargePages = platform::useLargePagesForBigBlocks();

bool openView() {
  static bool ready = false;
  static bool tried = false;
  if (tried) return ready;
  tried = true;
  if (!std::getenv("DISPLAY")) return false;
  Fl_Group::current(nullptr);
  for (int i = 0; i < kToolbarSwitchCount; ++i) gToolbarButtons[i] = new Fl_Check_Button(0, 0, 10, 10);
  Fl_Group::current(nullptr);
  Fl_Window* window = new Fl_Window(640, 505, "view benchmark");
  window->begin();
  createViewWindow(0, 25, 640, 480);
  window->end();
  window->show();
  for (int i = 0; i < 20 && !gViewWindow->shown(); ++i) Fl::check();
  Fl::check();
  gViewWindow->make_current();
  ready = viewGlContextCurrent();
  return ready;
}

// An n x n grid of vertices over a wavy surface: 2 (n - 1)^2 triangles.
void installHeightField(int n) {
  resetScene(true);
  gVertexCount = n * n;
  gTriangleCount = 2 * (n - 1) * (n - 1);
  allocateMeshArrays();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      float x = float(i) / (n - 1) * 2 - 1, z = float(j) / (n - 1) * 2 - 1;
      gVertices[j * n + i] = Vector3f(x, 0.1f * std::sin(9 * x) * std::cos(7 * z), z);
    }
  int* t = gTriangles;
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      *t++ = a, *t++ = c, *t++ = b;
      *t++ = b, *t++ = c, *t++ = d;
    }
  updateModelBounds();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  createModelBuffers();
  gModelLoaded = 1;
}

enum class Surface { Plain, GreyColours, DefaultShader };

// The frames per second of the timed loop (0 when skipped).
double runFrames(benchmark::State& state, bool bufferPath, Surface surface = Surface::Plain) {
  if (!openView()) {
    state.SkipWithError("no X display for the view");
    return 0;
  }
  const int n = static_cast<int>(state.range(0));
  installHeightField(n);
  gViewWindow->make_current();
  gToolbarButtons[kSwitchSmooth]->value(bufferPath ? 1 : 0);
  // The shader comparison draws the grey vertex colours the shader command gives, with
  // and without the program.
  if (surface != Surface::Plain) ensureVertexColors();
  if (surface == Surface::DefaultShader) {
    // The shaders come from an installation root of the benchmark's own.
    const std::string home = (std::filesystem::temp_directory_path() / "kelmar-bench-home").string();
    ::setenv("KELMAR_HOME", home.c_str(), 1);
    platform::ensureInstallRoot();
    if (!platform::testing::hooksInstalled()) platform::testing::installHooks();
    if (!applyShader(6)) {
      state.SkipWithError("the default shader did not load");
      return 0;
    }
  }
  drawViewFrame();
  glFinish();
  const long long uploads = gUploaded.uploads;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    drawViewFrame();
    glFinish();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  disableShadersCb();
  state.counters["triangles"] = gTriangleCount;
  state.counters["uploads_per_frame"] =
      benchmark::Counter(double(gUploaded.uploads - uploads), benchmark::Counter::kAvgIterations);
  resetScene(true);
  return seconds > 0 ? double(state.iterations()) / seconds : 0;
}

void BM_BufferPathFrame(benchmark::State& state) { runFrames(state, true); }
void BM_FlatPathFrame(benchmark::State& state) { runFrames(state, false); }
void BM_FlatCornerBuffersFrame(benchmark::State& state) {
  view_testing::useFlatShadingProgram(false);
  runFrames(state, false);
  view_testing::useFlatShadingProgram(true);
}
void BM_FlatImmediateFrame(benchmark::State& state) {
  view_testing::useFlatCornerBuffers(false);
  runFrames(state, false);
  view_testing::useFlatCornerBuffers(true);
}
void BM_ColouredBufferPathFrame(benchmark::State& state) { runFrames(state, true, Surface::GreyColours); }
void BM_DefaultShaderFrame(benchmark::State& state) { runFrames(state, true, Surface::DefaultShader); }

// ---- Frames in each memory setting -----------------------------------------------------

// This process's frames on the 1.1M-triangle height field: what BM_FramesInSetting starts
// it again for. With KELMAR_BENCH_FPS_FILE set, the frames per second are written there.
void BM_FramesOfThisProcess(benchmark::State& state) {
  const double fps = runFrames(state, true);
  if (const char* file = std::getenv("KELMAR_BENCH_FPS_FILE")) std::ofstream(file) << fps;
}

// A memory cgroup of 4 GB for the child: v2 below this process's group where that group
// hands the memory controller down, else v1; "" when neither can be made here.
std::string makeMemoryGroup() {
  const std::string name = "/kelmar-bench-" + std::to_string(getpid());
  std::string v2, controllers;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);)
    if (line.rfind("0::", 0) == 0) v2 = "/sys/fs/cgroup" + line.substr(3);
  std::getline(std::ifstream(v2 + "/cgroup.subtree_control"), controllers);
  std::pair<std::string, const char*> group = {"/sys/fs/cgroup/memory" + name, "memory.limit_in_bytes"};
  if (controllers.find("memory") != std::string::npos)
    group = {v2 + name, "memory.max"};
  else if (!std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes"))
    return "";
  std::error_code ec;
  if (!std::filesystem::create_directory(group.first, ec)) return "";
  if ((std::ofstream(group.first + "/" + group.second) << "4294967296").flush()) return group.first;
  std::filesystem::remove(group.first, ec);
  return "";
}

void BM_FramesInSetting(benchmark::State& state, const std::string& setting) {
  static std::map<std::string, double> fps;
  const std::string file =
      (std::filesystem::temp_directory_path() / ("kelmar-bench-fps-" + std::to_string(getpid()))).string();
  std::string group = setting == "cgroup" ? makeMemoryGroup() : "";
  if (setting == "cgroup" && group.empty()) return state.SkipWithError("no memory cgroup can be made here");
  // The child's settings are made before the fork (the child only applies them).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string procs = group.empty() ? "" : group + "/cgroup.procs";
  const bool smallPages = setting == "KELMAR_LARGE_PAGES=0";
  std::vector<std::string> environment{"KELMAR_BENCH_FPS_FILE=" + file};
  if (smallPages) environment.push_back("KELMAR_LARGE_PAGES=0");
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KELMAR_LARGE_PAGES=", 19) != 0 && std::strncmp(*e, "KELMAR_BENCH_FPS_FILE=", 22) != 0)
      environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  for (auto _ : state) {
    std::remove(file.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      if (setting == "address space") {
        const rlimit limit{16000000ull * 1024, 16000000ull * 1024};
        setrlimit(RLIMIT_AS, &limit);
      }
      if (!procs.empty()) {
        char text[32];
        const int fd = open(procs.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, text, std::snprintf(text, sizeof text, "%d", int(getpid()))) <= 0) _exit(126);
        close(fd);
      }
      execle(self.c_str(), self.c_str(), "--benchmark_filter=^BM_FramesOfThisProcess/746/", "--benchmark_min_time=2",
             static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double rate = 0;
    if (!(std::ifstream(file) >> rate)) state.SkipWithError("the started benchmark drew no frames");
    fps[setting] = rate;
    state.counters["fps"] = rate;
  }
  std::remove(file.c_str());
  std::error_code ec;
  if (!group.empty()) std::filesystem::remove(group, ec);
  if (fps.size() == 4) {
    std::printf("frames per second, 1.1M triangles:");
    for (const char* s : {"default", "address space", "cgroup", "KELMAR_LARGE_PAGES=0"})
      std::printf("  %s %.2f", s, fps.count(s) ? fps[s] : 0.0);
    std::printf("\n");
  }
}

// 225^2 -> 100,352 triangles; 708^2 -> 999,698; 1001^2 -> 2,000,000.
BENCHMARK(BM_BufferPathFrame)->Arg(225)->Arg(708)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatPathFrame)->Arg(225)->Arg(708)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatCornerBuffersFrame)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatImmediateFrame)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColouredBufferPathFrame)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultShaderFrame)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
// 746^2 -> 1,110,050 triangles, the size of the bunny subdivided twice.
BENCHMARK(BM_FramesOfThisProcess)->Arg(746)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FramesInSetting, default, std::string("default"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FramesInSetting, address_space_16GB, std::string("address space"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FramesInSetting, cgroup_4GB, std::string("cgroup"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FramesInSetting, KELMAR_LARGE_PAGES_0, std::string("KELMAR_LARGE_PAGES=0"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
