// Work beside the window: the work runs on a thread of its own while the calling thread
// pumps; what the work hands over (a box, a question) runs on the calling thread; the
// failure of its save and its exception come back to the calling thread.
#include "platform/platform.h"
#include "platform/window_thread.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits on the work's thread until the calling thread has pumped (or a minute has passed).
bool waitForPumps(const std::atomic<int>& pumps) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  const int before = pumps;
  while (pumps == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pumps != before;
}

TEST(WindowThreadTest, TheWorkRunsBesideWhileTheCallerPumpsAndRunsWhatItHandsOver) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> pumps{0};
  std::thread::id workedOn, handedOn;
  bool sawPumps = false, workOnWindowThread = true;
  platform::runBesideWindow(
      [&] {
        workedOn = std::this_thread::get_id();
        workOnWindowThread = platform::onWindowThread();
        sawPumps = waitForPumps(pumps);
        EXPECT_TRUE(platform::callOnWindowThread([&] { handedOn = std::this_thread::get_id(); }));
      },
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "the pump ran on the work's thread";
        ++pumps;
      });
  EXPECT_NE(workedOn, caller);
  EXPECT_FALSE(workOnWindowThread);
  EXPECT_TRUE(sawPumps) << "the calling thread did not pump while the work ran";
  EXPECT_EQ(handedOn, caller) << "the handed call did not run on the calling thread";
  EXPECT_TRUE(platform::onWindowThread());

  // A pump that ends by an exception (the program's exit from a handler): the work is asked
  // to stop, what it hands over from then on does not run, and it has ended before the
  // exception goes on.
  std::atomic<bool> stopped{false};
  bool handedRan = false, handOverTaken = true, workEnded = false;
  EXPECT_THROW(platform::runBesideWindow(
                   [&] {
                     const auto deadline = Clock::now() + std::chrono::seconds(60);
                     while (!stopped && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     handOverTaken = platform::callOnWindowThread([&] { handedRan = true; });
                     workEnded = true;
                   },
                   [] { throw std::runtime_error("the program ends"); }, [&] { stopped = true; }),
               std::runtime_error);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(workEnded);
  EXPECT_FALSE(handOverTaken);
  EXPECT_FALSE(handedRan);
}

// The box a save shows names its reason in words kept per thread: a save beside the window
// hands them to the window's thread, as if it had saved there.
TEST(WindowThreadTest, ASavesFailureAndAnExceptionComeBackToTheCaller) {
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/socket.ply";  // a reason whose words name the file
  const int socket = testsupport::boundSocket(path);
  ASSERT_GE(socket, 0);
  platform::clearLastWriteError();
  const bool savedHere = platform::writeWholeFile(path, "ply\n");
  const int inlineError = platform::lastWriteError();
  const std::string inlineWords = platform::writeErrorText(inlineError);
  ASSERT_FALSE(savedHere);
  ASSERT_NE(inlineError, 0);
  ASSERT_NE(inlineWords.find("socket.ply"), std::string::npos) << inlineWords;

  platform::clearLastWriteError();
  bool saved = true;
  platform::runBesideWindow([&] { saved = platform::writeWholeFile(path, "ply\n"); }, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(platform::lastWriteError(), inlineError);
  EXPECT_EQ(platform::writeErrorText(platform::lastWriteError()), inlineWords);
  ::close(socket);

  // An earlier failure of the caller's stays when the work saves nothing.
  platform::runBesideWindow([] {}, nullptr);
  EXPECT_EQ(platform::lastWriteError(), inlineError);

  EXPECT_THROW(platform::runBesideWindow([] { throw std::runtime_error("the writer's"); }, nullptr),
               std::runtime_error);
  // What the calling thread's handed call throws is thrown in the work, where it ends it.
  bool reachedAfter = false;
  EXPECT_THROW(platform::runBesideWindow(
                   [&] {
                     platform::callOnWindowThread([] { throw std::logic_error("the box's"); });
                     reachedAfter = true;
                   },
                   nullptr),
               std::logic_error);
  EXPECT_FALSE(reachedAfter);
}

}  // namespace
