// Writing the batch object list (reconstruction/batch_objects.h) to one file per object:
// the numbered file names, the PTS writer that keeps each object's placement matrix, and
// the object's surface as plain arrays for the mesh writers. Reads gObjectPipelines.
#pragma once

#include "core/types.h"

#include <string>
#include <vector>

// The file name of object `index`: the index goes before the extension. A chosen name that
// ends with the extension (any letter case) keeps it after the index ("part.ply" gives
// "part_0.ply", "PART.PLY" gives "PART_0.PLY"); any other name gets it added ("part" and
// "my.folder/part" give "part_0.ply" and "my.folder/part_0.ply"; "part.stl" gives
// "part.stl_0.ply" for a PLY export).
std::string batchExportPath(const std::string& base, int index, const std::string& extension);

// Writes object i as a PTS file: the header with its transform matrix (row by row) and an
// identity projection matrix, "Number of Vertices : n", then its points moved back by the
// inverse of its transform ("%f" numbers). False when i is outside the list, the transform
// cannot be inverted, or the file cannot be written (why says which).
bool writeObjectPts(int i, const std::string& path, std::string& why);

// Object i's surface (its normals filter's output) as arrays: points, colours (r, g, b from
// its "Colors", "scalars" or "RGB" array, alpha 1; black when it has none) and the
// triangles. Empty (false) outside the list or for fewer than two points or no polygon.
struct ObjectSurfaceArrays {
  std::vector<Vector3f> vertices;
  std::vector<ColorRGBA> colors;
  std::vector<int> triangles;  // 3 per triangle
  int vertexCount() const { return static_cast<int>(vertices.size()); }
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};
bool objectSurfaceArrays(int i, ObjectSurfaceArrays& out);
