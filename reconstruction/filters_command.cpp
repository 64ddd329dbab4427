// applyPointFilters: the model or the batch objects, as point clouds or as meshes, through
// the point filter workers; the results go back into the model and the objects.
#include "reconstruction/filters_command.h"

#include "reconstruction/batch_objects.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/point_arrays.h"
#include "core/vtk_bridge.h"
#include "editing/cell_deletion_vtk.h"
#include "editing/editing_state.h"
#include "editing/triangle_removal.h"
#include "platform/platform.h"
#include "reconstruction/point_cloud_smoothing.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkStaticPointLocator.h>
#include <vtkTransform.h>

#include <cmath>
#include <exception>
#include <vector>

namespace {

// These three are the filters that act on a mesh. With another filter chosen, filterModelMesh ends
// as NothingToDo before the settings are checked, so no warning box appears, and
// filterObjectMeshes skips that check too.
bool meshFilterChosen(const PointFilterSettings& s) { return s.passThrough || s.statistical || s.radiusOutlier; }

// Shows why the settings cannot be used; true when they cannot.
bool refuseSettings(const PointFilterSettings& s) {
  const char* problem = pointFilterSettingsProblem(s);
  if (!problem) return false;
  platform::showMessage(kPointFiltersRefusalCaption, problem, platform::MessageIcon::Exclamation);
  return true;
}

// NaN or an infinity in one coordinate is enough to keep a point out of the locator's cloud.
bool isFinite(const Vector3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// After the model's points were replaced by the survivors of a filter, each survivor takes
// the colour and normal of the nearest point of the cloud before the filter (the same point
// for the filters that only reject; the nearest one for those that make new points).
void carryVertexAttributes(const std::vector<Vector3f>& before, const std::vector<ColorRGBA>& colors,
                           const std::vector<Vector3f>& normals) {
  // Must run after writeModelPoints: gVertices and gVertexCount have to describe the survivors
  // already, while the three arguments still describe the cloud before the filter.
  if (gVertexCount <= 0 || (colors.empty() && normals.empty())) return;
  auto points = vtkSmartPointer<vtkPoints>::New();
  // Maps a locator id back to the index in before, since skipped points get no id. With four
  // points and index 1 not finite, original is {0, 2, 3}, so locator id 1 means point 2; using the
  // id directly would give survivors a neighbour's colour.
  std::vector<int> original;
  for (int i = 0; i < static_cast<int>(before.size()); ++i) {
    if (!isFinite(before[i])) continue;
    points->InsertNextPoint(before[i].x, before[i].y, before[i].z);
    original.push_back(i);
  }
  if (original.empty()) return;
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  auto locator = vtkSmartPointer<vtkStaticPointLocator>::New();
  locator->SetDataSet(cloud);
  locator->BuildLocator();
  for (int i = 0; i < gVertexCount; ++i) {
    const double at[3] = {gVertices[i].x, gVertices[i].y, gVertices[i].z};
    const vtkIdType nearest = locator->FindClosestPoint(at);
    // A negative id means that no nearest point was found; this survivor's colour and normal stay
    // as they are.
    if (nearest < 0) continue;
    const int from = original[static_cast<std::size_t>(nearest)];
    // The saved copy and the model's array are tested separately, because colors tells what
    // existed before the write and gVertexColors what exists now.
    if (!colors.empty() && gVertexColors) gVertexColors[i] = colors[from];
    if (!normals.empty() && gVertexNormals) gVertexNormals[i] = normals[from];
  }
  markModelChanged(kChangedColors | kChangedNormals);
}

// Turns rejected points into triangles to delete: one rejected point shared by six triangles costs
// all six. The settings come by value, so the source fields can be filled in without touching the
// caller's copy.
PointFiltersOutcome filterModelMesh(PointFilterSettings s) {
  if (!meshFilterChosen(s)) return PointFiltersOutcome::NothingToDo;
  if (refuseSettings(s)) return PointFiltersOutcome::Refused;
  // Points straight at the model's own array, without a copy, so the search for rejected points
  // has to be over before the deletion changes the model.
  s.points = gVertices;
  s.count = gVertexCount;
  const std::vector<int> rejected = findFilteredPointIds(s);
  if (rejected.empty()) return PointFiltersOutcome::NothingToDo;
  // Reset before the question and the deletion, so that a Declined or Error outcome from here on
  // leaves a count of zero.
  setRemovedTriangleCount(0);
  std::vector<int> triangles;
  switch (findTrianglesUsingVertices(rejected.data(), static_cast<int>(rejected.size()), gTriangles, gTriangleCount,
                                     triangles)) {
    case VertexTriangleSearch::Declined:
      return PointFiltersOutcome::Declined;
    case VertexTriangleSearch::AllocationFailed:
      showAllocationError(6);
      return PointFiltersOutcome::Error;
    default:
      break;
  }
  if (triangles.empty()) return PointFiltersOutcome::NothingToDo;
  if (!deleteModelTrianglesByIds(triangles)) return PointFiltersOutcome::Error;
  // Set only once the deletion has succeeded, so the count never announces triangles that are
  // still there.
  setRemovedTriangleCount(static_cast<int>(triangles.size()));
  return PointFiltersOutcome::Filtered;
}

// Relies on the caller's check that gVertices is set and holds at least three points.
PointFiltersOutcome filterModelCloud(PointFilterSettings s) {
  if (refuseSettings(s)) return PointFiltersOutcome::Refused;
  // The filter reads this copy, and carryVertexAttributes needs the old positions after the
  // model's array has been overwritten.
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  std::vector<ColorRGBA> colors;
  std::vector<Vector3f> normals;
  // A missing array leaves its vector empty, which carryVertexAttributes takes as nothing to
  // carry.
  if (gVertexColors) colors.assign(gVertexColors, gVertexColors + gVertexCount);
  if (gVertexNormals) normals.assign(gVertexNormals, gVertexNormals + gVertexCount);
  s.points = before.data();
  s.count = static_cast<int>(before.size());
  // The filter is given no capacity, so the buffer has room for every input point; kept then says
  // how much is used. With 1000 points in and 940 kept, the resize below cuts the vector to 940.
  std::vector<Vector3f> survivors(before.size());
  int kept = 0;
  if (filterPointCloud(s, survivors.data(), &kept) != PointFilterOutcome::Filtered) return PointFiltersOutcome::Error;
  survivors.resize(static_cast<std::size_t>(kept));
  // No more points than before: written in place, the per-vertex arrays keep their room.
  if (!writeModelPoints(survivors)) return PointFiltersOutcome::Error;
  carryVertexAttributes(before, colors, normals);
  return PointFiltersOutcome::Filtered;
}

// The object's surface: the output of its normals filter.
vtkPolyData* objectSurface(ObjectPipeline& object) { return object.normals ? object.normals->GetOutput() : nullptr; }

// Deletes the surface's triangles that use rejected points and recomputes its point
// normals; the filtered copy becomes the normals filter's input, so that updating the
// filter keeps the deletions. Returns the triangles deleted, -1 on failure.
int filterObjectMesh(ObjectPipeline& object, PointFilterSettings s) {
  // An object without a surface or polygons counts as zero deletions, not as a failure, so the
  // batch goes on with the next one.
  vtkPolyData* surface = objectSurface(object);
  if (!surface || surface->GetNumberOfPolys() <= 0) return 0;
  s.fromObject = 1;
  s.objectPoints = surface;
  const std::vector<int> rejected = findFilteredPointIds(s);
  if (rejected.empty()) return 0;
  std::vector<int> cells;
  const VertexTriangleSearch found =
      findCellsUsingPoints(surface, rejected.data(), static_cast<int>(rejected.size()), cells);
  if (found == VertexTriangleSearch::AllocationFailed) return -1;
  if (found != VertexTriangleSearch::Found || cells.empty()) return 0;
  // The surface is the normals filter's own output, which the filter rewrites when it runs again,
  // so the deletion works on a deep copy. If it fails, the filter still has its old input.
  auto kept = vtkSmartPointer<vtkPolyData>::New();
  kept->DeepCopy(surface);
  if (!deleteCellsFromPolyData(kept, cells.data(), static_cast<int>(cells.size()))) return -1;
  object.normals->SetInputData(kept);
  object.normals->ComputePointNormalsOn();
  object.normals->ComputeCellNormalsOff();
  // With splitting on, the filter would duplicate points along sharp edges and so change the point
  // count.
  object.normals->SplittingOff();
  object.normals->Update();
  return static_cast<int>(cells.size());
}

PointFiltersOutcome filterObjectMeshes(const PointFilterSettings& s) {
  // The first object stands for the whole list: without polygons there, no object is filtered. The
  // caller has made sure that the list is not empty.
  vtkPolyData* first = objectSurface(gObjectPipelines[0]);
  if (!first || !first->GetPoints() || first->GetNumberOfPolys() < 1) return PointFiltersOutcome::NothingToDo;
  if (meshFilterChosen(s) && refuseSettings(s)) return PointFiltersOutcome::Refused;
  setRemovedTriangleCount(0);
  int total = 0;
  // Objects are filtered one by one in their own pipelines, and the model is rebuilt only after
  // the last. Deletions of 12, 0 and 5 give a total of 17; a -1 ends the loop before the merge.
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    const int deleted = filterObjectMesh(gObjectPipelines[i], s);
    if (deleted < 0) return PointFiltersOutcome::Error;
    total += deleted;
  }
  vtkSmartPointer<vtkPolyData> merged = appendObjectPolyData(gObjectPipelineCount);
  if (!merged || merged->GetNumberOfPoints() < 2 || merged->GetNumberOfPolys() < 1)
    return PointFiltersOutcome::NothingToDo;
  // The merge becomes the model in arrays of its own size.
  if (!polyDataToModel(merged)) {
    showAllocationError(1);
    return PointFiltersOutcome::Error;
  }
  setRemovedTriangleCount(total);
  // Clears two bits from the full mask, so the result is not announced as a replaced scene or as a
  // change of border edges.
  markModelChanged(kChangedEverything & ~kSceneReplaced & ~kChangedBorderEdges);
  return PointFiltersOutcome::Filtered;
}

PointFiltersOutcome filterObjectClouds(PointFilterSettings s) {
  if (refuseSettings(s)) return PointFiltersOutcome::Refused;
  std::vector<int> drop;
  std::vector<Vector3f> all;
  s.fromObject = 1;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    vtkPolyData* points = gObjectPipelines[i].surface;
    // Objects of one or two points are passed over: neither filtered, nor added to the model, nor
    // put on the drop list.
    if (!points || points->GetNumberOfPoints() <= 2) continue;
    s.objectPoints = points;
    int unused = 0;
    // No output buffer is given: the survivors stay in the object itself, and their number is read
    // from it afterwards instead of from unused.
    if (filterPointCloud(s, nullptr, &unused) == PointFilterOutcome::Error) return PointFiltersOutcome::Error;
    const int n = static_cast<int>(points->GetNumberOfPoints());
    // Counted after the filter: an object left with 9 points is dropped and adds nothing to the
    // model, one with 10 stays.
    if (n < kMinimumObjectPoints) {
      // Only noted here, because removing the object inside the loop would disturb the indexes
      // still to be visited.
      drop.push_back(i);
      continue;
    }
    const std::size_t at = all.size();
    all.resize(at + static_cast<std::size_t>(n));
    // A failed copy cuts the vector back to its earlier length, so no unfilled points reach the
    // model.
    if (!copyVtkPoints(points->GetPoints(), all.data() + at, n)) all.resize(at);
  }
  if (all.size() < 3) return PointFiltersOutcome::ObjectsOnly;
  if (!writeModelPoints(all)) return PointFiltersOutcome::Error;
  // Highest index first, so that no removal shifts an index still waiting: for {1, 4}, object 4
  // goes before object 1. The list shrinks only after the model was written.
  sortIntsDescending(drop.data(), static_cast<int>(drop.size()));
  for (int index : drop) gObjectPipelineCount = removePipelineObject(index);
  return PointFiltersOutcome::Filtered;
}

}  // namespace

// Picks one of four paths: batch objects go before the model, and the model's triangle count
// decides between mesh and cloud in both cases. Standard exceptions from all four end here as
// Error.
PointFiltersOutcome applyPointFilters(const PointFilterSettings& choice) {
  PointFilterSettings s = choice;
  s.fromObject = 0;
  s.objectPoints = nullptr;
  s.points = nullptr;
  s.count = 0;
  try {
    if (gObjectPipelineCount <= 0 || !gObjectPipelines) {
      if (gVertexCount < 3 || !gVertices) return PointFiltersOutcome::NothingToDo;
      if (gTriangles && gTriangleCount > 0) return filterModelMesh(s);
      return filterModelCloud(s);
    }
    vtkPolyData* first = gObjectPipelines[0].surface;
    if (!first || !first->GetPoints()) return PointFiltersOutcome::NothingToDo;
    // An empty triangle array does not make a point cloud a mesh.
    if (gTriangles && gTriangleCount > 0) return filterObjectMeshes(s);
    return filterObjectClouds(s);
  } catch (const std::exception& e) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return PointFiltersOutcome::Error;
  }
}
