// The common end of the program, for a normal exit and after a fatal error.
#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "platform/platform.h"
#include "platform/save_signals.h"

#include <cstdio>

void closeApplication(int exitCode) {
  {
    // A save of another thread writing into a file where it stands ends first, with the
    // model it may be writing still there; the window answers meanwhile, and its close
    // (passing the gate) ends the program at once.
    const ExitAllowedScope exitAllowed;
    platform::finishSavesBeforeEnding();
  }
  resetScene(true);
  notifyProgramEnd();
  platform::updateCheckerCleanup();
  gStatusText = "Closing...";
  std::fflush(stdout);
  platform::terminateProcess(exitCode);
}
