// The program's entry point.
#include "app/startup.h"
#include "formats/dnd_receiver.h"
#include "platform/platform.h"
#include "platform/save_signals.h"
#include "platform/start_limits.h"

#include <FL/Fl.H>

#include <cstdio>

int main(int argc, char** argv) {
  // The base of the stack, taken before anything else runs.
  char stackBase = 0;
  gStackBase = &stackBase;
  // Under an address-space limit the renderer cannot live in, the start says so and ends
  // before it maps anything big (the renderer would end it with signal 11 and no word).
  if (const std::string refusal = platform::addressSpaceRefusal(); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    return 1;
  }
  // The allocator (large pages, freed memory kept a few seconds): the opt-out and the
  // memory limits applied before anything big is allocated.
  platform::useLargePagesForBigBlocks();
  // A save past the file-size limit, or into a pipe whose reader left, fails with its reason
  // instead of ending the program.
  platform::ignoreSignalsOfWrites();
  // A save writing into a file where it stands ends whole whatever ends the program: exit,
  // the toolkit's fatal error, the X server's end (a logout).
  platform::finishSavesOnEveryEnd();
  // A save that waits (another program's save into the same file, a slow pipe) keeps the window answering.
  platform::setWaitPump([] { Fl::check(); });
  // Files dropped anywhere on the main window are opened.
  gInstallDropReceiverHook = [](int x, int y, int w, int h) { new DnDReceiver(x, y, w, h); };
  const int code = runProgram(argc, argv);
  // A save still writing into a file where it stands (a camera's snapshot) ends whole first.
  platform::finishSavesBeforeEnding();
  return code;
}
