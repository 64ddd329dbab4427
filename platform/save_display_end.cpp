// The ends of the program that come through the toolkit rather than a signal: the X
// server's end (a logout), the toolkit's fatal error and exit() each wait for the saves
// writing into files where they stand before the program goes. Kept apart from the signal
// hold (save_signals.cpp) so that programs without the toolkit can link the hold alone.
#include "platform/save_internal.h"
#include "platform/save_signals.h"

#include <FL/Fl.H>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

using saving::endOnceSavesEnded;

int displayEnded(Display* display) {
  std::fprintf(stderr, "kelmar: the connection to the X server %s was lost; the program ends.\n",
               display ? DisplayString(display) : "");
  endOnceSavesEnded(1);
}

void fatalToolkitError(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  endOnceSavesEnded(1);
}

std::atomic<bool> gEveryEndWaits{false};

}  // namespace

void finishSavesOnEveryEnd() {
  saving::ownTheEnds();
  static const bool atExit = std::atexit(saving::atProgramExit) == 0;
  (void)atExit;
  Fl::fatal = fatalToolkitError;
  XSetIOErrorHandler(displayEnded);
  gEveryEndWaits = true;
}

void takeBackDisplayEndHandler() {
  if (gEveryEndWaits) XSetIOErrorHandler(displayEnded);
}

}  // namespace platform
