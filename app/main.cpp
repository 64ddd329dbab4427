// The program's entry point.
#include "core/main_window.h"
#include "core/messages.h"
#include "platform/platform.h"
#include "view/palette.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

int main(int argc, char** argv) {
  platform::ensureInstallRoot();
  buildObjectPalette();
  gMainWindow = new Fl_Double_Window(gMainWindowWidth, gMainWindowHeight, kProgramTitle);
  gMainWindow->end();
  setWindowTitleSuffix("");
  gMainWindow->show(argc, argv);
  return Fl::run();
}
