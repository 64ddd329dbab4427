// OpenCTM files through the OpenCTM library: positions and triangle indices only (normals,
// UV and attribute maps in a file are not read, and none are written). Reading into a
// staged mesh, import as the current model and the writer, which reads the global model.
#pragma once

#include "formats/staged_mesh.h"

#include <string>

// Reads the file into out. Fails (reason in error) when the library cannot load it, or
// when it holds a single triangle (0, 0, 0) as point clouds saved as meshes do.
bool readCtmFile(const char* path, StagedMesh& out, std::string& error);

// Open-table handler; true when the file became the current model.
bool importCtmFile(const char* path);

// Writes MG1 (lossless) when lossless, else MG2 with a vertex precision of 0.0001.
bool writeCtmFile(const char* path, bool lossless);
// The export: asks "Do you want to export lossless format? In case of NO, the absolute
// precision will be 0.0001" and writes the global model.
bool writeCtmFile(const char* path);
