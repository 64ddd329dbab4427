// File > Export as U3D (for 3D PDF): the current model through our own encoder.
#pragma once

#include <string>

#include "formats/u3d/u3d_scene.h"

// Writes the global model to `path`. Asks "Flat = Yes   -   Smooth = No" (per-face or
// per-vertex normals). False when the model has no vertices or triangles, a triangle
// names a missing vertex, or the file cannot be written; a failed write leaves no file.
bool exportU3dFile(const std::string& path);

// The global model as encoder input (colours as red, green, blue, alpha).
u3d::MeshInput currentModelAsU3dMesh(u3d::Shading shading);

// Writes `bytes` to `path` through a temporary file beside it, renamed into place only
// when every byte reached the disk. False (and no file at `path` from this call) otherwise.
bool writeFileWhole(const std::string& path, const std::string& bytes);
