// Cell deletion with VTK: links, deleted cells, clean.
#include "core/console.h"
#include "editing/cell_deletion_vtk.h"

#include "core/messages.h"
#include "core/vtk_bridge.h"

#include <vtkCleanPolyData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstdio>
#include <exception>

namespace {

// DeleteCell only marks a cell as empty, so the ids keep their meaning throughout the loop;
// RemoveDeletedCells then closes the gaps, and with four cells and ids 1 and 2, old cell 3 becomes
// cell 1. Points stay, even unused ones.
void deleteCells(vtkPolyData* surface, const int* ids, int idCount) {
  surface->BuildLinks();
  for (int i = 0; i < idCount; ++i) {
    // Needs the links from BuildLinks and must precede DeleteCell, while the cell's point list can
    // still be read.
    surface->RemoveCellReference(ids[i]);
    surface->DeleteCell(ids[i]);
  }
  surface->RemoveDeletedCells();
  surface->Modified();
}

vtkSmartPointer<vtkPolyData> cleaned(vtkPolyData* surface) {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetInputData(surface);
  // Zero tolerance merges only points at identical positions; unused points are dropped too.
  clean->SetTolerance(0.0);
  // A triangle that collapses in the merge becomes a line, which polyDataToMesh skips.
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->PointMergingOn();
  clean->Update();
  vtkSmartPointer<vtkPolyData> out = clean->GetOutput();
  return out;
}

}  // namespace

bool deleteCellsFromPolyData(vtkPolyData* surface, const int* ids, int idCount) {
  if (!surface || !ids || idCount <= 0) return false;
  try {
    deleteCells(surface, ids, idCount);
    vtkSmartPointer<vtkPolyData> result = cleaned(surface);
    // The result is a separate object, so emptying surface does not touch it.
    surface->Initialize();
    surface->DeepCopy(result);
    return true;
  } catch (const std::exception& e) {
    consoleText(e.what());
    reportProcessingError(0);
    return false;
  }
}

int deleteTrianglesByIdsVtk(Vector3f* positions, int* triangles, ColorRGBA* colors, int vertexCount,
                            int triangleCount, const int* ids, int idCount, bool clean, int* outVertexCount,
                            int* outTriangleCount) {
  if (!positions || !triangles || !ids || idCount <= 0) return 0;
  vtkSmartPointer<vtkPolyData> surface;
  if (!meshToPolyData(surface, colors, positions, triangles, vertexCount, triangleCount)) return 0;
  try {
    // The ids are triangle indices, since meshToPolyData makes one cell per triangle in order.
    deleteCells(surface, ids, idCount);
    vtkSmartPointer<vtkPolyData> result = clean ? cleaned(surface) : surface;
    int points = 0, written = 0;
    // The input counts suffice as capacities because deletion and cleaning never add points or
    // triangles.
    if (!polyDataToMesh(result, colors, positions, triangles, vertexCount, triangleCount, &points, &written)) return 0;
    if (outVertexCount) *outVertexCount = points;
    if (outTriangleCount) *outTriangleCount = written;
    return 1;
  } catch (const std::exception& e) {
    consoleText(e.what());
    reportProcessingError(0);
    return 0;
  }
}
