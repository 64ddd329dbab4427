// OpenCTM files through the OpenCTM library: positions and triangle indices only (normals,
// UV and attribute maps in a file are not read, and none are written). Reading into a
// staged mesh, import as the current model and the writer, which reads the global model.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <string>

// Walks the file's header and chunks without the library: at most 8 UV and 8 attribute
// maps, counts the model can hold, every block within the file and large enough for the
// counts it carries. Empty when the file may be handed to the library; else the reason.
std::string checkCtmFile(const char* path);

// Reads the file into out. Fails when checkCtmFile refuses it, when the library cannot
// load it, when it holds a single triangle (0, 0, 0) as point clouds saved as meshes do,
// or a coordinate that is not a finite number. The error's first line is "File data
// doesn't match or incompatible file.", the next the reason.
bool readCtmFile(const char* path, StagedMesh& out, std::string& error);

// Open-table handler; on failure the model is untouched and the result says why.
ReadResult importCtmFile(const char* path);

// Writes MG1 (lossless) when lossless, else MG2 with a vertex precision of 0.0001.
bool writeCtmFile(const char* path, bool lossless);
// The export: asks "Do you want to export lossless format? In case of NO, the absolute
// precision will be 0.0001" and writes the global model.
bool writeCtmFile(const char* path);
