// Functions the core calls in the subsystems above it. They are declared here, once,
// and their bodies live in the folder named beside each group; the program and the
// tests link all libraries as one group.
#pragma once

#include "core/types.h"

// ---- view/: buffer objects of the model. Each does nothing while no GL context is
// current, so readers, writers and tests work without a window.
void createModelBuffers();
void updateModelBuffers();
void deleteModelBuffers();
void deleteAllBufferObjects();
void updateColorBuffer();
// Re-uploads one array buffer (the normal, vertex or offset buffer) from the given array.
void updateVec3Buffer(unsigned buffer, const Vector3f* data, int count);
void ensureVertexColors();
void allocateVertexColors();
void uploadColorBuffer();
void freeDrawArrays();
// Asks the 3D view to draw a new frame (nothing while it does not exist).
void requestViewRedraw();

// ---- Resets of the state other subsystems keep, called by resetScene and clearModel.
// view/: render flags, camera (when asked), lights and material, shader, textures.
void resetViewStateForNewScene(bool resetCamera);
void releaseViewResourcesForNewScene();
// view/: the part of clearModel that touches GL state (texture, lights, material).
void resetViewForClearedModel();
// cnc/
void resetCncStateForNewScene();
// scanning/: flags, scan arrays, the current 2D image, pattern textures.
void resetScanningStateForNewScene();
// editing/: picked vertices and triangles.
void resetEditingStateForNewScene();

// ---- Closing windows of other subsystems on File > New Project.
void closeScanningWindowsForNewProject();

// ---- scanning/: releases the scanning images and phase maps before the program ends.
void releaseScanningResourcesForExit();

// ---- view/: re-uploads the model's vertex normals into their buffer object.
void updateNormalBuffer();

// ---- formats/: the open dispatch. Replaces the model by the file; 1 loaded, 0 not.
int loadMeshFile(const char* path, bool centre);
