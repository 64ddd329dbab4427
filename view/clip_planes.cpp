// Cross-section clip planes and their window.
#include "view/clip_planes.h"

#include "core/bounds.h"
#include "editing/reduction_planes.h"
#include "view/dialog_window.h"
#include "view/gl_scope.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Slider.H>
#include <GL/glew.h>

#include <cmath>
#include <cstring>

// Cuts the drawn surface open with up to three GL clip planes and shows where they lie as
// translucent quads. The window's callbacks only write the arrays below; the drawing functions
// read them in the next frame, so the two sides share nothing else. The surface is drawn between
// enableSectionClipPlanes and disableSectionClipPlanes, and drawSectionPlanes follows separately.
// Plane equation and quad are worked out in different functions from the same sign, offset and
// angle, and must change together to stay in one place.
int gSectionPlaneEnabled[3] = {0, 0, 0};
double gSectionPlaneSign[3] = {1, 1, 1};
double gSectionPlaneOffset[3] = {0, 0, 0};
float gSectionPlaneAngle[3] = {0, 0, 0};
int gShowSectionPlanes = 1;

namespace {

Fl_Double_Window* gSectionDialog = nullptr;

bool anyPlaneEnabled() { return gSectionPlaneEnabled[0] || gSectionPlaneEnabled[1] || gSectionPlaneEnabled[2]; }

// The rotation of plane i's frame: plane 0 about +y, plane 1 about +z, plane 2 about +x.
void rotateForPlane(int plane) {
  // Used for the clip plane and for its quad alike, so both turn by the same angle about the same
  // axis through the origin.
  static const float axes[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  glRotatef(gSectionPlaneAngle[plane], axes[plane][0], axes[plane][1], axes[plane][2]);
}

// Draws the quad where sectionPlaneEquation is zero, in the plane's unturned frame; the caller has
// applied the rotation. The other two coordinates span the bounding box. With sign 1 and offset 5,
// plane 0 has x + 5 = 0, so its quad lies at x = -5.
void drawSectionQuad(int plane) {
  const float* lo = gBoundingBoxMin;
  const float* hi = gBoundingBoxMax;
  const float s = static_cast<float>(gSectionPlaneSign[plane]);
  const float o = static_cast<float>(gSectionPlaneOffset[plane]);
  glBegin(GL_POLYGON);
  if (plane == 0) {
    const float x = -(s * o);
    glColor4f(0.2f, 0.5f, 0.0f, 0.2f);
    glVertex3f(x, hi[1], lo[2]);
    glVertex3f(x, lo[1], lo[2]);
    glVertex3f(x, lo[1], hi[2]);
    glVertex3f(x, hi[1], hi[2]);
  } else if (plane == 1) {
    const float y = -(s * o);
    glColor4f(0.5f, 0.2f, 0.0f, 0.2f);
    glVertex3f(lo[0], y, hi[2]);
    glVertex3f(lo[0], y, lo[2]);
    glVertex3f(hi[0], y, lo[2]);
    glVertex3f(hi[0], y, hi[2]);
  } else {
    // Plane 2 has the opposite sign in its equation, -s z + o = 0, so the quad is at z = s o,
    // without the minus of the other two.
    const float z = s * o;
    glColor4f(0.0f, 0.1f, 0.3f, 0.2f);
    glVertex3f(lo[0], hi[1], z);
    glVertex3f(lo[0], lo[1], z);
    glVertex3f(hi[0], lo[1], z);
    glVertex3f(hi[0], hi[1], z);
  }
  glEnd();
}

// The slider's range follows the model's extent along its axis, then the offset follows
// the slider.
void offsetFromSlider(int plane, Fl_Widget* widget) {
  if (!widget) return;
  auto* slider = static_cast<Fl_Slider*>(widget);
  // The added 1 keeps the range open for a model that is flat along this axis: extent 0 gives -1
  // to 1, extent 20 gives -21 to 21.
  const double e = gModelExtent[plane] + 1.0;
  slider->range(-e, e);
  gSectionPlaneOffset[plane] = slider->value();
}

float dialValue(Fl_Widget* widget) { return widget ? static_cast<float>(static_cast<Fl_Dial*>(widget)->value()) : 0.0f; }

}  // namespace

void sectionPlaneEquation(int plane, double equation[4]) {
  const double s = gSectionPlaneSign[plane], o = gSectionPlaneOffset[plane];
  // The sign turns the normal but not the offset, so reversing also mirrors the cut about the
  // origin. With offset 5, plane 0 keeps x >= -5 for sign 1 and x <= 5 for sign -1; plane 2 keeps
  // z <= 5 and then z >= -5.
  const double planes[3][4] = {{s, 0, 0, o}, {0, s, 0, o}, {0, 0, -s, o}};
  std::memcpy(equation, planes[plane], sizeof planes[plane]);
}

// Must be called with the model's modelview matrix current, since the planes are given in model
// coordinates.
void enableSectionClipPlanes() {
  if (!anyPlaneEnabled()) return;
  for (int i = 0; i < 3; ++i) {
    if (!gSectionPlaneEnabled[i]) continue;
    double equation[4];
    sectionPlaneEquation(i, equation);
    glPushMatrix();
    rotateForPlane(i);
    // GL transforms the equation by the modelview matrix of this moment and stores the result, so
    // the rotation has to be in place here and can be popped right after without moving the plane.
    glClipPlane(GL_CLIP_PLANE0 + i, equation);
    glPopMatrix();
    glEnable(GL_CLIP_PLANE0 + i);
  }
}

// Goes by the enabled flags, not by GL's state, so the flags must not change between the enabling
// call and this one, or a clip plane would stay on for later drawing.
void disableSectionClipPlanes() {
  for (int i = 0; i < 3; ++i)
    if (gSectionPlaneEnabled[i]) glDisable(GL_CLIP_PLANE0 + i);
}

void drawSectionPlanes() {
  if (!anyPlaneEnabled() || !gShowSectionPlanes) return;
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kModelview);
  setTranslucentPlaneState();
  for (int i = 0; i < 3; ++i) {
    if (!gSectionPlaneEnabled[i]) continue;
    glPushMatrix();
    // The rotation is pushed and popped for each plane, so one plane's angle does not add to the
    // next one's.
    rotateForPlane(i);
    drawSectionQuad(i);
    glPopMatrix();
  }
}

