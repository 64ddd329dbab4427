// Point files: XYZ (blank-separated triples), ASC (comma-separated triples), pcloud (ten
// header lines, then triples) and PTS (a header with a transform, then one point per
// line). Reading into a staged point set, import as the current model (points mode,
// light grey), the random colour of appended points and the XYZ, ASC and pcloud writers,
// which read gVertices.
#pragma once

#include "core/read_result.h"
#include "core/types.h"
#include "formats/staged_mesh.h"
#include "scanning/scanning_state.h"  // finishPointSetLoad

#include <string>
#include <vector>

enum class PointFileKind { Xyz, Asc, Pcloud, Pts };

// Counting and reading share one parser, so both passes always agree. XYZ and ASC are
// read a line at a time: a line that begins with three numbers (blank-separated, or each
// of the first two followed by a comma) is one point, whatever follows them (a scanner's
// intensity column); other lines, such as a header "X Y Z", are skipped. pcloud bodies
// are a stream of triples: a word that is not a number skips the rest of its line
// together with an incomplete triple. A coordinate that is not a finite number (nan, inf)
// refuses the file: the counts give 0 and the reads stop before it. So does a number too
// large for a float, wherever it stands (the reads give 0); one too small for a float
// reads as 0 or the nearest subnormal.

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
// the file's transform). False when it holds no point or a coordinate that is not a
// finite number; error's first line is "File header doesn't match or invalid file. ",
// the next the reason (naming the line). A pcloud or PTS file that holds fewer points
// than its header announces gives those it holds, and note says so.
bool readPointFile(const char* path, PointFileKind kind, StagedMesh& out, std::string& error, std::string* note);

// Open-table handler (the first set flag selects the form). On success the file is the
// current model: points mode on, Smooth off, every point light grey; the result's note
// tells of a file shorter than its header. On failure the model is untouched.
ReadResult importPointFile(const char* path, bool xyz, bool asc, bool pcloud, bool pts);

// Before gVertexCount grows by n: with colours present, extends them with one random
// colour for the n new points and re-uploads the colour buffer.
void extendVertexColors(int n);

bool writeXyzFile(const char* path);
bool writeAscFile(const char* path);
bool writePcloudFile(const char* path);
