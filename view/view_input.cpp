// Mouse and keyboard callbacks of the 3D view.
#include "view/view_input.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/window_state.h"
#include "editing/box_mesh.h"
#include "editing/editing_state.h"
#include "view/draw_model.h"
#include "view/popup_menu.h"
#include "view/presets.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/glut.H>
#include <GL/glu.h>

#include <cctype>

// Turns mouse and key events of the 3D view into camera movement, a picked point, a selection
// rectangle and the animation switch. A press in viewMouse records where a drag starts, and
// viewMotion applies the movement since the last event; the drags and the rectangle are global
// state shared by these calls. Pan and zoom steps are fractions of viewExtentSum, so they suit
// small and large models. Picking redraws the frame, reads its depth and turns the pixel back into
// model coordinates with the saved matrices.
DragState gRotateDrag, gZoomDrag, gPanDrag;
// The corner (x0, y0) stays at the press and (x1, y1) follows the mouse, so the corners are not
// sorted. The values remain after the release.
SelectionRect gSelectionRect;
int gSelectionRectActive = 0;

namespace {

// Wheel steps reach viewMouse as these button numbers.
constexpr int kWheelAway = 3;
constexpr int kWheelToward = 4;
constexpr int kPressed = GLUT_DOWN;

void setViewCursor(Fl_Cursor cursor) {
  if (gViewWindow) gViewWindow->cursor(cursor, FL_BLACK, FL_WHITE);
}

// Window y (from the top) to the rectangle's y (from the bottom).
int rectY(int y) { return gViewHeight - y - 1; }

// The stored position is the last one handled, not the place of the press; viewMotion moves it on.
void startDrag(DragState& drag, int x, int y) {
  drag.active = 1;
  drag.x = x;
  drag.y = y;
}

void toggleSwitch(int index) { setToolbarSwitch(index, toolbarSwitchOn(index) ? 0 : 1); }

void toggleAnimateRow() {
  // The switch has to change first, because animateToggleCb reads it to decide between start and
  // stop.
  toggleSwitch(kSwitchAnimate);
  animateToggleCb(nullptr, nullptr);
}

// ---- Mouse buttons --------------------------------------------------------------------------

void leftButton(int state, int x, int y, ViewModifiers modifiers, bool selecting) {
  setViewCursor(FL_CURSOR_CROSS);
  // A Ctrl press picks the point and then goes on below, so it also starts a rotation drag.
  if (modifiers == kCtrlOnly && state == kPressed) pickWindowPoint(x, y);
  setViewCursor(FL_CURSOR_WE);
  // A release ends a rectangle whichever keys are still held.
  if (selecting || (gSelectionRectActive && state != kPressed)) {
    if (state == kPressed) {
      // Starts with both corners on the pressed pixel, so a click without movement has no leftover
      // size from an earlier rectangle.
      gSelectionRect = SelectionRect{x, rectY(y), x, rectY(y)};
      gSelectionRectActive = 1;
    } else {
      setViewCursor(FL_CURSOR_DEFAULT);
      gSelectionRectActive = 0;
    }
    return;
  }
  if (state == kPressed) {
    startDrag(gRotateDrag, x, y);
  } else {
    setViewCursor(FL_CURSOR_DEFAULT);
    gRotateDrag.active = 0;
  }
}

void middleButton(int state, int x, int y, ViewModifiers modifiers) {
  if (modifiers == kCtrlOnly) {
    if (state == kPressed) startDrag(gPanDrag, x, y);
    return;
  }
  if (state == kPressed) {
    setViewCursor(FL_CURSOR_NS);
    startDrag(gZoomDrag, x, y);
  } else {
    setViewCursor(FL_CURSOR_DEFAULT);
    gZoomDrag.active = 0;
    gPanDrag.active = 0;
  }
}

}  // namespace

// ---- Modifiers and navigation helpers ---------------------------------------------------------

ViewModifiers viewModifiersOf(int eventState) {
  // The event state also carries mouse buttons and lock keys. Without the mask, Caps Lock or a
  // held button would make the exact comparisons below fail.
  const int held = eventState & (FL_SHIFT | FL_CTRL | FL_ALT);
  switch (held) {
    case 0: return kNoModifier;
    case FL_SHIFT: return kShiftOnly;
    case FL_CTRL: return kCtrlOnly;
    case FL_ALT: return kAltOnly;
    default: return kOtherModifiers;
  }
}

bool rectangleSelectModifiers(int eventState) {
  // Tests the raw bits because viewModifiersOf reports Ctrl+Shift merely as kOtherModifiers.
  const int held = eventState & (FL_SHIFT | FL_CTRL | FL_ALT);
  return held == FL_ALT || held == (FL_CTRL | FL_SHIFT);
}

ViewModifiers currentViewModifiers() { return viewModifiersOf(Fl::event_state()); }