// ---- Window callbacks ---------------------------------------------------------------------

void sectionCheckCb(Fl_Widget* widget, void*) {
  // One callback serves all five check buttons and tells them apart by label, so a button without
  // a label is ignored.
  if (!widget || !widget->label()) return;
  const int value = static_cast<Fl_Button*>(widget)->value();
  // In plane order, and letter for letter the labels of the check buttons in showSectionDialog: a
  // label changed in one place only would leave its button without effect.
  static const char* const planeLabels[3] = {"YZ-Plane", "XZ-Plane", "XY-Plane"};
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(widget->label(), planeLabels[i]) == 0) gSectionPlaneEnabled[i] = value;
  if (std::strcmp(widget->label(), "Show Planes") == 0) gShowSectionPlanes = value;
  // Every change of "Reverse", on or off, turns the planes enabled at that moment.
  if (std::strcmp(widget->label(), "Reverse") == 0)
    for (int i = 0; i < 3; ++i)
      if (gSectionPlaneEnabled[i]) gSectionPlaneSign[i] = -gSectionPlaneSign[i];
}

void sectionOffsetXCb(Fl_Widget* widget, void*) { offsetFromSlider(0, widget); }
void sectionOffsetYCb(Fl_Widget* widget, void*) { offsetFromSlider(1, widget); }
void sectionOffsetZCb(Fl_Widget* widget, void*) { offsetFromSlider(2, widget); }
void sectionAngleXCb(Fl_Widget* widget, void*) { gSectionPlaneAngle[0] = dialValue(widget); }
void sectionAngleYCb(Fl_Widget* widget, void*) { gSectionPlaneAngle[1] = dialValue(widget); }
void sectionAngleZCb(Fl_Widget* widget, void*) { gSectionPlaneAngle[2] = dialValue(widget); }

void resetSectionsCb(Fl_Widget*, void*) {
  for (int i = 0; i < 3; ++i) {
    gSectionPlaneAngle[i] = 1.0f;
    gSectionPlaneOffset[i] = 0.0;
  }
}

void closeSectionDialogCb(Fl_Widget*, void*) { closeToolWindow(gSectionDialog); }

