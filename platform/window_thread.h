// Work beside the window: a thread of its own does it while the window's thread keeps the
// window answering, and the boxes and questions the work shows are shown by the window's
// thread (the toolkit is driven from that thread alone).
#pragma once

#include <functional>

namespace platform {

// Runs `work` on a thread of its own and returns once it has returned; an exception of
// the work is thrown here. Meanwhile the calling thread (the window's) runs the calls the
// work hands it (callOnWindowThread) as they come, and `pump` about every 50 ms. The
// failure of a save the work makes (lastWriteError and its words) is the calling thread's
// afterwards, as if it had saved itself. Should the pump end by an exception (the
// program's exit from a handler of the window's events), `stop` (when given) asks the work
// to end, the calls it hands over from then on are not run, and the thread is waited for
// before the exception goes on. Called on a thread it started, it runs the work there.
void runBesideWindow(const std::function<void()>& work, const std::function<void()>& pump,
                     const std::function<void()>& stop = {});

// False on a thread runBesideWindow started: the window's toolkit is not to be touched there.
bool onWindowThread();

// Runs fn on the window's thread: at once when called there, else on the thread that
// started this one (runBesideWindow), and waits for it; an exception of fn is thrown here.
// False when that thread takes no more calls (it is ending by an exception): fn did not run.
bool callOnWindowThread(const std::function<void()>& fn);

}  // namespace platform
