// Where an open's time goes: the steps of an open mark the end of their stage here (a
// clock read each), and the open-time benchmark prints the table. A stage that is not
// marked adds its time to the next one that is.
#pragma once

enum OpenStage : int {
  kStageRead,     // the file read into staged arrays, with what the reader measured
  kStageUnify,    // the question whether to unify corners, and the unification
  kStageChecks,   // the staged mesh's checks before the install
  kStageArrays,   // the new model's arrays made and filled, the old model let go
  kStageNormals,  // face and vertex normals
  kStageInstall,  // the new arrays put in, bounds
  kStageFit,      // centring, the listeners told, border edges
  kOpenStageCount
};

// Starts the clock: every stage's time is zero.
void startOpenStages();
// Adds the time since the last mark (or the start) to the stage.
void endOpenStage(OpenStage stage);
// Milliseconds of each stage since the start.
double openStageMs(OpenStage stage);
const char* openStageName(OpenStage stage);
