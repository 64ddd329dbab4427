// The program's end waits for the saves writing into files where they stand
// (save_signals.cpp).
#pragma once

namespace platform {

// Waits until no save of another thread is writing into a file where it stands: such a
// save ends whole (its copy written out and synced) before the program ends. SIGTERM,
// SIGHUP and SIGINT that come during such a write wait for its end too, then act as they
// would have. terminateProcess() and the program's main call it before they end.
void finishSavesBeforeEnding();

}  // namespace platform
