// Transform and Create dialogs: each window is built in code on request, kept in its
// global pointer while open (a second request does nothing), and forgotten when closed.
#include "app/edit_dialogs.h"

#include "cnc/cnc_state.h"
#include "core/geometry.h"
#include "core/messages.h"
#include "editing/primitives.h"
#include "editing/transforms.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Spinner.H>

#include <cmath>

// Builds seven small parameter windows and hands their values to the transform and primitive
// functions. A show function returns at once if its window pointer is set; otherwise openDialog
// makes the window and sets the pointer, the show function adds its own widgets, and showDialog
// ends the widget group and shows the result. Apply callbacks later read those widgets through the
// dialog's DialogWidgets record. Closing clears the pointer, so the next request builds a fresh
// window and refills the record.
Fl_Double_Window* gTranslateWindow = nullptr;
Fl_Double_Window* gRotateWindow = nullptr;
Fl_Double_Window* gScaleWindow = nullptr;
Fl_Double_Window* gCylinderWindow = nullptr;
Fl_Double_Window* gSphereWindow = nullptr;
Fl_Double_Window* gRectangleWindow = nullptr;
Fl_Double_Window* gTorusWindow = nullptr;

namespace {

// The widgets "Apply" reads; a dialog's window is its own key.
struct DialogWidgets {
  // What each index means differs per dialog: the show function that fills the slots and the Apply
  // callback that reads them must agree. Slots a dialog does not use stay null.
  Fl_Spinner* spin[4] = {nullptr, nullptr, nullptr, nullptr};
  Fl_Light_Button* oldMesh = nullptr;
  Fl_Light_Button* newMesh = nullptr;
  Fl_Light_Button* closed = nullptr;
};
DialogWidgets gTranslate, gRotate, gScale, gCylinder, gSphere, gRectangle, gTorus;

// The window hides and its pointer is cleared; the next request builds a new one.
void closeDialog(Fl_Widget* w, void* slot) {
  // slot is the address of the dialog's global window pointer, passed as callback data by
  // openDialog, which lets one function close all seven windows.
  w->hide();
  *static_cast<Fl_Double_Window**>(slot) = nullptr;
}

// Makes the frame common to all the dialogs and returns with the window still open as FLTK's
// current group. The widgets the caller creates next therefore become its children, until
// showDialog ends the group.
Fl_Double_Window* openDialog(Fl_Double_Window** slot, const char* title, const char* boxLabel,
                             Fl_Callback* apply, const char* applyTip) {
  int wx = 0, wy = 0, ww = 1024, wh = 768;
  Fl::screen_work_area(wx, wy, ww, wh);
  // Centres the 230 by 360 window, 115 and 180 being half its size. A work area of 1920 by 1040 at
  // the origin gives 960 - 115 = 845 across and 520 - 180 = 340 down.
  auto* w = new Fl_Double_Window(wx + ww / 2 - 115, wy + wh / 2 - 180, 230, 360, title);
  w->color(fl_rgb_color(240, 240, 240));
  auto* box = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, boxLabel);
  box->color(fl_rgb_color(235, 235, 235));
  box->labelfont(FL_BOLD);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  auto* button = new Fl_Button(120, 320, 100, 30, "Apply");
  button->color(fl_rgb_color(230, 230, 230));
  button->tooltip(applyTip);
  button->callback(apply);
  w->callback(closeDialog, slot);
  *slot = w;
  return w;
}

void showDialog(Fl_Double_Window* w) {
  // The group must be ended before other widgets are made, or they would be added to this window.
  w->end();
  w->show();
}

Fl_Spinner* spinner(int x, int y, const char* label, bool integer, double value, double minimum, double maximum,
                    double step, const char* tip) {
  auto* s = new Fl_Spinner(x, y, 110, 24, label);
  s->type(integer ? FL_INT_INPUT : FL_FLOAT_INPUT);
  // With "%.*f" the spinner derives the number of decimals from its step: a step of 0.001 shows
  // three decimals and a step of 0.5 shows one.
  s->format(integer ? "%.0f" : "%.*f");
  s->range(minimum, maximum);
  s->step(step);
  s->value(value);
  s->align(FL_ALIGN_TOP);
  s->labelsize(12);
  s->tooltip(tip);
  return s;
}

// Places both buttons below the spinners, the last of which sits at y = 150 in the three-axis
// dialogs. Nothing here makes them exclusive: both can be on or both off, and the flags go to the
// transform function as they are.
void partButtons(DialogWidgets& d, const char* tip) {
  d.oldMesh = new Fl_Light_Button(20, 210, 110, 24, "Old Mesh");
  d.newMesh = new Fl_Light_Button(20, 240, 110, 24, "New Mesh");
  for (Fl_Light_Button* b : {d.oldMesh, d.newMesh}) {
    b->selection_color(fl_rgb_color(0, 235, 0));
    b->labelsize(11);
    b->value(0);
    b->tooltip(tip);
  }
}

