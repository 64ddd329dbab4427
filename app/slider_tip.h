// The point-detail slider of the main window and the small floating tip that shows its
// value next to the pointer while the slider is pressed and dragged.
#pragma once

#include <FL/Fl_Menu_Window.H>
#include <FL/Fl_Slider.H>

// A borderless window that draws a value text on pale yellow.
class TipWin : public Fl_Menu_Window {
 public:
  TipWin();
  ~TipWin() override = default;
  void draw() override;
  // The text becomes the value with two decimals; the tip takes the size of the text.
  void setValue(float value);
  const char* text() const { return text_; }

 private:
  char text_[40];
};

// A horizontal slider (70 x 20) that shows its TipWin while pressed.
class MyValueSlider : public Fl_Slider {
 public:
  MyValueSlider(int x, int y);
  ~MyValueSlider() override = default;
  int handle(int event) override;
  TipWin* tip() const { return tip_; }

 private:
  TipWin* tip_;
};

// The slider's callback: the tip follows the value and the pointer while dragging.
void sliderTipCb(Fl_Widget* widget, void* slider);
