// The program's entry point.
#include "app/startup.h"
#include "formats/dnd_receiver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Big meshes open several times faster on large pages (once, before anything runs).
  platform::restartWithLargePages(argv);
  // The base of the stack, taken before anything else runs.
  char stackBase = 0;
  gStackBase = &stackBase;
  // Files dropped anywhere on the main window are opened.
  gInstallDropReceiverHook = [](int x, int y, int w, int h) { new DnDReceiver(x, y, w, h); };
  return runProgram(argc, argv);
}
