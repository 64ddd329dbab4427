// Material and colour menu commands.
#include "app/material_commands.h"

#include "core/geometry.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "core/vtk_bridge.h"
#include "formats/multi_object.h"
#include "view/lights.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl_Menu_.H>
#include <FL/Fl_Menu_Item.H>

#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <algorithm>
#include <vector>

// Turns menu picks into material and colour changes on the loaded model. A callback changes the
// model through its helper first and requests a redraw after, so the view shows the finished
// state; a pick that matches no material changes nothing and draws nothing. Random colours take
// one of two routes, by object list or by pipeline, and the second paints consecutive runs of the
// shared gVertexColors array.
void applyMenuMaterialCb(Fl_Widget* widget, void*) {
  auto* menu = dynamic_cast<Fl_Menu_*>(widget);
  const Fl_Menu_Item* item = menu ? menu->mvalue() : nullptr;
  if (const MaterialRecord* record = findMenuMaterial(item ? item->label() : nullptr)) {
    applyMenuMaterial(*record);
    requestViewRedraw();
  }
}

void addOptimizedShinesCb(Fl_Widget*, void*) {
  addOptimizedShines();
  requestViewRedraw();
}

void resetToOriginalColorCb(Fl_Widget*, void*) {
  resetToOriginalColor();
  requestViewRedraw();
}

// Switching off only clears the flag, so the colours and their alpha stay in gVertexColors. No
// redraw is requested here.
void transparencyItemAction(const Fl_Menu_Item& item) {
  if (!item.value()) {
    gTransparencyOn = 0;
    return;
  }
  createGreyColorsIfMissing();
  promptVertexAlpha();
  // The flag is raised only if a colour array exists by now; otherwise it keeps its earlier value.
  if (gVertexColors) gTransparencyOn = 1;
}

namespace {
// Prefers the normals output because vtkPolyDataNormals can split points at sharp edges, which
// makes its count larger than the surface's. GetOutput does not run the filter, so an output
// without points falls back to the surface, and a pipeline with neither counts 0.
int pipelinePointCount(const ObjectPipeline& pipeline) {
  vtkPolyData* output = pipeline.normals ? pipeline.normals->GetOutput() : nullptr;
  if (output && output->GetNumberOfPoints() > 0) return static_cast<int>(output->GetNumberOfPoints());
  return pipeline.surface ? static_cast<int>(pipeline.surface->GetNumberOfPoints()) : 0;
}
}  // namespace

void randomizeBatchObjectColors() {
  if (!gVertices || gVertexCount <= 0 || !gObjectPipelines || gObjectPipelineCount <= 1) return;
  // The runs are laid out first, so the colour array is only replaced once all is known.
  std::vector<int> runs;
  for (int i = 0; i < gObjectPipelineCount; ++i) runs.push_back(std::max(0, pipelinePointCount(gObjectPipelines[i])));
  if (!newColorArray()) return;
  // Summed as long long so that large runs cannot overflow before clamping. With 100 vertices and
  // runs of 60, 70 and 10, the bounds passed are 0 to 60, 60 to 100 and 100 to 100.
  long long first = 0;
  for (int run : runs) {
    const float r = randomUnitFloat(), g = randomUnitFloat(), b = randomUnitFloat();
    const long long last = std::min<long long>(gVertexCount, first + run);
    fillColors(gVertexColors, static_cast<int>(std::min<long long>(first, gVertexCount)), static_cast<int>(last), r, g,
               b);
    first += run;
  }
  markModelChanged(kChangedColors | kShowColors);
}

void applyRandomMaterialsCb(Fl_Widget*, void*) {
  // Only a model as it was loaded: its objects still describe its vertices.
  if (gTriangleCount != gOldTriangleCount || gVertexCount != gOldVertexCount) return;
  if (gObjects && gObjectCount > 1) {
    // Overwrites each colour before assignObjectColors runs, so no earlier colour reaches that
    // call.
    for (int i = 0; i < gObjectCount; ++i) gObjects[i].color = ColorRGBA(-1, -1, -1, 1);
    assignObjectColors(false, gObjectCount);
  } else if (gObjectPipelineCount > 1) {
    randomizeBatchObjectColors();
  }
  requestViewRedraw();
}
