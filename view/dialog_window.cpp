// Building and closing the view's tool windows.
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

// Creates tool windows, fills in their reset button and tears them down. The constructor leaves
// the window as the current group, so addResetButton, which names no parent, must run before
// end().
Fl_Double_Window* makeCentredToolWindow(int w, int h, const char* title) {
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh);
  auto* window = new Fl_Double_Window(sx + sw / 2 - w / 2, sy + sh / 2 - h / 2, w, h, title);
  window->color(fl_rgb_color(240, 240, 240));
  return window;
}

void closeToolWindow(Fl_Double_Window*& window) {
  if (!window) return;
  window->hide();
  // Deferred until the event loop, so a callback of the window can call this.
  Fl::delete_widget(window);
  window = nullptr;
}

Fl_Button* addResetButton(int y, int h, const char* tooltip, void (*callback)(Fl_Widget*, void*)) {
  auto* reset = new Fl_Button(20, y, 190, h, "Reset");
  reset->color(fl_rgb_color(235, 235, 235));
  reset->labelsize(12);
  reset->tooltip(tooltip);
  reset->callback(callback);
  return reset;
}
