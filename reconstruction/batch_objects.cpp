// The batch object list (see batch_objects.h).
#include "reconstruction/batch_objects.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/new_model.h"
#include "core/object_list_backup.h"
#include "core/palette.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "reconstruction/mesh_tool_frame.h"
#include "scanning/scanning_state.h"

#include <vtkAppendPolyData.h>
#include <vtkCleanPolyData.h>
#include <vtkCurvatures.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace {

// Fills, shows, colours and trims the list of objects the batch commands work on. A
// BatchListBuilder fills records of its own, counts a record only when it is complete, and hands
// them to gObjectPipelines in commit(). The show functions append the records in list order and
// install the result as the model. Colouring relies on that order, as it finds an object's
// vertices by adding up the point counts of the records before it. Installing a model resets the
// object count, so the count is saved and put back around it.
bool validRecord(int i) { return gObjectPipelines && i >= 0 && i < gObjectPipelineCount; }

// The model keeps floats: every coordinate must be a number within their range.
bool pointsFitTheModel(vtkPolyData* data) {
  vtkPoints* points = data ? data->GetPoints() : nullptr;
  if (!points) return true;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) {
    double p[3];
    points->GetPoint(i, p);
    // The negated test also catches nan, for which every comparison is false; writing fabs(v) >
    // FLT_MAX instead would let nan through.
    for (double v : p)
      if (!(std::fabs(v) <= FLT_MAX)) return false;
  }
  return true;
}

}  // namespace

BatchListBuilder::BatchListBuilder(int capacity) : capacity_(std::max(1, capacity)) {
  // A failed allocation gives null here instead of an exception; capacity_ then becomes 0 and both
  // add functions refuse.
  records_ = new (std::nothrow) ObjectPipeline[static_cast<std::size_t>(capacity_)];
  if (!records_) capacity_ = 0;
}

// After commit() records_ is null and the delete does nothing, so the list handed over outlives
// the builder.
BatchListBuilder::~BatchListBuilder() { delete[] records_; }

// Summed as long long because clouds that each fit an int can exceed it together.
long long BatchListBuilder::pointCount() const {
  long long n = 0;
  for (int i = 0; i < count_; ++i) n += records_[i].surface->GetNumberOfPoints();
  return n;
}

bool BatchListBuilder::addPointCloud(const Vector3f* points, int count, const float* rowMajor, std::string& why) {
  if (!records_ || count_ >= capacity_) {
    why = "The object list is full.";
    return false;
  }
  if (!points || count <= 0) {
    why = "The file holds no point.";
    return false;
  }
  // The first free slot. It counts as filled only at ++count_, so after an early return the next
  // file uses the same slot.
  ObjectPipeline& record = records_[count_];
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix->SetElement(r, c, rowMajor ? rowMajor[4 * r + c] : (r == c ? 1.0 : 0.0));
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->Identity();
  transform->Concatenate(matrix);
  vtkSmartPointer<vtkPolyData> data;
  if (!meshToPolyData(data, nullptr, points, nullptr, count, 0)) {
    why = "The points could not be stored.";
    return false;
  }
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputData(data);
  moved->SetTransform(transform);
  moved->Update();
  // Tested after the move because the matrix can take finite points out of range: 1e30 times 1e20
  // is 1e50, far beyond the float limit of about 3.4e38.
  if (!pointsFitTheModel(moved->GetOutput())) {
    why = "The transform matrix takes the points beyond the range of numbers (nan or inf).";
    return false;
  }
  record.surface->ShallowCopy(moved->GetOutput());
  record.transform = transform;
  ++count_;
  return true;
}

