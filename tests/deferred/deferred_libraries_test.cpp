// The loading of libraries on the first call of one of their functions
// (platform/deferred/libraries.cpp), through stubs made for three small libraries of this
// program's own (probe/probe_library.cpp) as the program's stubs are made for its
// libraries: a call passes its arguments through untouched; a fork while another thread
// is loading a library leaves the child able to make its own first calls; a library
// loaded beforehand (platform::loadDeferredLibraryOf) is loaded in the caller, not in a
// child started afterwards; and a library that cannot be loaded throws its reason to the
// caller, which goes on. A library is loaded once per process: each test runs in a fresh
// process of its own (the test program's own process never loads one), so every test finds
// its library unloaded however often and in whatever order they run.
#include "platform/deferred_load.h"
#include "tests/support/deadline.h"
#include "tests/support/fresh_run.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
int kelmar_probe_a_first(int x);
int kelmar_probe_a_second(int x);
int kelmar_probe_b_second(int x);
int kelmar_probe_c_first(int x);
int kelmar_probe_c_second(int x);
int kelmar_probe_d_first(int x);
int kelmar_probe_d_needs(int x);
int kelmar_probe_f_second(int x);
double kelmar_probe_b_mixed(int a, double b, long c, double d, int e, double f, int g, double h, int i, double j,
                            int k, double l, double m, double n, double o, int p);
double kelmar_probe_b_sum(int count, ...);
}

namespace {

constexpr const char* kLibraryA = "libkelmar_deferred_probe_a.so";
constexpr const char* kLibraryB = "libkelmar_deferred_probe_b.so";
constexpr const char* kLibraryC = "libkelmar_deferred_probe_c.so";
constexpr const char* kLibraryD = "libkelmar_deferred_probe_d.so";
constexpr const char* kLibraryF = "libkelmar_deferred_probe_f.so";

bool loaded(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// What library A's loading and this program's forks tell each other.
struct Steps {
  std::mutex mutex;
  std::condition_variable changed;
  bool loading = false;       // library A's constructor runs
  bool forkBegun = false;     // a fork is under way (its first handler ran)
  bool forkReturned = false;  // fork returned in the parent
};
Steps gSteps;

void mark(bool Steps::*step) {
  {
    std::lock_guard<std::mutex> lock(gSteps.mutex);
    gSteps.*step = true;
  }
  gSteps.changed.notify_all();
}

// A child's outcome: its exit status, or nothing when it did not end within the limit (it
// is then killed).
struct ChildEnd {
  bool ended = false;
  int status = 0;
};
ChildEnd waitChild(pid_t child, double seconds) {
  ChildEnd end;
  end.ended = testsupport::yieldUntil([&] { return ::waitpid(child, &end.status, WNOHANG) == child; }, seconds);
  if (!end.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return end;
}

}  // namespace

// Called by library A's constructor, in the thread that makes its first call: it says the
// loading is under way, waits for a fork to begin, and then stays in the loading until that
// fork has returned, or one second at most (where the fork waits for the loading to end,
// the loading ends first).
extern "C" __attribute__((visibility("default"))) void kelmar_probe_loading() {
  std::unique_lock<std::mutex> lock(gSteps.mutex);
  gSteps.loading = true;
  gSteps.changed.notify_all();
  gSteps.changed.wait_for(lock, std::chrono::seconds(60), [] { return gSteps.forkBegun; });
  gSteps.changed.wait_for(lock, std::chrono::seconds(1), [] { return gSteps.forkReturned; });
}

TEST(DeferredLibraries, CallsPassTheirArgumentsThrough) {
  KELMAR_RUN_THIS_TEST_AFRESH();
  EXPECT_FALSE(loaded(kLibraryB)) << "loaded before its first call";
  EXPECT_EQ(kelmar_probe_b_mixed(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
            1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 100 + 121 + 144 + 169 + 196 + 225 + 256);
  EXPECT_TRUE(loaded(kLibraryB));
  EXPECT_EQ(kelmar_probe_b_sum(3, 0.5, 1.25, 2.0), 3.75);
  EXPECT_EQ(kelmar_probe_b_sum(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0), 45.0);
  // Loading a function's library again, or the library of a function that has no stub, is
  // harmless.
  platform::loadDeferredLibraryOf(&kelmar_probe_b_second);
  platform::loadDeferredLibraryOf(&waitChild);
  EXPECT_EQ(kelmar_probe_b_second(7), 21);
}

TEST(DeferredLibraries, ChildForkedDuringAFirstCallMakesItsOwn) {
  KELMAR_RUN_THIS_TEST_AFRESH();
  // This program's fork handlers, registered after the loading's own, run before them: the
  // first tells library A's loading that the fork has begun.
  static const int handlers =
      pthread_atfork([] { mark(&Steps::forkBegun); }, [] { mark(&Steps::forkReturned); }, nullptr);
  ASSERT_EQ(handlers, 0);
  ASSERT_FALSE(loaded(kLibraryA));
  int first = 0;
  std::thread loader([&first] { first = kelmar_probe_a_first(41); });
  bool loading = false;
  {
    std::unique_lock<std::mutex> lock(gSteps.mutex);
    loading = gSteps.changed.wait_for(lock, std::chrono::seconds(60), [] { return gSteps.loading; });
  }
  if (!loading) {
    loader.detach();
    FAIL() << "library A's loading did not begin";
  }
  const pid_t child = ::fork();
  if (child == 0) _exit(kelmar_probe_a_second(5) == 15 ? 0 : 1);
  loader.join();
  ASSERT_GT(child, 0);
  EXPECT_EQ(first, 42);
  const ChildEnd end = waitChild(child, 60);
  ASSERT_TRUE(end.ended) << "the child's first call into the library did not return";
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the child's call gave the wrong result";
}

TEST(DeferredLibraries, LoadedBeforehandInTheCaller) {
  KELMAR_RUN_THIS_TEST_AFRESH();
  ASSERT_FALSE(loaded(kLibraryC));
  platform::loadDeferredLibraryOf(&kelmar_probe_c_first);
  EXPECT_TRUE(loaded(kLibraryC));
  // A child started now finds it loaded and calls into it.
  const pid_t child = ::fork();
  if (child == 0) _exit(kelmar_probe_c_second(4) == 12 && kelmar_probe_c_first(1) == 2 ? 0 : 1);
  ASSERT_GT(child, 0);
  const ChildEnd end = waitChild(child, 60);
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
}

// Library D needs library E, which is not found: each call into D throws the reason, naming
// D and what is missing, through the stub to this caller; the loading lock is let go (the
// next call tries again instead of waiting forever) and other libraries still load.
TEST(DeferredLibraries, LibraryThatCannotLoadThrowsItsReason) {
  KELMAR_RUN_THIS_TEST_AFRESH();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      const int value = attempt == 0 ? kelmar_probe_d_first(1) : kelmar_probe_d_needs(1);
      ADD_FAILURE() << "library D loaded without its library E (" << value << ")";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("The library ") + kLibraryD + " could not be loaded: "), std::string::npos)
          << what;
      EXPECT_NE(what.find("libkelmar_deferred_probe_e.so"), std::string::npos) << what;
    }
  }
  EXPECT_FALSE(loaded(kLibraryD));
  EXPECT_THROW(platform::loadDeferredLibraryOf(&kelmar_probe_d_first), std::runtime_error);
  // A library of its own, so that the other tests find theirs unloaded in any order.
  ASSERT_FALSE(loaded(kLibraryF));
  EXPECT_EQ(kelmar_probe_f_second(2), 6);
  EXPECT_TRUE(loaded(kLibraryF));
}
