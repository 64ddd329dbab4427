// The signals that end the program (a desktop's logout sends SIGTERM, a closed terminal
// SIGHUP, Ctrl+C SIGINT), the X server's end (a logout ends it too) and the program's own
// exit held while a save writes into a file where it stands, so that the file ends whole:
// never part old, part new. A second request to end is not held: a copy that hangs (a
// stalled network or FUSE server) would otherwise keep the program from ending for good.
#include "platform/platform.h"
#include "platform/save_internal.h"
#include "platform/save_signals.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

std::mutex gHoldMutex;
std::condition_variable gHoldEnded;
int gHolders = 0;                    // held saves of every thread
thread_local int tHoldersHere = 0;   // of this thread
int gAsking = 0;                     // of those, the ones asking the user, which write nothing meanwhile
thread_local int tAskingHere = 0;
std::array<struct sigaction, 3> gBefore{};
std::array<bool, 3> gReplaced{};     // the handler here is the note's
std::array<volatile std::sig_atomic_t, 3> gCame{};

// When the first request to end came during the holds (ms of the monotonic clock; 0: none
// yet). Signals that come together with it (a session's end sends SIGTERM and SIGHUP at
// once, a closed terminal SIGHUP to the whole group) are that one request.
std::atomic<long long> gEndAskedAt{0};
std::atomic<long long> gTogetherMs{1000};
// The program is ending: no save starts writing into a file where it stands (but one of
// the ending thread's own).
std::atomic<bool> gEnding{false};
std::thread::id gEndingThread;

// What each held save leaves should the program end now. A signal handler reads them: the
// words are strings that live as long as their hold, reached through atomics, and a hold
// waits for the handlers reading its slot before it lets its words go.
// So are what the save made and holds, which an end that does not wait for the save
// removes: the entry `name` in the folder open at `folder`, while it still names the file
// open at `file`.
struct LeftoverEntry {
  std::atomic<int> folder{-1};
  std::atomic<int> file{-1};
  std::atomic<const std::string*> name{nullptr};
};
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<const std::string*> words{nullptr};
  std::array<LeftoverEntry, 2> leftovers;
  std::atomic<int> readers{0};
};
constexpr int kSlots = 16;
std::array<Slot, kSlots> gSlots;

long long monotonicMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;  // never 0
}

void writeAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Writes the words of every held save, a line each, to fd: async-signal-safe. False when
// no held save has words.
bool writeHeldWords(int fd) {
  bool any = false;
  for (Slot& slot : gSlots) {
    slot.readers.fetch_add(1);
    if (const std::string* words = slot.words.load()) {
      writeAll(fd, words->data(), words->size());
      writeAll(fd, "\n", 1);
      any = true;
    }
    slot.readers.fetch_sub(1);
  }
  return any;
}

std::string heldWords() {
  std::string all;
  for (Slot& slot : gSlots) {
    slot.readers.fetch_add(1);
    if (const std::string* words = slot.words.load()) all += (all.empty() ? "" : "\n") + *words;
    slot.readers.fetch_sub(1);
  }
  return all;
}

