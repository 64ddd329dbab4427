// The common end of the program, for a normal exit and after a fatal error.
#include "core/app_state.h"
#include "core/messages.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "platform/platform.h"

#include <cstdio>

void closeApplication(int exitCode) {
  resetScene(true);
  notifyProgramEnd();
  platform::updateCheckerCleanup();
  gStatusText = "Closing...";
  std::fflush(stdout);
  platform::terminateProcess(exitCode);
}
