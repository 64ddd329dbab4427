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
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

// Never destroyed: a save's thread that comes to a hold once the end has begun waits on
// them for good, and exit() would wait in their destructors for that thread.
std::mutex& gHoldMutex = *new std::mutex;
std::condition_variable& gHoldEnded = *new std::condition_variable;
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
// A request to end that waits for the saves, not by a signal (the window's close, the X
// server's end, the program's end): while it stands, holds that begin count it as their
// first request.
std::atomic<long long> gStandingSince{0};
// The process whose close asked for the standing request: a process forked from it (a
// child that saves on its own) inherits none.
std::atomic<pid_t> gStandingOf{0};
// The process whose ends these are: a child forked from it (an import's) inherits the
// handlers, and neither waits for nor removes what its parent's saves hold.
std::atomic<pid_t> gOwner{0};
// The program is ending: no save starts writing into a file where it stands (but one of
// the ending thread's own).
std::atomic<bool> gEnding{false};
std::thread::id gEndingThread;
// The program ends without waiting for the saves: none of them changes its file, what it
// left beside it or its words any more (but on the stopping thread), so that what the end
// tells of them stays true. Each such step runs under gStepMutex.
std::atomic<bool> gStopped{false};
std::atomic<std::thread::id> gStoppingThread{};
std::mutex& gStepMutex = *new std::mutex;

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

int takeSlot() {
  for (int i = 0; i < kSlots; ++i) {
    bool taken = false;
    if (gSlots[i].taken.compare_exchange_strong(taken, true)) return i;
  }
  return -1;
}

// Calls each(words) for the words of every save, once for words that two slots give (a
// save's hold and its commit, in the moment one hands over to the other): async-signal-safe.
template <class Each>
void eachSavesWords(Each each) {
  std::array<const std::string*, kSlots> told{};
  int count = 0;
  for (Slot& slot : gSlots) slot.readers.fetch_add(1);
  for (Slot& slot : gSlots) {
    const std::string* words = slot.words.load();
    if (!words) continue;
    bool again = false;
    for (int i = 0; i < count && !again; ++i) again = *told[i] == *words;
    if (again) continue;
    told[count++] = words;
    each(*words);
  }
  for (Slot& slot : gSlots) slot.readers.fetch_sub(1);
}

// Writes the words of every save, a line each, to fd: async-signal-safe. False when no
// save has words.
bool writeHeldWords(int fd) {
  bool any = false;
  eachSavesWords([&](const std::string& words) {
    writeAll(fd, words.data(), words.size());
    writeAll(fd, "\n", 1);
    any = true;
  });
  return any;
}