// Removes what the held saves made and hold (their lock files, a temporary one asks about)
// where the entry still is that file: async-signal-safe. The program ends at once after it.
void removeLeftovers() {
  for (Slot& slot : gSlots) {
    slot.readers.fetch_add(1);
    for (LeftoverEntry& leftover : slot.leftovers) {
      const std::string* name = leftover.name.load();
      if (!name) continue;
      const int folder = leftover.folder.load();
      struct stat held, named;
      if (::fstat(leftover.file.load(), &held) == 0 &&
          ::fstatat(folder, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        ::unlinkat(folder, name->c_str(), 0);
    }
    slot.readers.fetch_sub(1);
  }
}

void settle(Slot& slot) {
  while (slot.readers.load() != 0) std::this_thread::yield();
}

constexpr char kNoHeldWords[] = "The file being saved keeps its old contents.\n";

// A second signal to end: the program ends at once by it, saying what the saves leave.
[[noreturn]] void endBySignalNow(int signal) {
  static const char kLead[] =
      "kelmar: a second request to end the program came while a save was writing into a file; the program ends "
      "without waiting for the save.\n";
  writeAll(STDERR_FILENO, kLead, sizeof kLead - 1);
  if (!writeHeldWords(STDERR_FILENO)) writeAll(STDERR_FILENO, kNoHeldWords, sizeof kNoHeldWords - 1);
  removeLeftovers();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  ::sigemptyset(&unblock);
  ::sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void noteEndingSignal(int signal) {
  const int savedErrno = errno;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (kEndingSignals[i] == signal) gCame[i] = 1;
  const long long now = monotonicMs();
  long long first = 0;
  if (!gEndAskedAt.compare_exchange_strong(first, now) && now - first >= gTogetherMs.load()) endBySignalNow(signal);
  errno = savedErrno;
}

// The first request to end during the holds (the X server's end, the window's close): a
// signal from a second on is a second one.
void noteEndAsked() {
  long long none = 0;
  gEndAskedAt.compare_exchange_strong(none, monotonicMs());
}

void startEnding() {
  const std::lock_guard<std::mutex> lock(gHoldMutex);
  if (!gEnding) gEndingThread = std::this_thread::get_id();
  gEnding = true;
}

// Where another thread is ending the program, waits for that end for good: this thread's
// save writes nothing more. gHoldMutex held by `lock`.
void waitForTheEndIfEnding(std::unique_lock<std::mutex>& lock) {
  if (gEnding && std::this_thread::get_id() != gEndingThread) gHoldEnded.wait(lock, [] { return false; });
}

// Whether every held save of another thread has ended or asks the user (and so writes
// nothing until the answer); gHoldMutex held.
bool othersWriteNothing() { return gHolders - gAsking == tHoldersHere - tAskingHere; }

// Waits, without the window, until the saves of other threads writing into files where
// they stand have ended, then removes what those that ask the user, and this thread's,
// made and hold: the program ends without them.
void waitForHeldSaves() {
  std::unique_lock<std::mutex> lock(gHoldMutex);
  if (gHolders != tHoldersHere) noteEndAsked();
  gHoldEnded.wait(lock, othersWriteNothing);
  removeLeftovers();
}

}  // namespace

// The toolkit's display is gone when this ends the program, and a save that has not started
// would start nothing now: exit's handlers do not run.
[[noreturn]] void endOnceSavesEnded(int code) {
  startEnding();
  waitForHeldSaves();
  std::fflush(nullptr);
  ::_exit(code);
}

void atProgramExit() {
  startEnding();
  waitForHeldSaves();
}

HeldEndingSignals::HeldEndingSignals(const std::string& words) {
  {
    std::unique_lock<std::mutex> lock(gHoldMutex);
    // The program is ending: this save writes nothing into its file.
    waitForTheEndIfEnding(lock);
    ++tHoldersHere;
    if (gHolders++ == 0) {
      gEndAskedAt = 0;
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
  }
  for (int i = 0; i < kSlots; ++i) {
    bool taken = false;
    if (gSlots[i].taken.compare_exchange_strong(taken, true)) {
      slot_ = i;
      break;
    }
  }
  say(words);
}

void HeldEndingSignals::say(const std::string& words) {
  if (slot_ < 0) return;
  said_.push_back(std::make_unique<std::string>(words));
  gSlots[slot_].words.store(said_.back().get());
}

void HeldEndingSignals::removeOnEnd(Leftover which, int folder, const std::string& name, int file) {
  keepOnEnd(which);
  if (slot_ < 0) return;
  names_[which] = std::make_unique<std::string>(name);
  LeftoverEntry& leftover = gSlots[slot_].leftovers[which];
  leftover.folder.store(folder);
  leftover.file.store(file);
  leftover.name.store(names_[which].get());
}

void HeldEndingSignals::keepOnEnd(Leftover which) {
  if (slot_ < 0 || !names_[which]) return;
  gSlots[slot_].leftovers[which].name.store(nullptr);
  settle(gSlots[slot_]);
  names_[which].reset();
}

void HeldEndingSignals::asking(const std::function<void()>& ask) {
  const auto count = [](int by) {
    gAsking += by;
    tAskingHere += by;
  };
  {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    count(1);
    gHoldEnded.notify_all();
  }
  try {
    ask();
  } catch (...) {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    count(-1);
    throw;
  }
  std::unique_lock<std::mutex> lock(gHoldMutex);
  // The program is ending without waiting for this save (whose leftovers it removes): the
  // thread waits for that end still counted as asking, and the save writes nothing.
  waitForTheEndIfEnding(lock);
  count(-1);
}

bool HeldEndingSignals::endingSignalWillEnd() {
  const std::lock_guard<std::mutex> lock(gHoldMutex);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (gCame[i] && gReplaced[i] && !(gBefore[i].sa_flags & SA_SIGINFO) && gBefore[i].sa_handler == SIG_DFL)
      return true;
  return false;
}

HeldEndingSignals::~HeldEndingSignals() {
  if (slot_ >= 0) {
    Slot& slot = gSlots[slot_];
    slot.words.store(nullptr);
    for (LeftoverEntry& leftover : slot.leftovers) leftover.name.store(nullptr);
    settle(slot);
    slot.taken.store(false);
  }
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

using namespace saving;

void finishSavesBeforeEnding() {
  // The call of a wait below this one: the window was closed again while it waited.
  thread_local int tWaiting = 0;
  const bool pumping = waitPumpRunsHere();
  std::unique_lock<std::mutex> lock(gHoldMutex);
  // A save of this very thread cannot end while it waits here; one that asks the user writes
  // nothing until the answer, which the end does not wait for.
  const auto ended = othersWriteNothing;
  if (ended()) return;
  if (tWaiting > 0) {
    lock.unlock();
    endWithoutWaitingForSaves(true);
  }
  noteEndAsked();
  struct Waiting {
    Waiting() { ++tWaiting; }
    ~Waiting() { --tWaiting; }
  } waiting;
  if (!pumping) {
    gHoldEnded.wait(lock, ended);
    return;
  }
  // The window keeps answering meanwhile (its close among what it answers).
  while (!ended()) {
    lock.unlock();
    runWaitPump();
    lock.lock();
    gHoldEnded.wait_for(lock, std::chrono::milliseconds(10), ended);
  }
}

void endWithoutWaitingForSaves(bool inABox) {
  startEnding();
  std::string words = heldWords();
  if (words.empty()) words = std::string(kNoHeldWords, sizeof kNoHeldWords - 2);
  const std::string text = "The program ends without waiting for a save that has not ended.\n\n" + words;
  std::fprintf(stderr, "kelmar: %s\n", text.c_str());
  removeLeftovers();
  if (inABox) showMessage("Save", text, MessageIcon::Exclamation);
  std::fflush(nullptr);
  ::_exit(1);
}

namespace testing {
void setSignalsTogetherWithin(std::chrono::milliseconds within) { gTogetherMs = within.count(); }
}  // namespace testing

}  // namespace platform