double viewExtentSum() { return double(gModelExtent[0]) + gModelExtent[1] + gModelExtent[2]; }

void clampViewDistance() {
  const double s = viewExtentSum();
  // Keeps gViewDistance + s above zero. With s = 30, a distance of -29 passes, while -30 or less
  // is set to minimumCameraDistance(30) - 30.
  if (gViewDistance <= -s) gViewDistance = static_cast<float>(minimumCameraDistance(s) - s);
}

// ---- Picking --------------------------------------------------------------------------------

Vector3f unprojectWindowPoint(int x, int y) {
  const int glY = gSavedViewport[3] - y;
  // Without a current context nothing is read, and the depth stays 1, the far plane.
  float depth = 1.0f;
  if (viewGlContextCurrent()) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, glY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  }
  double modelview[16], projection[16];
  // gluUnProject takes matrices of doubles, so the saved values are copied over one by one.
  for (int i = 0; i < 16; ++i) {
    modelview[i] = gSavedModelview[i];
    projection[i] = gSavedProjection[i];
  }
  double px = 0, py = 0, pz = 0;
  // The call fails when the combined matrix cannot be inverted; the answer is then a default
  // point.
  if (gluUnProject(x, glY, depth, modelview, projection, gSavedViewport, &px, &py, &pz) != GL_TRUE) return Vector3f();
  return Vector3f(static_cast<float>(px), static_cast<float>(py), static_cast<float>(pz));
}

void pickWindowPoint(int x, int y) {
  // Cleared before the redraw below, so that frame is not drawn with the previous pick.
  gPickPoint = Vector3f();
  // The back buffer holds nothing defined after the last swap: draw the current frame
  // into it (without showing it) so that the depth read-back sees this scene.
  if (gViewWindow && viewGlContextCurrent()) {
    drawViewFrame();
    glFinish();
    glReadBuffer(GL_BACK);
  }
  const Vector3f p = unprojectWindowPoint(x, y);
  gPickPoint = p;
  const float* mx = gBoundingBoxMax;
  const float* mn = gBoundingBoxMin;
  // Only x and y are compared, not z. A click on the background has the far-plane depth and
  // usually lands outside, in which case a point on the bounding box is looked for instead.
  if (p.x > mx[0] || p.x < mn[0] || p.y > mx[1] || p.y < mn[1]) {
    Vector3f corners[kBoxMeshVertexCount];
    int triangles[3 * kBoxMeshTriangleCount];
    buildBoxMesh(Vector3f(mn[0], mn[1], mn[2]), Vector3f(mx[0], mx[1], mx[2]), corners, triangles);
    // The segment runs level at the box's top z, from x = y = 0 to the clicked x and y. With the
    // box's x maximum at 10 and a click at (40, 5), it crosses that side at (10, 1.25).
    const float from[3] = {0.0f, 0.0f, mx[2]};
    const float to[3] = {p.x, p.y, mx[2]};
    gPickPoint = Vector3f();
    for (int t = 0; t < kBoxMeshTriangleCount; ++t) {
      const Vector3f& a = corners[triangles[3 * t]];
      const Vector3f& b = corners[triangles[3 * t + 1]];
      const Vector3f& c = corners[triangles[3 * t + 2]];
      const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
      Vector3f hit;
      // The loop goes on after a hit, so the last triangle hit decides. With no hit the default
      // point set above remains.
      if (intersectSegmentTriangle(pa, pb, pc, from, to, &hit)) gPickPoint = hit;
    }
  }
  if (gCuttingDepthSpinner) gPointPicked = 1;
}

// ---- Callbacks ------------------------------------------------------------------------------

void viewMouse(int button, int state, int x, int y) {
  const ViewModifiers modifiers = currentViewModifiers();
  const double s = viewExtentSum();
  switch (button) {
    case kWheelAway:
      // One wheel step is a tenth of the extent sum: 30 units for a model whose extents add up to
      // 300.
      gViewDistance += static_cast<float>(s / 10);
      clampViewDistance();
      break;
    case kWheelToward:
      gViewDistance -= static_cast<float>(s / 10);
      clampViewDistance();
      break;
    case GLUT_LEFT_BUTTON:
      leftButton(state, x, y, modifiers, rectangleSelectModifiers(Fl::event_state()));
      break;
    case GLUT_MIDDLE_BUTTON:
      middleButton(state, x, y, modifiers);
      break;
    default:  // the right button's release after its popup menu
      break;
  }
  requestViewRedraw();
}

