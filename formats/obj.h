// Wavefront OBJ: positions, texture coordinates and polygon faces (fan-triangulated)
// read into a staged mesh and installed as the current model; the simpler reader of the
// CNC tool models (positions, normals, vertex//normal triangles); and the OBJ writer,
// which reads the arrays it is handed (the export passes the global model).
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"
#include "formats/text_scan.h"

#include <optional>
#include <string>

// Results of readObjFile and importObjFile.
constexpr int kObjFailed = 0;
constexpr int kObjLoaded = 1;
constexpr int kObjMaterialLibrary = 2;  // the file names a material library: hand it to Assimp

// Reads the file into out. Every face corner takes the texture coordinate its face names
// ("v/t", "v/t/n"); a position used with two different texture coordinates is split into
// two vertices. Negative indices count back from the last element read. UVs are staged
// only when the file has "vt" lines. A coordinate is read as strtod reads it (the longest
// number; "3.1+e2" is 3.1) and what follows the third is skipped; a coordinate that is not
// a finite number refuses the file. Returns kObjLoaded, kObjMaterialLibrary (out left
// empty) or kObjFailed with the reason (naming the line where it can) in error.
int readObjFile(const char* path, StagedMesh& out, std::string& error);

// Texts of at least twice this many bytes are cut at line starts into stretches read side
// by side; the result (and any failure's message) is the one reading in one pass gives.
constexpr long long kObjMinStretchBytes = 4 << 20;
// readObjFile's reading of a text already in memory (bytes as readFileBytes leaves them:
// one NUL after the text), cut into stretches of at least minStretchBytes.
int readObjText(const ByteBuffer& bytes, StagedMesh& out, std::string& error,
                long long minStretchBytes = kObjMinStretchBytes);

// Open-table handler. On failure the model is untouched; materialLibrary tells whether the
// file names a material library (the open dispatch then hands it to the next reader).
ReadResult importObjFile(const char* path, bool* materialLibrary = nullptr);

// ---- CNC tool models ----------------------------------------------------------------------

struct ObjToolCounts {
  int vertexCount = 0;
  int faceCount = 0;
  int lineCount = 0;
  int normalCount = 0;
};

// Pre-scan of a tool model; none when the file cannot be opened ("File not found." on
// standard error). A face whose vertex index is below 1 or beyond the positions read so
// far (or a face without three corners) makes all counts 0.
std::optional<ObjToolCounts> countObjWithNormals(const char* path);

// Fills positions (counts.vertexCount), normals (counts.vertexCount entries; extra "vn"
// lines are ignored) and triangles (3 x counts.faceCount, 0-based). Never writes beyond
// those sizes; a face referring to a position outside them, or a coordinate that is not a
// finite number, fails with the line named. Fails too when the file cannot be opened.
ReadResult readObjWithNormals(Vector3f* vertices, Vector3f* normals, const char* path, const ObjToolCounts& counts,
                              int* triangles);

// ---- Writer ------------------------------------------------------------------------------

// Writes the OBJ file. When uvs are given the user is asked "Do you want to export vertex
// normals and UV coordinates?" (the normals section is left out when none are given). False without
// vertices, triangles or with a triangle count of 0, or on any write error.
bool writeObjFile(const Vector3f* vertexNormals, const float* uvs, const char* path, int vertexCount,
                  int triangleCount, const Vector3f* vertices, const int* triangles);
// The export of the global model (gVertexNormals and gVertexUVs).
bool writeObjFile(const char* path);
