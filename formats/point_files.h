// Point files: XYZ (blank-separated triples), ASC (comma-separated triples), pcloud (ten
// header lines, then triples) and PTS (a header with a transform, then one point per
// line). Reading into a staged point set, import as the current model (points mode,
// light grey), the random colour of appended points and the XYZ, ASC and pcloud writers,
// which read gVertices.
#pragma once

#include "core/types.h"
#include "formats/staged_mesh.h"

#include <string>
#include <vector>

enum class PointFileKind { Xyz, Asc, Pcloud, Pts };

// Counting and reading share one parser, so both passes always agree. A word that is not
// a number ends its line: the rest of that line and an incomplete triple begun on it are
// skipped (a header line such as "X Y Z" is skipped whole).

// Number of complete triples; -1 when the file cannot be opened. Begins the progress display.
long long countXyzPoints(const char* path, bool blank, bool comma);
// Reads up to count triples into positions (which holds count entries); returns how many.
long long readXyzPoints(const char* path, long long count, Vector3f* positions, bool blank, bool comma);

// The count of line 4 ("element vertex N"); 0 when the file cannot be read or the line
// holds no count ("File not found." on standard error when it cannot be opened).
long long readPcloudVertexCount(const char* path);
// Reads up to count triples after the ten header lines; returns how many were stored.
long long readPcloudPoints(const char* path, long long count, Vector3f* positions);

// The count of the first "Number of Vertices : N" line; 0 when none, -1 when the file
// cannot be opened.
long long readPtsVertexCount(const char* path);
// Fills the matrix (identity when the file has no four-number lines) and stores up to
// count three-number lines; returns how many were stored, -1 when the file cannot be opened.
long long readPtsPoints(Matrix4f* matrix, const char* path, Vector3f* positions, long long count);

// Reads a point file into out (positions only; PTS points already moved by the inverse of
// the file's transform). False with the reason in error when it holds no point. A pcloud
// or PTS file that holds fewer points than its header announces gives those it holds,
// and note says so.
bool readPointFile(const char* path, PointFileKind kind, StagedMesh& out, std::string& error, std::string* note);

// Open-table handler (the first set flag selects the form); true when the file became
// the current model: points mode on, Smooth off, every point light grey.
bool importPointFile(const char* path, bool xyz, bool asc, bool pcloud, bool pts);

// Before gVertexCount grows by n: with colours present, extends them with one random
// colour for the n new points and re-uploads the colour buffer.
void extendVertexColors(int n);

bool writeXyzFile(const char* path);
bool writeAscFile(const char* path);
bool writePcloudFile(const char* path);
