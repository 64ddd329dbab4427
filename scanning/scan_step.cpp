// Scan conversion of the idle step and the scan-to-model copies.
#include "scanning/scan_step.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_mesh_filter.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scanner.h"

#include <algorithm>

namespace {

// cos(88 degrees): scanned triangles steeper than this against the view are removed.
constexpr float kSteepTriangleCosine = 0.0348995f;

// The model arrays the scanning set-up sized, and how much they hold.
struct ScanModelRoom {
  // These pointers are only compared with the current globals, never followed, so they may outlive
  // the arrays they name.
  const Vector3f* vertices = nullptr;
  const Vector3f* vertexNormals = nullptr;
  const ColorRGBA* colors = nullptr;
  const Vector3f* offsetSurface = nullptr;
  const float* texCoords = nullptr;
  const float* uvs = nullptr;
  const int* triangles = nullptr;
  const Vector3f* faceNormals = nullptr;
  int vertexCapacity = 0;
  int triangleCapacity = 0;
} gRoom;

// Every per-vertex array the drawing and the buffers read with gVertexCount must still be
// the recorded one.
bool vertexArraysUnchanged() {
  // gVertices must exist, but the other arrays may be null as long as they were null when
  // recorded.
  return gVertices && gVertices == gRoom.vertices && gVertexNormals == gRoom.vertexNormals &&
         gVertexColors == gRoom.colors && gOffsetSurface == gRoom.offsetSurface && gTexCoords == gRoom.texCoords &&
         gVertexUVs == gRoom.uvs;
}

// Removing triangles lowers the valence at the corners they shared with their neighbours, so a
// second pass can find triangles the first one kept. Its bound is lower, 13 after 17, which limits
// how far the mesh is eaten away from its edges.
void filterScannedMeshTwice() {
  filterScannedMesh(kSteepTriangleCosine, gVertexColors, 17);
  filterScannedMesh(kSteepTriangleCosine, gVertexColors, 13);
}

// Runs once per phase the scanner view computed, not on every idle pass.
void convertVirtualScan() {
  if (!convertVirtualPhaseOnce()) return;
  // In patch mode the model shows the union of the patches, so the raw scan must not overwrite its
  // points.
  if (!gScanPatchesOn) {
    copyScannedColorsToMesh();
    copyScannedPointsToMesh();
    markModelChanged(kChangedPositions | kChangedColors);
  }
  if (gScanningOn && gVirtualScanTriangulationOn) {
    triangulateScannedGrid();
    if (gScanMeshFilterOn) {
      filterScannedMeshTwice();
      copyScannedPointsToMesh();
    }
    if (!gScanPatchesOn) copyScannedTrianglesToMesh();
    refreshScannedMeshBuffers();
  }
}

void convertCameraScan() {
  const int n = convertPhaseToPoints();
  gScannedPointCount = n;
  // With 0 to 2 points the model keeps its previous points, although gScannedPointCount already
  // holds the new count.
  if (n > 2) {
    copyScannedColorsToMesh();
    copyScannedPointsToMesh();
  }
  if (gScanningOn && gPointCloudRenderingOn) {
    triangulateScannedGrid();
    if (gScanMeshFilterOn) {
      filterScannedMeshTwice();
      copyScannedColorsToMesh();
      copyScannedPointsToMesh();
    }
    // Triangles go in after the points, because their indices are checked against the gVertexCount
    // that the point copy sets.
    copyScannedTrianglesToMesh();
    refreshScannedMeshBuffers();
  }
}

}  // namespace

