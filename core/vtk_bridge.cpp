// Mesh arrays to and from vtkPolyData, colour arrays, and the object pipelines.
#include "core/vtk_bridge.h"

#include "core/console.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/new_model.h"
#include "core/messages.h"
#include "core/object_list_backup.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCurvatures.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Carries triangle meshes between plain arrays and vtkPolyData in both directions, and keeps the
// list of per-object VTK records with one held backup of it. Imports walk the polygon cells
// through one filter, so counting and filling see the same triangles; a whole model is built aside
// and installed only once it is complete. The list pointer and its count are shared state that the
// release, backup and restore code reads together. A backup belongs to the list array it was taken
// of and goes when that array is freed.
ObjectPipeline* gObjectPipelines = nullptr;
// Bounds the walks over the list. It can fall below the number of records allocated, because
// installing a copy changes this count and leaves the array itself in place.
int gObjectPipelineCount = 0;

// Every record starts with all five objects made but nothing connected: the filters have no input
// until other code gives them one.
ObjectPipeline::ObjectPipeline()
    : surface(vtkSmartPointer<vtkPolyData>::New()),
      normals(vtkSmartPointer<vtkPolyDataNormals>::New()),
      curvatureA(vtkSmartPointer<vtkCurvatures>::New()),
      curvatureB(vtkSmartPointer<vtkCurvatures>::New()),
      transform(vtkSmartPointer<vtkTransform>::New()) {}

// References are dropped in the reverse of the constructor's order, so the filters let go of their
// input before the record gives up its surface.
ObjectPipeline::~ObjectPipeline() {
  transform = nullptr;
  curvatureB = nullptr;
  curvatureA = nullptr;
  normals = nullptr;
  surface = nullptr;
}

namespace {

void reportBridgeFailure(const std::exception& e) {
  // The text goes in as an argument, not as the format, so a percent sign inside an exception
  // message is printed as it stands.
  consoleLine("%s", e.what());
  reportProcessingError(0);
}

// The first of "Colors", "scalars", "RGB" that is a three-component float array.
vtkFloatArray* findColorArray(vtkPolyData* polyData) {
  vtkPointData* pd = polyData->GetPointData();
  if (!pd) return nullptr;
  for (const char* name : {"Colors", "scalars", "RGB"}) {
    // An array of another type gives null here and the next name is tried. The first float array
    // found settles the search: with a component count other than 3 the answer is null, and later
    // names are not looked at.
    vtkFloatArray* a = vtkFloatArray::SafeDownCast(pd->GetArray(name));
    if (a) return a->GetNumberOfComponents() == 3 ? a : nullptr;
  }
  return nullptr;
}

// Triangles of the poly data's polygon array that are exactly three valid ids, in order.
template <class Sink>
void forEachValidTriangle(vtkPolyData* polyData, Sink&& sink) {
  vtkCellArray* polys = polyData->GetPolys();
  if (!polys) return;
  const vtkIdType pointCount = polyData->GetNumberOfPoints();
  vtkIdType npts = 0;
  const vtkIdType* ids = nullptr;
  // NewIterator hands over a reference that the caller owns; TakeSmartPointer adopts it without
  // adding another, so the iterator is freed on every way out.
  auto it = vtk::TakeSmartPointer(polys->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell()) {
    it->GetCurrentCell(npts, ids);
    // Skipped cells leave no gap, so a triangle's number can differ from its cell's number: with
    // cells of 3, 4 and 3 points, the third cell becomes triangle 1.
    if (npts != 3) continue;
    if (ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[0] >= pointCount || ids[1] >= pointCount ||
        ids[2] >= pointCount)
      continue;
    // The sink returns false to end the walk early. The ids fit an int because they are below the
    // point count, which both callers have already held to the int range.
    if (!sink(static_cast<int>(ids[0]), static_cast<int>(ids[1]), static_cast<int>(ids[2]))) return;
  }
}

}  // namespace