float value(const DialogWidgets& d, int i) { return static_cast<float>(d.spin[i]->value()); }
// Drops the fraction, so 36.9 gives 36. The cap is there because converting a double beyond the
// int range is undefined; the spinners read this way have no negative values, so only the upper
// end is tested.
int truncated(const DialogWidgets& d, int i) {
  const double v = d.spin[i]->value();
  return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// ---- Transforms ------------------------------------------------------------------------

void translateApplyCb(Fl_Widget*, void*) {
  // The flags are held in locals, passed to translateModel and then written back, so any change it
  // makes to them shows on the buttons. Rotate and Scale pass plain values and leave their buttons
  // alone.
  bool oldOn = gTranslate.oldMesh->value() != 0, newOn = gTranslate.newMesh->value() != 0;
  translateModel(value(gTranslate, 0), value(gTranslate, 1), value(gTranslate, 2), oldOn, newOn);
  gTranslate.oldMesh->value(oldOn ? 1 : 0);
  gTranslate.newMesh->value(newOn ? 1 : 0);
}

// The angles are passed on in degrees, just as they are entered.
void rotateApplyCb(Fl_Widget*, void*) {
  rotateModel(value(gRotate, 0), value(gRotate, 1), value(gRotate, 2), gRotate.oldMesh->value() != 0,
              gRotate.newMesh->value() != 0);
}

void scaleApplyCb(Fl_Widget*, void*) {
  scaleModel(value(gScale, 0), gScale.oldMesh->value() != 0, gScale.newMesh->value() != 0);
}

// Puts the X, Y and Z spinners in slots 0 to 2, at y = 70, 110 and 150, each starting at 0.
void threeAxisSpinners(DialogWidgets& d, const char* const labels[3], const char* const tips[3]) {
  for (int i = 0; i < 3; ++i) d.spin[i] = spinner(20, 70 + 40 * i, labels[i], false, 0, -1000000, 1000000, 0.001, tips[i]);
}

// ---- Create ------------------------------------------------------------------------------

void createCylinderCb(Fl_Widget*, void*) {
  // The arguments are sides, length, top radius and bottom radius, which is not the order of the
  // spinners on screen. If creation fails, the work-piece size keeps its earlier values.
  if (!createCylinder(truncated(gCylinder, 3), value(gCylinder, 2), value(gCylinder, 0), value(gCylinder, 1),
                      gCylinder.closed->value() != 0))
    return;
  // The cylinder is the CNC work-piece: its length along X and its diameter.
  gWorkpieceDiameter = std::fabs(gBoundingBoxMax[1]) + std::fabs(gBoundingBoxMin[1]);
  // Adding the absolute limits gives the true extent when the box has the origin within it: limits
  // of -50 and 50 give 100. The bounding box must already be that of the new cylinder.
  gWorkpieceLength = std::fabs(gBoundingBoxMax[0]) + std::fabs(gBoundingBoxMin[0]);
}

void createSphereCb(Fl_Widget*, void*) {
  const int iterations = truncated(gSphere, 1);
  // The spinner's range also ends at 6, so the two limits have to be changed together.
  if (iterations >= 7) {
    platform::showMessage("Error", "Iterations must be less than 7.", platform::MessageIcon::Error);
    return;
  }
  // Returns before beginProgress, so that each beginProgress here is matched by an endProgress.
  if (value(gSphere, 0) == 0.0f) return;
  beginProgress();
  createSphere(iterations, value(gSphere, 0));
  endProgress();
}

void createRectangleCb(Fl_Widget*, void*) {
  // createBox gets half sizes while the dialog asks for full ones: a width of 5 is passed as 2.5.
  createBox(value(gRectangle, 0) / 2, value(gRectangle, 1) / 2, value(gRectangle, 2) / 2);
}

void createTorusCb(Fl_Widget*, void*) {
  createTorus(truncated(gTorus, 0), value(gTorus, 1), value(gTorus, 2));
}

}  // namespace

void showTranslateDialog(Fl_Widget*, void*) {
  if (gTranslateWindow) return;
  Fl_Double_Window* w = openDialog(&gTranslateWindow, "Translate", "Translation Parameters", translateApplyCb,
                                   "Move the mesh by the given amounts.");
  // FLTK keeps the label and tooltip pointers without copying the text, so the strings must
  // outlive the window, as these literals do.
  static const char* const labels[3] = {"X", "Y", "Z"};
  static const char* const tips[3] = {"Translation in X axis.", "Translation in Y axis.", "Translation in Z axis."};
  threeAxisSpinners(gTranslate, labels, tips);
  partButtons(gTranslate, "When a new object is merged into the old one using the Merge feature, then old or new "
                          "object can be translated separately.");
  showDialog(w);
}

void showRotateDialog(Fl_Widget*, void*) {
  if (gRotateWindow) return;
  Fl_Double_Window* w = openDialog(&gRotateWindow, "Rotation Parameters", "Rotate", rotateApplyCb,
                                   "Turn the mesh about the X, Y and Z axes in turn.");
  static const char* const labels[3] = {"X (deg)", "Y (deg)", "Z (deg)"};
  static const char* const tips[3] = {"Rotate in X axis.", "Rotate in Y axis.", "Rotate in Z axis."};
  threeAxisSpinners(gRotate, labels, tips);
  partButtons(gRotate, "When a new object is merged into the old one using the Merge feature, then old or new "
                       "object can be rotated separately.");
  showDialog(w);
}

