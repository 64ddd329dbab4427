// Window-manager hints of the main window on X11: the program icon, no maximise button,
// raising the window when another start hands it a file, and keeping it on top. Window managers that
// ignore a hint simply leave the window as it is. And keeping a window that grew on the screen.
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

constexpr int kIconSize = 32;

// The program icon: a shaded triangle (a mesh facet) with light edges on a dark disc.
const Fl_RGB_Image* programIcon() {
  static std::vector<unsigned char> pixels;
  static Fl_RGB_Image* image = nullptr;
  if (image) return image;
  pixels.assign(kIconSize * kIconSize * 4, 0);
  const float ax = 16, ay = 5, bx = 5, by = 26, cx = 27, cy = 26;
  auto edge = [](float x0, float y0, float x1, float y1, float x, float y) {
    return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
  };
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      unsigned char* p = &pixels[(y * kIconSize + x) * 4];
      float px = x + 0.5f, py = y + 0.5f;
      float r = std::hypot(px - 16.f, py - 16.f);
      if (r > 15.5f) continue;  // transparent outside the disc
      p[0] = 30, p[1] = 40, p[2] = 70, p[3] = 255;
      float e0 = edge(ax, ay, bx, by, px, py), e1 = edge(bx, by, cx, cy, px, py), e2 = edge(cx, cy, ax, ay, px, py);
      bool inside = (e0 <= 0 && e1 <= 0 && e2 <= 0) || (e0 >= 0 && e1 >= 0 && e2 >= 0);
      if (!inside) continue;
      float shade = 0.55f + 0.45f * (py - ay) / (cy - ay);
      p[0] = static_cast<unsigned char>(90 * shade), p[1] = static_cast<unsigned char>(170 * shade);
      p[2] = static_cast<unsigned char>(230 * shade);
      float border = std::min({std::fabs(e0) / 23.6f, std::fabs(e1) / 22.f, std::fabs(e2) / 23.6f});
      if (border < 1.2f) p[0] = p[1] = p[2] = 245;
    }
  }
  image = new Fl_RGB_Image(pixels.data(), kIconSize, kIconSize, 4);
  return image;
}

}  // namespace

void setProgramIcon(Fl_Window* window) {
  if (window) window->icon(programIcon());
}

void removeMaximizeBox(Fl_Window* window) {
  if (!window || !fl_display || !window->shown()) return;
  Window xid = fl_xid(window);
  if (!xid) return;
  // Motif hints: with the "all" bit set, the listed functions and decorations are taken away.
  constexpr long kFunctions = 1L << 0, kDecorations = 1L << 1;
  constexpr long kFuncAll = 1L << 0, kFuncMaximize = 1L << 4;
  constexpr long kDecorAll = 1L << 0, kDecorMaximize = 1L << 6;
  long hints[5] = {kFunctions | kDecorations, kFuncAll | kFuncMaximize, kDecorAll | kDecorMaximize, 0, 0};
  Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, xid, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(fl_display);
}

void bringWindowToFront(Fl_Window* window) {
  if (!window) return;
  // show() of a shown window restores and raises it.
  window->show();
  if (!fl_display || !window->shown()) return;
  Window xid = fl_xid(window);
  if (!xid) return;
  // Window managers that keep other programs from stealing the focus honour this request.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager-like source: always honoured
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XRaiseWindow(fl_display, xid);
  XFlush(fl_display);
}

void setWindowAlwaysOnTop(Fl_Window* window, bool onTop) {
  if (!window || !fl_display || !window->shown()) return;
  Window xid = fl_xid(window);
  if (!xid) return;
  // The window manager owns the stacking of a mapped window: it is asked to add or remove
  // the "above" state, the way the active-window request above is sent.
  constexpr long kRemove = 0, kAdd = 1, kFromApplication = 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = onTop ? kAdd : kRemove;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kFromApplication;
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(fl_display);
}

void keepWindowOnScreen(Fl_Window* window) {
  if (!window) return;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh, Fl::screen_num(window->x(), window->y(), window->w(), window->h()));
  const int x = std::max(sx, std::min(window->x(), sx + sw - window->w()));
  const int y = std::max(sy, std::min(window->y(), sy + sh - window->h()));
  if (x != window->x() || y != window->y()) window->position(x, y);
}

}  // namespace platform
