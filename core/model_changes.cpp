/*
 * Gathers change marks as bits in one shared word until the view takes them all at once, so
 * repeated marks merge.
 */
#include "core/model_changes.h"

namespace {
unsigned gPendingChanges = 0;
unsigned long long gPositionMarks = 0;
void (*gNotify)() = nullptr;
}

void setModelChangeNotifier(void (*notify)()) { gNotify = notify; }

void markModelChanged(unsigned what) {
  // Showing and hiding colours exclude each other: the later wish wins.
  if (what & kShowColors) gPendingChanges &= ~kHideColors;
  if (what & kHideColors) gPendingChanges &= ~kShowColors;
  gPendingChanges |= what;
  // Counted apart from the pending bits, so taking those does not lower it; a caller can compare
  // two readings.
  if (what & kChangedPositions) ++gPositionMarks;
  if (gNotify && what) gNotify();
}

unsigned takeModelChanges() {
  unsigned changes = gPendingChanges;
  gPendingChanges = 0;
  return changes;
}

unsigned pendingModelChanges() { return gPendingChanges; }

unsigned long long positionChangeMarks() { return gPositionMarks; }
