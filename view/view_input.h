// Mouse and keyboard input of the 3D view: navigation (rotate, pan, zoom by drag, wheel and
// keys), the Ctrl+click pick, the Alt+drag selection rectangle, the hand-over of key presses to
// the program's key table, and the Animate switch.
// Writes the camera globals of view/view_state.h, the toolbar switches, gPickPoint,
// gSelectionRect, gPointPicked and gCuttingDepth.
#pragma once

#include "core/types.h"

class Fl_Widget;

// A drag in progress and the last pointer position (window pixels, y from the top).
struct DragState {
  int active = 0;
  int x = 0, y = 0;
};
extern DragState gRotateDrag, gZoomDrag, gPanDrag;

// Selection rectangle in window pixels, y counted from the bottom; consumed by the frame
// for the selection commands of data reduction.
struct SelectionRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
extern SelectionRect gSelectionRect;
extern int gSelectionRectActive;

// The last Ctrl+click point is gPickPoint of editing/editing_state.h.

// Modifier sets the view tells apart (Caps Lock and the other lock keys are ignored).
enum ViewModifiers { kNoModifier = 0, kShiftOnly = 1, kCtrlOnly = 2, kAltOnly = 3, kOtherModifiers = 4 };
// True for the keys that drag a selection rectangle with the left button: Alt alone, or
// Ctrl + Shift together (for desktops whose window manager takes Alt + drag).
bool rectangleSelectModifiers(int eventState);
// The modifiers of the current toolkit event.
ViewModifiers currentViewModifiers();
// The same from a toolkit event state.
ViewModifiers viewModifiersOf(int eventState);

// Where the view's key presses go: the program-wide key table (app/key_table.cpp) installs
// itself here; keys go nowhere before.
extern bool (*gViewKeyHandler)(unsigned char key, ViewModifiers modifiers);

// Navigation steps shared by the callbacks; S is the sum of the extent components.
double viewExtentSum();
// Keeps the eye (z = gViewDistance + S) at least 0.1 in front of the origin.
void clampViewDistance();

// Point under the pointer (window x, y from the top): depth read-back and unprojection with
// the saved matrices of the last perspective frame.
Vector3f unprojectWindowPoint(int x, int y);
// Ctrl+click pick at the window position: fills gPickPoint (bounding-box crossing when the
// point lies outside the model's box in x or y) and sets gPointPicked once the reduction
// window has been built.
void pickWindowPoint(int x, int y);

// The Animate switch: starts the turntable from the current Y rotation, or stops it and
// keeps the model where the turntable left it.
void animateToggleCb(Fl_Widget* widget, void* data);
// View menu > Animation: flips the Animate switch, then runs animateToggleCb.
void toggleAnimationCb(Fl_Widget* widget, void* data);

// Gives the view's toolbar switches (V Norm, F Norm, Animate) their callbacks and builds
// the popup menu; createViewWindow calls it once the view window exists.
void installViewInput();

// What the mouse buttons and the arrow keys do in the view, as the Help pictures list
// them; kept beside viewMouse and viewSpecialKey, which they describe.
struct ViewInputHelp {
  const char* input;
  const char* action;
};
extern const ViewInputHelp kMouseControlRows[];
extern const int kMouseControlRowCount;
extern const ViewInputHelp kNavigationKeyRows[];
extern const int kNavigationKeyRowCount;