std::string heldWords() {
  std::string all;
  eachSavesWords([&](const std::string& words) { all += (all.empty() ? "" : "\n") + words; });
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

bool ownProcess() {
  const pid_t owner = gOwner.load();
  return owner == 0 || ::getpid() == owner;
}

// Stops every save at its next step (the steps under way end first): what the end then
// tells of the saves stays true.
void stopSaves() {
  const std::lock_guard<std::mutex> lock(gStepMutex);
  if (!gStopped) gStoppingThread = std::this_thread::get_id();
  gStopped = true;
}

bool stoppedHere() { return gStopped.load() && gStoppingThread.load() != std::this_thread::get_id(); }

std::function<void()> gAtSaveStopped;  // tests: runs on a save's thread as it stops

[[noreturn]] void waitForTheEndForGood() {
  if (gAtSaveStopped) gAtSaveStopped();
  for (;;) ::pause();
}

// Standard output and error, flushed where no thread holds them: never a save's stream,
// whose lock its writer holds while the disk hangs.
void flushStandardStreams() {
  for (std::FILE* stream : {stdout, stderr})
    if (::ftrylockfile(stream) == 0) {
      ::fflush_unlocked(stream);
      ::funlockfile(stream);
    }
}

constexpr char kNoHeldWords[] = "The file being saved keeps its old contents.\n";

// A second signal to end: the program ends at once by it, saying what the saves leave.
[[noreturn]] void endBySignalNow(int signal) {
  gStopped = true;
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

// A signal that came to a child forked from the program (an import's), which inherited
// this handler: it acts there as it did before the holds.
void actAsBefore(int signal) {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (kEndingSignals[i] == signal) ::sigaction(signal, &gBefore[i], nullptr);
  sigset_t unblock;
  ::sigemptyset(&unblock);
  ::sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

void noteEndingSignal(int signal) {
  const int savedErrno = errno;
  if (!ownProcess()) {
    actAsBefore(signal);
    errno = savedErrno;
    return;
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (kEndingSignals[i] == signal) gCame[i] = 1;
  const long long now = monotonicMs();
  long long first = 0;
  if (!gEndAskedAt.compare_exchange_strong(first, now) && now - first >= gTogetherMs.load()) endBySignalNow(signal);
  errno = savedErrno;
}

// A request to end that waits for the saves (the X server's end, the window's close): a
// signal from a second after the first request on is a second one, and so is any other
// request; true where this one is a second. `standing`: it stands until the program ends
// (holds that begin meanwhile count it).
bool noteEndAsked(bool standing) {
  const long long now = monotonicMs();
  long long first = 0;
  if (standing && gStandingSince.compare_exchange_strong(first, now)) gStandingOf = ::getpid();
  first = 0;
  return !gEndAskedAt.compare_exchange_strong(first, now) && now - first >= gTogetherMs.load();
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

// The request to end that stood since `since` (0: none of this caller's) no longer waits:
// the program goes on (a test's end) or ends by another path. gHoldMutex held.
void withdrawStandingRequest(long long since) {
  if (since != 0) gStandingSince.compare_exchange_strong(since, 0);
  if (gHolders == 0) gEndAskedAt = gStandingSince.load();
}

// Waits, without the window, until the saves of other threads writing into files where
// they stand have ended, then removes what those that ask the user, and this thread's,
// made and hold: the program ends without them.
void waitForHeldSaves() {
  std::unique_lock<std::mutex> lock(gHoldMutex);
  gHoldEnded.wait(lock, othersWriteNothing);
  removeLeftovers();
}

}  // namespace

void stepUnlessStopped(const std::function<void()>& step) {
  std::unique_lock<std::mutex> lock(gStepMutex);
  if (stoppedHere()) {
    lock.unlock();
    waitForTheEndForGood();
  }
  step();
}

void waitHereIfStopped() {
  if (stoppedHere()) waitForTheEndForGood();
}

void ownTheEnds() { gOwner = ::getpid(); }

// The toolkit's display is gone when this ends the program, and a save that has not started
// would start nothing now: exit's handlers do not run. A second request to end (the window
// closed, a signal held, a second or more before) ends it without waiting.
[[noreturn]] void endOnceSavesEnded(int code) {
  bool second = false;
  {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    second = gHolders != tHoldersHere && noteEndAsked(true);
  }
  if (second) endWithoutWaitingForSaves(false);
  startEnding();
  waitForHeldSaves();
  flushStandardStreams();
  ::_exit(code);
}

void atProgramExit() {
  if (!ownProcess()) return;
  startEnding();
  {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    if (gHolders != tHoldersHere) noteEndAsked(true);
  }
  waitForHeldSaves();
}

HeldEndingSignals::HeldEndingSignals(const std::string& words) {
  {
    std::unique_lock<std::mutex> lock(gHoldMutex);
    // The program is ending: this save writes nothing into its file.
    waitForTheEndIfEnding(lock);
    ++tHoldersHere;
    if (gHolders++ == 0) {
      gOwner = ::getpid();
      if (gStandingOf.load() != gOwner) gStandingSince = 0;
      gEndAskedAt = gStandingSince.load();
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
  slot_ = takeSlot();
  say(words);
}

void HeldEndingSignals::say(const std::string& words) {
  said_.push_back(std::make_unique<std::string>(words));
  if (slot_ < 0) return;
  stepUnlessStopped([&] { gSlots[slot_].words.store(said_.back().get()); });
}

const std::string& HeldEndingSignals::lastWords() const { return *said_.back(); }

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
  stepUnlessStopped([&] { gSlots[slot_].leftovers[which].name.store(nullptr); });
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
    stepUnlessStopped([&] {
      slot.words.store(nullptr);
      for (LeftoverEntry& leftover : slot.leftovers) leftover.name.store(nullptr);
    });
    settle(slot);
    slot.taken.store(false);
  }
  std::array<bool, 3> resend{};
  {
    const std::lock_guard<std::mutex> lock(gHoldMutex);
    --tHoldersHere;
    gHoldEnded.notify_all();
    if (--gHolders > 0) return;
    gEndAskedAt = gStandingSince.load();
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

SaveWords::SaveWords() : slot_(takeSlot()) {}

void SaveWords::say(const std::string& words) {
  said_.push_back(std::make_unique<std::string>(words));
  if (slot_ < 0) return;
  stepUnlessStopped([&] { gSlots[slot_].words.store(said_.back().get()); });
}

SaveWords::~SaveWords() {
  if (slot_ < 0) return;
  Slot& slot = gSlots[slot_];
  stepUnlessStopped([&] { slot.words.store(nullptr); });
  settle(slot);
  slot.taken.store(false);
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
  // The request stands while it waits: a signal from a second on ends the program at once.
  long long none = 0;
  const long long since = monotonicMs();
  const bool standsHere = gStandingSince.compare_exchange_strong(none, since);
  noteEndAsked(false);
  struct Waiting {
    std::unique_lock<std::mutex>& lock;
    long long stands;
    Waiting(std::unique_lock<std::mutex>& lock, long long stands) : lock(lock), stands(stands) { ++tWaiting; }
    ~Waiting() {
      --tWaiting;
      if (lock.owns_lock()) {
        withdrawStandingRequest(stands);
      } else {
        const std::lock_guard<std::mutex> again(gHoldMutex);
        withdrawStandingRequest(stands);
      }
    }
  } waiting(lock, standsHere ? since : 0);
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
  // The saves stop first (each at its next step, the copy at its next block): what is told
  // of their files holds until the end, the box's time included.
  stopSaves();
  startEnding();
  std::string words = heldWords();
  if (words.empty()) words = std::string(kNoHeldWords, sizeof kNoHeldWords - 2);
  const std::string text = "The program ends without waiting for a save that has not ended.\n\n" + words;
  std::fprintf(stderr, "kelmar: %s\n", text.c_str());
  if (inABox) showMessage("Save", text, MessageIcon::Exclamation);
  removeLeftovers();
  flushStandardStreams();
  ::_exit(1);
}

bool noteCloseWaitingForSaves() {
  const std::lock_guard<std::mutex> lock(gHoldMutex);
  return noteEndAsked(true);
}

void closeNoLongerWaits() {
  const std::lock_guard<std::mutex> lock(gHoldMutex);
  withdrawStandingRequest(gStandingSince.load());
}

namespace testing {
void setSignalsTogetherWithin(std::chrono::milliseconds within) { gTogetherMs = within.count(); }
void atSaveStopped(std::function<void()> hook) { gAtSaveStopped = std::move(hook); }
}  // namespace testing

}  // namespace platform
