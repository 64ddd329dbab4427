// Meshing the objects of the batch list one by one and showing their surfaces as the model.
#include "reconstruction/batch_triangulation.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "core/vtk_bridge.h"
#include "reconstruction/batch_objects.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/surface_reconstruction.h"

#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <exception>

namespace {

bool listHasPoints() {
  return gObjectPipelines && gObjectPipelineCount > 0 && gObjectPipelines[0].surface &&
         gObjectPipelines[0].surface->GetPoints();
}

// The object's new surface: the result moved back by the object's placement, with point
// normals (no splitting) and the object's colour on every point.
void giveObjectSurface(int i, vtkPolyData* resultInFileFrame) {
  ObjectPipeline& record = gObjectPipelines[i];
  auto back = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  back->SetInputData(resultInFileFrame);
  back->SetTransform(record.transform);
  back->Update();
  auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
  normals->SetInputConnection(back->GetOutputPort());
  normals->ComputePointNormalsOn();
  normals->ComputeCellNormalsOff();
  normals->SplittingOff();
  normals->Update();
  const ColorRGBA c = batchMeshColor(i);
  addUniformColorArray(normals->GetOutput(), c.r, c.g, c.b);
  record.normals = normals;
}

}  // namespace

int meshBatchObjects(const ObjectMesher& mesher) {
  if (!listHasPoints()) return 0;
  int meshed = 0;
  for (int i = 0; i < gObjectPipelineCount; ++i) {
    vtkSmartPointer<vtkPolyData> points = objectPointsInFileCoordinates(i);
    if (!points) continue;
    auto result = vtkSmartPointer<vtkPolyData>::New();
    if (!mesher(points, result) || !result) continue;
    giveObjectSurface(i, result);
    ++meshed;
  }
  return meshed;
}

bool showBatchSurfacesAsModel() {
  vtkSmartPointer<vtkPolyData> all = appendObjectPolyData(gObjectPipelineCount);
  if (!meshToolResultUsable(all, ResultRule::Strict)) return false;
  // The scene reset empties the list's count; the list itself stays and so does its count.
  const int objects = gObjectPipelineCount;
  gModelLoaded = 0;
  resetScene(false);
  gObjectPipelineCount = objects;
  if (!polyDataToModel(all)) {
    showAllocationError(0);
    return false;
  }
  markModelChanged(kSceneReplaced | kChangedEverything | (gVertexColors ? kShowColors : kHideColors));
  fitSceneForNewModel(false);
  setToolbarSwitch(kSwitchPoints, 0);
  gModelLoaded = 1;
  return true;
}

bool triangulateObjects(int method, float p1, float p2, float p3, int dimX, int dimY, int dimZ, double p4) {
  try {
    if (!listHasPoints()) return false;
    // The method's own result is not looked at: an object it cannot mesh takes an empty surface.
    meshBatchObjects([&](vtkPolyData* points, vtkSmartPointer<vtkPolyData>& out) {
      reconstructSurface(method, dimX, dimY, dimZ, points, out, p1, p2, p3, p4);
      return true;
    });
    return showBatchSurfacesAsModel();
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
}
