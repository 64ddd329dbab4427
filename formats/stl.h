// STL, binary and ASCII: kind detection, reading into a staged mesh (three vertices per
// facet), the optional unification of coincident corners, import as the current model
// and the writers. The import replaces the global model only after the whole file has
// been read; the writers read gVertices, gTriangles and gFaceNormals.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <functional>

#include <string>
#include <vector>

// Facets above which the import and the append offer to unify duplicated vertices.
constexpr int kStlUnifyThreshold = 200000;

// 1 binary, 0 ASCII (also for a file that cannot be opened: readStlFile then says why).
int isBinaryStl(const char* path);

// Reads the file (binary or ASCII by isBinaryStl) into out: facet i becomes vertices
// 3i, 3i + 1, 3i + 2 and triangle (3i, 3i + 1, 3i + 2). False with the reason in error
// when nothing could be read or a coordinate is not a finite number (the line or facet
// is named). A binary file shorter than its announced facet count gives the facets it
// holds, and note says so (empty otherwise).
bool readStlFile(const char* path, StagedMesh& out, std::string& error, std::string* note = nullptr);

// Expands a facet list (nine floats per facet) into vertices and triangles.
void expandStlFacets(std::vector<Vector3f>& vertices, std::vector<int>& triangles, const std::vector<float>& facets);

// Merges corners with identical coordinates (mergeCoincidentPoints: hashed side by side,
// points numbered by first use) and drops the triangles that collapse. Returns the number
// of vertices removed; when fewer than two points or no triangle would remain, both
// arrays are emptied.
int unifyStlVertices(std::vector<Vector3f>& vertices, std::vector<int>& triangles);

// Whether coincident corners of a large file are merged. The command that opens the file
// asks the user ("Do you want to unify duplicated vertices?"); readers ask nothing.
using StlUnifyQuestion = std::function<bool()>;

// Above kStlUnifyThreshold triangles runs the question (none: not unified) and on Yes
// unifies the staged mesh; removed receives the vertices taken away. Failed: fewer than
// 2 vertices or no triangle remain. The caller sets gRemovedDuplicateCount after a
// Unified answer (the import only once installed).
enum class StlUnifyResult { NotAsked, Declined, Unified, Failed };
StlUnifyResult offerStlUnify(StagedMesh& mesh, int* removed, const StlUnifyQuestion& unify);

// Rewrites the triangles of the global model so that each corner of facet j (facet
// list: nine floats per facet) refers to the vertex of gVertices[0 .. uniqueCount)
// equal to it within 0.00001 per axis (the last such vertex wins).
void matchStlCornersToVertices(int uniqueCount, const float* facets);

// Open-table handler: reads, offers unification through the question, installs. The
// result says why a file was refused; its note tells of a file cut short.
ReadResult importStlFile(const char* path, const StlUnifyQuestion& unify = {});

// Writes the triangles with the given face normals. binary chooses the form without a
// question; the path-only form asks "Binary = Yes       -      ASCII = No".
bool writeStlFile(int triangleCount, const Vector3f* vertices, const Vector3f* faceNormals, const int* triangles,
                  const char* path, bool binary);
bool writeStlFile(int triangleCount, const Vector3f* vertices, const Vector3f* faceNormals, const int* triangles,
                  const char* path);
// The export of the global model (gFaceNormals), asking the Binary/ASCII question.
bool writeStlFile(const char* path);