void showScaleDialog(Fl_Widget*, void*) {
  if (gScaleWindow) return;
  Fl_Double_Window* w = openDialog(&gScaleWindow, "Scaling", "Scaling Parameters", scaleApplyCb,
                                   "Scale the mesh about the origin.");
  // The starting factor of 1 leaves the size unchanged.
  gScale.spin[0] = spinner(60, 70, "Scaling Factor", false, 1.0, -1000000, 1000000, 0.5,
                           "Specify the scaling factor value.");
  partButtons(gScale, "When a new object is merged into the old one using the Merge feature, then old or new "
                      "object can be scaled separately.");
  showDialog(w);
}

void showCylinderDialog(Fl_Widget*, void*) {
  if (gCylinderWindow) return;
  Fl_Double_Window* w = openDialog(&gCylinderWindow, "Create a Cylinder", "Cylinder Parameters", createCylinderCb,
                                   "Create the cylinder as the current model.");
  // Slots 0 to 3 hold top radius, bottom radius, length and sides; createCylinderCb relies on
  // these positions.
  gCylinder.spin[0] = spinner(60, 70, "Top Radius", false, 20, 1e-7, 1e9, 0.1, "Cylinder radius");
  gCylinder.spin[1] = spinner(60, 110, "Bottom Radius", false, 20, 1e-7, 1e9, 0.1, "Cylinder radius");
  gCylinder.spin[2] = spinner(60, 150, "Length", false, 100, 1e-7, 1e9, 0.1, "Cylinder length");
  gCylinder.spin[3] = spinner(60, 190, "Sides", true, 36, 1e-7, 1e9, 1, "Rotation-wise total cylinder sides.");
  gCylinder.closed = new Fl_Light_Button(20, 230, 190, 40, "Open/Close");
  gCylinder.closed->value(1);
  gCylinder.closed->labelsize(12);
  gCylinder.closed->tooltip("If it is checked, created cylinder will be closed from both ends.");
  // Ok only closes the window and creates nothing; that is left to Apply. Being a return button,
  // it also answers the Enter key.
  auto* ok = new Fl_Return_Button(10, 320, 100, 30, "Ok");
  ok->color(fl_rgb_color(235, 235, 235));
  ok->tooltip("Close this window.");
  // The lambda captures nothing, so it converts to the plain function pointer FLTK expects. It
  // makes the same call as the window's own close callback.
  ok->callback([](Fl_Widget*, void*) {
    if (gCylinderWindow) closeDialog(gCylinderWindow, &gCylinderWindow);
  });
  showDialog(w);
}

void showSphereDialog(Fl_Widget*, void*) {
  if (gSphereWindow) return;
  Fl_Double_Window* w = openDialog(&gSphereWindow, "Create a Sphere", "Sphere Parameters", createSphereCb,
                                   "Create the sphere as the current model.");
  gSphere.spin[0] = spinner(20, 70, "Radius", false, 5, 1e-7, 1000000, 0.001, "Radius of Sphere.");
  gSphere.spin[1] = spinner(20, 150, "No. of Iterations", true, 3, 0, 6, 1, "Total No. of iterations.");
  showDialog(w);
}

void showRectangleDialog(Fl_Widget*, void*) {
  if (gRectangleWindow) return;
  Fl_Double_Window* w = openDialog(&gRectangleWindow, "Create a Rectangle", "Rectangle Parameters",
                                   createRectangleCb, "Create the box as the current model.");
  gRectangle.spin[0] = spinner(20, 80, "Width", false, 5, 1e-7, 1e9, 0.001, "Width of Rect.");
  gRectangle.spin[1] = spinner(20, 160, "Height", false, 5, 1e-7, 1e9, 0.001, "Height of Rect.");
  gRectangle.spin[2] = spinner(20, 240, "Depth", false, 5, 1e-7, 1e9, 0.001, "Depth of Rect.");
  showDialog(w);
}

void showTorusDialog(Fl_Widget*, void*) {
  if (gTorusWindow) return;
  Fl_Double_Window* w = openDialog(&gTorusWindow, "Create a Torus", "Torus Parameters", createTorusCb,
                                   "Create the torus as the current model.");
  // The slots follow the argument order of createTorus: rings, inner radius, outer radius.
  gTorus.spin[0] = spinner(20, 80, "Rings", true, 30, 3, 2000, 1,
                           "How many rings do you want to generate ? (torus resolution)");
  gTorus.spin[1] = spinner(20, 160, "Inner Radius", false, 32, 0, 1000000, 0.1, "Specify the inner radius.");
  gTorus.spin[2] = spinner(20, 240, "Outer Radius", false, 10, 0, 1000000, 0.1, "Specify the outer radius.");
  showDialog(w);
}
