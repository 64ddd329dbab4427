// The global mesh model: definitions, allocation and release, the resets and New Project.
#include "core/mesh_model.h"

#include "core/app_state.h"
#include "core/messages.h"
#include "core/object_list.h"
#include "core/services.h"
#include "core/vtk_bridge.h"

#include <cmath>
#include <cstdio>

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
TriangleAdjacency* gTriangleAdjacency = nullptr;
Vector3f* gBorderEdgeLines = nullptr;
int gBorderEdgeCount = 0;
ToolPathPoint* gToolPath = nullptr;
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
  releaseArray(gVertexNormalLines);
  releaseArray(gFaceNormalLines);
}

void freeVertexRings() {
  gVertexRingsStale = 1;
  releaseArray(gVertexRings);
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
  const Vector3f& p0 = gVertices[a];
  const Vector3f& p1 = gVertices[b];
  const Vector3f& p2 = gVertices[c];
  double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
  double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  gFaceNormals[index] = len < 1e-6 ? Vector3f() : Vector3f(float(nx / len), float(ny / len), float(nz / len));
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

void clearModel() {
  freeVertexRings();
  freeTriangleAdjacency();
  freeMeshArrays();
  gVertexCount = gTriangleCount = 0;
  freeMeshExtras();
  deleteAllBufferObjects();
  freeDrawArrays();
  releaseArray(gVertexUVs);
  resetViewForClearedModel();
}

void resetScene(bool resetCamera) {
  gModelLoaded = 0;
  gRemovingDuplicates = 0;
  resetViewStateForNewScene(resetCamera);
  resetCncStateForNewScene();
  resetEditingStateForNewScene();
  gStatusText = "Running";
  freeVertexRings();
  freeTriangleAdjacency();
  freeMeshArrays();
  resetScanningStateForNewScene();
  gVertexCount = gTriangleCount = 0;
  gObjectCount = 0;
  freeMeshExtras();
  deleteAllBufferObjects();
  freeDrawArrays();
  gObjectPipelineCount = 0;
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  releaseArray(gVertexColors);
  releaseViewResourcesForNewScene();
  releaseArray(gVertexUVs);
  gRemovedDuplicateCount = gRemovedTriangleCount = 0;
  std::printf("System has been reseted. \n");
  requestViewRedraw();
}

void newProjectCb(Fl_Widget*, void*) {
  ModelCommandGuard guard;
  if (!guard) return;
  gModelLoaded = 0;
  closeScanningWindowsForNewProject();
  resetScene(true);
  setWindowTitleSuffix(" ");
}
