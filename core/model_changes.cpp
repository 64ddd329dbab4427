#include "core/model_changes.h"

namespace {
unsigned gPendingChanges = 0;
void (*gNotify)() = nullptr;
}

void setModelChangeNotifier(void (*notify)()) { gNotify = notify; }

void markModelChanged(unsigned what) {
  // Showing and hiding colours exclude each other: the later wish wins.
  if (what & kShowColors) gPendingChanges &= ~kHideColors;
  if (what & kHideColors) gPendingChanges &= ~kShowColors;
  gPendingChanges |= what;
  if (gNotify && what) gNotify();
}

unsigned takeModelChanges() {
  unsigned changes = gPendingChanges;
  gPendingChanges = 0;
  return changes;
}

unsigned pendingModelChanges() { return gPendingChanges; }
