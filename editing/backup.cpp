// Backup and revert of the model.
#include "editing/backup.h"

#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/object_list_backup.h"
#include "core/vtk_bridge.h"
#include "editing/editing_state.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The per-vertex and per-triangle extras that the backup does not hold: they are dropped
// when a revert changes the counts (their sizes would no longer match).
void releaseVertexExtras() {
  releaseArray(gOffsetSurface);
  releaseArray(gTexCoords);
  releaseArray(gVertexUVs);
  releaseArray(gVertexNormalLines);
}

// New model arrays sized for the backup. All are made before any is installed, so a
// failure leaves the model as it was.
bool resizeModelArrays(int vertexCount, int triangleCount, bool colorsKept) {
  const bool newVertices = vertexCount != gVertexCount || !gVertices;
  const bool newTriangles = triangleCount != gTriangleCount || (triangleCount > 0 && !gTriangles);
  Vector3f* vertices = newVertices ? newArrayNoThrow<Vector3f>(vertexCount) : nullptr;
  Vector3f* vertexNormals = newVertices ? newArrayNoThrow<Vector3f>(vertexCount) : nullptr;
  ColorRGBA* colors = newVertices && colorsKept ? newArrayNoThrow<ColorRGBA>(vertexCount) : nullptr;
  int* triangles = newTriangles ? newArrayNoThrow<int>(3LL * triangleCount) : nullptr;
  Vector3f* faceNormals = newTriangles ? newArrayNoThrow<Vector3f>(triangleCount) : nullptr;
  const bool ok = (!newVertices || (vertices && vertexNormals && (colors || !colorsKept))) &&
                  (!newTriangles || (triangles && faceNormals));
  if (!ok) {
    releaseArray(vertices);
    releaseArray(vertexNormals);
    releaseArray(colors);
    releaseArray(triangles);
    releaseArray(faceNormals);
    showAllocationError(1);
    return false;
  }
  if (newVertices) {
    releaseArray(gVertices);
    releaseArray(gVertexNormals);
    gVertices = vertices;
    gVertexNormals = vertexNormals;
    if (colorsKept) {
      releaseArray(gVertexColors);
      gVertexColors = colors;
    } else if (gVertexColors) {
      // Colours the backup does not hold cannot cover the restored points.
      releaseArray(gVertexColors);
      markModelChanged(kHideColors);
    }
    releaseVertexExtras();
  }
  if (newTriangles) {
    releaseArray(gTriangles);
    releaseArray(gFaceNormals);
    gTriangles = triangles;
    gFaceNormals = faceNormals;
    releaseArray(gFaceNormalLines);
  }
  return true;
}

}  // namespace

bool backupAvailable() { return gBackupVertices != nullptr && gBackupVertexCount > 0; }

void createBackupCb(Fl_Widget*, void*) {
  if (gVertexCount <= 0 || !gVertices) return;
  ModelCommandGuard guard;
  if (!guard) return;
  // A new backup replaces the old one whole, so nothing of the old one survives beside it.
  freeBackupArrays();
  allocateBackupArrays();
  const bool complete = gBackupVertices && (gTriangleCount <= 0 || !gTriangles || gBackupTriangles) &&
                        (!gVertexColors || gBackupColors);
  if (!complete) {
    freeBackupArrays();
    return;
  }
  const int before = gVertexCount;
  // The merge may renumber the points with every count unchanged: the view must then take
  // the new numbering too, or its index buffer keeps the old one and joins the points in
  // the wrong triangles.
  bool rewritten = false;
  if (mergeModelDuplicatePoints(&rewritten) && rewritten) {
    if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    markModelChanged(kChangedPositions | kChangedTriangles | kChangedNormals | kChangedColors | kChangedUVs |
                     kChangedTexCoords | kChangedOffsetSurface);
  }
  gRemovedDuplicateCount = before - gVertexCount;

  std::copy(gVertices, gVertices + gVertexCount, gBackupVertices);
  gBackupVertexCount = gVertexCount;
  gBackupTriangleCount = 0;
  if (gBackupTriangles && gTriangles && gTriangleCount > 0) {
    std::copy(gTriangles, gTriangles + 3LL * gTriangleCount, gBackupTriangles);
    gBackupTriangleCount = gTriangleCount;
  }
  if (gVertexColors && gBackupColors) std::copy(gVertexColors, gVertexColors + gVertexCount, gBackupColors);
  // The batch commands work on the object list and show its points: the list is kept
  // with the model, or a revert would show one thing and export another.
  if (!backupObjectList()) {
    freeBackupArrays();
    showAllocationError(1);
    return;
  }
  if (gVertexCount > 0) gOldVertexCount = gVertexCount;
  if (gTriangleCount > 0) gOldTriangleCount = gTriangleCount;
}

void revertToBackupCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (!backupAvailable()) {
    if (gVertexCount < 2) return;
    platform::showMessage("Warning",
                          "It is necessary to create a backup of the original mesh data first, only then you will be "
                          "able to reset the model after any operation. Please go to Menu->Tools->Backup->Create "
                          "Internal Backup For Revert.",
                          platform::MessageIcon::Information);
    return;
  }
  ModelCommandGuard guard;
  if (!guard) return;
  const int vertexCount = gBackupVertexCount;
  const int triangleCount = gBackupTriangles ? gBackupTriangleCount : 0;
  const bool colorsKept = gVertexColors && gBackupColors;

  // Does the connectivity change? Then rings and adjacency describe another mesh.
  const bool vertexCountChanged = vertexCount != gVertexCount;
  bool trianglesChanged = triangleCount != gTriangleCount;
  if (!trianglesChanged && triangleCount > 0)
    trianglesChanged = !gTriangles ||
                       std::memcmp(gTriangles, gBackupTriangles, sizeof(int) * 3 * static_cast<size_t>(triangleCount)) != 0;

  // The list is copied before anything changes, so running out of memory leaves all as it was.
  int listCount = 0;
  std::unique_ptr<ObjectPipeline[]> list = copyObjectListBackup(listCount);
  if (!list && objectListBackupHeld()) {
    showAllocationError(1);
    return;
  }
  if (!resizeModelArrays(vertexCount, triangleCount, colorsKept)) return;
  installObjectListCopy(std::move(list), listCount);
  if (vertexCountChanged || trianglesChanged) {
    freeVertexRings();
    freeTriangleAdjacency();
    releaseArray(gBorderEdgeLines);
    gBorderEdgeCount = 0;
  }
  gVertexCount = gOldVertexCount = vertexCount;
  gTriangleCount = gOldTriangleCount = triangleCount;
  std::copy(gBackupVertices, gBackupVertices + vertexCount, gVertices);
  if (triangleCount > 0) std::copy(gBackupTriangles, gBackupTriangles + 3LL * triangleCount, gTriangles);
  if (colorsKept) std::copy(gBackupColors, gBackupColors + vertexCount, gVertexColors);
  // The removal the status line counted is undone, and a selection among other triangles
  // picks none of the restored ones: the picked-triangle count goes.
  if (!gPickedTriangleListCurrent || trianglesChanged) {
    gPickedTriangleCount = 0;
    gPickedTriangleListCurrent = 1;
  }

  updateModelBounds();
  if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  // The triangles are sent again even when they equal the backup's: the picture then is
  // the backup's, whatever the view held before.
  unsigned changes = kChangedPositions | kChangedNormals | kChangedTriangles;
  if (vertexCountChanged || trianglesChanged) changes |= kChangedUVs | kChangedTexCoords | kChangedOffsetSurface;
  if (colorsKept) changes |= kChangedColors;
  markModelChanged(changes);
}
