// The global mesh model: definitions, allocation and release, the resets and New Project.
#include "core/mesh_model.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "core/normals.h"
#include "core/object_list.h"
#include "core/object_list_backup.h"
#include "core/open_stages.h"
#include "core/parallel.h"
#include "core/point_measures.h"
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

// Where the side-by-side fill writes, and from where. A position or triangle array is
// copied from its source when one is given, else zeroed when asked, else left alone.
struct FillPlan {
  Vector3f* vertices;
  const Vector3f* vertexSource;
  bool zeroVertices;
  int* triangles;
  const int* triangleSource;
  bool zeroTriangles;
  Vector3f* faceNormals;
  Vector3f* vertexNormals;
  bool zeroNormals;
};

// The copies and zero passes over ranges of vertices and triangles side by side, so the
// fresh pages are first touched on several cores. An empty array keeps one element, zero.
void fillSideBySide(const FillPlan& f, long long nV, long long nT) {
  if (nV == 0) {
    f.vertexNormals[0] = Vector3f();
    if (f.vertexSource || f.zeroVertices) f.vertices[0] = Vector3f();
  }
  if (nT == 0) {
    f.faceNormals[0] = Vector3f();
    if (f.triangleSource || f.zeroTriangles) f.triangles[0] = 0;
  }
  constexpr long long kMinPerRange = 1 << 16;
  const int parts = rangeCount(nV + nT, kMinPerRange);
  forEachRangeIn(parts, parts, [&](int k, long long, long long) {
    const long long v0 = nV * k / parts, v1 = nV * (k + 1) / parts;
    const long long t0 = nT * k / parts, t1 = nT * (k + 1) / parts;
    const long long vertexBytes = static_cast<long long>(sizeof(Vector3f)) * (v1 - v0);
    const long long triangleBytes = static_cast<long long>(sizeof(int)) * 3 * (t1 - t0);
    if (f.vertexSource && v1 > v0) std::memcpy(f.vertices + v0, f.vertexSource + v0, vertexBytes);
    else if (f.zeroVertices) zeroFill(f.vertices + v0, vertexBytes);
    if (f.zeroNormals) zeroFill(f.vertexNormals + v0, vertexBytes);
    if (f.triangleSource && t1 > t0) std::memcpy(f.triangles + 3 * t0, f.triangleSource + 3 * t0, triangleBytes);
    else if (f.zeroTriangles) zeroFill(f.triangles + 3 * t0, triangleBytes);
    if (f.zeroNormals) zeroFill(f.faceNormals + t0, static_cast<long long>(sizeof(Vector3f)) * (t1 - t0));
  });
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
  fillSideBySide({gVertices, adoptedVertices ? nullptr : vertices, !adoptedVertices, gTriangles,
                  adopted ? nullptr : triangles, !adopted, gFaceNormals, gVertexNormals, !normalsWrittenNext},
                 nV, nT);
  gOldTriangleCount = gTriangleCount;
  gOldVertexCount = gVertexCount;
}

// ---- A new model made beside the current one ------------------------------------------

namespace {
std::size_t arrayBytes(std::size_t recordBytes, long long count) {
  return recordBytes * model_array_storage::length(count);
}

// The arrays the extras ask for, with their record sizes and counts per vertex.
template <class Model, class Visit>
void eachArray(Model& m, unsigned extras, Visit&& visit) {
  const long long nV = m.vertexCount, nT = m.triangleCount;
  visit(m.vertices, nV);
  visit(m.triangles, 3 * nT);
  visit(m.faceNormals, nT);
  visit(m.vertexNormals, nV);
  if (!m.soup) visit(m.normalCounts, nV);
  if (extras & kNewModelColors) visit(m.colors, nV);
  if (extras & kNewModelUvs) visit(m.uvs, 2 * nV);
  if (extras & kNewModelTexCoords) visit(m.texCoords, 3 * nV);
}

// One try: the room for them all, then each missing array. False with what it made let go.
bool makeMissingArrays(NewModelArrays& m, unsigned extras) {
  if (!platform::roomForRequest(newModelBytes(m, extras))) return false;
  unsigned given = 0, bit = 1;
  eachArray(m, extras, [&](auto& array, long long) {
    if (array) given |= bit;
    bit <<= 1;
  });
  bool ok = true;
  eachArray(m, extras, [&](auto& array, long long count) {
    if (!ok || array) return;
    using T = typename std::remove_reference_t<decltype(array)>::element_type;
    // An empty array holds one element, written as zero.
    array.reset(count > 0 ? newUnwrittenArray<T>(count) : newArrayNoThrow<T>(0));
    ok = array != nullptr;
  });
  if (ok) return true;
  bit = 1;
  eachArray(m, extras, [&](auto& array, long long) {
    if (!(given & bit)) array.reset();
    bit <<= 1;
  });
  return false;
}
}  // namespace

