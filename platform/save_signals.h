// The program's end waits for the saves writing into files where they stand
// (save_signals.cpp).
#pragma once

#include <chrono>

namespace platform {

// Waits until no save of another thread is writing into a file where it stands: such a
// save ends whole (its copy written out and synced) before the program ends. SIGTERM,
// SIGHUP and SIGINT that come during such a write wait for its end too, then act as they
// would have; a second one a second or more after the first ends the program at once,
// saying on standard error what the file holds and where its new contents are kept. On
// the thread with the wait pump (the window's), the window keeps answering while it waits,
// and a second call there while the first waits (the window closed again) ends the program
// at once as endWithoutWaitingForSaves(true) does. terminateProcess() and the program's
// main call it before they end.
void finishSavesBeforeEnding();

// Ends the program at once (exit code 1) without waiting for the saves writing into files
// where they stand: says on standard error, and in a box with `inABox`, what each such file
// holds now and where its new contents are kept.
[[noreturn]] void endWithoutWaitingForSaves(bool inABox);

// The window's close while a save runs beside it, which ends the program once that save
// has ended: true where it is a second request to end (another request, a signal among
// them, came a second or more before), on which the program ends at once. From then on the
// request stands: a signal a second or more later is a second request.
bool noteCloseWaitingForSaves();
// That close no longer waits (the save has ended, and the close goes on).
void closeNoLongerWaits();

// Makes every end of the program wait for those saves as the signals do: exit() (a
// library's too), the toolkit's fatal error and the loss of the X server's connection (a
// logout ends the X server), which end the program once the saves have ended. Called at the
// program's start.
void finishSavesOnEveryEnd();
// Puts the handler of the X server's end back after a library put its own in place (GTK,
// started for the native file chooser, whose handler ends the program at once); nothing
// where finishSavesOnEveryEnd was not called.
void takeBackDisplayEndHandler();

namespace testing {
// Signals to end that come within this long of the first are one request (1 s by default).
void setSignalsTogetherWithin(std::chrono::milliseconds within);
}  // namespace testing

}  // namespace platform