// Builds a new poly data in `out`, replacing what it held. Points, triangles and colours are each
// left out when their array is null or their count is not positive. Corner indices are copied
// without a range check, and the colours' alpha is dropped.
bool meshToPolyData(vtkSmartPointer<vtkPolyData>& out, const ColorRGBA* colors, const Vector3f* points,
                    const int* triangles, int pointCount, int triangleCount) {
  try {
    out = vtkSmartPointer<vtkPolyData>::New();
    auto vtkPts = vtkSmartPointer<vtkPoints>::New();
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    out->SetPoints(vtkPts);
    if (points && pointCount > 0) {
      // The type has to be set before the size: changing it later swaps in a new, empty data
      // array.
      vtkPts->SetDataTypeToDouble();
      vtkPts->SetNumberOfPoints(pointCount);
      for (int i = 0; i < pointCount; ++i) vtkPts->SetPoint(i, points[i].x, points[i].y, points[i].z);
    }
    if (triangles && triangleCount > 0) {
      cells->AllocateExact(triangleCount, 3LL * triangleCount);
      vtkIdType ids[3];
      for (int t = 0; t < triangleCount; ++t) {
        // The 3LL makes the index 64-bit; in int, 3 * t would overflow from t = 715827883 on.
        ids[0] = triangles[3LL * t];
        ids[1] = triangles[3LL * t + 1];
        ids[2] = triangles[3LL * t + 2];
        cells->InsertNextCell(3, ids);
      }
      out->SetPolys(cells);
    }
    if (colors && pointCount > 0) {
      auto array = vtkSmartPointer<vtkFloatArray>::New();
      array->SetNumberOfComponents(3);
      array->SetName("Colors");
      array->SetNumberOfTuples(pointCount);
      for (int i = 0; i < pointCount; ++i) {
        float rgb[3] = {colors[i].r, colors[i].g, colors[i].b};
        array->SetTypedTuple(i, rgb);
      }
      out->GetPointData()->AddArray(array);
    }
    return out->GetPoints() != nullptr;
  } catch (const std::exception& e) {
    reportBridgeFailure(e);
    return false;
  }
}

// Copies into the caller's arrays, any of which may be null to skip that part. The counts are
// zeroed first and set only at the end, so a false return leaves them at 0, though the arrays may
// be partly written by then. More points than pointCapacity is a failure, even with outPoints
// null; more triangles than triangleCapacity are just cut off.
bool polyDataToMesh(vtkPolyData* polyData, ColorRGBA* outColors, Vector3f* outPoints, int* outTriangles,
                    int pointCapacity, int triangleCapacity, int* outPointCount, int* outTriangleCount) {
  if (outPointCount) *outPointCount = 0;
  if (outTriangleCount) *outTriangleCount = 0;
  if (!polyData) return false;
  try {
    const vtkIdType n = polyData->GetNumberOfPoints();
    if (n > pointCapacity) return false;
    vtkPoints* pts = polyData->GetPoints();
    if (outPoints && pts) {
      double p[3];
      for (vtkIdType i = 0; i < n; ++i) {
        pts->GetPoint(i, p);
        outPoints[i] = Vector3f(float(p[0]), float(p[1]), float(p[2]));
      }
    }
    if (outColors && n > 0) {
      if (vtkFloatArray* a = findColorArray(polyData)) {
        // The array may hold fewer tuples than there are points; colours past its end, and every
        // alpha, keep what the caller put there.
        const vtkIdType tuples = std::min<vtkIdType>(n, a->GetNumberOfTuples());
        float rgb[3];
        for (vtkIdType i = 0; i < tuples; ++i) {
          a->GetTypedTuple(i, rgb);
          outColors[i].r = rgb[0];
          outColors[i].g = rgb[1];
          outColors[i].b = rgb[2];
        }
      }
    }
    int written = 0;
    if (outTriangles) {
      forEachValidTriangle(polyData, [&](int a, int b, int c) {
        if (written >= triangleCapacity) return false;
        outTriangles[3LL * written] = a;
        outTriangles[3LL * written + 1] = b;
        outTriangles[3LL * written + 2] = c;
        ++written;
        return true;
      });
    }
    if (outPointCount) *outPointCount = static_cast<int>(n);
    if (outTriangleCount) *outTriangleCount = written;
    return true;
  } catch (const std::exception& e) {
    reportBridgeFailure(e);
    return false;
  }
}

