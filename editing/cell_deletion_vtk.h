// Triangle deletion on VTK surfaces: the object list's surfaces are filtered in place, and
// the same steps on plain arrays serve as the reference the array routine is measured and
// checked against.
#pragma once

#include "core/types.h"

class vtkPolyData;

// Deletes the listed cells (valid, distinct ids) from the surface, removes the deleted
// cells, cleans the surface (exactly coincident points merged, unused points dropped,
// collapsed triangles turned into lines or vertices) and puts the cleaned result into it.
// False, after the "#11" message, when VTK fails.
bool deleteCellsFromPolyData(vtkPolyData* surface, const int* ids, int idCount);

// deleteTrianglesByIds (editing/triangle_removal.h) done entirely with VTK: the arrays go
// into a poly data, the cells are deleted there, cleaned when asked, and written back.
int deleteTrianglesByIdsVtk(Vector3f* positions, int* triangles, ColorRGBA* colors, int vertexCount,
                            int triangleCount, const int* ids, int idCount, bool clean, int* outVertexCount,
                            int* outTriangleCount);
