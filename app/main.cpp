// The program's entry point.
#include "app/startup.h"
#include "formats/dnd_receiver.h"
#include "platform/platform.h"

#include <FL/Fl.H>

int main(int argc, char** argv) {
  // The base of the stack, taken before anything else runs.
  char stackBase = 0;
  gStackBase = &stackBase;
  // The allocator (large pages, freed memory kept a few seconds): the opt-out and the
  // memory limits applied before anything big is allocated.
  platform::useLargePagesForBigBlocks();
  // A save past the file-size limit, or into a pipe whose reader left, fails with its reason
  // instead of ending the program.
  platform::ignoreSignalsOfWrites();
  // A save that waits (another program's save into the same file, a slow pipe) keeps the window answering.
  platform::setWaitPump([] { Fl::check(); });
  // Files dropped anywhere on the main window are opened.
  gInstallDropReceiverHook = [](int x, int y, int w, int h) { new DnDReceiver(x, y, w, h); };
  return runProgram(argc, argv);
}
