// File > Export as U3D (for 3D PDF): the current model through our own encoder.
#pragma once

#include <string>

#include "formats/u3d/u3d_scene.h"

// Writes the global model to `path`. Asks "Flat = Yes   -   Smooth = No" (per-face or
// per-vertex normals). False when the model has no vertices or triangles, a triangle
// names a missing vertex, or the file cannot be written; a failed write leaves the file that was
// there as it was and no other.
bool exportU3dFile(const std::string& path);

// The global model as encoder input (colours as red, green, blue, alpha).
u3d::MeshInput currentModelAsU3dMesh(u3d::Shading shading);
