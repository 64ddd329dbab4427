// The progress bar protocol of long commands, and the pause helper.
#pragma once

#include <functional>

extern int gLastProgressPercent;

void beginProgress();
void updateProgress(long long index, long long total);
// Shows the fraction done (0 .. 1) as a percentage when the percentage changed.
void showProgressFraction(double fraction);
void endProgress();
// The step updateProgress uses for a total: total / 4 above 10,000 items, else 2,000.
long long progressStep(long long total);
void sleepSeconds(double seconds);

// Runs the work on a thread of its own while the window keeps answering
// (platform::runBesideWindow): the work runs as a command (the event gate holds the user's
// clicks and keys back, and the timers that change the model wait), the progress bar shows
// `fraction` when one is given, else what the work's own progress calls say, the toolkit's
// events are handled, and the boxes the work shows are shown by the window's thread.
// Without the program's window (no progress bar) the calling thread only waits. An
// exception of the work is thrown here; `stop` as runBesideWindow has it.
void runWhileWindowAnswers(const std::function<void()>& work, const std::function<double()>& fraction = {},
                           const std::function<void()>& stop = {});
// The same for a save, whose writer tells nothing of how far it is: the progress bar sweeps
// under "Saving..." while the file is written, and is cleared after.
// The program's close (its window's, the exit command's) passes the event gate meanwhile:
// see closeWaitsForSave.
void saveWhileWindowAnswers(const std::function<void()>& work);
// Whether the program's close waits for a save running beside the window: true while one
// runs, and `close` then runs once it has ended (the window answers meanwhile, its status
// line saying so). Asked again while it waits (the window closed twice), it ends the
// program at once, saying what the file holds and where its new contents are kept
// (platform::endWithoutWaitingForSaves).
bool closeWaitsForSave(std::function<void()> close);
// The status line's words while the close waits for a save ("The program ends once the
// save has ended. ..."), which every frame keeps; nullptr otherwise.
const char* closingAfterSaveNotice();
