// FCS text meshes: an eleven-line header with the vertex and face counts, then the
// vertices and the 0-based triangles as white-space separated numbers. Reading into a
// staged mesh, import as the current model and the writer.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <string>

// Counts from the "Number of Vertices : N" and "Number of Faces : N" header lines (the
// faces line ends the scan); counts not found keep the caller's values. False only when
// the file cannot be opened.
bool readFcsHeader(const char* path, int& vertexCount, int& faceCount);

// Reads the whole file into out. Fails (reason in error) when the file cannot be opened,
// announces fewer than 3 vertices and no face, holds fewer numbers than its counts need,
// holds text where a number belongs or a coordinate that is not a finite number, or a
// triangle refers to a vertex that does not exist. The error's first line is "File data
// doesn't match or incompatible file.", the next the reason (naming the line).
bool readFcsFile(const char* path, StagedMesh& out, std::string& error);

// Open-table handler; on failure the model is untouched and the result says why.
ReadResult importFcsFile(const char* path);

bool writeFcsFile(const char* path, int vertexCount, int triangleCount, const Vector3f* vertices,
                  const int* triangles);
// The export of the global model.
bool writeFcsFile(const char* path);
