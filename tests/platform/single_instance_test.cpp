// The single-instance socket: hand-over, refusals, bounded waits and stale sockets.
#include "platform/platform.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::HandOverResult;
using platform::InstanceListener;
using Clock = std::chrono::steady_clock;

std::string socketIn(const std::string& dir) { return dir + "/KELMAR_exe"; }

// Each test's sockets lie in a folder of its own, whatever the length of its path (a long
// TMPDIR): the program reaches a socket whose path does not fit an address through its
// folder, as the raw clients and servers of the tests do.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::tempDir(); }
  std::string dir_;
};

// Collects messages on a thread until stopped.
struct Server {
  InstanceListener listener;
  std::vector<std::string> received;
  std::thread thread;

  bool start(const std::string& path, unsigned peerUid = platform::currentUserId()) {
    if (!listener.listen(path, peerUid)) return false;
    thread = std::thread([this] {
      std::string m;
      while (listener.nextMessage(m)) received.push_back(m);
    });
    return true;
  }
  void stop() {
    listener.stop();
    if (thread.joinable()) thread.join();
  }
  ~Server() { stop(); }
};

// A raw client that sends bytes as they are and returns the server's one-byte answer.
char rawSend(const std::string& path, const std::string& bytes) {
  const int fd = testsupport::connectedSocket(path);
  if (fd < 0) return 'x';
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 'x';
  if (::recv(fd, &answer, 1, 0) != 1) answer = 'x';
  ::close(fd);
  return answer;
}

TEST_F(SingleInstanceTest, PathsArriveWholeAndInOrder) {
  std::string dir = dir_;
  Server server;
  ASSERT_TRUE(server.start(socketIn(dir)));
  std::string longPath = "/" + std::string(platform::kInstanceMessageMax - 1, 'p');
  const std::vector<std::string> sent = {"/home/u/first model.ply", "/home/u/second.stl", longPath};
  for (const std::string& path : sent)
    EXPECT_EQ(platform::sendToRunningInstance(socketIn(dir), path, platform::currentUserId(), 2000),
              HandOverResult::Delivered);
  server.stop();
  EXPECT_EQ(server.received, sent);
}

TEST_F(SingleInstanceTest, MessagesThatAreNoPathAreRefusedAndServingGoesOn) {
  std::string dir = dir_;
  Server server;
  ASSERT_TRUE(server.start(socketIn(dir)));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one character", "a"},
      {"longer than a path", std::string(platform::kInstanceMessageMax + 1, 'q')},
      {"embedded NUL", std::string("/tmp/a\0b.ply", 12)},
  };
  for (const Case& c : cases) EXPECT_EQ(rawSend(socketIn(dir), c.bytes), '0') << c.name;
  EXPECT_EQ(rawSend(socketIn(dir), "/ok.ply"), '1');
  server.stop();
  EXPECT_EQ(server.received, std::vector<std::string>{"/ok.ply"});
}

TEST_F(SingleInstanceTest, PeersOfAnotherUserAreRefusedBothWays) {
  std::string dir = dir_;
  const unsigned me = platform::currentUserId();
  {
    // The server serves only another user: this client is turned away, nothing arrives.
    Server server;
    ASSERT_TRUE(server.start(socketIn(dir), me + 1));
    EXPECT_NE(platform::sendToRunningInstance(socketIn(dir), "/x.ply", me, 1000), HandOverResult::Delivered);
    server.stop();
    EXPECT_TRUE(server.received.empty());
    EXPECT_EQ(server.listener.refusedPeers(), 1);
  }
  {
    // The client expects another user's server: it sends nothing.
    Server server;
    ASSERT_TRUE(server.start(socketIn(dir)));
    EXPECT_EQ(platform::sendToRunningInstance(socketIn(dir), "/y.ply", me + 1, 1000), HandOverResult::Refused);
    server.stop();
    EXPECT_TRUE(server.received.empty());
  }
}

TEST_F(SingleInstanceTest, OnlyOneListenerAtATimeAndTheNextTakesOverAfterIt) {
  std::string dir = dir_;
  InstanceListener first, second;
  ASSERT_TRUE(first.listen(socketIn(dir), platform::currentUserId()));
  EXPECT_FALSE(second.listen(socketIn(dir), platform::currentUserId()));
  first.close();
  EXPECT_TRUE(second.listen(socketIn(dir), platform::currentUserId()));
}

