// One frame of the CNC simulation on a 200k-triangle turning work piece: the step (travel,
// turn, normals), the cut of the display pass and the tool-path recording, together and
// one by one; and, apart from them, the upload of the turned arrays into GL buffers.
#include "cnc/cnc_state.h"
#include "cnc/cnc_step.h"
#include "cnc/material_removal.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/cnc/turning_cylinder.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSides = 400, kRings = 250;  // 2 x 400 x 250 = 200,000 triangles
constexpr double kFrameMs = 1000.0 / 60.0;

// The tube as the model, with vertex normals and an offset surface 2 mm outside it; a ball
// mill cutting 2 mm deep from x = 10.
void setWorkpiece(bool record) {
  resetScene(true);
  const cnctest::TubeMesh m = cnctest::turningTube(25, 0, 150, kSides, kRings);
  gVertexCount = static_cast<int>(m.vertices.size());
  gTriangleCount = static_cast<int>(m.triangles.size() / 3);
  allocateMeshArrays();
  std::copy(m.vertices.begin(), m.vertices.end(), gVertices);
  std::copy(m.triangles.begin(), m.triangles.end(), gTriangles);
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  gBallMillTool = 1;
  gSimulationOn = 1;
  gToolApproaching = 0;
  gToolX = 10, gToolY = 28, gToolZ = 0;
  gGenerateToolPath = 0;
  if (record) {
    gOffsetSurface = newArrayNoThrow<Vector3f>(gVertexCount);
    for (int i = 0; i < gVertexCount; ++i) {
      const Vector3f& p = gVertices[i];
      gOffsetSurface[i] = Vector3f(p.x, p.y * 27 / 25, p.z * 27 / 25);
    }
    gToolPathYOffset = -2;
    allocateToolPathRecords(kToolPathRecordCapacity);
    gGenerateToolPath = 1;
  }
}

// Keeps the tool inside the work piece and the buffer from filling over long runs.
void keepRunning() {
  if (gToolX > 140) gToolX = 10;
  if (gToolPathCount > kToolPathRecordCapacity - 10) gToolPathCount = 0;
  takeModelChanges();
}

void BM_CncFrame_StepCutRecord(benchmark::State& state) {
  setWorkpiece(true);
  for (auto _ : state) {
    advanceCncSimulation(kFrameMs, true);
    cutWorkpiece();
    keepRunning();
  }
  state.counters["triangles"] = gTriangleCount;
  state.counters["records"] = gToolPathCount;
}

void BM_CncFrame_StepOnly(benchmark::State& state) {
  setWorkpiece(false);
  for (auto _ : state) {
    advanceCncSimulation(kFrameMs, true);
    keepRunning();
  }
}

void BM_CncFrame_CutOnly(benchmark::State& state) {
  setWorkpiece(false);
  for (auto _ : state) {
    gToolX += 0.02f;
    cutWorkpiece();
    keepRunning();
  }
}

void BM_CncFrame_RecordOnly(benchmark::State& state) {
  setWorkpiece(true);
  for (auto _ : state) {
    gToolX += 0.02f;
    appendToolPathRecords(float(kFrameMs));
    keepRunning();
  }
}

// ---- GL upload (a real window is needed; skipped without a display) ----------------------

class UploadWindow : public Fl_Gl_Window {
 public:
  UploadWindow() : Fl_Gl_Window(64, 64, "upload") {}
  void draw() override {}
};

void BM_CncFrame_GlUpload(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: the GL upload needs a window");
    return;
  }
  setWorkpiece(true);
  UploadWindow window;
  window.mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
  window.show();
  Fl::check();
  window.make_current();
  if (glewInit() != GLEW_OK || !glGenBuffers) {
    state.SkipWithError("no buffer objects");
    return;
  }
  GLuint buffers[3];
  glGenBuffers(3, buffers);
  const Vector3f* arrays[3] = {gVertices, gVertexNormals, gOffsetSurface};
  const GLsizeiptr bytes = GLsizeiptr(gVertexCount) * sizeof(Vector3f);
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
      glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
      glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, arrays[k]);
    }
    glFinish();
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(3, buffers);
  window.hide();
  state.SetBytesProcessed(state.iterations() * 3 * bytes);
}

BENCHMARK(BM_CncFrame_StepCutRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CncFrame_StepOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CncFrame_CutOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CncFrame_RecordOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CncFrame_GlUpload)->Unit(benchmark::kMillisecond);

}  // namespace
