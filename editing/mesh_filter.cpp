// The "Mesh Filter" dialog and its Apply.
#include "core/console.h"
#include "editing/mesh_filter.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "editing/backup.h"
#include "editing/cell_deletion_vtk.h"
#include "editing/editing_state.h"
#include "editing/triangle_removal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <vtkAppendPolyData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <cstdio>
#include <exception>
#include <new>
#include <vector>

// Removes triangles that face too far from the viewing axis or have too few neighbouring
// triangles, and builds the dialog that sets these limits. The spinners write their values into
// globals, and Apply passes alpha and the neighbour minimum on to applyMeshFilter; beta takes no
// part. With an object list, each surface is cut in place and the surfaces are then appended into
// one mesh that becomes the model. Without objects, the model's own triangles are filtered by
// their stored face normals. gMeshFilterWindow keeps the dialog to one at a time.
float gMeshFilterAlpha = 80.0f;
float gMeshFilterBeta = 5.0f;
int gMeshFilterNeighbors = 11;
Fl_Double_Window* gMeshFilterWindow = nullptr;

namespace {

const char* const kAlphaTip =
    "Specify the triangle/face angle! this angle will be compared with the eye (0,0,1) (z-axis).\nAll triangles "
    "having more than this value will be removed.";
const char* const kBetaTip =
    "Specify the angle between ith triangle's normal and the average angle of neighbors triangle's normals.";
const char* const kNeighborsTip =
    "A triangle has 3 vertices and each vertex has shared triangles, so minimum how many shared triangles should "
    "have the ith triangle? If you specify zero 0 which means that no triangle will be removed based on this "
    "criteria, and if you specify 10, it means that a triangle with 10 shared triangles will be remained only, all "
    "others will be removed.";

// Filters one object's surface in place; returns the triangles removed, -1 on failure.
int filterObjectSurface(ObjectPipeline& object, float threshold, int minValenceSum) {
  vtkPolyData* surface = object.surface;
  // An object without a surface counts as nothing removed, not as a failure, so the caller goes on
  // to the next one.
  if (!surface) return 0;
  const int points = static_cast<int>(surface->GetNumberOfPoints());
  const int polys = static_cast<int>(surface->GetNumberOfPolys());
  std::vector<Vector3f> positions;
  std::vector<int> triangles;
  try {
    positions.resize(static_cast<std::size_t>(points));
  } catch (const std::bad_alloc&) {
    showAllocationError(1);
    return -1;
  }
  try {
    triangles.resize(3 * static_cast<std::size_t>(polys));
  } catch (const std::bad_alloc&) {
    reportAllocError1();
    return -1;
  }
  int written = 0;
  if (!polyDataToMesh(surface, nullptr, positions.data(), triangles.data(), points, polys, nullptr, &written))
    return -1;
  std::vector<int> ids;
  // Only the triangles actually written are examined, not the allocated number. The ids found here
  // are used below as cell ids of the surface, so the two numberings have to agree.
  if (!findFilteredTriangles(triangles.data(), points, positions.data(), written, threshold, minValenceSum, ids))
    return -1;
  if (ids.empty()) return 0;
  if (!deleteCellsFromPolyData(surface, ids.data(), static_cast<int>(ids.size()))) return -1;
  // The normals filter is rerun only if something feeds it. Splitting stays off because it would
  // duplicate points along sharp edges and change the point count of the output.
  if (object.normals && object.normals->GetNumberOfInputConnections(0) > 0) {
    object.normals->ComputePointNormalsOn();
    object.normals->ComputeCellNormalsOff();
    object.normals->SplittingOff();
    object.normals->Update();
  }
  return static_cast<int>(ids.size());
}

int filterObjects(float threshold, int minValenceSum) {
  // The first object decides for the whole list: without points and polygons there, nothing is
  // filtered and the picked list keeps its state.
  vtkPolyData* first = gObjectPipelines[0].surface;
  if (!first || first->GetNumberOfPoints() <= 0 || first->GetNumberOfPolys() <= 0) return 0;
  setRemovedTriangleCount(0);
  int total = 0;
  try {
    auto merge = vtkSmartPointer<vtkAppendPolyData>::New();
    for (int i = 0; i < gObjectPipelineCount; ++i) {
      const int removed = filterObjectSurface(gObjectPipelines[i], threshold, minValenceSum);
      if (removed < 0) return total;
      total += removed;
      if (gObjectPipelines[i].surface) merge->AddInputData(gObjectPipelines[i].surface);
    }
    merge->Update();
    vtkPolyData* merged = merge->GetOutput();
    // A merge with fewer than two points or without a polygon is not installed as the model.
    if (!merged || merged->GetNumberOfPoints() < 2 || merged->GetNumberOfPolys() < 1) return total;
    // The merge becomes the model in arrays of its own size.
    if (!polyDataToModel(merged)) {
      showAllocationError(1);
      return total;
    }
  } catch (const std::exception& e) {
    consoleText(e.what());
    reportProcessingError(0);
    return total;
  }
  setRemovedTriangleCount(total);
  // The mark covers everything except a replaced scene and the border edges, since the same scene
  // goes on with fewer triangles.
  markModelChanged(kChangedEverything & ~kSceneReplaced & ~kChangedBorderEdges);
  return total;
}

void closeMeshFilterWindowCb(Fl_Widget* widget, void*) {
  widget->hide();
  // Clearing the pointer lets the next request build a new dialog; showMeshFilterDialog returns at
  // once while it is set.
  gMeshFilterWindow = nullptr;
}

Fl_Spinner* addSpinner(int y, const char* label, double value, double maximum, double step, bool integer,
                       const char* tip, Fl_Callback* cb) {
  // FLTK adds a new widget to the group being built, so this has to be called before the window's
  // end().
  auto* s = new Fl_Spinner(60, y, 110, 24, label);
  s->type(integer ? FL_INT_INPUT : FL_FLOAT_INPUT);
  // With "%.*f" Fl_Spinner derives the number of decimals from the step: a step of 0.1 shows one
  // decimal.
  s->format(integer ? "%.0f" : "%.*f");
  s->range(0, maximum);
  s->step(step);
  s->value(value);
  s->align(FL_ALIGN_TOP);
  s->labelsize(12);
  s->tooltip(tip);
  s->callback(cb);
  return s;
}

}  // namespace