// Works in two passes: the first counts the valid triangles to size the arrays, the second has
// polyDataToMesh fill them. Only `model` is touched, never the current mesh, so the caller can
// drop the result on failure.
bool polyDataToNewModel(vtkPolyData* polyData, NewModelArrays& model) {
  if (!polyData) return false;
  const vtkIdType n = polyData->GetNumberOfPoints();
  if (n > 0x7fffffff) return false;
  int triangleCount = 0;
  forEachValidTriangle(polyData, [&](int, int, int) {
    ++triangleCount;
    // Stops at 715827882 triangles, whose 2147483646 corner indices are the most whole triangles
    // an int can count.
    return triangleCount < 0x7fffffff / 3;
  });
  const int pointCount = static_cast<int>(n);
  const bool withColors = findColorArray(polyData) != nullptr;
  model.vertexCount = pointCount;
  model.triangleCount = triangleCount;
  if (!makeNewModelArrays(model, withColors ? kNewModelColors : 0u)) return false;
  // What the poly data may leave unwritten: points it has no array for, colours past its
  // tuples and the colours' alpha.
  if (!polyData->GetPoints()) std::fill(model.vertices.get(), model.vertices.get() + pointCount, Vector3f());
  if (model.colors) std::fill(model.colors.get(), model.colors.get() + pointCount, ColorRGBA());
  int written = 0;
  if (!polyDataToMesh(polyData, model.colors.get(), model.vertices.get(), model.triangles.get(), pointCount,
                      triangleCount, nullptr, &written)) {
    model = NewModelArrays();
    return false;
  }
  model.triangleCount = written;
  // Normals are asked for only when there is at least one triangle and one point to compute them
  // from.
  const bool normals = written > 0 && pointCount > 0;
  fillNewModelArrays(model, nullptr, nullptr, normals);
  if (normals) computeNormalsAtInstall(model);
  return true;
}

// The new model is complete before anything is released, so a false return leaves the current one
// as it was. Rings, adjacency and border lines describe the old triangles by index and must go
// before the new arrays take over.
bool polyDataToModel(vtkPolyData* polyData) {
  NewModelArrays model;
  if (!polyDataToNewModel(polyData, model)) return false;
  freeVertexRings();
  freeTriangleAdjacency();
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  replaceMeshArrays(std::move(model));
  return true;
}

// Looks at names alone, whatever the array's type or component count, so true does not promise
// that findColorArray will return an array.
bool hasColorArray(vtkPolyData* polyData) {
  try {
    vtkPointData* pd = polyData ? polyData->GetPointData() : nullptr;
    if (!pd) return false;
    return pd->GetAbstractArray("Colors") || pd->GetAbstractArray("scalars") || pd->GetAbstractArray("RGB");
  } catch (const std::exception& e) {
    reportBridgeFailure(e);
    return false;
  }
}

void addUniformColorArray(vtkPolyData* polyData, float r, float g, float b) {
  if (!polyData) return;
  try {
    auto array = vtkSmartPointer<vtkFloatArray>::New();
    array->SetNumberOfComponents(3);
    array->SetName("Colors");
    const vtkIdType n = polyData->GetNumberOfPoints();
    array->SetNumberOfTuples(n);
    const float rgb[3] = {r, g, b};
    for (vtkIdType i = 0; i < n; ++i) array->SetTypedTuple(i, rgb);
    // Adding an array under a name already present replaces the earlier one, so repeated calls
    // leave a single "Colors".
    polyData->GetPointData()->AddArray(array);
  } catch (const std::exception& e) {
    reportBridgeFailure(e);
  }
}

void overwritePolyDataPoints(vtkPolyData* polyData, const Vector3f* points, int count) {
  if (!polyData || !points || !polyData->GetPoints()) return;
  // Only an exact match is accepted: the cells refer to points by index, so the number of points
  // must stay the same.
  if (count != polyData->GetNumberOfPoints()) return;
  vtkPoints* pts = polyData->GetPoints();
  for (int i = 0; i < count; ++i) pts->SetPoint(i, points[i].x, points[i].y, points[i].z);
  // SetPoint does not mark the points as changed; without this call, cached bounds and downstream
  // filters would keep using the old positions.
  pts->Modified();
}

// With outPoints null it only tells whether there are points to read, and the capacity is ignored.
// Too small a capacity fails before anything is written.
bool copyVtkPoints(vtkPoints* points, Vector3f* outPoints, int capacity) {
  if (!points) return false;
  try {
    const vtkIdType n = points->GetNumberOfPoints();
    if (outPoints) {
      if (n > capacity) return false;
      double p[3];
      for (vtkIdType i = 0; i < n; ++i) {
        points->GetPoint(i, p);
        outPoints[i] = Vector3f(float(p[0]), float(p[1]), float(p[2]));
      }
    }
    return true;
  } catch (const std::exception& e) {
    reportBridgeFailure(e);
    return false;
  }
}

