// The frame's pull of the model's change marks, and the view's scene listener.
#include "view/model_sync.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "view/buffers.h"
#include "view/draw_model.h"
#include "view/view_state.h"
#include "view/view_window.h"

namespace {

// File > Reload keeps the camera and the view presets of the model it replaces.
struct SavedCamera {
  float distance = 0, projector = 0, panX = 0, panY = 0, rotX = 0, rotY = 0, rotZ = 0;
  unsigned char presets[7] = {};
};
SavedCamera gSavedCamera;

unsigned char* const kPresetFlags[7] = {&gDefaultView, &gViewTop,   &gViewBottom, &gViewFront,
                                        &gViewBack,    &gViewRight, &gViewLeft};

void saveCamera() {
  SavedCamera& c = gSavedCamera;
  c.distance = gViewDistance;
  c.projector = gProjectorDistance;
  c.panX = gViewPanX;
  c.panY = gViewPanY;
  c.rotX = gViewRotX;
  c.rotY = gViewRotY;
  c.rotZ = gViewRotZ;
  for (int i = 0; i < 7; ++i) c.presets[i] = *kPresetFlags[i];
}

void restoreCamera() {
  const SavedCamera& c = gSavedCamera;
  gViewDistance = c.distance;
  gProjectorDistance = c.projector;
  gViewPanX = c.panX;
  gViewPanY = c.panY;
  gViewRotX = c.rotX;
  gViewRotY = c.rotY;
  gViewRotZ = c.rotZ;
  for (int i = 0; i < 7; ++i) *kPresetFlags[i] = c.presets[i] ? 1 : 0;
}

}  // namespace

unsigned applyModelChanges() {
  // Points switched off since a point set turned them on: from now on the switch is the user's.
  if (!toolbarSwitchOn(kSwitchPoints)) forgetPointsSwitchForPointSet();
  const unsigned changes = takeModelChanges();
  if (!changes) return 0;
  // A surface installed after a point set is shown as a surface, unless the user chose points.
  if ((changes & (kSceneReplaced | kChangedTriangles)) && gTriangles && gTriangleCount > 0 &&
      pointsSwitchSetForPointSet())
    setToolbarSwitch(kSwitchPoints, 0);
  if (changes & kShowColors) gColorsOn = 1;
  if (changes & kHideColors) gColorsOn = 0;
  if (changes & kChangedBorderEdges) gShowBorderEdges = 1;
  uploadModelChanges(changes);
  // The normal segments follow the surface while they are shown (the CNC work piece turns
  // every step of the simulation).
  if (changes & (kChangedPositions | kChangedNormals)) {
    if (toolbarSwitchOn(kSwitchVertexNormals)) computeVertexNormalLines();
    if (toolbarSwitchOn(kSwitchFaceNormals)) computeFaceNormalLines();
  }
  return changes;
}

void connectViewToModel() {
  SceneListener listener;
  listener.newScene = [](bool resetCamera) {
    resetViewStateForNewScene(resetCamera);
    releaseViewResourcesForNewScene();
    requestViewRedraw();
  };
  listener.modelCleared = resetViewForClearedModel;
  addSceneListener(listener);
  gShellCalls.saveViewCamera = saveCamera;
  gShellCalls.restoreViewCamera = restoreCamera;
}
