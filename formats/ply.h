// PLY import and export. The import reads vertex positions, optional vertex colours and
// the triangles and quadrilaterals of the face element (ASCII or binary) into a staged
// mesh and makes it the current model only when the whole file was read and checked.
// The writer prints the model as ASCII PLY. Reads and writes the global mesh model.
#pragma once

#include "core/read_result.h"
#include "core/types.h"

#include <string>

struct StagedMesh;

// Scans the header text for "element vertex N", "element face N" and uchar colour
// properties. Outputs keep their values where the header does not set them. False only
// when the file cannot be opened.
bool probePlyHeader(const char* path, int* vertexCount, int* faceCount, int* colorFlag);
// Reads the whole file and counts: vertices (when it has a "vertex" element), triangles
// (when it has a "face" element; a quad counts 2, faces of other sizes 0) and the colour
// flag (the vertex element has red, green or blue).
bool countPlyElements(const char* path, int* vertexCount, int* triangleCount, int* colorFlag);
// Reads positions, colours (when the vertex element has any of red, green, blue) and
// triangles into the staged mesh; every count and index is checked, and a coordinate
// that is not a finite number refuses the file. Integer colour components are divided
// by 255, floating ones taken as they are. False with the reason.
bool readPlyStaged(const char* path, StagedMesh* mesh, std::string* error);
// The same into arrays of the caller, which hold vertexCapacity vertices (and colours) and
// triangleCapacity triangles; false when the file does not fit them. Colours are written
// when colorFlag is set and a colour array is given.
bool readPlyMesh(const char* path, Vector3f* vertices, ColorRGBA* colors, int colorFlag, int* triangles,
                 int vertexCapacity, int triangleCapacity);
// The reason File > Import and File > Append give for a file read whole that holds no
// mesh to show: fewer than 3 vertices or no triangle (a point list without faces).
constexpr const char* kPlyNoMeshReason = "The file holds fewer than 3 vertices or no triangle.";
// Makes the file the current model. On failure the model is left as it was and the
// result says "File data doesn't match or incompatible file." and why.
ReadResult importPlyFile(const char* path);
// Writes the mesh as ASCII PLY ("C" locale numbers). With a colour array, colours are
// written when noQuestion is set or the user says Yes to "Do you want to export colors
// also?". False without vertices or triangles, or when the file cannot be written.
bool writePlyAscii(const char* path, bool noQuestion, int vertexCount, int triangleCount, const Vector3f* vertices,
                   const ColorRGBA* colors, const int* triangles);