void viewMotion(int x, int y) {
  const double s = viewExtentSum();
  // One drag is served per event, with rotation before zoom and zoom before pan, even if several
  // are active.
  if (gRotateDrag.active) {
    // 50 pixels turn the model by 10 degrees. The stored position then moves on; otherwise each
    // event would add the whole distance since the press again.
    gViewRotY += (x - gRotateDrag.x) * 0.2f;
    gViewRotX += (y - gRotateDrag.y) * 0.2f;
    gRotateDrag.x = x;
    gRotateDrag.y = y;
  } else if (gZoomDrag.active) {
    gViewDistance -= static_cast<float>((y - gZoomDrag.y) * s / 20);
    clampViewDistance();
    gZoomDrag.x = x;
    gZoomDrag.y = y;
  } else if (gPanDrag.active && !gSelectionRectActive) {
    gViewPanX += static_cast<float>((x - gPanDrag.x) * s / 90);
    // Subtracted because window y grows downwards while the pan grows upwards.
    gViewPanY -= static_cast<float>((y - gPanDrag.y) * s / 90);
    gPanDrag.x = x;
    gPanDrag.y = y;
  }
  // Not part of the chain above, so the rectangle follows the mouse even when a drag is active
  // too.
  if (gSelectionRectActive) {
    gSelectionRect.x1 = x;
    gSelectionRect.y1 = rectY(y);
  }
  requestViewRedraw();
}

const ViewInputHelp kMouseControlRows[] = {
    {"Left drag", "Rotate the model"},
    {"Middle drag", "Zoom in and out"},
    {"Ctrl + middle drag", "Pan the view"},
    {"Wheel", "Zoom in and out"},
    {"Ctrl + left click", "Pick a point on the model"},
    {"Alt + left drag", "Select a rectangle"},
    {"Ctrl+Shift+left drag", "Select a rectangle"},
    {"Right click", "View menu"},
};
const int kMouseControlRowCount = static_cast<int>(sizeof kMouseControlRows / sizeof kMouseControlRows[0]);

const ViewInputHelp kNavigationKeyRows[] = {
    {"Left / Right", "Pan left and right"},
    {"Page Up / Page Down", "Pan up and down"},
    {"Up / Down", "Zoom out and in"},
    {"Ctrl+Up / Ctrl+Down", "Cutting depth"},
};
const int kNavigationKeyRowCount = static_cast<int>(sizeof kNavigationKeyRows / sizeof kNavigationKeyRows[0]);

void viewSpecialKey(int key, int, int) {
  const double step = viewExtentSum() / 100;
  // Ctrl alone sends the arrows to the cutting depth and returns, so the camera stays still.
  if (currentViewModifiers() == kCtrlOnly) {
    if (key == GLUT_KEY_UP) gCuttingDepth += 0.05;
    if (key == GLUT_KEY_DOWN) gCuttingDepth -= 0.05;
    return;
  }
  switch (key) {
    case GLUT_KEY_LEFT: gViewPanX -= static_cast<float>(step); break;
    case GLUT_KEY_RIGHT: gViewPanX += static_cast<float>(step); break;
    case GLUT_KEY_PAGE_UP: gViewPanY += static_cast<float>(step); break;
    case GLUT_KEY_PAGE_DOWN: gViewPanY -= static_cast<float>(step); break;
    case GLUT_KEY_UP:
      // Zoom steps are slightly larger than pan steps: with an extent sum of 400, 5 units against
      // 4.
      gViewDistance += static_cast<float>(viewExtentSum() / 80);
      clampViewDistance();
      break;
    case GLUT_KEY_DOWN:
      gViewDistance -= static_cast<float>(viewExtentSum() / 80);
      clampViewDistance();
      break;
    default: break;
  }
}

bool (*gViewKeyHandler)(unsigned char key, ViewModifiers modifiers) = nullptr;

void viewKeyboard(unsigned char key, int, int) {
  // Without a handler the key is dropped, and the handler's answer is not used.
  if (gViewKeyHandler) gViewKeyHandler(key, currentViewModifiers());
}

void animateToggleCb(Fl_Widget*, void*) {
  if (toolbarSwitchOn(kSwitchAnimate)) {
    // The turntable takes over the current angle, so the model does not jump when it starts;
    // stopping copies the angle back for the same reason.
    gAnimationAngle = gViewRotY;
    // From here viewIdle advances gAnimationAngle while gViewRotY stands still.
    gAnimating = 1;
  } else if (gAnimating) {
    gViewRotY = gAnimationAngle;
    gAnimating = 0;
  }
}

void toggleAnimationCb(Fl_Widget*, void*) { toggleAnimateRow(); }

void installViewInput() {
  // Buttons that do not exist yet are skipped and get no callback, so the toolbar has to be built
  // before this call.
  if (gToolbarButtons[kSwitchVertexNormals]) gToolbarButtons[kSwitchVertexNormals]->callback(vertexNormalToggleCb);
  if (gToolbarButtons[kSwitchFaceNormals]) gToolbarButtons[kSwitchFaceNormals]->callback(faceNormalToggleCb);
  if (gToolbarButtons[kSwitchAnimate]) gToolbarButtons[kSwitchAnimate]->callback(animateToggleCb);
  buildViewPopupMenu();
}
