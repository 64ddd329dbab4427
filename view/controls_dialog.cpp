// The "Controls" window.
#include "view/controls_dialog.h"

#include "view/view_input.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Dial.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Slider.H>

// Builds one non-modal window and lets its widgets write straight into the camera globals. Values
// flow one way, from widget to global, through a separate callback for each control.
// gControlsDialog is non-null just while the window exists: showing tests it to avoid a second
// window, and closing clears it so that the next call builds a new one.
Fl_Double_Window* gControlsDialog = nullptr;

namespace {
constexpr int kWidth = 300;
constexpr int kHeight = 450;

// The cast is unchecked, so callbacks that use this must be attached to a valuator, such as a
// slider or dial.
float valueOf(Fl_Widget* widget) { return static_cast<float>(static_cast<Fl_Valuator*>(widget)->value()); }

void styleValuator(Fl_Valuator* v) {
  v->labelsize(10);
  v->selection_color(FL_RED);
}

void addGroupBox(int x, int y, int w, int h, const char* label) {
  auto* box = new Fl_Box(x, y, w, h, label);
  box->box(FL_ENGRAVED_BOX);
  box->color(fl_rgb_color(235, 235, 235));
  box->labelfont(FL_HELVETICA_BOLD);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
}

Fl_Slider* addSlider(int x, int y, int w, int h, const char* label, unsigned char type, double range,
                     Fl_Callback* cb) {
  auto* slider = new Fl_Slider(x, y, w, h, label);
  slider->type(type);
  slider->bounds(-range, range);
  slider->value(0);
  slider->callback(cb);
  styleValuator(slider);
  return slider;
}

// The -90 to 90 range is spread over a full turn of the knob: 0 sits at 180, and one degree of
// rotation takes two of the dial.
void addDial(int x, const char* label, Fl_Callback* cb) {
  auto* dial = new Fl_Dial(x, 295, 65, 65, label);
  dial->bounds(-90, 90);
  dial->value(0);
  dial->angles(0, 360);
  dial->tooltip("Standard Dial");
  dial->callback(cb);
  styleValuator(dial);
}
}  // namespace

void showControlsDialog() {
  if (gControlsDialog) return;
  // Read once per window, so the slider ranges stay fixed until it is rebuilt. With s = 10, zoom
  // runs from -30 to 30 and each pan from -10 to 10.
  const double s = viewExtentSum();
  Fl_Group* previous = Fl_Group::current();
  // Without this, the window would become a child of any group still open; the caller's group is
  // put back at the end.
  Fl_Group::current(nullptr);
  gControlsDialog = new Fl_Double_Window(Fl::x() + Fl::w() / 2 - kWidth / 2, Fl::y() + Fl::h() / 2 - kHeight / 2,
                                         kWidth, kHeight, "Controls");
  gControlsDialog->color(fl_rgb_color(240, 240, 240));
  gControlsDialog->callback(closeControlsDialogCb);

  addGroupBox(10, 10, 280, 210, "Translation");
  Fl_Slider* zoom = addSlider(15, 40, 40, 170, "Zoom", FL_VERT_NICE_SLIDER, 3 * s, controlsZoomCb);
  zoom->box(FL_FLAT_BOX);
  zoom->align(FL_ALIGN_TOP);
  addSlider(60, 110, 180, 20, "X Pan", FL_HOR_NICE_SLIDER, s, controlsPanXCb);
  addSlider(60, 150, 180, 20, "Y Pan", FL_HOR_NICE_SLIDER, s, controlsPanYCb);

  addGroupBox(10, 240, 280, 200, "Rotation");
  addDial(30, "Rot in X", controlsRotXCb);
  addDial(110, "Rot in Y", controlsRotYCb);
  addDial(190, "Rot in Z", controlsRotZCb);
  auto* reset = new Fl_Button(110, 410, 80, 25, "Reset");
  reset->color(fl_rgb_color(230, 230, 230));
  reset->callback(controlsResetCb);

  gControlsDialog->end();
  gControlsDialog->set_non_modal();
  gControlsDialog->show();
  Fl_Group::current(previous);
}

void showControlsDialogCb(Fl_Widget*, void*) { showControlsDialog(); }

void closeControlsDialogCb(Fl_Widget*, void*) {
  if (!gControlsDialog) return;
  gControlsDialog->hide();
  // Deletion is deferred to the event loop because this runs from the window's own callback. The
  // child widgets go with it.
  Fl::delete_widget(gControlsDialog);
  gControlsDialog = nullptr;
}

void controlsZoomCb(Fl_Widget* w, void*) {
  gViewDistance = valueOf(w);
}
void controlsPanXCb(Fl_Widget* w, void*) { gViewPanX = valueOf(w); }
void controlsPanYCb(Fl_Widget* w, void*) { gViewPanY = valueOf(w); }

// Each dial zeroes the other two axes, so rotations don't combine: X at 30, then Y to 45, leaves
// (0, 45, 0).
void controlsRotXCb(Fl_Widget* w, void*) {
  gViewRotX = valueOf(w);
  gViewRotY = gViewRotZ = 0;
}
void controlsRotYCb(Fl_Widget* w, void*) {
  gViewRotY = valueOf(w);
  gViewRotX = gViewRotZ = 0;
}
void controlsRotZCb(Fl_Widget* w, void*) {
  gViewRotZ = valueOf(w);
  gViewRotX = gViewRotY = 0;
}

void controlsResetCb(Fl_Widget*, void*) {
  gViewRotY = 15;
  gViewRotX = gViewRotZ = 0;
  gViewPanX = gViewPanY = 0;
  gViewDistance = 0;
}
