// The program's entry point.
#include "app/startup.h"
#include "formats/dnd_receiver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // The base of the stack, taken before anything else runs.
  char stackBase = 0;
  gStackBase = &stackBase;
  // Big meshes open several times faster on large pages: big blocks ask for them from
  // the first allocation on, in this process (it never starts itself again).
  platform::useLargePagesForBigBlocks();
  // Files dropped anywhere on the main window are opened.
  gInstallDropReceiverHook = [](int x, int y, int w, int h) { new DnDReceiver(x, y, w, h); };
  return runProgram(argc, argv);
}
