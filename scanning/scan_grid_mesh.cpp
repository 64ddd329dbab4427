// Grid triangulation of a scan, the live-scan model arrays and the end of a scan.
#include "scanning/scan_grid_mesh.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "platform/platform.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_patches.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"

#include <FL/Fl.H>

#include <algorithm>
#include <vector>

void (*gOnScanEnded)() = nullptr;

namespace {

constexpr double kStopPauseSeconds = 2.0;
constexpr double kStopRetrySeconds = 0.25;
constexpr const char* kScanModelName = "Untitled.stl";

bool isUnwrapMap(const cv::Mat& m) { return !m.empty() && m.type() == CV_32FC1; }

// Visits the cells of the grid and hands each triangle the rule makes to emit(a, b, c),
// corners as (row, col) pixel indices k = r * cols + c. Stops when emit returns false.
template <class Valid, class Emit>
void forEachGridTriangle(int rows, int cols, int step, Valid valid, Emit emit) {
  if (step < 1) return;
  for (int r = 0; r < rows - step; r += step)
    for (int c = 0; c < cols - step; c += step) {
      const int tl = r * cols + c, tr = tl + step, bl = tl + step * cols, br = bl + step;
      const bool vTL = valid(tl), vTR = valid(tr), vBL = valid(bl), vBR = valid(br);
      if (vTL && vBR) {
        if (vTR && !emit(br, tl, tr)) return;
        if (vBL && !emit(bl, tl, br)) return;
      } else if (vTR && vBL) {
        if (vTL && !emit(bl, tl, tr)) return;
        if (vBR && !emit(bl, tr, br)) return;
      }
    }
}

// The finished scan as an ordinary model.
struct ScanMesh {
  std::vector<Vector3f> points;
  std::vector<ColorRGBA> colors;  // one per point, or empty
  std::vector<int> triangles;
};

bool gStopPending = false;

// A command that is running keeps the scan as it is until it has finished.
void stopTimerFired(void*) {
  if (commandRunning()) {
    Fl::add_timeout(kStopRetrySeconds, stopTimerFired);
    return;
  }
  CommandScope command;
  finishScanStopNow();
}

// Every way a scan ends comes here: nothing keeps converting, the virtual scanner stops
// capturing, patch mode ends (its list goes), and the windows go back to where the next
// scan can start.
void endScanningState() {
  cancelPendingScanStop();
  gScanningOn = 0;
  gModelLoaded = 0;
  gRealTimeScanActive = 0;
  gPhaseConversionOn = 0;
  gVirtualScanRunning = 0;
  gVirtualScanTriangulationOn = 0;
  endScanPatchMode();
  forgetScanModelCapacity();
  if (gOnScanEnded) gOnScanEnded();
}

// Replaces the model by the scan mesh, releases the scan's images and maps and names the
// model. The scan mesh was copied out first: the scene reset frees the scan arrays.
void installScanMesh(ScanMesh&& mesh) {
  endScanningState();
  resetScene(false);
  releaseAllScanBuffers();

  gVertexCount = static_cast<int>(mesh.points.size());
  gTriangleCount = static_cast<int>(mesh.triangles.size() / 3);
  allocateMeshArraysFilled(mesh.points.data(), mesh.triangles.data());
  if (!mesh.colors.empty()) {
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    checkAllocation(gVertexColors, 2, AllocFailure::Fatal);
    std::copy(mesh.colors.begin(), mesh.colors.end(), gVertexColors);
  }
  updateModelBounds();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  if (gTriangleCount > 0) updateVertexNormals();
  // The model keeps the scan's colours; the default material shows it until the user
  // switches colours on.
  markModelChanged(kSceneReplaced | kHideColors | (gVertexColors ? kChangedColors : 0u));
  setWindowTitleSuffix(std::string(" - ") + kScanModelName);
  fitSceneForNewModel(false);
  gModelLoaded = 1;
}

}  // namespace

