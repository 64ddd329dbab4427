// The point-detail slider and its value tip.
#include "app/slider_tip.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstring>

// Shows a slider's value in a small pop-up just below the pointer. A press fills and shows the tip
// before the base slider handles the event; value changes then reach sliderTipCb, which refreshes
// text and position until a release, leave or hide event hides the tip. Giving the slider another
// callback would leave the tip frozen at the value from the press.
TipWin::TipWin() : Fl_Menu_Window(1, 1) {
  std::strcpy(text_, "X.XX");
  set_override();
  end();
}

void TipWin::draw() {
  draw_box(FL_BORDER_BOX, 0, 0, w(), h(), Fl_Color(175));
  fl_color(FL_BLACK);
  fl_font(labelfont(), labelsize());
  fl_draw(text_, 3, 3, w() - 6, h() - 6, Fl_Align(FL_ALIGN_LEFT | FL_ALIGN_WRAP));
}

void TipWin::setValue(float value) {
  std::snprintf(text_, sizeof text_, "%.2f", value);
  fl_font(labelfont(), labelsize());
  int width = w(), height = h();
  fl_measure(text_, width, height, 0);
  // Of the 8 extra pixels, 6 are the 3-pixel insets that draw keeps on the left and right.
  size(width + 8, height);
  redraw();
}

MyValueSlider::MyValueSlider(int x, int y) : Fl_Slider(x, y, 70, 20, nullptr) {
  type(FL_HOR_SLIDER);
  callback(sliderTipCb, this);
  // A new top-level window resets the current group; the slider's parent keeps
  // receiving the widgets built after it.
  Fl_Group* parent = Fl_Group::current();
  tip_ = new TipWin();
  tip_->hide();
  Fl_Group::current(parent);
}

int MyValueSlider::handle(int event) {
  switch (event) {
    case FL_PUSH:
      tip_->position(Fl::event_x_root(), Fl::event_y_root() + 20);
      tip_->setValue(static_cast<float>(value()));
      tip_->show();
      break;
    case FL_RELEASE:
    case FL_LEAVE:
    case FL_HIDE:
      tip_->hide();
      break;
    default:
      break;
  }
  return Fl_Slider::handle(event);
}

void sliderTipCb(Fl_Widget*, void* data) {
  auto* slider = static_cast<MyValueSlider*>(data);
  TipWin* tip = slider->tip();
  tip->setValue(static_cast<float>(slider->value()));
  tip->position(Fl::event_x_root(), Fl::event_y_root() + 20);
}