void convertCapturedSequence() {
  gScannedPointCount = convertPhaseToPoints();
  if (!gScanPatchesOn) {
    copyScannedColorsToMesh();
    copyScannedPointsToMesh();
    markModelChanged(kChangedPositions | kChangedColors);
  }
  // A patch is a surface: in patch mode every sequence is triangulated.
  if (!(gScanningOn && gPointCloudRenderingOn) && !gScanPatchesOn) return;
  triangulateScannedGrid();
  if (gScanMeshFilterOn) {
    // The scanned colours are filtered here, not the model's, because in patch mode nothing has
    // been copied to the model. Each pass works on the triangles the previous one left.
    filterScannedMesh(kSteepTriangleCosine, gScannedColors, 17);
    filterScannedMesh(kSteepTriangleCosine, gScannedColors, 12);
    filterScannedMesh(kSteepTriangleCosine, gScannedColors, 12);
  }
  // The cleaned mesh stays in the scanned arrays, where addScanPatch reads it.
  if (gScanPatchesOn) return;
  if (gScanMeshFilterOn) {
    copyScannedColorsToMesh();
    copyScannedPointsToMesh();
  }
  copyScannedTrianglesToMesh();
  refreshScannedMeshBuffers();
}

// The two flags are independent. When both are on, the camera conversion runs second and its
// copies are the ones that remain in the model.
void runScanConversionStep() {
  if (gVirtualScanRenderingOn) convertVirtualScan();
  if (gPhaseConversionOn) convertCameraScan();
}

void convertVirtualScanPhaseToPoints() { convertVirtualPhaseOnce(); }

// Call this after the arrays are allocated, since it records the pointers as they are now.
// Negative capacities become 0.
void recordScanModelCapacity(int vertexCapacity, int triangleCapacity) {
  gRoom.vertices = gVertices;
  gRoom.vertexNormals = gVertexNormals;
  gRoom.colors = gVertexColors;
  gRoom.offsetSurface = gOffsetSurface;
  gRoom.texCoords = gTexCoords;
  gRoom.uvs = gVertexUVs;
  gRoom.triangles = gTriangles;
  gRoom.faceNormals = gFaceNormals;
  gRoom.vertexCapacity = std::max(0, vertexCapacity);
  gRoom.triangleCapacity = std::max(0, triangleCapacity);
}

// An empty record matches no existing vertex or triangle array, so copies are refused from here
// on.
void forgetScanModelCapacity() { gRoom = ScanModelRoom(); }

// The capacity is inclusive: a record for 640 x 480 = 307200 points accepts 307200 and refuses
// 307201. One replaced per-vertex array is enough to refuse, even when gVertices is the same.
bool scanModelHoldsPoints(int count) {
  return count >= 0 && count <= gRoom.vertexCapacity && vertexArraysUnchanged();
}

bool scanModelHoldsTriangles(int count) {
  return count >= 0 && count <= gRoom.triangleCapacity && gTriangles && gTriangles == gRoom.triangles &&
         gFaceNormals == gRoom.faceNormals;
}

void copyScannedColorsToMesh() {
  const int n = gScannedPointCount;
  if (n < 3 || !gScannedPoints || !gScannedColors || !gVertexColors || !scanModelHoldsPoints(n)) return;
  std::copy(gScannedColors, gScannedColors + n, gVertexColors);
}

void copyScannedPointsToMesh() {
  const int n = gScannedPointCount;
  if (n <= 2 || !gScannedPoints || !scanModelHoldsPoints(n)) return;
  // The count changes only after the room check, so a refused copy leaves both the old count and
  // the old points.
  gVertexCount = n;
  std::copy(gScannedPoints, gScannedPoints + n, gVertices);
}

void copyScannedTrianglesToMesh() {
  const int n = gScannedTriangleCount;
  if (!gScannedTriangles || n <= 0 || !scanModelHoldsTriangles(n)) return;
  // Indices must name copied points; the drawing relies on it.
  if (findInvalidTriangle(gScannedTriangles, n, gVertexCount) >= 0) return;
  gTriangleCount = n;
  std::copy(gScannedTriangles, gScannedTriangles + 3 * n, gTriangles);
}

// Works on whatever triangles the model holds, which are the earlier ones when the last copy was
// refused. The face normals are computed from the current points, so the copies must come first.
void refreshScannedMeshBuffers() {
  if (!gTriangles || gTriangleCount <= 0 || !gVertices || !gFaceNormals) return;
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  accumulateMaxWeightedVertexNormals();
  markMeshRewritten();
  if (gVertexColors) markModelChanged(kChangedColors);
}
