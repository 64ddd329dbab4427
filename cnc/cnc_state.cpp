// CNC simulation state with its start values, and its part of the scene reset.
#include "cnc/cnc_state.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/services.h"

#include <FL/Fl_Spinner.H>

#include <cmath>

float gCutterRadius = 5, gCutDepth = 2, gCutter2Radius = 5, gCut2Depth = 2, gToolAngle = -30, gToolOffset = 20,
      gFeedRate = 1, gSpindleSpeed = 0.5f, gWorkpieceLength = 150, gWorkpieceDiameter = 50;
// Start heights: diameter / 2 + radius - depth + 20 = 48; the second tool sits "C Offset" behind the bit.
float gToolX = -10, gToolY = 48, gToolZ = -5;
float gBitX = -10, gBitY = 48, gBitZ = 0;
float gTool2X = -30, gTool2Y = 48, gTool2Z = 0;
int gBallMillTool = 0, gEndMillTool = 0, gAlignedBitTool = 0, gRotatedBitTool = 0, gTwoToolMode = 0,
    gTwoToolBallMill = 0;
int gShowBitModel = 0, gShowMillModel = 0;
int gMillToolInUse = 0, gBitToolInUse = 0;
int gSimulationOn = 0, gToolApproaching = 0, gToolRetracting = 0, gStopAfterOneRound = 0, gGenerateToolPath = 0,
    gSimulateMode = 1, gToolsLoaded = 0, gToolModelsUnread = 1, gToolPathImported = 0, gNormalsThreadOn = 0;
float gApproachStep = 0, gSpindleAngleStep = 0;
int gToolPathCount = 0;
int gToolPathReplayIndex = 0;

int gHorizontalBitTriangleCount = 0;
Vector3f* gHorizontalBitVertices = nullptr;
Vector3f* gHorizontalBitNormals = nullptr;
int* gHorizontalBitTriangles = nullptr;
Vector3f* gHorizontalBitFaceNormals = nullptr;
int gEndMillTriangleCount = 0;
Vector3f* gEndMillVertices = nullptr;
Vector3f* gEndMillNormals = nullptr;
int* gEndMillTriangles = nullptr;
Vector3f* gEndMillFaceNormals = nullptr;

Fl_Spinner* gToolPositionSpinners[6] = {};

void resetCncStateForNewScene() {
  gSimulationOn = gGenerateToolPath = gStopAfterOneRound = gToolsLoaded = 0;
  gBallMillTool = gEndMillTool = gAlignedBitTool = gRotatedBitTool = 0;
  gTwoToolMode = gTwoToolBallMill = gToolApproaching = gToolRetracting = 0;
  gToolPathImported = 0;
  gSimulateMode = 1;
  gToolPathCount = 0;
}

void freeDrawArrays() {
  releaseArray(gHorizontalBitVertices);
  releaseArray(gHorizontalBitNormals);
  releaseArray(gHorizontalBitTriangles);
  releaseArray(gHorizontalBitFaceNormals);
  releaseArray(gEndMillVertices);
  releaseArray(gEndMillNormals);
  releaseArray(gEndMillTriangles);
  releaseArray(gEndMillFaceNormals);
  gHorizontalBitTriangleCount = gEndMillTriangleCount = 0;
}

void fitWorkpieceToModel() {
  const float* max = gBoundingBoxMax;
  const float* min = gBoundingBoxMin;
  gWorkpieceDiameter = std::fabs(max[1]) + std::fabs(min[1]);
  gWorkpieceLength = std::fabs(max[0]) + std::fabs(min[0]);

  gToolX = -10.0f;
  gToolY = static_cast<float>(static_cast<double>(gCutterRadius) + 0.5 * gWorkpieceDiameter - gCutDepth);
  if (gBitToolInUse) gToolZ = -5.0f;
  if (gMillToolInUse) gToolZ = 0.0f;

  gBitX = -10.0f;
  gBitY = gToolY;
  gBitZ = -5.0f;

  gTool2X = -10.0f - gToolOffset;
  gTool2Y = static_cast<float>(static_cast<double>(gCutter2Radius) + 0.5 * gWorkpieceDiameter - gCut2Depth);
  gTool2Z = 0.0f;

  const float values[6] = {-10.0f, gToolY, gToolZ, gTool2X, gTool2Y, gTool2Z};
  for (int i = 0; i < 6; ++i) {
    if (!gToolPositionSpinners[i]) continue;
    gToolPositionSpinners[i]->value(values[i]);
    gToolPositionSpinners[i]->redraw();
  }
}

void connectCncToModel() {
  SceneListener listener;
  listener.newScene = [](bool) {
    resetCncStateForNewScene();
    freeDrawArrays();
  };
  listener.modelCleared = freeDrawArrays;
  addSceneListener(listener);
}
