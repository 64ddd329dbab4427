// Redraw on demand: the 3D view draws a frame when something it shows has changed or while
// something moves, and otherwise lets the program wait for events. Three things ask for a
// frame: the model's change marks (core/model_changes.h), a check after every batch of
// toolkit events (a click, key, drag or wheel anywhere, or a change of the view's watched
// state: camera, switches, flags, counts, texts, size), and the animation clock, which
// runs the idle step at a steady rate while the turntable, the cube, the CNC simulation, a
// scan conversion or the live camera is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// FNV-1a over the bytes of the values a view watches: a frame is due when the signature
// of the watched state differs from the one of the last frame.
struct FrameSignature {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T& value) {
    bytes(&value, sizeof value);
  }
  void text(const char* s) {
    if (s) bytes(s, std::strlen(s) + 1);
    add(s);
  }
};

// Installs the check and the model-change notification (createViewWindow calls it).
void installFramePacing();

// True while something the view shows moves on its own.
bool viewAnimating();
// True while the spinning cube is the only thing that moves: a tick changes the overlays
// only, and the scene under them stays as it was.
bool onlyOverlaysMove();
// Starts the animation clock when something animates and it is not running (the frame
// calls it; so do switches that start an animation).
void scheduleViewAnimation();

// The check run after each batch of events: asks for a frame when the view's watched
// state differs from the state of the last frame or the event was a user action.
void pollViewChanges();
// Called by the frame after drawing: the watched state it showed.
void noteViewFrameDrawn();
// Frames drawn since the start (tests and the idle measurement count them).
unsigned long long viewFramesDrawn();

// Rate of the animation clock in steps per second.
constexpr double kAnimationStepsPerSecond = 30.0;