int numberGridPoints(cv::Mat& table, const cv::Mat& unwrapMap, int step) {
  if (!isUnwrapMap(unwrapMap) || step < 1) return 0;
  if (table.rows != unwrapMap.rows || table.cols != unwrapMap.cols || table.type() != CV_32SC1) {
    if (!allocateIntGrid(table, unwrapMap.rows, unwrapMap.cols)) return 0;
  }
  table.setTo(cv::Scalar(-1));
  int count = 0;
  for (int r = 0; r < unwrapMap.rows; r += step) {
    const float* marks = unwrapMap.ptr<float>(r);
    int* numbers = table.ptr<int>(r);
    for (int c = 0; c < unwrapMap.cols; c += step)
      if (marks[c] == kUnwrappedMarker) numbers[c] = count++;
  }
  return count;
}

int countGridTriangles(const cv::Mat& unwrapMap, int step) {
  if (!isUnwrapMap(unwrapMap)) return 0;
  const cv::Mat marks = unwrapMap.isContinuous() ? unwrapMap : unwrapMap.clone();
  const float* m = marks.ptr<float>();
  int count = 0;
  forEachGridTriangle(
      marks.rows, marks.cols, step, [m](int k) { return m[k] == kUnwrappedMarker; },
      [&count](int, int, int) {
        ++count;
        return true;
      });
  return count;
}

int buildGridTriangles(const cv::Mat& table, const cv::Mat& unwrapMap, int step, int pointCount, int* triangles,
                       long long capacity) {
  if (!triangles || !isUnwrapMap(unwrapMap) || table.type() != CV_32SC1 || table.rows != unwrapMap.rows ||
      table.cols != unwrapMap.cols || !table.isContinuous() || !unwrapMap.isContinuous())
    return 0;
  const float* m = unwrapMap.ptr<float>();
  const int* numbers = table.ptr<int>();
  long long count = 0;
  forEachGridTriangle(
      unwrapMap.rows, unwrapMap.cols, step,
      [=](int k) { return m[k] == kUnwrappedMarker && numbers[k] >= 0 && numbers[k] < pointCount; },
      [&](int a, int b, int c) {
        if (count >= capacity) return false;
        int* t = triangles + 3 * count;
        t[0] = numbers[a];
        t[1] = numbers[b];
        t[2] = numbers[c];
        ++count;
        return true;
      });
  return static_cast<int>(count);
}

void triangulateScannedGrid() {
  const LastConversion& last = lastConversion();
  if (!gScannedTriangles || !isUnwrapMap(gUnwrapMap) || last.points != gScannedPoints) return;
  gScannedTriangleCount = buildGridTriangles(gPixelPointIndex, gUnwrapMap, last.step,
                                             std::min(gScannedPointCount, last.count), gScannedTriangles,
                                             scannedTriangleCapacity());
}

bool sizeModelForScanGrid(int width, int height, const ColorRGBA& fill) {
  const char* kTooLarge =
      "Your computer memory is not enough to process high resolution images. Please try again with small "
      "resolution, for example: 300x300.";
  if (!isScanGridSize(height, width)) {
    platform::showMessage("Error", kTooLarge, platform::MessageIcon::Error);
    return false;
  }
  const long long n = static_cast<long long>(width) * height;
  Vector3f* vertices = newArrayNoThrow<Vector3f>(n);
  Vector3f* vertexNormals = newArrayNoThrow<Vector3f>(n);
  Vector3f* faceNormals = newArrayNoThrow<Vector3f>(3 * n);
  int* triangles = newArrayNoThrow<int>(9 * n);
  ColorRGBA* colors = newArrayNoThrow<ColorRGBA>(n);
  if (!vertices || !vertexNormals || !faceNormals || !triangles || !colors) {
    releaseArray(vertices);
    releaseArray(vertexNormals);
    releaseArray(faceNormals);
    releaseArray(triangles);
    releaseArray(colors);
    platform::showMessage("Error", kTooLarge, platform::MessageIcon::Error);
    return false;
  }
  clearModel();
  releaseArray(gVertexColors);
  gVertices = vertices;
  gVertexNormals = vertexNormals;
  gFaceNormals = faceNormals;
  gTriangles = triangles;
  gVertexColors = colors;
  std::fill(colors, colors + n, fill);
  gVertexCount = gTriangleCount = 0;
  recordScanModelCapacity(static_cast<int>(n), static_cast<int>(3 * n));
  markModelChanged(kSceneReplaced);
  gModelLoaded = 1;
  return true;
}