void splitOldNewVertices(Vector3f* outOld, Vector3f* outNew) {
  if (!gVertices) return;
  // Clamped into the present vertices: of 100, an old count of 30 gives 30 old and 70 new, while
  // 120 gives 100 old and none new.
  const int old = std::min(std::max(gOldVertexCount, 0), gVertexCount);
  for (int i = 0; i < old; ++i) outOld[i] = gVertices[i];
  for (int i = old; i < gVertexCount; ++i) outNew[i - old] = gVertices[i];
}

void mergeOldNewVertices(int oldCount, const Vector3f* oldPoints, const Vector3f* newPoints, int newCount) {
  // Both parts must fit into the vertices the model holds now.
  if (oldCount < 0 || newCount < 0 || oldCount + newCount < 2 || oldCount + newCount > gVertexCount) return;
  ColorRGBA oldColor, newColor;
  if (gVertexColors) {
    oldColor = gVertexColors[0];
    // Both colours are read before the loops below overwrite the array. With 3 old and 4 new
    // points this reads element 5; the minimum total of 2 checked above keeps the index from going
    // negative.
    newColor = gVertexColors[oldCount + newCount - 2];
  }
  if (!oldPoints || !gVertices) return;
  for (int i = 0; i < oldCount; ++i) gVertices[i] = oldPoints[i];
  // Without new points, the positions after the old part stay as they are, but their colours are
  // still set below.
  if (newPoints)
    for (int i = 0; i < newCount; ++i) gVertices[oldCount + i] = newPoints[i];
  if (gVertexColors) {
    for (int i = 0; i < oldCount; ++i) gVertexColors[i] = ColorRGBA(oldColor.r, oldColor.g, oldColor.b, 1.0f);
    for (int i = 0; i < newCount; ++i)
      gVertexColors[oldCount + i] = ColorRGBA(newColor.r, newColor.g, newColor.b, 1.0f);
  }
}

namespace {
// Empties the data while keeping the objects, so the record's pointers stay valid. The release
// flag also makes the normals filter drop its later outputs once they have been consumed.
void releaseOne(ObjectPipeline& p) {
  if (p.surface && p.surface->GetNumberOfPoints() > 0) p.surface->ReleaseData();
  if (p.normals) {
    vtkPolyData* out = p.normals->GetOutput();
    if (out && out->GetNumberOfPoints() > 0) {
      p.normals->ReleaseDataFlagOn();
      out->ReleaseData();
    }
  }
}
}  // namespace

// Walks gObjectPipelineCount records whichever array is passed, so the array must hold at least
// that many.
void releasePipelineData(ObjectPipeline* pipelines) {
  if (!pipelines) return;
  for (int i = 0; i < gObjectPipelineCount; ++i) releaseOne(pipelines[i]);
}

// Exchanges references only: no VTK object is copied, and filter connections travel with their
// filters. A member added to the record has to be swapped here too.
void swapObjectPipelines(ObjectPipeline& a, ObjectPipeline& b) {
  std::swap(a.surface, b.surface);
  std::swap(a.normals, b.normals);
  std::swap(a.curvatureA, b.curvatureA);
  std::swap(a.curvatureB, b.curvatureB);
  std::swap(a.transform, b.transform);
}

void freeObjectPipelines() {
  // The backup knows its list by address alone. Were it kept, a later list allocated at the same
  // address would pass for the one it was taken of.
  freeObjectListBackup();
  if (!gObjectPipelines) return;
  releasePipelineData(gObjectPipelines);
  delete[] gObjectPipelines;
  gObjectPipelines = nullptr;
}

