// LightWave LWO2 objects (.lwo): points of every layer (moved by the layer's pivot),
// FACE and PTCH polygons as triangle fans, import as the current model and the writer.
// The file's y and z axes are the program's z and y: points are swapped both ways.
// The import writes the model; the writer reads it.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <string>
#include <vector>

// Reads the file into out (positions and triangles). Fails with the reason when the file
// is not LWO2, a chunk is damaged, a polygon names a point that does not exist, or the
// file holds fewer than 2 points or no triangle.
ReadResult readLwoFile(const char* path, StagedMesh& out);

// File > Import: the file becomes the model; a file that fails leaves the model alone.
ReadResult loadLwoFile(const char* path);

// The file bytes for the given mesh (no checks of the counts).
std::vector<unsigned char> buildLwoFile(const Vector3f* vertices, int vertexCount, const int* triangles,
                                        int triangleCount);

// Writes the global model; shows nothing. False when there is nothing to write, when the
// model has more than 16,777,215 vertices (the reason noted for takeExportRefusal()) or when
// the file cannot be written completely (platform::lastWriteError() says why).
bool writeLwoFile(const std::string& path);
