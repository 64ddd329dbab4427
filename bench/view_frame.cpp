// Frame time of the 3D view: the smooth buffer path (Smooth on: indexed draws from the
// buffer objects, nothing uploaded per frame) against the flat path (Flat, the default:
// the same indexed draws through the flat shading program, which takes each pixel's normal
// from its triangle's plane), the flat corner buffers (every triangle's corners with its
// face normal, the path a shader program of the user's takes) and the flat path corner by
// corner in immediate mode, on a wavy height field of about 100k, 1M and 2M triangles; and
// the buffer path with the default shader program against the same path fixed-function.
// Needs an X display (Xvfb with LIBGL_ALWAYS_SOFTWARE=1 gives Mesa's relative figures).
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

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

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

void runFrames(benchmark::State& state, bool bufferPath, Surface surface = Surface::Plain) {
  if (!openView()) {
    state.SkipWithError("no X display for the view");
    return;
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
      return;
    }
  }
  drawViewFrame();
  glFinish();
  const long long uploads = gUploaded.uploads;
  for (auto _ : state) {
    drawViewFrame();
    glFinish();
  }
  disableShadersCb();
  state.counters["triangles"] = gTriangleCount;
  state.counters["uploads_per_frame"] =
      benchmark::Counter(double(gUploaded.uploads - uploads), benchmark::Counter::kAvgIterations);
  resetScene(true);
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

// 225^2 -> 100,352 triangles; 708^2 -> 999,698; 1001^2 -> 2,000,000.
BENCHMARK(BM_BufferPathFrame)->Arg(225)->Arg(708)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatPathFrame)->Arg(225)->Arg(708)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatCornerBuffersFrame)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatImmediateFrame)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColouredBufferPathFrame)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultShaderFrame)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
