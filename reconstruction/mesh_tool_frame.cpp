// The shared steps of the VTK mesh tools: busy bracket, guards, clean pass, result check,
// in-place write-back, model replacement and the exception report.
#include "reconstruction/mesh_tool_frame.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "core/normals.h"
#include "core/services.h"
#include "core/vtk_bridge.h"

#include <FL/Fl.H>
#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

BusyBracket::BusyBracket(int& flag) : flag_(flag) {
  flag_ = 1;
  Fl::check();
}

BusyBracket::~BusyBracket() { flag_ = 0; }

bool meshToolHasTriangles() { return gTriangles && gTriangleCount > 0 && gVertexCount > 0 && gVertices; }

bool meshToolHasMesh() { return gVertices && gTriangles && gVertexCount >= 2 && gTriangleCount >= 1; }

vtkSmartPointer<vtkPolyData> modelAsPolyData(bool withColors) {
  vtkSmartPointer<vtkPolyData> polyData;
  if (!gVertices || gVertexCount <= 0) return nullptr;
  if (!meshToPolyData(polyData, withColors ? gVertexColors : nullptr, gVertices, gTriangles, gVertexCount,
                      gTriangles ? gTriangleCount : 0))
    return nullptr;
  return polyData;
}

vtkSmartPointer<vtkCleanPolyData> makeCleanPass() {
  auto clean = vtkSmartPointer<vtkCleanPolyData>::New();
  clean->SetTolerance(0.0);
  clean->ConvertLinesToPointsOn();
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  return clean;
}

bool meshToolResultUsable(vtkPolyData* result, ResultRule rule) {
  const vtkIdType points = result ? result->GetNumberOfPoints() : 0;
  const vtkIdType polygons = result ? result->GetNumberOfPolys() : 0;
  if (rule == ResultRule::Strict) return points >= 2 && polygons >= 1;
  return points >= 2 || polygons >= 1;
}

namespace {

// The per-vertex and per-triangle extras that followed the old numbering.
void releaseRenumberedExtras() {
  freeVertexRings();
  freeTriangleAdjacency();
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  releaseArray(gTexCoords);
  releaseArray(gVertexUVs);
  releaseArray(gVertexNormalLines);
  releaseArray(gFaceNormalLines);
}

// Counts the cells polyDataToMesh would write (polygons of three valid point ids).
int countWritableTriangles(vtkPolyData* result) {
  int triangles = 0;
  vtkCellArray* polys = result->GetPolys();
  if (!polys) return 0;
  const vtkIdType points = result->GetNumberOfPoints();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
    if (n != 3) continue;
    if (ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[0] >= points || ids[1] >= points || ids[2] >= points) continue;
    ++triangles;
  }
  return triangles;
}

// Keeps gModelLoaded at 0 while the arrays are rewritten and sets it again on any way out:
// the arrays hold a whole model before and after the rewrite.
class ModelLoadedPause {
 public:
  ModelLoadedPause() { gModelLoaded = 0; }
  ~ModelLoadedPause() { gModelLoaded = 1; }
};

}  // namespace

bool writeResultInPlace(vtkPolyData* result, bool withColors) {
  if (!result || !gVertices || !gTriangles) return false;
  const vtkIdType points = result->GetNumberOfPoints();
  if (points > gVertexCount) return false;
  const int triangles = countWritableTriangles(result);
  if (triangles > gTriangleCount) return false;

  ModelLoadedPause pause;
  ColorRGBA* colors = withColors ? gVertexColors : nullptr;
  int written = 0;
  if (!polyDataToMesh(result, colors, gVertices, gTriangles, gVertexCount, triangles, nullptr, &written))
    return false;
  gVertexCount = static_cast<int>(points);
  gTriangleCount = written;
  releaseRenumberedExtras();
  if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  updateModelBounds();
  markMeshRewritten();
  if (colors) markModelChanged(kChangedColors);
  return true;
}

namespace {
// The poly data becomes the model (its colours with it); the old colours and scene go.
// Its arrays are made first: when they do not fit, the memory message is shown and the
// model stays as it was (false).
bool installPolyDataAsModel(vtkPolyData* install, bool resetCamera) {
  NewModelArrays model;
  if (!polyDataToNewModel(install, model)) {
    showAllocationError(0);
    return false;
  }
  releaseArray(gVertexColors);
  markModelChanged(kHideColors);
  installNewModel(std::move(model), resetCamera);
  return true;
}
}  // namespace

bool replaceModelWithImport(vtkPolyData* result) {
  if (!result) return false;
  auto install = vtkSmartPointer<vtkPolyData>::New();
  install->ShallowCopy(result);
  if (!installPolyDataAsModel(install, true)) return false;
  markModelChanged(kSceneReplaced | kChangedEverything | (gVertexColors ? kShowColors : kHideColors));
  fitSceneForNewModel(true);
  return true;
}

bool replaceModelWithResult(vtkPolyData* result, bool carryColors, bool alwaysColors) {
  if (!result) return false;
  const bool keepColors = alwaysColors || (carryColors && gVertexColors != nullptr);
  // The result is kept apart from the filters (and, without colours, from its colour arrays).
  auto install = vtkSmartPointer<vtkPolyData>::New();
  install->ShallowCopy(result);
  if (!keepColors) {
    for (const char* name : {"Colors", "scalars", "RGB"}) install->GetPointData()->RemoveArray(name);
  }
  const int wasLoaded = gModelLoaded;
  gModelLoaded = 0;
  if (!installPolyDataAsModel(install, false)) {
    gModelLoaded = wasLoaded;  // the model shown stays
    return false;
  }
  // Colours were kept but the result had none of its own: black, as a fresh colour array.
  if (keepColors && !gVertexColors) {
    gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
    if (gVertexColors)
      for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA{0, 0, 0, 1};
  }
  markModelChanged(kSceneReplaced | kChangedEverything | (gVertexColors ? kShowColors : kHideColors));
  fitSceneForNewModel(false);
  gModelLoaded = 1;
  return true;
}

void reportMeshToolException(const std::exception& e) {
  consoleLine("%s", e.what());
  reportProcessingError(0);
}
