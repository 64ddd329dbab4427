// subdivideMeshVtk and its menu callbacks: the cleaned model through one subdivision filter,
// installed as a new model.
#include "reconstruction/vtk_subdivision.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/vtk_bridge.h"
#include "editing/triangle_removal.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"
#include "vtkfilters/catmull_clark_filter.h"
#include "vtkfilters/sq3_subdivision_filter.h"

#include <vtkButterflySubdivisionFilter.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkPolyData.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cstddef>
#include <exception>

namespace {

// Runs the filter once on the input; the output kept apart from the filter.
vtkSmartPointer<vtkPolyData> runOnce(vtkPolyDataAlgorithm* filter, vtkPolyData* input) {
  filter->SetInputData(input);
  filter->ReleaseDataFlagOn();
  filter->Update();
  auto out = vtkSmartPointer<vtkPolyData>::New();
  out->ShallowCopy(filter->GetOutput());
  return out;
}

template <class Filter>
vtkSmartPointer<vtkPolyData> subdivideOnce(vtkPolyData* input) {
  auto filter = vtkSmartPointer<Filter>::New();
  filter->SetNumberOfSubdivisions(1);
  return runOnce(filter, input);
}

vtkSmartPointer<vtkPolyData> catmullClarkOnce(vtkPolyData* input) {
  vtkSmartPointer<vtkPolyData> quads = subdivideOnce<kvtk::vtkCatmullClarkFilter>(input);
  auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
  vtkSmartPointer<vtkPolyData> out = runOnce(triangles, quads);
  addUniformColorArray(out, 0.6f, 0.6f, 0.6f);
  return out;
}

vtkSmartPointer<vtkPolyData> refine(int scheme, vtkPolyData* input) {
  switch (scheme) {
    case kSubdivideLinear: return subdivideOnce<vtkLinearSubdivisionFilter>(input);
    case kSubdivideLoop: return subdivideOnce<vtkLoopSubdivisionFilter>(input);
    case kSubdivideButterfly: return subdivideOnce<vtkButterflySubdivisionFilter>(input);
    case kSubdivideSqrt3: return subdivideOnce<kvtk::vtkSQ3SubdivisionFilter>(input);
    case kSubdivideCatmullClark: return catmullClarkOnce(input);
    default: return nullptr;
  }
}

// What one subdivision takes beside the model: the model as VTK data (float points, cells
// of 64-bit offsets and corners), the filter's output of up to four triangles a triangle
// with a new point on every edge, and its table of edges.
std::size_t subdivisionBytes() {
  const std::size_t n = static_cast<std::size_t>(std::max(gVertexCount, 0));
  const std::size_t t = static_cast<std::size_t>(std::max(gTriangleCount, 0));
  const std::size_t input = 16 * n + 32 * t;
  const std::size_t output = 16 * (n + 2 * t) + 32 * 4 * t;
  return input + output + 48 * t;
}

void subdivideFromMenu(int scheme) {
  if (refuseWhileScanning()) return;
  try {
    BusyBracket busy(gBusySubdividing);
    subdivideMeshVtk(scheme);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

}  // namespace

SubdivisionOutcome subdivideMeshVtk(int scheme) {
  if (!meshToolHasMesh()) return SubdivisionOutcome::NoModel;
  if (scheme < kSubdivideLinear || scheme > kSubdivideCatmullClark) return SubdivisionOutcome::Error;
  {
    // Another command still working on the model refuses this one with its message.
    ModelCommandGuard probe;
    if (!probe) return SubdivisionOutcome::Error;
  }
  // The filters allocate through VTK, which no room check sees: a subdivision that would not
  // fit is refused before it starts, where a memory group's limit would have the kernel end
  // the program in the middle of it.
  if (!platform::memoryRoomFor(subdivisionBytes())) {
    showAllocationError(0);
    endProgress();
    return SubdivisionOutcome::Error;
  }
  // The clean-up takes the model on its own; it does nothing below three vertices.
  removeUnusedPointsCb(nullptr, nullptr);
  ModelCommandGuard guard(true);
  if (!guard || !meshToolHasMesh()) return SubdivisionOutcome::NoModel;
  try {
    const bool hadColors = gVertexColors != nullptr;
    vtkSmartPointer<vtkPolyData> polyData = modelAsPolyData(hadColors);
    if (!polyData) return SubdivisionOutcome::Error;
    vtkSmartPointer<vtkPolyData> result = refine(scheme, polyData);
    if (!meshToolResultUsable(result, ResultRule::Strict)) {
      platform::showMessage("Error", kSubdivisionFailedText, platform::MessageIcon::Error);
      endProgress();
      return SubdivisionOutcome::Failed;
    }
    if (!replaceModelWithResult(result, true)) return SubdivisionOutcome::Error;
    return SubdivisionOutcome::Subdivided;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return SubdivisionOutcome::Error;
  }
}

void subdivideLinearCb(Fl_Widget*, void*) { subdivideFromMenu(kSubdivideLinear); }
void subdivideLoopCb(Fl_Widget*, void*) { subdivideFromMenu(kSubdivideLoop); }
void subdivideButterflyCb(Fl_Widget*, void*) { subdivideFromMenu(kSubdivideButterfly); }
void subdivideSqrt3Cb(Fl_Widget*, void*) { subdivideFromMenu(kSubdivideSqrt3); }
void subdivideCatmullClarkCb(Fl_Widget*, void*) { subdivideFromMenu(kSubdivideCatmullClark); }
