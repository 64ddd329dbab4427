// The signals that end the program (a desktop's logout sends SIGTERM, a closed terminal
// SIGHUP, Ctrl+C SIGINT) held while a save writes into a file where it stands, so that the
// file ends whole: never part old, part new.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/save_signals.h"

#include <array>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

std::mutex gHoldMutex;
std::condition_variable gHoldEnded;
int gHolders = 0;                    // held saves of every thread
thread_local int tHoldersHere = 0;   // of this thread
std::array<struct sigaction, 3> gBefore{};
std::array<bool, 3> gReplaced{};     // the handler here is the note's
std::array<volatile std::sig_atomic_t, 3> gCame{};

void noteEndingSignal(int signal) {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (kEndingSignals[i] == signal) gCame[i] = 1;
}

}  // namespace

HeldEndingSignals::HeldEndingSignals() {
  const std::lock_guard<std::mutex> lock(gHoldMutex);
  ++tHoldersHere;
  if (gHolders++ > 0) return;
  struct sigaction note {};
  note.sa_handler = noteEndingSignal;
  note.sa_flags = SA_RESTART;
  ::sigemptyset(&note.sa_mask);
  for (const int signal : kEndingSignals) ::sigaddset(&note.sa_mask, signal);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    gCame[i] = 0;
    gReplaced[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &gBefore[i]) != 0) continue;
    const bool ignored = !(gBefore[i].sa_flags & SA_SIGINFO) && gBefore[i].sa_handler == SIG_IGN;
    if (!ignored) gReplaced[i] = ::sigaction(kEndingSignals[i], &note, nullptr) == 0;
  }
}

HeldEndingSignals::~HeldEndingSignals() {
  std::array<bool, 3> resend{};
  {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    --tHoldersHere;
    gHoldEnded.notify_all();
    if (--gHolders > 0) return;
    // The program's own dispositions first: a signal from now on goes to them at once.
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
      if (gReplaced[i]) ::sigaction(kEndingSignals[i], &gBefore[i], nullptr);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      resend[i] = gReplaced[i] && gCame[i];
      gCame[i] = 0;
      gReplaced[i] = false;
    }
  }
  // To the process, as they came: any thread that takes them may run the handler.
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (resend[i]) ::kill(::getpid(), kEndingSignals[i]);
}

}  // namespace saving

void finishSavesBeforeEnding() {
  std::unique_lock<std::mutex> lock(saving::gHoldMutex);
  // A save of this very thread cannot end while it waits here.
  saving::gHoldEnded.wait(lock, [] { return saving::gHolders == saving::tHoldersHere; });
}

}  // namespace platform
