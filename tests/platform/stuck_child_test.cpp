// Telling a child that waits for good (a lock another thread held at its fork, or one of its
// own it took already) from one that waits for something that may still come.
#include "platform/stuck_child.h"
#include "tests/support/held_lock.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child is asleep in a system call: its state S, the call's number shown.
bool asleep(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  std::string line;
  bool sleeping = false;
  while (std::getline(status, line))
    if (line.rfind("State:", 0) == 0) sleeping = line.find('S') != std::string::npos;
  std::string call;
  std::getline(std::ifstream(proc + "/syscall"), call);
  return sleeping && !call.empty() && call != "running";
}

pthread_mutex_t gOwnLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gTakenTwice = PTHREAD_MUTEX_INITIALIZER;
sem_t gAlarmed;
void postOnAlarm(int) { sem_post(&gAlarmed); }
void ignore(int) {}

// Looks at the child, a tenth of a second apart, for as long as the watch needs to decide
// and as long again: true when it ever saw the child wait for good.
bool everSeenWaitingForGood(pid_t pid) {
  platform::StuckWatch watch;
  bool seen = false;
  for (int look = 0; look < 12; ++look) {
    seen = watch.waitsForGood(pid) || seen;
    ::usleep(100 * 1000);
  }
  return seen;
}

TEST(StuckChild, OnlyALoneThreadInAnEndlessWaitOnAPrivateLockWaitsForGood) {
  testsupport::LockHeldByAnotherThread held;
  // A lock in memory shared with this process, which holds it.
  void* sharedMemory =
      ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(sharedMemory, MAP_FAILED);
  auto* shared = static_cast<pthread_mutex_t*>(sharedMemory);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(shared, &attributes);
  pthread_mutex_lock(shared);

  struct Row {
    const char* what;
    std::function<void()> inChild;
    bool forGood;
  };
  const Row rows[] = {
      {"a lock another thread held at the fork", [&held] { held.take(); }, true},
      {"a lock of its own taken twice",
       [] {
         pthread_mutex_lock(&gTakenTwice);
         pthread_mutex_lock(&gTakenTwice);
       },
       true},
      {"a lock with a handler of the fault signals alone",
       [&held] {
         std::signal(SIGSEGV, ignore);
         std::signal(SIGABRT, ignore);
         held.take();
       },
       true},
      {"a semaphore its handler of an alarm posts",
       [] {
         sem_init(&gAlarmed, 0, 0);
         std::signal(SIGALRM, postOnAlarm);
         ::alarm(3600);
         while (sem_wait(&gAlarmed) != 0) {
         }
       },
       false},
      {"a lock, with a handler of a signal that can still come",
       [&held] {
         std::signal(SIGTERM, ignore);
         held.take();
       },
       false},
      {"the same lock with a time limit", [&held] { held.takeWithinAnHour(); }, false},
      {"a lock its own second thread holds",
       [] {
         std::thread([] {
           pthread_mutex_lock(&gOwnLock);
           for (;;) ::pause();
         }).detach();
         while (pthread_mutex_trylock(&gOwnLock) == 0) {
           pthread_mutex_unlock(&gOwnLock);
           ::usleep(1000);
         }
         pthread_mutex_lock(&gOwnLock);
       },
       false},
      {"a lock shared with another process", [shared] { pthread_mutex_lock(shared); }, false},
      {"a pause for a signal", [] { ::pause(); }, false},
      {"a read of a pipe nobody writes",
       [] {
         int ends[2];
         if (::pipe(ends) != 0) return;
         char c;
         (void)!::read(ends[0], &c, 1);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      row.inChild();
      ::_exit(3);
    }
    if (row.forGood) {
      platform::StuckWatch watch;
      EXPECT_TRUE(testsupport::waitFor("the child seen waiting for good", [&] { return watch.waitsForGood(pid); }));
    } else {
      ASSERT_TRUE(testsupport::waitFor("the child asleep", [pid] { return asleep(pid); }));
      EXPECT_FALSE(everSeenWaitingForGood(pid));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: the wait it was to be in returned";
  }
  pthread_mutex_unlock(shared);
  ::munmap(sharedMemory, sizeof(pthread_mutex_t));

  // Ended and not yet reaped, then reaped: neither waits.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_TRUE(testsupport::waitFor("the child's end", [ended] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == ended;
  }));
  EXPECT_FALSE(everSeenWaitingForGood(ended));
  ::waitpid(ended, nullptr, 0);
  EXPECT_FALSE(everSeenWaitingForGood(ended));
  EXPECT_FALSE(everSeenWaitingForGood(pid_t(0)));
}

// A process stopped (SIGSTOP) is seen stopped at two looks apart; one continued is not.
TEST(StoppedChild, AStopIsSeenAtTwoLooksAndAContinueEndsIt) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (;;) ::pause();
  }
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  platform::StopWatch stop;
  EXPECT_TRUE(testsupport::waitFor("the child seen stopped", [&] { return stop.stopped(pid); }));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  platform::StopWatch again;
  bool seen = false;
  for (int look = 0; look < 12; ++look) {
    seen = again.stopped(pid) || seen;
    ::usleep(100 * 1000);
  }
  EXPECT_FALSE(seen);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(again.stopped(pid));
}

}  // namespace