int applyMeshFilter(float alphaDegrees, int minValenceSum) {
  const float threshold = meshFilterThreshold(alphaDegrees);
  // Objects take precedence: when there are any, the model arrays are not filtered directly but
  // replaced by the merge.
  if (gObjectPipelineCount > 0 && gObjectPipelines) return filterObjects(threshold, minValenceSum);
  if (!gVertices || !gTriangles || gVertexCount < 2 || gTriangleCount <= 0) return 0;
  setRemovedTriangleCount(0);
  std::vector<int> ids;
  if (!findFilteredTrianglesByFaceNormals(gVertexCount, gTriangles, gFaceNormals, gTriangleCount, threshold,
                                          minValenceSum, ids))
    return 0;
  setRemovedTriangleCount(static_cast<int>(ids.size()));
  return deleteModelTrianglesByIds(ids) ? static_cast<int>(ids.size()) : 0;
}

void applyMeshFilterCb(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  // The guard is taken before Fl::check below, because that call can dispatch further callbacks; a
  // command that also asks for the guard then meets it already held.
  ModelCommandGuard guard;
  if (!guard) return;
  gBusyFiltering = 1;
  // Lets FLTK redraw with the busy flag set before the filter occupies the thread.
  Fl::check();
  applyMeshFilter(gMeshFilterAlpha, gMeshFilterNeighbors);
  gBusyFiltering = 0;
}

void showMeshFilterDialog(Fl_Widget*, void*) {
  if (gMeshFilterWindow) return;
  int wx = 0, wy = 0, ww = 1024, wh = 768;
  Fl::screen_work_area(wx, wy, ww, wh);
  // Half the window size is subtracted to centre it: in a 1920 x 1040 work area at 0,0 it opens at
  // x = 960 - 115 = 845 and y = 520 - 180 = 340.
  auto* w = new Fl_Double_Window(wx + ww / 2 - 115, wy + wh / 2 - 180, 230, 360, "Mesh Filter");
  w->color(fl_rgb_color(240, 240, 240));
  auto* apply = new Fl_Button(65, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  apply->tooltip("Remove the triangles that fail the angle or the neighbours criterion.");
  apply->callback(applyMeshFilterCb);
  // The box comes before the spinners because FLTK draws children in the order they were added,
  // and a later box would paint over them. Apply, at y 320, lies below its lower edge at 310.
  auto* box = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, nullptr);
  box->color(fl_rgb_color(235, 235, 235));
  box->labelfont(FL_BOLD);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  addSpinner(70, "Alpha", 80, 90, 0.1, false, kAlphaTip,
             [](Fl_Widget* s, void*) { gMeshFilterAlpha = static_cast<float>(static_cast<Fl_Spinner*>(s)->value()); });
  Fl_Spinner* beta = addSpinner(120, "Beta", 5, 90, 0.1, false, kBetaTip, [](Fl_Widget* s, void*) {
    gMeshFilterBeta = static_cast<float>(static_cast<Fl_Spinner*>(s)->value());
  });
  beta->deactivate();
  addSpinner(170, "Neighbors", 11, 1000, 1, true, kNeighborsTip,
             [](Fl_Widget* s, void*) { gMeshFilterNeighbors = static_cast<int>(static_cast<Fl_Spinner*>(s)->value()); });
  auto* reset = new Fl_Button(20, 260, 190, 40, "Reset");
  reset->color(fl_rgb_color(235, 235, 235));
  reset->tooltip("Reset model to its original shape.");
  reset->callback(revertToBackupCb);
  w->end();
  w->callback(closeMeshFilterWindowCb);
  gMeshFilterWindow = w;
  w->show();
}
