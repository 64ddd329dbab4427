// Shared editing state with its start values, and its part of the scene reset.
#include "editing/editing_state.h"

#include "core/mesh_model.h"
#include "core/app_state.h"
#include "core/services.h"
#include "editing/selection.h"
#include "platform/platform.h"

int* gPickedTriangles = nullptr;
int gPickedTriangleCount = 0;
int gPickedTriangleCapacity = 0;
int gPickedTriangleListCurrent = 1;
float* gPickedVertices = nullptr;
int gPickedVertexCount = 0;
int gPickedVertexCapacity = 0;
int gSelectVerticesMode = 0;
int gSelectTrianglesMode = 0;
Vector3f gPickPoint;
int gPointPicked = 0;
double gCuttingDepth = 0.15;
Fl_Spinner* gCuttingDepthSpinner = nullptr;
Fl_Button* gCuttingPlanesToggle = nullptr;
float gCuttingPlaneNormal1[3] = {0, 0, 0};
float gCuttingPlaneNormal2[3] = {0, 0, 0};

void setRemovedTriangleCount(int count) {
  gPickedTriangleCount = count;
  gPickedTriangleListCurrent = 0;
}

void resetEditingStateForNewScene() {
  gPointPicked = 0;
  releaseArray(gPickedVertices);
  releaseArray(gPickedTriangles);
  gPickedVertexCount = 0;
  gPickedTriangleCount = 0;
  gPickedVertexCapacity = 0;
  gPickedTriangleCapacity = 0;
  // A pick window left on stays usable on the new model: its list starts empty and the
  // selection grows it to the new counts.
  if (gSelectVerticesMode && !allocatePickedVertices(0)) gSelectVerticesMode = 0;
  if (gSelectTrianglesMode && !allocatePickedTriangles(0)) gSelectTrianglesMode = 0;
}

void connectEditingToModel() {
  SceneListener listener;
  listener.newScene = [](bool) { resetEditingStateForNewScene(); };
  addSceneListener(listener);
}
