// The global mesh model: definitions, allocation and release, the resets and New Project.
#include "core/mesh_model.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "core/object_list_backup.h"
#include "core/parallel.h"
#include "core/services.h"
#include "core/vtk_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

int gVertexCount = 0;
int gTriangleCount = 0;
int gOldVertexCount = 0;
int gOldTriangleCount = 0;
int gRemovedDuplicateCount = 0;
int gRemovedTriangleCount = 0;

Vector3f* gVertices = nullptr;
int* gTriangles = nullptr;
Vector3f* gFaceNormals = nullptr;
Vector3f* gVertexNormals = nullptr;
ColorRGBA* gVertexColors = nullptr;
Vector3f* gOffsetSurface = nullptr;
float* gTexCoords = nullptr;
float* gVertexUVs = nullptr;
Vector3f* gBackupVertices = nullptr;
int* gBackupTriangles = nullptr;
ColorRGBA* gBackupColors = nullptr;
int gBackupVertexCount = 0;
int gBackupTriangleCount = 0;
VertexRing* gVertexRings = nullptr;
RingStore gVertexRingStore;
TriangleAdjacency* gTriangleAdjacency = nullptr;
Vector3f* gBorderEdgeLines = nullptr;
int gBorderEdgeCount = 0;
ToolPathPoint* gToolPath = nullptr;
int gToolPathCapacity = 0;
float* gVertexNormalLines = nullptr;
float* gFaceNormalLines = nullptr;

int gVertexRingsStale = 1;
int gAdjacencyStale = 1;
int gRemovingDuplicates = 0;

namespace allocation_testing {
namespace {
int gFailAfter = -1;
}
void failAllocationAfter(int n) { gFailAfter = n; }
bool shouldFail() {
  if (gFailAfter < 0) return false;
  if (gFailAfter == 0) {
    gFailAfter = -1;
    return true;
  }
  --gFailAfter;
  return false;
}
}  // namespace allocation_testing

void allocateMeshArrays() {
  gVertices = newArrayNoThrow<Vector3f>(gVertexCount);
  if (!gVertices) fatalAllocationError(0);
  gTriangles = newArrayNoThrow<int>(3LL * gTriangleCount);
  if (!gTriangles) fatalAllocationError(1);
  gFaceNormals = newArrayNoThrow<Vector3f>(gTriangleCount);
  if (!gFaceNormals) fatalAllocationError(0);
  gVertexNormals = newArrayNoThrow<Vector3f>(gVertexCount);
  if (!gVertexNormals) fatalAllocationError(0);
  gOldTriangleCount = gTriangleCount;
  gOldVertexCount = gVertexCount;
}

namespace {
void zeroFill(void* at, long long bytes) {
  if (bytes > 0) std::memset(at, 0, static_cast<std::size_t>(bytes));
}
}  // namespace

void allocateMeshArraysFilled(const Vector3f* vertices, const int* triangles, ModelArray<int> adoptTriangles,
                              bool normalsWrittenNext, ModelArray<Vector3f> adoptVertices) {
  const long long nV = gVertexCount, nT = gTriangleCount;
  const bool adoptedVertices = adoptVertices != nullptr;
  if (!adoptedVertices)
    gVertices = newUnwrittenArray<Vector3f>(nV);
  else if (!allocation_testing::shouldFail())
    gVertices = adoptVertices.release();
  if (!gVertices) fatalAllocationError(0);
  const bool adopted = adoptTriangles != nullptr;
  if (!adopted)
    gTriangles = newUnwrittenArray<int>(3 * nT);
  else if (!allocation_testing::shouldFail())
    gTriangles = adoptTriangles.release();
  if (!gTriangles) fatalAllocationError(1);
  gFaceNormals = newUnwrittenArray<Vector3f>(nT);
  if (!gFaceNormals) fatalAllocationError(0);
  gVertexNormals = newUnwrittenArray<Vector3f>(nV);
  if (!gVertexNormals) fatalAllocationError(0);
  if (!gVertices || !gTriangles || !gFaceNormals || !gVertexNormals) return;
  // An empty array keeps one element, zero as allocateMeshArrays leaves it.
  if (nV == 0) {
    gVertexNormals[0] = Vector3f();
    if (!adoptedVertices) gVertices[0] = Vector3f();
  }
  if (nT == 0) {
    gFaceNormals[0] = Vector3f();
    if (!adopted) gTriangles[0] = 0;
  }
  constexpr long long kMinPerRange = 1 << 16;
  const int parts = rangeCount(nV + nT, kMinPerRange);
  forEachRangeIn(parts, parts, [&](int k, long long, long long) {
    const long long v0 = nV * k / parts, v1 = nV * (k + 1) / parts;
    const long long t0 = nT * k / parts, t1 = nT * (k + 1) / parts;
    if (!adoptedVertices) {
      if (vertices && v1 > v0) std::memcpy(gVertices + v0, vertices + v0, sizeof(Vector3f) * (v1 - v0));
      else zeroFill(gVertices + v0, static_cast<long long>(sizeof(Vector3f)) * (v1 - v0));
    }
    if (!normalsWrittenNext) zeroFill(gVertexNormals + v0, static_cast<long long>(sizeof(Vector3f)) * (v1 - v0));
    if (!adopted) {
      if (triangles && t1 > t0) std::memcpy(gTriangles + 3 * t0, triangles + 3 * t0, sizeof(int) * 3 * (t1 - t0));
      else zeroFill(gTriangles + 3 * t0, static_cast<long long>(sizeof(int)) * 3 * (t1 - t0));
    }
    if (!normalsWrittenNext) zeroFill(gFaceNormals + t0, static_cast<long long>(sizeof(Vector3f)) * (t1 - t0));
  });
  gOldTriangleCount = gTriangleCount;
  gOldVertexCount = gVertexCount;
}

