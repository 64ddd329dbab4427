// The model the virtual scanner scans: its own arrays (not the global model), normalised
// on import so that its largest side spans 8 scene units beside the 12-unit reference
// plane, and its box in the file's units, into which the scanned points are fitted.
#pragma once

#include "core/types.h"

#include <string>
#include <vector>

struct VirtualScanModel {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;  // 3 per triangle
  std::vector<Vector3f> faceNormals;
  std::vector<Vector3f> vertexNormals;
  std::vector<ColorRGBA> colors;  // empty or one per vertex
  // Box of the imported model after centring, in the file's units ("Original").
  float boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};
  // File units per scene unit (the inverse of the import normalisation).
  float unitsPerSceneUnit = 1;

  int vertexCount() const { return static_cast<int>(vertices.size()); }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
  bool empty() const { return vertices.empty() || triangles.empty(); }
};
extern VirtualScanModel gVirtualModel;
// Counts the changes of gVirtualModel (install, scaling, clearing): the scanner's view
// draws a new frame when it moves on.
extern unsigned long long gVirtualModelRevision;

// Largest side of the normalised model in scene units.
constexpr float kVirtualModelSpan = 8.0f;

// Replaces the virtual model by the given mesh, centred at its centroid and normalised;
// normals made. Refused (the current model kept, the reason in why) with fewer than 3
// vertices, no triangle, an index out of range, colours that do not match the vertices,
// a non-finite coordinate or a flat point (all vertices equal).
bool installVirtualModel(std::vector<Vector3f> vertices, std::vector<int> triangles, std::vector<ColorRGBA> colors,
                         std::string* why);

// The "Scaling" dialog's Apply: scale by factor, then rotate about X, Y and Z (degrees).
// Normals and the box are brought up to date, so scans fit the model as it now is.
void scaleAndRotateVirtualModel(float factor, float degreesX, float degreesY, float degreesZ);

void clearVirtualModel();