std::size_t newModelBytes(const NewModelArrays& model, unsigned extras) {
  std::size_t bytes = 0;
  eachArray(model, extras, [&](auto& given, long long count) {
    using T = typename std::remove_reference_t<decltype(given)>::element_type;
    if (!given) bytes += arrayBytes(sizeof(T), count);
  });
  return bytes;
}

bool makeNewModelArrays(NewModelArrays& model, unsigned extras) {
  if (model.vertexCount < 0 || model.triangleCount < 0) return false;
  if (makeMissingArrays(model, extras)) return true;
  if (!gVertexRings && !gTriangleAdjacency) return false;
  // The current model's topology is made again when next needed; its room may be what
  // the new model lacks.
  freeVertexRings();
  freeTriangleAdjacency();
  return makeMissingArrays(model, extras);
}

void fillNewModelArrays(NewModelArrays& model, const Vector3f* vertices, const int* triangles,
                        bool normalsWrittenNext) {
  if (!model.vertices || !model.triangles || !model.faceNormals || !model.vertexNormals) return;
  fillSideBySide({model.vertices.get(), vertices, false, model.triangles.get(), triangles, false,
                  model.faceNormals.get(), model.vertexNormals.get(), !normalsWrittenNext},
                 model.vertexCount, model.triangleCount);
}

void computeNormalsAtInstall(NewModelArrays& model) { model.normalsAtInstall = true; }

namespace {
// The array made again, unwritten, where the allocator has memory at hand: after the
// replaced model's arrays were let go, that is the memory they held, resident already,
// and the array made beside them (its pages never written) goes back untouched. Where no
// memory is at hand the array made beside them stays.
template <class T>
void remakeFromFreedMemory(ModelArray<T>& array, long long count) {
  if (!array || count <= 0) return;
  if (T* again = newUnwrittenArray<T>(count)) array.reset(again);
}

// replaced: the arrays of a model were let go just before (their memory is at hand).
void computeNormals(NewModelArrays& model, bool replaced) {
  const int nV = model.vertexCount, nT = model.triangleCount;
  if (!model.vertices || !model.triangles || !model.faceNormals || !model.vertexNormals) return;
  if (nT <= 0 || nV <= 0) {
    std::fill_n(model.faceNormals.get(), std::max(nT, 1), Vector3f());
    std::fill_n(model.vertexNormals.get(), std::max(nV, 1), Vector3f());
    return;
  }
  if (replaced) {
    remakeFromFreedMemory(model.faceNormals, nT);
    remakeFromFreedMemory(model.vertexNormals, nV);
    remakeFromFreedMemory(model.normalCounts, nV);
  }
  if (model.soup && static_cast<long long>(nV) == 3LL * nT) {
    computeSoupNormals(model.vertices.get(), nT, model.faceNormals.get(), model.vertexNormals.get());
    return;
  }
  computeFaceNormals(model.vertices.get(), model.triangles.get(), nT, model.faceNormals.get());
  if (model.normalCounts) {
    computeVertexNormalsWithCounts(model.faceNormals.get(), model.triangles.get(), nV, nT, model.vertexNormals.get(),
                                   model.normalCounts.get());
  } else if (!tryComputeVertexNormals(model.faceNormals.get(), model.triangles.get(), nV, nT,
                                      model.vertexNormals.get())) {
    // No counts were made (a soup's arrays) and no memory is left for them.
    std::fill_n(model.vertexNormals.get(), nV, Vector3f());
  }
}

bool meshArraysHeld() { return gVertices || gTriangles || gFaceNormals || gVertexNormals; }

// replaced: the arrays of a model were let go before the new arrays came (their memory is
// at hand for the normals).
void putInMeshArrays(NewModelArrays&& model, bool replaced) {
  replaced = meshArraysHeld() || replaced;
  freeMeshArrays();
  releaseArray(gVertexColors);
  endOpenStage(kStageArrays);
  if (model.normalsAtInstall) computeNormals(model, replaced);
  endOpenStage(kStageNormals);
  model.normalCounts.reset();
  gVertexCount = model.vertexCount;
  gTriangleCount = model.triangleCount;
  gVertices = model.vertices.release();
  gTriangles = model.triangles.release();
  gFaceNormals = model.faceNormals.release();
  gVertexNormals = model.vertexNormals.release();
  gVertexColors = model.colors.release();
  gVertexUVs = model.uvs.release();
  gTexCoords = model.texCoords.release();
  gOldTriangleCount = gTriangleCount;
  gOldVertexCount = gVertexCount;
  if (model.measures.taken && model.measures.count == gVertexCount) {
    setModelBounds(model.measures.max, model.measures.min);
    keepPositionMeasures(std::move(model.measures));
  } else {
    updateModelBounds();
  }
  endOpenStage(kStageInstall);
}
}  // namespace

void installNewModel(NewModelArrays&& model, bool resetCamera) {
  const bool replaced = meshArraysHeld();
  resetScene(resetCamera);
  putInMeshArrays(std::move(model), replaced);
}

void replaceMeshArrays(NewModelArrays&& model) { putInMeshArrays(std::move(model), false); }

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
  forgetPositionMeasures();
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