bool BatchListBuilder::addMesh(const Vector3f* points, const ColorRGBA* colors, const int* triangles, int pointCount,
                               int triangleCount, std::string& why) {
  if (!records_ || count_ >= capacity_) {
    why = "The object list is full.";
    return false;
  }
  if (!points || !triangles || pointCount <= 1 || triangleCount <= 0) {
    why = "The file holds no triangle mesh.";
    return false;
  }
  // The VTK filters below use the indices as they are, and one outside the points would make them
  // read past the array, so the file is refused before they run.
  if (findInvalidTriangle(triangles, triangleCount, pointCount) >= 0) {
    why = "A triangle refers to a vertex that does not exist.";
    return false;
  }
  // Declared outside the if because colors may point into it until meshToPolyData has read the
  // colours. The colour follows count_, the index this object is about to get.
  std::vector<ColorRGBA> own;
  if (!colors) {
    own.assign(static_cast<std::size_t>(pointCount), batchMeshColor(count_));
    colors = own.data();
  }
  ObjectPipeline& record = records_[count_];
  // The mesh is stored twice: pointsOnly keeps the file's points in their order, while mesh goes
  // through the clean pass, which merges coincident points. A cube given as 24 corner points keeps
  // 24 in surface and can have 8 in the normals output.
  vtkSmartPointer<vtkPolyData> pointsOnly, mesh;
  if (!meshToPolyData(pointsOnly, nullptr, points, nullptr, pointCount, 0) ||
      !meshToPolyData(mesh, colors, points, triangles, pointCount, triangleCount)) {
    why = "The mesh could not be stored.";
    return false;
  }
  vtkSmartPointer<vtkCleanPolyData> clean = makeCleanPass();
  clean->SetInputData(mesh);
  clean->Update();
  auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
  normals->SetInputConnection(clean->GetOutputPort());
  // Curvature registration leaves out a surface without point normals, so they are needed beyond
  // display.
  normals->ComputePointNormalsOn();
  normals->ComputeCellNormalsOff();
  // Splitting would duplicate the points along sharp edges and change the point count of the
  // cleaned mesh.
  normals->SplittingOff();
  normals->Update();
  // A triangle with two corners in one place stops being a polygon when its points merge, so a
  // file with triangles can still end with none.
  if (normals->GetOutput()->GetNumberOfPolys() < 1) {
    why = "No triangle is left once the degenerate ones are removed.";
    return false;
  }
  // The record is changed only from here on, after the last test that can refuse the mesh.
  record.transform->Identity();
  record.surface = pointsOnly;
  record.normals = normals;
  ++count_;
  return true;
}

// Frees the old list before its pointer is overwritten, then passes ownership of the records to
// gObjectPipelines. Clearing the builder's own fields keeps its destructor from deleting the list
// now in use and makes further adds fail.
void BatchListBuilder::commit() {
  freeObjectPipelines();
  gObjectPipelines = records_;
  gObjectPipelineCount = count_;
  records_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

ColorRGBA batchMeshColor(int k) {
  ColorRGBA c = gObjectPalette ? gObjectPalette[k >= 0 && k < 99 ? k : 0] : ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f);
  c.a = 1.0f;
  return c;
}

int batchObjectPointCount(int i) {
  if (!validRecord(i) || !gObjectPipelines[i].surface) return 0;
  return static_cast<int>(gObjectPipelines[i].surface->GetNumberOfPoints());
}

vtkSmartPointer<vtkPolyData> appendObjectPolyData(int n) {
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  // With 3 records, n = 5 gives min(5, 3) = 3 and n = 0 gives 1. Without a list the bound is 0 and
  // the loop does not run; with a list whose count is 0, record 0 is still looked at.
  const int last = std::min(n == 0 ? 1 : n, gObjectPipelines ? std::max(gObjectPipelineCount, 1) : 0);
  for (int i = 0; i < last; ++i) {
    vtkPolyDataNormals* normals = gObjectPipelines[i].normals;
    vtkPolyData* surface = normals ? normals->GetOutput() : nullptr;
    if (!surface || surface->GetNumberOfPoints() == 0) continue;
    // A shallow copy keeps the entry's own pipeline out of the append filter's.
    auto part = vtkSmartPointer<vtkPolyData>::New();
    part->ShallowCopy(surface);
    append->AddInputData(part);
  }
  auto out = vtkSmartPointer<vtkPolyData>::New();
  // With no surface collected the filter is not run, and the caller gets an empty object rather
  // than null.
  if (append->GetNumberOfInputConnections(0) > 0) {
    append->Update();
    out->ShallowCopy(append->GetOutput());
  }
  return out;
}

vtkSmartPointer<vtkPolyData> objectPointsInFileCoordinates(int i) {
  if (!validRecord(i)) return nullptr;
  ObjectPipeline& record = gObjectPipelines[i];
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  record.transform->GetMatrix(matrix);
  // A placement that flattens the object, such as a scale of 0 along z, has determinant 0 and
  // cannot be undone.
  if (matrix->Determinant() == 0.0) return nullptr;
  auto inverse = vtkSmartPointer<vtkTransform>::New();
  // The record's transform is used as input and not altered; Inverse() makes the new transform
  // apply the inverse of that input.
  inverse->SetInput(record.transform);
  inverse->Inverse();
  inverse->Update();
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputData(record.surface);
  moved->SetTransform(inverse);
  moved->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  // A deep copy, so a caller can change the result without reaching the record's points.
  out->DeepCopy(moved->GetOutput());
  return out;
}