namespace {

// The held copy of the list and the list it was taken of.
struct ObjectListBackup {
  std::unique_ptr<ObjectPipeline[]> records;
  int count = 0;
  // Compared with the current list pointer and never read through.
  const ObjectPipeline* source = nullptr;
};
ObjectListBackup gObjectListBackup;

// `to` becomes a record of its own with the contents of `from`: the points and the
// normals filter's input deep-copied (the input stays the record's own points when it was
// them), the filter's settings, brought up to date, and the placement matrix. Curvature
// filters are made anew (they are built from the surface when they are needed). Throws
// std::bad_alloc when memory runs out.
void copyRecord(const ObjectPipeline& from, ObjectPipeline& to) {
  to.surface = vtkSmartPointer<vtkPolyData>::New();
  if (from.surface) to.surface->DeepCopy(from.surface);
  to.normals = vtkSmartPointer<vtkPolyDataNormals>::New();
  if (vtkPolyDataNormals* f = from.normals) {
    vtkPolyDataNormals* n = to.normals;
    n->SetFeatureAngle(f->GetFeatureAngle());
    n->SetSplitting(f->GetSplitting());
    n->SetConsistency(f->GetConsistency());
    n->SetAutoOrientNormals(f->GetAutoOrientNormals());
    n->SetComputePointNormals(f->GetComputePointNormals());
    n->SetComputeCellNormals(f->GetComputeCellNormals());
    n->SetFlipNormals(f->GetFlipNormals());
    n->SetNonManifoldTraversal(f->GetNonManifoldTraversal());
    n->SetOutputPointsPrecision(f->GetOutputPointsPrecision());
    vtkPolyData* input =
        f->GetNumberOfInputConnections(0) > 0 ? vtkPolyData::SafeDownCast(f->GetInputDataObject(0, 0)) : nullptr;
    if (input) {
      // Keeping the input identical to the record's own surface lets later changes to those points
      // reach the copied filter, as they do in the source record.
      if (input == from.surface.Get()) {
        n->SetInputData(to.surface);
      } else {
        auto own = vtkSmartPointer<vtkPolyData>::New();
        own->DeepCopy(input);
        n->SetInputData(own);
      }
      n->Update();
    }
  }
  to.curvatureA = vtkSmartPointer<vtkCurvatures>::New();
  to.curvatureB = vtkSmartPointer<vtkCurvatures>::New();
  to.transform = vtkSmartPointer<vtkTransform>::New();
  // Only the resulting matrix is carried over, not the sequence of operations that led to it.
  if (from.transform) to.transform->SetMatrix(from.transform->GetMatrix());
}

// Copies of the first `count` records of `from`; null when memory runs out.
std::unique_ptr<ObjectPipeline[]> copyRecords(const ObjectPipeline* from, int count) {
  try {
    std::unique_ptr<ObjectPipeline[]> copy(new ObjectPipeline[static_cast<std::size_t>(count)]);
    for (int i = 0; i < count; ++i) copyRecord(from[i], copy[i]);
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void freeObjectListBackup() { gObjectListBackup = ObjectListBackup(); }

// The previous backup goes first, so two never take up memory at once and a failed copy leaves
// none held. An empty list also returns true with nothing held, so ask objectListBackupHeld before
// relying on a copy.
bool backupObjectList() {
  freeObjectListBackup();
  if (!gObjectPipelines || gObjectPipelineCount <= 0) return true;
  std::unique_ptr<ObjectPipeline[]> copy = copyRecords(gObjectPipelines, gObjectPipelineCount);
  if (!copy) return false;
  gObjectListBackup.records = std::move(copy);
  gObjectListBackup.count = gObjectPipelineCount;
  gObjectListBackup.source = gObjectPipelines;
  return true;
}

bool objectListBackupHeld() {
  return gObjectListBackup.records && gObjectPipelines && gObjectListBackup.source == gObjectPipelines;
}

// Hands out a copy of the backup, not the backup itself, so the same state can be restored more
// than once. `count` is 0 whenever null is returned.
std::unique_ptr<ObjectPipeline[]> copyObjectListBackup(int& count) {
  count = 0;
  if (!objectListBackupHeld()) return nullptr;
  std::unique_ptr<ObjectPipeline[]> copy = copyRecords(gObjectListBackup.records.get(), gObjectListBackup.count);
  if (copy) count = gObjectListBackup.count;
  return copy;
}

void installObjectListCopy(std::unique_ptr<ObjectPipeline[]> copy, int count) {
  if (!copy || !gObjectPipelines) return;
  // The list has room for them: it is the list the copy was taken of, which held them.
  for (int i = 0; i < count; ++i) swapObjectPipelines(gObjectPipelines[i], copy[i]);
  gObjectPipelineCount = count;
}
