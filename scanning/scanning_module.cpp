// The scanning module's session work.
#include "scanning/scanning_module.h"

#include "core/console.h"
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"

#include <exception>

void (*gCloseLiveCameraModule)() = nullptr;
void (*gImportReferenceImages)(int, float, float) = nullptr;
void (*gCloseScanningModuleWindow)() = nullptr;

bool startScanTriangulation(int width, int height) {
  if (gScanPatchesOn || !gVertices || gVertexCount <= 2 || gUnwrapMap.empty()) return false;
  if (!beginScanTriangulation(width, height)) return false;
  copyScannedPointsToMesh();
  return true;
}

bool startScanTriangulationOnUnwrapGrid() {
  return !gUnwrapMap.empty() && startScanTriangulation(gUnwrapMap.cols, gUnwrapMap.rows);
}

void setPhaseOffsetScale(double value) { gPhaseOffsetScale = static_cast<float>(value); }
void setPhaseDepthScale(double value) { gPhaseDepthScale = static_cast<float>(value); }
void setRenderingStopped(bool stopped) { gPointCloudRenderingOn = stopped ? 0 : 1; }
void setScanMeshFilter(bool on) { gScanMeshFilterOn = on ? 1 : 0; }

void endScanningModuleSession(bool patchesHeld) {
  try {
    gPhaseModel = 2;  // the collimating flag is left as it is
    gScanMeshFilterOn = 0;
    if (!patchesHeld) {
      triangulateScannedPointCloud();
    } else {
      // The window and the camera go now: the patches' union is kept without the pause.
      stopScanningKeepMesh();
      finishScanStopNow();
    }
    // Patch mode belongs to the window: it ends with it, whatever was kept.
    endScanPatchMode();
    if (gCloseLiveCameraModule) gCloseLiveCameraModule();
    releasePatternImages();
    releaseVirtualGrayCaptures();
    releaseObjectPhaseMaps();
    releaseReferencePhaseMaps();
    releaseWrappedCopies();
    releaseWrappedReferenceCopy();
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
  }
}