namespace {
// The data becomes the model (with `grey` colours when given) and the scene is reset (the
// camera too when asked); the list stays. Its arrays are made first: when they do not fit,
// the memory message is shown and the model stays as it was (false).
bool installKeepingList(vtkPolyData* data, bool resetCamera, const ColorRGBA* grey = nullptr) {
  NewModelArrays model;
  bool made = polyDataToNewModel(data, model);
  if (made && grey) {
    model.colors.reset(newUnwrittenArray<ColorRGBA>(model.vertexCount));
    made = model.colors != nullptr;
    if (made) std::fill(model.colors.get(), model.colors.get() + model.vertexCount, *grey);
  }
  if (!made) {
    showAllocationError(0);
    return false;
  }
  const int objects = gObjectPipelineCount;
  // Down while the arrays are exchanged; showBatchMeshes raises it again as its last step.
  gModelLoaded = 0;
  installNewModel(std::move(model), resetCamera);
  gObjectPipelineCount = objects;
  return true;
}
}  // namespace

bool showPointsAsBatchModel(vtkPolyData* points, int minPoints, bool resetCamera) {
  // A minPoints of 0 still asks for one point, and the upper bound is there because the model
  // counts its vertices in int.
  if (!points || points->GetNumberOfPoints() < std::max(1, minPoints) || points->GetNumberOfPoints() > 0x7fffffff)
    return false;
  auto install = vtkSmartPointer<vtkPolyData>::New();
  install->SetPoints(points->GetPoints());  // points only: no cells, no colours
  const ColorRGBA grey(0.6f, 0.6f, 0.6f, 1.0f);
  if (!installKeepingList(install, resetCamera, &grey)) return false;
  // Overwrites the grey object by object, so it needs the model installed and the count restored;
  // with a single object it does nothing and the grey stays.
  colorPipelineObjects();
  finishPointSetLoad();
  markModelChanged(kSceneReplaced | kChangedEverything);
  return true;
}

bool showBatchPointClouds() {
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  for (int i = 0; i < gObjectPipelineCount && gObjectPipelines; ++i)
    if (batchObjectPointCount(i) > 0) append->AddInputData(gObjectPipelines[i].surface);
  // Reached with nothing to append both without a list and when every record is empty.
  if (append->GetNumberOfInputConnections(0) == 0) return false;
  append->Update();
  return showPointsAsBatchModel(append->GetOutput(), 2);
}

bool showBatchMeshes() {
  vtkSmartPointer<vtkPolyData> all = appendObjectPolyData(gObjectPipelineCount);
  if (all->GetNumberOfPoints() < 3 || all->GetNumberOfPolys() < 1) return false;
  if (!installKeepingList(all, true)) return false;
  markModelChanged(kSceneReplaced | kChangedEverything | (gVertexColors ? kShowColors : kHideColors));
  fitSceneForNewModel(true);
  gModelLoaded = 1;
  return true;
}

void colorPipelineObjects() {
  if (!gVertexColors || !gObjectPipelines || gObjectPipelineCount < 2) return;
  long long next = 0;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    const ColorRGBA c = objectColor(i);
    // Objects of 100 and 50 points take vertices 0 .. 99 and 100 .. 149. The limit gVertexCount
    // stops the writing when the model has fewer vertices than the records have points, as a
    // merged cloud can.
    const long long end = std::min<long long>(gVertexCount, next + batchObjectPointCount(i));
    for (; next < end; ++next) gVertexColors[next] = ColorRGBA(c.r, c.g, c.b, 1.0f);
  }
  markModelChanged(kChangedColors);
}

void dropSmallPipelineObjects() {
  if (!gObjectPipelines || gObjectPipelineCount <= 0) return;
  int kept = 0;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    if (batchObjectPointCount(i) <= 10) continue;
    // Swapping keeps each record whole and owned by the array: with 50, 5 and 20 points, record 2
    // changes places with record 1, the count becomes 2 and the small object stays in the slot
    // past the end.
    if (i != kept) swapObjectPipelines(gObjectPipelines[kept], gObjectPipelines[i]);
    ++kept;
  }
  gObjectPipelineCount = kept;
}

int removePipelineObject(int index) {
  // Neighbour swaps carry the removed record to the end and keep the others in order: removing 1
  // of A, B, C, D gives A, C, D, B and returns 3.
  if (gObjectPipelines && index >= 0)
    for (int j = index; j + 1 < gObjectPipelineCount; ++j)
      swapObjectPipelines(gObjectPipelines[j], gObjectPipelines[j + 1]);
  return gObjectPipelineCount - 1;
}
