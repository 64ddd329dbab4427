// Scanning state with its start values, and its part of the scene reset and of the exit.
#include "scanning/scanning_state.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "scanning/phase_maps.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scanning_module.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <opencv2/core/mat.hpp>

// Keeps the global variables through which scanning and the rest of the program share one scan:
// arrays with their counts, pipeline flags, grid size and selections. connectScanningToModel hands
// the core a listener, which leads a new scene, a new project and the program's end to the
// matching functions here. The selections' start values stand both in their definitions and in
// resetScanningStateForNewScene, so a changed default has to be changed in both.
Vector3f* gScannedPoints = nullptr;
ColorRGBA* gScannedColors = nullptr;
int* gScannedTriangles = nullptr;
int gScannedPointCount = 0;
int gScannedTriangleCount = 0;

int gScanBuffersReady = 0, gPointsWithReference = 0, gPointsWithoutReference = 0;
int gPhaseConversionOn = 0, gRealTimeScanActive = 0;
int gPointCloudRenderingOn = 0, gVirtualScanRenderingOn = 0, gVirtualScanTriangulationOn = 0,
    gScanMeshFilterOn = 0, gScanPatchesOn = 0;
int gModelIsPointCloud = 0, gShowScanPoints = 0, gScanPointCloud = 0;
int gVirtualScanRunning = 0;
int gScannerViewWidth = 512, gScannerViewHeight = 512;
int gScannerWindowId = 0;
int gScanGridWidth = 0, gScanGridHeight = 0;
const char* const kGridChangedText =
    "Image resolution is changed. In order to start rendering again, press 'Start Point Cloud Rendering'.";

// Growth in one direction is enough: with a 640 x 480 grid, a 320 x 600 ROI clears the flags,
// while 320 x 240 leaves them. The new size is stored in both cases. gPhaseConversionOn is only
// read here, to decide whether the user is told.
bool adoptCameraScanGrid(int width, int height) {
  bool tell = false;
  if (width > gScanGridWidth || height > gScanGridHeight) {
    gScanBuffersReady = gRealTimeScanActive = gPointCloudRenderingOn = 0;
    gPointsWithReference = gPointsWithoutReference = 0;
    tell = gPhaseConversionOn != 0;
  }
  gScanGridWidth = width;
  gScanGridHeight = height;
  return tell;
}
cv::Mat* gCurrentImage = nullptr;

UnwrapMethod gUnwrapMethod = UnwrapMethod::QualityGuided;
int gPhaseModel = 2;
int gPhaseModelCollimating = 0;
std::string gVirtualScannerCamera = "Camera - 1";
int gVerticalFringes = 1;
float gResidueThreshold = 0.1f;

const char* unwrapMethodName(UnwrapMethod method) {
  switch (method) {
    case UnwrapMethod::FloodFill: return "Flood-Fill";
    case UnwrapMethod::MultiLevel: return "MultiLevel";
    case UnwrapMethod::Linear: return "Linear";
    case UnwrapMethod::QualityGuided: break;
  }
  return "Quality-G";
}
int gPointSetMode = 0, gPhaseConversionMode = 0;
int gVirtualScanningOn = 0;
unsigned gVirtualPatternTextures[4] = {0, 0, 0, 0};

void resetScanningStateForNewScene() {
  gScanningOn = 0;
  gVirtualScanningOn = 0;
  gScanBuffersReady = gPointsWithReference = gPointsWithoutReference = 0;
  gVirtualScanRunning = 0;
  cancelPendingScanStop();
  gUnwrapMethod = UnwrapMethod::QualityGuided;
  gPhaseModel = 2;
  gPhaseModelCollimating = 0;
  gVirtualScannerCamera = "Camera - 1";
  gVerticalFringes = 1;
  gPointSetMode = gPhaseConversionMode = 0;
  gScanPointCloud = 0;
  releaseScannedArrays();
  delete gCurrentImage;
  gCurrentImage = nullptr;
  // Deleting textures needs a current GL context. Without one the names are only forgotten, so a
  // later reset cannot delete them in another context.
  bool gl = glXGetCurrentContext() != nullptr;
  for (unsigned& t : gVirtualPatternTextures) {
    if (t && gl) glDeleteTextures(1, &t);
    t = 0;
  }
}

void releaseScanningResourcesForExit() { releaseAllScanBuffers(); }

void closeScanningWindowsForNewProject() {
  if (gCloseScanningModuleWindow) gCloseScanningModuleWindow();
}

void connectScanningToModel() {
  SceneListener listener;
  listener.newScene = [](bool) { resetScanningStateForNewScene(); };
  listener.newProject = closeScanningWindowsForNewProject;
  listener.programEnd = releaseScanningResourcesForExit;
  addSceneListener(listener);
}

// The vertices must be installed before this call, because gOldVertexCount takes its value from
// gVertexCount. Triangle counts go to 0 together with the arrays they describe.
void finishPointSetLoad() {
  gTriangleCount = 0;
  gOldTriangleCount = 0;
  releaseArray(gTriangles);
  releaseArray(gFaceNormals);
  gOldVertexCount = gVertexCount;
  setToolbarSwitch(kSwitchSmooth, 0);
  showPointSetAsPoints();
  gScanPointCloud = 1;
  gScanBuffersReady = 0;
  gPointsWithReference = 0;
  gPointsWithoutReference = 0;
  gModelLoaded = 1;
}
