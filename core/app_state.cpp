// Shared state flags and the model-command busy guard.
#include "core/app_state.h"

#include "core/command_gate.h"
#include "platform/platform.h"

#include <FL/Fl_Check_Button.H>

// Holds the flags that commands and the view share, and reaches the toolbar buttons through
// accessors that tolerate a bad index or a button not yet built. The guard admits one model
// command at a time: the first raises the depth from 0 to 1 and opens a level in the event gate,
// and its destructor undoes both. A guard created meanwhile stays unacquired, so callers must test
// it before changing the model.
const char* gStatusText = "Running";
int gBusyGenerating = 0;
int gBusyDecimating = 0;
int gBusyFillingHoles = 0;
int gBusySmoothing = 0;
int gBusySmoothingPoints = 0;
int gBusySubdividing = 0;
int gBusyMerging = 0;
int gBusyVoxelizing = 0;
int gBusyRegistering = 0;
int gBusyFiltering = 0;
int gBusyReconstructing = 0;
int gBusyReadingFiles = 0;
int gModelLoaded = 0;
int gScanningOn = 0;
Fl_Check_Button* gToolbarButtons[kToolbarSwitchCount] = {};

int toolbarSwitchOn(int index) {
  if (index < 0 || index >= kToolbarSwitchCount || !gToolbarButtons[index]) return 0;
  return gToolbarButtons[index]->value() ? 1 : 0;
}

namespace {
bool gPointsForPointSet = false;
}

void setToolbarSwitch(int index, int on) {
  if (index < 0 || index >= kToolbarSwitchCount || !gToolbarButtons[index]) return;
  if (index == kSwitchPoints) gPointsForPointSet = false;
  gToolbarButtons[index]->value(on ? 1 : 0);
}

void showPointSetAsPoints() {
  setToolbarSwitch(kSwitchPoints, 1);
  // Must follow the setter, which clears the mark for this index. Without a button the mark stays
  // false, as nothing was switched on.
  gPointsForPointSet = gToolbarButtons[kSwitchPoints] != nullptr;
}

bool pointsSwitchSetForPointSet() { return gPointsForPointSet; }
void forgetPointsSwitchForPointSet() { gPointsForPointSet = false; }

namespace {
int gModelCommandDepth = 0;
}

bool modelCommandRunning() { return gModelCommandDepth > 0; }

ModelCommandGuard::ModelCommandGuard(bool quiet) {
  if (gModelCommandDepth > 0) {
    if (!quiet)
      platform::showMessage("Warning", kWaitForCommandText, platform::MessageIcon::Information);
    return;
  }
  ++gModelCommandDepth;
  acquired_ = true;
  // Input the person gives meanwhile waits for this command (also when no input started it).
  beginCommand();
}

ModelCommandGuard::~ModelCommandGuard() {
  // A refused guard added neither depth nor gate level; undoing them here would release the
  // command still running.
  if (!acquired_) return;
  endCommand();
  --gModelCommandDepth;
}
