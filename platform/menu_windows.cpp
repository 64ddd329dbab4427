// Pulled-down menus kept on the screen (see menu_windows.h).
#include "platform/menu_windows.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

namespace platform {

namespace {

bool gInstalled = false;
long gMoved = 0;

// Runs every round of the event loop, which the toolkit's menus also turn while they are
// up: a menu window opened in the last round is moved before the person can reach for it.
void fitMenuWindows(void*) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->menu_window() || !w->shown()) continue;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, w->x() + w->w() / 2, w->y());
    const int bottom = sy + sh;
    // A menu taller than the screen stays as the toolkit placed it: its keys scroll it.
    if (w->h() > sh || w->y() + w->h() <= bottom) continue;
    const int y = bottom - w->h();
    if (y < sy || y >= w->y()) continue;
    w->position(w->x(), y);
    ++gMoved;
  }
}

}  // namespace

void keepMenusOnScreen() {
  if (gInstalled) return;
  gInstalled = true;
  Fl::add_check(fitMenuWindows);
}

namespace testing {
long movedMenuCount() { return gMoved; }
}  // namespace testing

}  // namespace platform
