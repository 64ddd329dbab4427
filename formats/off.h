// Geomview OFF and COFF: counts, the colour test, reading into a staged mesh (COFF with
// per-vertex colours), import as the current model and the OFF/COFF writer, which reads
// the global model. Diagnostics go to standard error in the Geomview reader's form.
#pragma once

#include "core/read_result.h"
#include "formats/staged_mesh.h"

#include <optional>
#include <string>

struct OffCounts {
  int vertexCount = 0;
  int polygonCount = 0;
};

// Result codes of readOffFile.
enum OffResult {
  kOffCannotOpen = 0,
  kOffOk = 1,
  kOffNoCounts = 2,
  kOffBadVertex = 3,
  kOffBadPolygon2 = 5,
  kOffBadTriangle = 6,
  kOffIndexOutOfRange = 7,
  kOffUnsupportedPolygon = 8,
};

// The counts from the keyword line ("OFF 8 12 0") or from the line after it; none when
// the file cannot be opened, zero counts (with the code 2 text) when there are none.
std::optional<OffCounts> readOffCounts(const char* path);
// 1 when the first word is "COFF" (any letter case); else 0 with a diagnostic.
int isColorOff(const char* path);

// Reads the file into out (colours too for a COFF file). Triangles are stored in reverse
// file order; two-vertex polygons are read and dropped. Returns an OffResult, with its
// text written to standard error, and the precise reason (naming the line) in reason. A
// coordinate that is not a finite number is a bad vertex. A file that ends before all
// announced polygons keeps the triangles read.
int readOffFile(const char* path, StagedMesh& out, std::string* reason = nullptr);

// Open-table handler; on failure the model is untouched and the result says why.
ReadResult importOffFile(const char* path);

// Writes the global model; asks "Do you want to export colors?" when it has colours.
bool writeOffFile(const char* path);