bool beginScanTriangulation(int width, int height) {
  if (!gVertices || gVertexCount <= 2 || gUnwrapMap.empty()) return false;
  if (!sizeModelForScanGrid(width, height)) return false;
  gRealTimeScanActive = 0;
  gScanningOn = 1;
  return true;
}

void stopScanningKeepMesh() {
  if (gStopPending) return;
  if (!gScannedPoints || !gVertices || !gTriangles || gVertexCount <= 2 || gTriangleCount <= 2 ||
      gUnwrapMap.empty())
    return;
  gStopPending = true;
  Fl::add_timeout(kStopPauseSeconds, stopTimerFired);
}

bool scanStopPending() { return gStopPending; }

void cancelPendingScanStop() {
  if (!gStopPending) return;
  gStopPending = false;
  Fl::remove_timeout(stopTimerFired);
}

bool finishScanStopNow() {
  if (!gStopPending) return false;
  cancelPendingScanStop();
  // The model may have changed during the pause: keep what is shown now, if it still is
  // a mesh of the scan.
  if (!gVertices || !gTriangles || gVertexCount <= 2 || gTriangleCount <= 2) return false;
  if (findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount) >= 0) return false;
  ScanMesh mesh;
  mesh.points.assign(gVertices, gVertices + gVertexCount);
  mesh.colors.assign(static_cast<size_t>(gVertexCount), ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f));
  if (gVertexColors) std::copy(gVertexColors, gVertexColors + gVertexCount, mesh.colors.begin());
  mesh.triangles.assign(gTriangles, gTriangles + 3 * static_cast<size_t>(gTriangleCount));
  installScanMesh(std::move(mesh));
  return true;
}

void endScanPatchMode() {
  if (gScanPatchesOn) stopScanPatches();
  // Switching runs on after each sequence again, as outside patch mode.
  patternSwitcher().setOneSequence(false);
}

bool stopRunningScanNow() {
  const bool running = gScanningOn || gPhaseConversionOn || (gRealTimeScanActive && gScanBuffersReady) ||
                       gVirtualScanRunning || scanStopPending();
  if (!running) return false;
  if (!scanStopPending()) stopScanningKeepMesh();
  if (finishScanStopNow()) return true;
  // No mesh to keep: the scan just stops, leaving the model as it is.
  endScanningState();
  gModelLoaded = gVertexCount > 0 ? 1 : 0;
  return true;
}

bool triangulateScannedPointCloud() {
  const LastConversion& last = lastConversion();
  if (!gScannedPoints || !gVertices || gVertexCount <= 0 || !isUnwrapMap(gUnwrapMap)) return false;
  // The points, their numbering and their step all come from one conversion.
  if (last.points != gScannedPoints || last.count <= 0 || last.step < 1 ||
      gPixelPointIndex.rows != gUnwrapMap.rows || gPixelPointIndex.cols != gUnwrapMap.cols)
    return false;
  const long long capacity = 3LL * last.count + 3;
  std::vector<int> triangles;
  try {
    triangles.resize(static_cast<size_t>(3 * capacity));
  } catch (const std::bad_alloc&) {
    showAllocationError(1);
    return false;
  }
  const int t = buildGridTriangles(gPixelPointIndex, gUnwrapMap, last.step, last.count, triangles.data(), capacity);
  triangles.resize(3 * static_cast<size_t>(t));
  ScanMesh mesh;
  mesh.points.assign(last.points, last.points + last.count);
  if (last.colors == gScannedColors && gScannedColors)
    mesh.colors.assign(last.colors, last.colors + last.count);
  mesh.triangles = std::move(triangles);
  installScanMesh(std::move(mesh));
  return true;
}
