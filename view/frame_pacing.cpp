// The view's redraw on demand: watched state, the event check and the animation clock.
#include "view/frame_pacing.h"

#include "cnc/cnc_state.h"
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/object_list.h"
#include "core/window_state.h"
#include "editing/editing_state.h"
#include "scanning/live_camera.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scanner.h"
#include "view/view_idle.h"
#include "view/view_input.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/Fl.H>

#include <cstdint>
#include <cstring>

namespace {
unsigned long long gFramesDrawn = 0;
std::uint64_t gDrawnSignature = 0;
bool gClockRunning = false;
bool gInstalled = false;

using Signature = FrameSignature;

// Everything outside the model arrays that changes the picture without a change mark.
std::uint64_t watchedState() {
  Signature s;
  // Camera, presets and projections.
  for (float v : {gViewDistance, gViewPanX, gViewPanY, gViewRotX, gViewRotY, gViewRotZ, gProjectorDistance,
                  gAnimationAngle, gAnimationDirection})
    s.add(v);
  for (int v : {gParallelProjection, gNoTextureProjection, gAnimating, int(gDefaultView), int(gViewTop),
                int(gViewBottom), int(gViewFront), int(gViewBack), int(gViewRight), int(gViewLeft)})
    s.add(v);
  // Switches and render flags.
  for (int i = 0; i < kToolbarSwitchCount; ++i) s.add(toolbarSwitchOn(i));
  s.add(pointDetailStep());
  for (int v : {gShowVertexNormals, gShowFaceNormals, gShowBoundingBox, gShowMeshEdges, gCullBackFaces, gShowCube,
                gShowBorderEdges, gFlatShading, gColorsOn, gTransparencyOn, gAdditiveBlending, gSilhouetteEdges,
                gShowTriangleIds, gTextureFlatSurfaces, gTextureImportedUvs, gShowOffsetSurface})
    s.add(v);
  s.bytes(gLightEnabled, sizeof gLightEnabled);
  for (unsigned v : {gModelTexture, gBackgroundTexture, gShaderProgram, gVertexBuffer, gNormalBuffer, gColorBuffer,
                     gIndexBuffer})
    s.add(v);
  // Display settings.
  for (float v : {gVertexNormalLength, gFaceNormalLength, gDotSize, gPointSize, gAxisSize, gGridSize, gGridLength,
                  gOffsetThickness})
    s.add(v);
  s.bytes(gBackgroundTopColor, sizeof gBackgroundTopColor);
  s.bytes(gBackgroundBottomColor, sizeof gBackgroundBottomColor);
  // The model as counted on screen, and the texts over it.
  for (int v : {gModelLoaded, gVertexCount, gTriangleCount, gRemovedTriangleCount, gRemovedDuplicateCount,
                gPickedTriangleCount, gPickedVertexCount, gObjectCount, gBusyGenerating, gBusyDecimating,
                gBusyFillingHoles, gBusySmoothing, gBusySmoothingPoints, gBusySubdividing, gBusyMerging,
                gBusyVoxelizing, gBusyRegistering, gBusyFiltering, gBusyReadingFiles})
    s.add(v);
  s.add(static_cast<const void*>(gVertices));
  s.add(static_cast<const void*>(gTriangles));
  s.add(static_cast<const void*>(gVertexColors));
  s.text(gStatusText);
  // Picking and selection drawn over the model.
  s.add(gSelectionRect);
  s.add(gSelectionRectActive);
  s.add(gPickPoint);
  s.add(gViewWidth);
  s.add(gViewHeight);
  return s.h;
}

// Events by which a person acts (anything but a pointer passing over a window).
bool userAction(int event) {
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOUSEWHEEL:
    case FL_KEYDOWN:
    case FL_KEYUP:
    case FL_SHORTCUT:
    case FL_PASTE:
    case FL_DND_RELEASE:
      return true;
    default:
      return false;
  }
}

// The last user action seen, by its kind and where and how it happened: the check runs
// again for timers without a new event, and must not take the old event for a new one.
struct EventIdentity {
  int event = 0, x = 0, y = 0, key = 0, state = 0, dy = 0, clicks = 0;
  bool operator==(const EventIdentity& o) const {
    return event == o.event && x == o.x && y == o.y && key == o.key && state == o.state && dy == o.dy &&
           clicks == o.clicks;
  }
};
EventIdentity gLastAction;

void checkAfterEvents(void*) { pollViewChanges(); }

void animationTick(void*) {
  gClockRunning = false;
  if (!viewAnimating()) return;
  viewIdle();
  gClockRunning = true;
  Fl::repeat_timeout(1.0 / kAnimationStepsPerSecond, animationTick);
}
}  // namespace

namespace {
// The virtual scan shows its results in this view: it moves while the capture cycle runs
// or a computed phase waits for its conversion, not merely while the scanner is set up.
bool virtualScanMoving() { return gVirtualScanRenderingOn && (gVirtualScanRunning || gVirtualFrameDrawn); }

bool sceneAnimating() {
  return gAnimating || gSimulationOn || gToolRetracting || gToolApproaching || gNormalsThreadOn ||
         virtualScanMoving() || gPhaseConversionOn || gScannerWindowId ||
         (liveCamera().isRunning() && liveCamera().display3D());
}
}  // namespace

bool viewAnimating() { return gShowCube || sceneAnimating(); }

bool onlyOverlaysMove() { return !sceneAnimating() && watchedState() == gDrawnSignature; }

void scheduleViewAnimation() {
  if (gClockRunning || !viewAnimating()) return;
  gClockRunning = true;
  // The simulation measures its steps from the first tick, not from the last animation.
  resetSimulationClock();
  Fl::add_timeout(1.0 / kAnimationStepsPerSecond, animationTick);
}

void pollViewChanges() {
  const int event = Fl::event();
  bool acted = false;
  if (userAction(event)) {
    const EventIdentity now{event,           Fl::event_x_root(), Fl::event_y_root(), Fl::event_key(),
                            Fl::event_state(), Fl::event_dy(),   Fl::event_clicks()};
    acted = !(now == gLastAction);
    gLastAction = now;
  }
  if (acted || pendingModelChanges() != 0 || watchedState() != gDrawnSignature) requestViewRedraw();
  scheduleViewAnimation();
}

void noteViewFrameDrawn() {
  ++gFramesDrawn;
  gDrawnSignature = watchedState();
}

unsigned long long viewFramesDrawn() { return gFramesDrawn; }

void installFramePacing() {
  if (gInstalled) return;
  gInstalled = true;
  Fl::add_check(checkAfterEvents);
  setModelChangeNotifier(requestViewRedraw);
}
