// Scan patches: in patch mode every finished camera scan is kept as one cleaned VTK surface
// with point normals in gObjectPipelines (100 entries), the newest can be aligned to the one
// before it (iterative closest points), and the union of all patches becomes the model.
// Reads the scanned arrays; writes gObjectPipelines, gObjectPipelineCount, gScanPatchesOn
// and, in showScanPatches, the model.
#pragma once

#include "core/types.h"

#include <string>

constexpr int kScanPatchCapacity = 100;
extern const char* const kTooManyPatchesText;

// Alignment options of the "360 Scanning" group: "Align Patches" (0 at start),
// "Optimized Align" (1: the closest-point stage runs first), the radius and iterations of
// the curvature stage (5 and 100).
extern int gAlignPatches;
extern int gOptimizedAlign;
extern float gAlignRadius;
extern float gAlignIterations;

// Patches stored (gObjectPipelineCount).
int scanPatchCount();

// Patch mode on: a fresh 100-entry list, count 0. False (mode unchanged) without memory.
bool startScanPatches();
// Patch mode off: the list released, count 0.
void stopScanPatches();

// Stores a scan (points, optional colours, triangles) as the next patch. Refused, with the
// limit warning in why, when the list is full; false with a reason when VTK fails.
bool addScanPatchFrom(const Vector3f* points, const ColorRGBA* colors, const int* triangles, int pointCount,
                      int triangleCount, std::string& why);
// The same for the current scanned arrays.
bool addScanPatch(std::string& why);
// Aligns the newest patch to the one before it (nothing with fewer than two): with
// "Optimized Align" first by iterative closest points (200 rounds, 200 landmarks), then
// always by curvature features (gAlignIterations rounds within gAlignRadius). False when
// the closest-point stage gave nothing (the patch stays as it was, no second stage).
bool alignLastScanPatch();
// The closest-point stage alone.
bool alignLastScanPatchClosestPoints();
// The union of the first n patches (entry 0 alone for n = 0) as a new model; false (model
// unchanged) with the limit warning in why above 98 patches, or for fewer than 3 polygons.
bool showScanPatches(std::string& why);
// "Rmv Last Patch": one patch fewer, never below one, and the union shown again.
bool removeLastScanPatch(std::string& why);

// Mean distance from each point of patch a to the closest point of patch b (for tests and
// the console).
double meanPatchDistance(int a, int b);