TEST_F(SingleInstanceTest, SocketOfAKilledInstanceIsReplaced) {
  std::string dir = dir_;
  std::string path = socketIn(dir);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceListener listener;
    if (!listener.listen(path, platform::currentUserId())) ::_exit(3);
    for (;;) ::pause();
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(path));
  InstanceListener mine;
  EXPECT_FALSE(mine.listen(path, platform::currentUserId()));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(path));  // left behind by the killed instance
  EXPECT_EQ(platform::sendToRunningInstance(path, "/z.ply", platform::currentUserId(), 300),
            HandOverResult::NoInstance);
  Server server;
  ASSERT_TRUE(server.start(path));
  EXPECT_EQ(platform::sendToRunningInstance(path, "/z.ply", platform::currentUserId(), 2000),
            HandOverResult::Delivered);
  server.stop();
  EXPECT_EQ(server.received, std::vector<std::string>{"/z.ply"});
}

TEST_F(SingleInstanceTest, ClientGivesUpOnAServerThatNeverAnswers) {
  std::string dir = dir_;
  std::string path = socketIn(dir);
  // A socket that accepts connections into its queue but never serves them.
  const int fd = testsupport::boundSocket(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto start = Clock::now();
  EXPECT_EQ(platform::sendToRunningInstance(path, "/w.ply", platform::currentUserId(), 300),
            HandOverResult::Failed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // No socket at all: also bounded.
  ::close(fd);
  ::unlink(path.c_str());
  start = Clock::now();
  EXPECT_EQ(platform::sendToRunningInstance(path, "/w.ply", platform::currentUserId(), 300),
            HandOverResult::NoInstance);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SingleInstanceTest, StopEndsAWaitingListener) {
  std::string dir = dir_;
  InstanceListener listener;
  ASSERT_TRUE(listener.listen(socketIn(dir), platform::currentUserId()));
  auto waiting = std::async(std::launch::async, [&] {
    std::string m;
    return listener.nextMessage(m);
  });
  listener.stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST_F(SingleInstanceTest, SocketPathIsInADirectoryOfTheUsersOwn) {
  std::string dir = dir_;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::chmod(dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(platform::singleInstanceSocketPath(), dir + "/KELMAR_exe");
  // A runtime directory others may enter is not used; the private fallback is. The
  // fallback folder is removed again where the test made it (it is in /tmp whatever TMPDIR
  // names; an empty one only, should a program have put its socket there meanwhile).
  ::chmod(dir.c_str(), 0755);
  const std::string fallbackFolder = "/tmp/kelmar-" + std::to_string(::getuid());
  struct stat st {};
  const bool fallbackWasThere = ::lstat(fallbackFolder.c_str(), &st) == 0;
  std::string fallback = platform::singleInstanceSocketPath();
  EXPECT_EQ(fallback, fallbackFolder + "/KELMAR_exe");
  const bool madeHere = ::lstat(fallbackFolder.c_str(), &st) == 0 && !fallbackWasThere;
  EXPECT_TRUE(fallbackWasThere || madeHere);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (madeHere) ::rmdir(fallbackFolder.c_str());
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A runtime folder whose path is longer than a socket's address holds is used all the
// same: the listener and its clients reach the socket there, and a second listener is
// refused while the first lives.
TEST_F(SingleInstanceTest, ARuntimeFolderTooLongForASocketsAddressServesAsAnother) {
  std::string dir = dir_;
  while (dir.size() <= sizeof(sockaddr_un{}.sun_path)) {
    dir += "/" + std::string(40, 'r');
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  const testsupport::ScopedVariable runtime("XDG_RUNTIME_DIR", dir);
  const std::string path = platform::singleInstanceSocketPath();
  ASSERT_EQ(path, socketIn(dir));
  Server server;
  ASSERT_TRUE(server.start(path));
  InstanceListener second;
  EXPECT_FALSE(second.listen(path, platform::currentUserId()));
  EXPECT_EQ(platform::sendToRunningInstance(path, "/long/model.ply", platform::currentUserId(), 2000),
            HandOverResult::Delivered);
  EXPECT_EQ(rawSend(path, "x"), '0');
  server.stop();
  EXPECT_EQ(server.received, std::vector<std::string>{"/long/model.ply"});
  server.listener.close();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket is left behind";
}

}  // namespace