void showSectionDialog(Fl_Widget*, void*) {
  // One window at a time: while gSectionDialog is set, a further call changes nothing.
  if (gSectionDialog) return;
  const Fl_Color panel = fl_rgb_color(235, 235, 235);
  gSectionDialog = makeCentredToolWindow(300, 450, "View Cross-sections");
  auto* top = new Fl_Box(10, 10, 280, 210);
  top->box(FL_ENGRAVED_BOX);
  top->color(panel);
  // Starting range for all three sliders, wide enough for any axis: extents 10, 20 and 30 give -60
  // to 60. The first move of a slider narrows it to its own axis in offsetFromSlider.
  const double s = static_cast<double>(gModelExtent[0]) + gModelExtent[1] + gModelExtent[2];
  struct SliderRow {
    int x;
    const char* label;
    const char* tip;
    Fl_Callback* callback;
  };
  // The rows follow the plane numbers 0, 1 and 2, each with the callback that writes that plane's
  // offset.
  const SliderRow sliders[] = {{30, "YZ", "Move X-plane.", sectionOffsetXCb},
                               {60, "XZ", "Move Y-plane.", sectionOffsetYCb},
                               {90, "XY", "Move Z-plane.", sectionOffsetZCb}};
  for (const SliderRow& row : sliders) {
    auto* slider = new Fl_Slider(row.x, 40, 26, 170, row.label);
    slider->type(FL_VERT_NICE_SLIDER);
    slider->box(FL_FLAT_BOX);
    slider->color(panel);
    slider->selection_color(FL_RED);
    slider->labelsize(11);
    slider->align(FL_ALIGN_TOP);
    slider->range(-s, s);
    slider->step(0.01);
    slider->value(0);
    slider->tooltip(row.tip);
    slider->callback(row.callback);
  }
  struct CheckRow {
    int y, w;
    const char* label;
    const char* tip;
    int value;
  };
  // sectionCheckCb compares these labels as text, so they are keys as well as captions.
  const CheckRow checks[] = {
      {50, 80, "YZ-Plane", "Enable cross-section plane along X-direction.", 0},
      {80, 80, "XZ-Plane", "Enable cross-section plane along Y-direction.", 0},
      {110, 80, "XY-Plane", "Enable cross-section plane along Z-direction.", 0},
      {160, 90, "Show Planes", "Show/Hide planes.", 1},
      {180, 80, "Reverse", "Hide and disable cross-section planes.", 0},
  };
  for (const CheckRow& row : checks) {
    auto* check = new Fl_Check_Button(200, row.y, row.w, 20, row.label);
    check->labelsize(11);
    check->value(row.value);
    check->tooltip(row.tip);
    check->callback(sectionCheckCb);
  }
  auto* rotation = new Fl_Box(10, 240, 280, 200, "Rotation");
  rotation->box(FL_ENGRAVED_BOX);
  rotation->labelfont(FL_BOLD);
  rotation->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP);
  rotation->color(panel);
  struct DialRow {
    int x;
    const char* label;
    const char* tip;
    Fl_Callback* callback;
  };
  const DialRow dials[] = {{30, "YZ-Plane", "Rotate YZ-Plane.", sectionAngleXCb},
                           {110, "XZ-Plane", "Rotate XZ-Plane.", sectionAngleYCb},
                           {190, "XY-Plane", "Rotate XY-Plane.", sectionAngleZCb}};
  for (const DialRow& row : dials) {
    auto* dial = new Fl_Dial(row.x, 295, 65, 65, row.label);
    // Degrees, passed on unchanged to glRotatef through gSectionPlaneAngle.
    dial->range(-90, 90);
    dial->value(0);
    dial->color(static_cast<Fl_Color>(28));
    dial->selection_color(FL_RED);
    dial->labelsize(10);
    // Spreads the 180 degrees of values over a full turn of the knob. FLTK counts from the bottom
    // clockwise, so value 0 sits at 180, pointing up, and 45 at 270.
    dial->angles(0, 360);
    dial->tooltip(row.tip);
    dial->callback(row.callback);
  }
  auto* reset = new Fl_Button(110, 410, 80, 25, "Reset");
  reset->color(fl_rgb_color(230, 230, 230));
  reset->callback(resetSectionsCb);
  // Ends the window as FLTK's current group; widgets made later would otherwise become its
  // children.
  gSectionDialog->end();
  // The title bar's close button has to come through here too: FLTK's default only hides the
  // window, gSectionDialog would stay set and showSectionDialog would return at once.
  gSectionDialog->callback(closeSectionDialogCb);
  gSectionDialog->show();
}

Fl_Double_Window* view_testing::sectionDialog() { return gSectionDialog; }

// Sets the shared state only; the widgets of an open window keep their values.
void view_testing::resetSectionState() {
  for (int i = 0; i < 3; ++i) {
    gSectionPlaneEnabled[i] = 0;
    gSectionPlaneSign[i] = 1;
    gSectionPlaneOffset[i] = 0;
    gSectionPlaneAngle[i] = 0;
  }
  gShowSectionPlanes = 1;
}
