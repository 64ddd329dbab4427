// Functions the core calls in the subsystems above it. They are declared here, once,
// and their bodies live in the folder named beside each group; the program and the
// tests link all libraries as one group.
#pragma once

#include "core/types.h"

#include <string>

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
// The view preset of a window label ("Top" .. "Left"; "Default" turns 15 degrees about y
// and keeps zoom and pan); false for another label. keepViewRotationAsDefault clears the
// preset and marks the current rotation as the default orientation.
bool showViewPresetNamed(const std::string& label);
void keepViewRotationAsDefault();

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
// ---- view/: re-uploads the vertex, normal and offset-surface buffers (and the normal
// segments while shown) after the CNC simulation turned the work piece.
void updateWorkpieceBuffers();

// ---- formats/: the open dispatch. Replaces the model by the file; 1 loaded, 0 not.
int loadMeshFile(const char* path, bool centre);

// ---- view/: display settings kept in the settings file. Their start values are here so
// the view and the settings file's fall-backs share them.
constexpr float kDefaultNormalLength = 48.0f;  // normal segments are 1/48 of the extent vector
constexpr float kDefaultDotSize = 5.5f;
constexpr float kDefaultPointSize = 1.5f;
constexpr float kDefaultAxisSize = 1.5f;
constexpr float kDefaultGridSize = 10.01f;
constexpr float kDefaultGridLength = 3.0f;
constexpr float kDefaultAnimationSpeed = 0.5f;  // degrees per idle step
constexpr float kDefaultBackgroundTopGrey = 0.7f;
constexpr float kDefaultBackgroundBottomGrey = 0.3f;
extern float gVertexNormalLength;
extern float gFaceNormalLength;
extern float gDotSize;
extern float gPointSize;
extern float gAxisSize;
extern float gGridSize;
extern float gGridLength;
extern float gAnimationSpeed;
extern float gBackgroundTopColor[3];
extern float gBackgroundBottomColor[3];

// ---- core/topology: border edges after a model was installed (the open dispatch calls it
// below 50,000 triangles).
void recomputeBorderEdgesAfterLoad();

// ---- reconstruction/: merges exactly coincident points of the given arrays. Outputs may be
// the input arrays; colours may be null. Surviving points are numbered by their first use
// in triangle order (unused points are dropped), triangles that collapse are dropped.
// 1 when at least two points (and, with triangles, one triangle) remain and the outputs
// were written; 0 otherwise, outputs untouched.
int mergeDuplicatePoints(const Vector3f* inVertices, int vertexCount, const ColorRGBA* inColors,
                         const int* inTriangles, int triangleCount, Vector3f* outVertices, ColorRGBA* outColors,
                         int* outTriangles, int* outVertexCount, int* outTriangleCount);

// ---- formats/: the last step of every command that installs a new model: barycentre to
// the origin when asked, CNC work-piece values from the bounds, border edges of meshes
// below 50,000 triangles.
void fitSceneAfterLoad(bool centre);

// ---- editing/: moves the vertices so that their centroid lies at the origin, recomputes
// the bounds and re-uploads the vertex buffer (menu Compute Barycenter).
class Fl_Widget;
void computeBarycenterCb(Fl_Widget* widget, void* data);
