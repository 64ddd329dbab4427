// CNC simulation state with its start values, the recording buffer, and its part of the
// scene reset.
#include "cnc/cnc_state.h"

#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "cnc/normals_worker.h"
#include "core/console.h"
#include "core/services.h"

#include <FL/Fl_Spinner.H>

#include <cmath>

// Holds the simulation's settings, tool positions, mode flags and tool model arrays as globals,
// and ties them to the life of the scene. connectCncToModel registers the callbacks: a new scene
// clears the run and drops the tool models, clearing the model drops the tool models alone, and
// installing a model sizes the workpiece from its bounding box and moves the tools to match. The
// tool path buffer is allocated separately and outlasts a scene reset, which only empties it.
float gCutterRadius = 5, gCutDepth = 2, gCutter2Radius = 5, gCut2Depth = 2, gToolAngle = -30, gToolOffset = 20,
      gFeedRate = 1, gSpindleSpeed = 0.5f, gWorkpieceLength = 150, gWorkpieceDiameter = 50;
// Start heights: diameter / 2 + radius - depth + 20 = 48; the second tool sits "C Offset" behind the bit.
float gToolX = -10, gToolY = 48, gToolZ = -5;
float gBitX = -10, gBitY = 48, gBitZ = 0;
float gTool2X = -30, gTool2Y = 48, gTool2Z = 0;
int gBallMillTool = 0, gEndMillTool = 0, gAlignedBitTool = 0, gRotatedBitTool = 0, gTwoToolMode = 0,
    gTwoToolBallMill = 0;
int gShowBitModel = 0, gShowMillModel = 0;
int gSimulationOn = 0, gToolApproaching = 0, gToolRetracting = 0, gStopAfterOneRound = 0, gGenerateToolPath = 0,
    gSimulateMode = 1, gToolsLoaded = 0, gToolModelsUnread = 1, gToolPathImported = 0, gNormalsThreadOn = 0;
float gApproachStep = 0, gSpindleAngleStep = 0;
int gToolPathCount = 0;
int gToolPathReplayIndex = 0;
float gToolPathYOffset = 0;

Vector3f gToolBoxCorners[8];
Vector3f gToolBoxMin, gToolBoxMax;

// Each count belongs to the four arrays below it, and releaseToolModels clears both sets together.
int gBitModelTriangleCount = 0;
Vector3f* gBitModelVertices = nullptr;
Vector3f* gBitModelNormals = nullptr;
Vector3f* gBitModelFaceNormals = nullptr;
int* gBitModelTriangles = nullptr;
int gMillModelTriangleCount = 0;
Vector3f* gMillModelVertices = nullptr;
Vector3f* gMillModelNormals = nullptr;
Vector3f* gMillModelFaceNormals = nullptr;
int* gMillModelTriangles = nullptr;

Fl_Spinner* gToolPositionSpinners[6] = {};

// The old recording is dropped first, so it is lost even when the call returns false. The capacity
// stays 0 until the new array exists, so a failed allocation never leaves a size without storage.
bool allocateToolPathRecords(int capacity) {
  releaseArray(gToolPath);
  gToolPathCapacity = 0;
  gToolPathCount = 0;
  gToolPathReplayIndex = 0;
  if (capacity <= 0) return false;
  gToolPath = newArrayNoThrow<ToolPathPoint>(capacity);
  if (!gToolPath) return false;
  gToolPathCapacity = capacity;
  return true;
}

void releaseToolModels() {
  releaseArray(gBitModelVertices);
  releaseArray(gBitModelNormals);
  releaseArray(gBitModelFaceNormals);
  releaseArray(gBitModelTriangles);
  releaseArray(gMillModelVertices);
  releaseArray(gMillModelNormals);
  releaseArray(gMillModelFaceNormals);
  releaseArray(gMillModelTriangles);
  // Zero counts keep loops over the triangles away from the released arrays.
  gBitModelTriangleCount = gMillModelTriangleCount = 0;
}

// Cutter sizes, feed rate and tool positions keep their values here. The path count and replay
// index go to 0, while the buffer and its capacity stay for the next recording.
void resetCncStateForNewScene() {
  gSimulationOn = gGenerateToolPath = gStopAfterOneRound = gToolsLoaded = 0;
  gBallMillTool = gEndMillTool = gAlignedBitTool = gRotatedBitTool = 0;
  gTwoToolMode = gTwoToolBallMill = gToolApproaching = gToolRetracting = 0;
  gToolPathImported = 0;
  stopNormalsWorker();
  gSimulateMode = 1;
  gToolPathCount = 0;
  gToolPathReplayIndex = 0;
  gApproachStep = 0;
  // The next "Load Tools" reads the tool files again into new arrays.
  gToolModelsUnread = 1;
  releaseToolModels();
}

void logCncMessage(const std::string& text) {
  consoleLine("\n----------------------------------------------------------------------");
  consoleText(text);
  consoleLine("----------------------------------------------------------------------\n");
}

void freeDrawArrays() { releaseToolModels(); }

void fitWorkpieceToModel() {
  const float* max = gBoundingBoxMax;
  const float* min = gBoundingBoxMin;
  // |max| + |min| equals the extent when the box spans zero: -25 to 25 gives 50.
  gWorkpieceDiameter = std::fabs(max[1]) + std::fabs(min[1]);
  gWorkpieceLength = std::fabs(max[0]) + std::fabs(min[0]);

  gToolX = -10.0f;
  // The cutter's centre sits one radius above the surface, less the cut depth: 5 + 25 - 2 = 28 for
  // the start sizes and a diameter of 50.
  gToolY = static_cast<float>(static_cast<double>(gCutterRadius) + 0.5 * gWorkpieceDiameter - gCutDepth);
  if (gShowBitModel) gToolZ = -5.0f;
  // With both models shown this line wins; with neither, the old Z stays.
  if (gShowMillModel) gToolZ = 0.0f;

  gBitX = -10.0f;
  gBitY = gToolY;
  gBitZ = -5.0f;

  gTool2X = -10.0f - gToolOffset;
  gTool2Y = static_cast<float>(static_cast<double>(gCutter2Radius) + 0.5 * gWorkpieceDiameter - gCut2Depth);
  gTool2Z = 0.0f;

  const float values[6] = {-10.0f, gToolY, gToolZ, gTool2X, gTool2Y, gTool2Z};
  for (int i = 0; i < 6; ++i) {
    // A spinner may not exist yet; the globals above are set regardless.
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
  listener.modelInstalled = fitWorkpieceToModel;
  addSceneListener(listener);
}