void allocateBackupArrays() {
  if (gVertexCount > 0) {
    releaseArray(gBackupVertices);
    gBackupVertices = newArrayNoThrow<Vector3f>(gVertexCount);
    if (!gBackupVertices) {
      showAllocationError(1);
      return;
    }
    if (gVertexColors) {
      releaseArray(gBackupColors);
      gBackupColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
      if (!gBackupColors) {
        showAllocationError(1);
        return;
      }
    }
  }
  if (gTriangleCount > 0) {
    releaseArray(gBackupTriangles);
    gBackupTriangles = newArrayNoThrow<int>(3LL * gTriangleCount);
    if (!gBackupTriangles) {
      showAllocationError(1);
      return;
    }
  }
}

void freeBackupArrays() {
  releaseArray(gBackupVertices);
  releaseArray(gBackupTriangles);
  releaseArray(gBackupColors);
  gBackupVertexCount = gBackupTriangleCount = 0;
  freeObjectListBackup();
}

void allocateTexCoords() {
  releaseArray(gTexCoords);
  gTexCoords = newArrayNoThrow<float>(3LL * gVertexCount);
  exitIfTexCoordsMissing();
}

void freeMeshArrays() {
  releaseArray(gVertices);
  releaseArray(gOffsetSurface);
  releaseArray(gTriangles);
  releaseArray(gFaceNormals);
  releaseArray(gVertexNormals);
  releaseArray(gTexCoords);
  releaseArray(gVertexUVs);
  releaseArray(gToolPath);
  gToolPathCapacity = 0;
  releaseArray(gVertexNormalLines);
  releaseArray(gFaceNormalLines);
}

void freeVertexRings() {
  gVertexRingsStale = 1;
  releaseArray(gVertexRings);
  gVertexRingStore.clear();
}

void freeTriangleAdjacency() {
  gAdjacencyStale = 1;
  releaseArray(gTriangleAdjacency);
}

void freeMeshExtras() {
  releaseArray(gOffsetSurface);
  releaseArray(gTexCoords);
  releaseArray(gVertexUVs);
  releaseArray(gToolPath);
  gToolPathCapacity = 0;
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  releaseArray(gVertexNormalLines);
  setToolbarSwitch(kSwitchVertexNormals, 0);
  releaseArray(gFaceNormalLines);
  setToolbarSwitch(kSwitchFaceNormals, 0);
  freeBackupArrays();
  freeVertexRings();
  freeTriangleAdjacency();
}

namespace {
void storeTriangleWithNormal(int a, int b, int c, int index) {
  int* t = gTriangles + 3LL * index;
  t[0] = a;
  t[1] = b;
  t[2] = c;
  gFaceNormals[index] = triangleUnitNormal(gVertices[a], gVertices[b], gVertices[c]);
}
}  // namespace

void appendTriangleWithNormal(int a, int b, int c) {
  storeTriangleWithNormal(a, b, c, gTriangleCount);
  ++gTriangleCount;
}

void setTriangleWithNormal(int a, int b, int c, int index) { storeTriangleWithNormal(a, b, c, index); }

int findInvalidTriangle(const int* triangles, int triangleCount, int vertexCount) {
  if (!triangles) return triangleCount > 0 ? 0 : -1;
  for (long long i = 0; i < 3LL * triangleCount; ++i) {
    int v = triangles[i];
    if (v < 0 || v >= vertexCount) return static_cast<int>(i / 3);
  }
  return -1;
}

std::string gCurrentFilePath;

void markMeshRewritten() {
  // The offset surface follows the edited model: at its thickness above it once one was
  // generated (a tool path recorded afterwards keeps its clearance), else on it.
  if (gOffsetSurface && gVertices) {
    if (gOffsetThickness > 0) computeOffsetSurface();
    else for (int i = 0; i < gVertexCount; ++i) gOffsetSurface[i] = gVertices[i];
  }
  markModelChanged(kChangedPositions | kChangedNormals | kChangedTriangles | kChangedOffsetSurface);
}

void clearModel() {
  freeVertexRings();
  freeTriangleAdjacency();
  freeMeshArrays();
  gVertexCount = gTriangleCount = 0;
  freeMeshExtras();
  releaseArray(gVertexUVs);
  notifyModelCleared();
  markModelChanged(kSceneReplaced);
}

void resetScene(bool resetCamera) {
  gModelLoaded = 0;
  gRemovingDuplicates = 0;
  // The view, the CNC simulation, editing and scanning drop what they keep of the old scene.
  notifyNewScene(resetCamera);
  gStatusText = "Running";
  freeVertexRings();
  freeTriangleAdjacency();
  freeMeshArrays();
  gVertexCount = gTriangleCount = 0;
  gObjectCount = 0;
  freeMeshExtras();
  gObjectPipelineCount = 0;
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  releaseArray(gVertexColors);
  releaseArray(gVertexUVs);
  gRemovedDuplicateCount = gRemovedTriangleCount = 0;
  consoleLine("System has been reseted. ");
  // A colour wish of the old model does not carry over to the next one.
  markModelChanged(kSceneReplaced | kHideColors);
}

void newProjectCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  gModelLoaded = 0;
  notifyNewProject();
  resetScene(true);
  setWindowTitleSuffix(" ");
}
