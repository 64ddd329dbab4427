// The program's end during a save into a file that keeps its inode: a second request to end
// while the copy hangs, the X server's end (a logout), the window closed while the save
// waits, and a signal held after "Write into it anyway?". Each saver is a child process
// whose copy stops half way until the test lets it go on (a hung network disk).
#include "platform/platform.h"
#include "platform/save_signals.h"
#include "platform/window_thread.h"
#include "tests/platform/save_fixtures.h"
#include "tests/support/child_limits.h"
#include "tests/support/wait.h"

#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

namespace {

using namespace savetests;

const std::string kOldBytes = patterned(180, 'o');

// Whether the save lock's file of that name (saveLockNameOf) is in the machine's lock folder.
bool lockFileLeft(const std::string& lock) { return !lock.empty() && fs::exists("/run/lock/" + lock); }
const std::string kNewBytes = patterned(300 << 10, 'n');

// A save in a child process, into `dir`/model.ply that has a second name (other.ply): its
// copy into the file stops at its middle, says so through a pipe, and goes on once the test
// writes to the other pipe; the child's standard error goes to `dir`/stderr.txt.
class HangingSaver {
 public:
  explicit HangingSaver(const std::string& dir) : dir_(dir), path_(dir + "/model.ply") {
    writeAll(path_, kOldBytes);
    ::link(path_.c_str(), (dir + "/other.ply").c_str());
    if (::pipe(inCopy_) != 0 || ::pipe(goOn_) != 0) ADD_FAILURE() << "no pipe";
  }
  ~HangingSaver() {
    for (int fd : {inCopy_[0], inCopy_[1], goOn_[0], goOn_[1]})
      if (fd >= 0) ::close(fd);
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the child: `before` runs first in it, then the save runs on a thread of its own
  // while the child's main thread runs `meanwhile` (which ends the child itself) or waits
  // for the save (the child's exit code: 0 when it saved).
  void start(const std::function<void()>& before = {}, const std::function<void()>& meanwhile = {}) {
    pid_ = ::fork();
    if (pid_ < 0) ADD_FAILURE() << "no child process";
    if (pid_ != 0) {
      ::close(inCopy_[1]);
      ::close(goOn_[0]);
      inCopy_[1] = goOn_[0] = -1;
      return;
    }
    const int err = ::open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, STDERR_FILENO);
    platform::ignoreSignalsOfWrites();  // as the program starts
    if (before) before();
    const int inCopy = inCopy_[1], goOn = goOn_[0];
    platform::testing::atCopiedByte(static_cast<long long>(kNewBytes.size() / 2), [inCopy, goOn] {
      (void)!::write(inCopy, "c", 1);
      char byte;
      while (::read(goOn, &byte, 1) < 0 && errno == EINTR) {
      }
    });
    const std::string path = path_;
    bool saved = false;
    std::thread saving([&saved, path] { saved = platform::writeWholeFile(path, kNewBytes); });
    if (meanwhile) meanwhile();
    saving.join();
    ::_exit(saved ? 0 : 4);
  }

  // Waits until the copy has stopped at its middle.
  bool inCopy() {
    bool ready = false;
    testsupport::yieldUntil(
        [&] {
          pollfd p{inCopy_[0], POLLIN, 0};
          return ready = ::poll(&p, 1, 10) == 1;
        },
        testsupport::kWaitSeconds);
    return ready;
  }
  void goOn() { (void)!::write(goOn_[1], "g", 1); }

  // Sends the signal and waits until the child has taken it (it is no longer pending).
  bool signal(int number) {
    if (pid_ <= 0 || ::kill(pid_, number) != 0) return false;
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    return testsupport::yieldUntil(
        [&] {
          std::ifstream in(status);
          for (std::string line; std::getline(in, line);)
            if (line.rfind("ShdPnd:", 0) == 0) return !((std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1);
          return true;  // the child has ended
        },
        testsupport::kWaitSeconds);
  }

  int status() { return pid_ > 0 ? waitForChild(pid_) : -1; }
  std::string errors() const { return testsupport::readTestFile(dir_ + "/stderr.txt"); }
  // The names in the folder but the child's standard error.
  std::vector<std::string> names() const {
    std::vector<std::string> names = testsupport::folderNames(dir_);
    names.erase(std::remove(names.begin(), names.end(), "stderr.txt"), names.end());
    return names;
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int inCopy_[2] = {-1, -1}, goOn_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// An X server of the test's own (Xvfb, on a display it picks), ended by end() or with the
// test.
class PrivateXServer {
 public:
  static constexpr const char* kServer = "/usr/bin/Xvfb";
  static bool available() { return ::access(kServer, X_OK) == 0; }

  PrivateXServer() {
    // The server writes the number of its display to the pipe.
    int number[2];
    if (::pipe(number) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(number[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(number[1]);
      ::execl(kServer, kServer, "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(number[1]);
    std::string display;
    char c;
    while (pid_ > 0 && ::read(number[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(number[0]);
    if (!display.empty()) display_ = ":" + display;
  }
  ~PrivateXServer() { end(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"; empty when it did not start
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ > 0 && ::kill(pid_, SIGTERM) == 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// The copy beside the file at path (its folder's model.ply.new-xxxxxx) that the words name
// as the one keeping the new contents ("... kept whole in DIR/model.ply.new-xxxxxx.", the
// path shown as every path is, a long one cut); "" when they name none.
std::string keptCopyNamed(const std::string& words, const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  for (const std::string& name : testsupport::folderNames(folder))
    if (name.rfind("model.ply.new-", 0) == 0 &&
        words.find("kept whole in " + platform::shownPath(folder + "/" + name) + ".") != std::string::npos)
      return folder + "/" + name;
  return std::string();
}

}  // namespace

// An ending signal while the copy stops waits for it: once the copy goes on, the file ends
// whole and the signal ends the program, with nothing left beside the file. A second one
// while the copy hangs (here: however soon after the first) ends the program at once by
// that signal, and its standard error names the file and the kept copy that holds the new
// contents whole; the file's two names are all else in the folder.
TEST(SaveEndsTest, ASecondRequestToEndWhileTheCopyHangsEndsTheProgramNamingTheKeptCopy) {
  struct Row {
    const char* name;
    std::vector<int> signals;
    bool copyGoesOn;
    int endedBy;
  } rows[] = {
      {"SIGTERM, then the copy goes on", {SIGTERM}, true, SIGTERM},
      {"two SIGTERMs while it hangs", {SIGTERM, SIGTERM}, false, SIGTERM},
      {"SIGINT, then SIGHUP while it hangs", {SIGINT, SIGHUP}, false, SIGHUP},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    HangingSaver saver(dir);
    const std::string lock = platform::testing::saveLockNameOf(saver.path());
    saver.start([] {
      for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
      platform::testing::setSignalsTogetherWithin(std::chrono::milliseconds(0));
    });
    ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
    for (const int signal : r.signals) EXPECT_TRUE(saver.signal(signal));
    if (r.copyGoesOn) saver.goOn();
    const int status = saver.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.endedBy) << describe(status);
    EXPECT_FALSE(lockFileLeft(lock)) << lock << " was left";
    const std::string errors = saver.errors();
    if (r.copyGoesOn) {
      EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes) << "the file is not whole";
      EXPECT_EQ(saver.names(), (std::vector<std::string>{"model.ply", "other.ply"}));
      EXPECT_EQ(errors, "");
      continue;
    }
    const std::string kept = keptCopyNamed(errors, saver.path());
    ASSERT_FALSE(kept.empty()) << "standard error names no kept copy: " << errors;
    EXPECT_NE(errors.find(platform::shownPath(saver.path()) + " may be partly overwritten"), std::string::npos)
        << errors;
    EXPECT_EQ(testsupport::readTestFile(kept), kNewBytes) << "the kept copy does not hold the new contents";
    EXPECT_EQ(saver.names(),
              (std::vector<std::string>{"model.ply", kept.substr(kept.rfind('/') + 1), "other.ply"}));
  }
}

// The X server's end (a logout) while the copy stops: the program says the connection was
// lost and ends (exit code 1) only once the copy has gone on to its end: the file is whole
// under both names, nothing is left beside it nor in the lock folder. Through the toolkit's
// own handler of that end, and after GTK (which the native file chooser starts) put its own
// in place. The X server is a private one of the test's.
TEST(SaveEndsTest, TheXServersEndWaitsForTheCopyIntoAFileThatKeepsItsInode) {
  if (!PrivateXServer::available()) GTEST_SKIP() << "needs Xvfb (" << PrivateXServer::kServer << ")";
  struct Row {
    const char* name;
    bool gtkStarted;
  } rows[] = {{"the toolkit's connection", false}, {"after GTK started", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.gtkStarted && ::access("/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0", R_OK) != 0) {
      std::cout << "[  SKIPPED ] " << r.name << ": GTK 2 is not installed\n";
      continue;
    }
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "the X server did not start";
    const std::string display = server.display();
    const std::string dir = testsupport::tempDir();
    HangingSaver saver(dir);
    const std::string lock = platform::testing::saveLockNameOf(saver.path());
    const bool gtk = r.gtkStarted;
    saver.start(
        [display, gtk] {
          ::setenv("DISPLAY", display.c_str(), 1);
          fl_open_display();
          platform::finishSavesOnEveryEnd();
          if (gtk) {
            void* library = ::dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
            using Init = int (*)(int*, char***);
            auto init = library ? reinterpret_cast<Init>(::dlsym(library, "gtk_init_check")) : nullptr;
            if (!init || !init(nullptr, nullptr)) ::_exit(6);
            platform::takeBackDisplayEndHandler();
          }
        },
        [] {
          for (;;) Fl::wait(1e6);
        });
    ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
    server.end();
    // The program has seen the end, and waits: the copy goes on.
    EXPECT_TRUE(testsupport::yieldUntil([&] { return saver.errors().find("was lost") != std::string::npos; },
                                        testsupport::kWaitSeconds))
        << "the program did not see the X server's end: " << saver.errors();
    saver.goOn();
    const int status = saver.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status) << "; " << saver.errors();
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes) << "the file is not whole";
    EXPECT_EQ(saver.names(), (std::vector<std::string>{"model.ply", "other.ply"}));
    EXPECT_FALSE(lockFileLeft(lock)) << lock << " was left";
  }
}

// The window closed while a save of another thread copies: the end waits with the window
// answering (its pump runs all along), and once the copy goes on the file is whole and the
// wait ends. Closed again while it waits, the program ends at once (exit code 1), and its
// standard error names the kept copy that holds the new contents.
TEST(SaveEndsTest, ClosingTheWindowDuringAHungCopyKeepsItAnsweringAndASecondCloseEndsIt) {
  struct Row {
    const char* name;
    bool closedAgain;
  } rows[] = {{"closed once, then the copy goes on", false}, {"closed twice while it hangs", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    HangingSaver saver(dir);
    const std::string lock = platform::testing::saveLockNameOf(saver.path());
    const bool closedAgain = r.closedAgain;
    // The child's window thread: the pump runs while the end waits; the test's go-on comes
    // through the pump on its third run (the window answered twice while the copy hung).
    saver.start({}, [&saver, closedAgain, path = saver.path()] {
      platform::testing::installHooks();
      static int pumps = 0;
      static HangingSaver* hanging = &saver;
      static bool again = closedAgain;
      platform::setWaitPump([] {
        if (++pumps != 3) return;
        if (again) platform::finishSavesBeforeEnding();  // the second close
        hanging->goOn();
      });
      // The copy hangs before the end is asked for.
      (void)hanging->inCopy();
      platform::finishSavesBeforeEnding();
      const bool whole = testsupport::readTestFile(path) == kNewBytes;
      ::_exit(pumps >= 3 && whole ? 0 : 7);
    });
    const int status = saver.status();
    EXPECT_FALSE(lockFileLeft(lock)) << lock << " was left";
    if (!r.closedAgain) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << "; " << saver.errors();
      EXPECT_EQ(saver.names(), (std::vector<std::string>{"model.ply", "other.ply"}));
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status);
    const std::string kept = keptCopyNamed(saver.errors(), saver.path());
    ASSERT_FALSE(kept.empty()) << "standard error names no kept copy: " << saver.errors();
    EXPECT_EQ(testsupport::readTestFile(kept), kNewBytes);
  }
}

// Where no lasting copy of the new contents can be made (a disk with no room for one more
// file, on a file system without links or no-replace renames: the temporary keeps its
// hidden name), runs `save` in a child whose wait status it gives, on such a disk mounted
// at `disk` in a mount namespace of a child of its own, with the file `disk`/model.ply
// (also named other.ply) holding the old contents. Then: how the saver ended, what the
// file holds (new, old or neither), the names in the folder, and whether the save's lock
// file was left; or "cannot run: ..." where no such disk can be mounted.
std::string findingsOfSaveWithoutAKeptCopy(const std::string& disk, const std::function<int()>& save) {
  return findingsOfChild([&]() -> std::string {
    // Inodes for the folder, the file (both names) and the temporary, and none for a copy.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kelmar-test", disk.c_str(), "tmpfs", 0, "size=4m,nr_inodes=4,mode=0755") != 0)
      return "cannot run: no small file system can be mounted here";
    writeAll(disk + "/model.ply", kOldBytes);
    ::link((disk + "/model.ply").c_str(), (disk + "/other.ply").c_str());
    const std::string lock = platform::testing::saveLockNameOf(disk + "/model.ply");
    const int status = statusOfChild([&] {
      platform::ignoreSignalsOfWrites();  // as the program starts
      NamedTemporaries named;
      RefusingFileSystem fileSystem({EPERM, EINVAL, 0, 0});
      return save();
    });
    std::string found = describe(status) + "\n";
    const std::string contents = testsupport::readTestFile(disk + "/other.ply");
    found += contents == kNewBytes ? "new\n" : contents == kOldBytes ? "old\n" : "neither old nor new\n";
    for (const std::string& name : testsupport::folderNames(disk)) found += name + "\n";
    if (lockFileLeft(lock)) found += "the lock file " + lock + " was left\n";
    return found;
  });
}

// Sends SIGTERM to the program once the toolkit's box is on the screen (a timeout of the
// toolkit's, which runs while the box waits for its answer).
void endOnceTheBoxShows(void*) {
  Fl_Window* box = fl_message_icon() ? fl_message_icon()->window() : nullptr;
  if (box && box->shown()) {
    ::kill(::getpid(), SIGTERM);
    return;
  }
  Fl::repeat_timeout(0.01, endOnceTheBoxShows);
}

// "Write into it anyway?" and SIGTERM, on a disk where no lasting copy of the new contents
// can be made. Held after Yes while the file is written, it ends the program only once the
// hidden temporary is gone: the file is whole under both names and nothing is beside it.
// Held while the box asks (its scripted answer comes once the signal was taken; or the box
// on a display of the test's own, which the signal closes), it ends the program whatever
// the answer: the file keeps its old contents and nothing is beside it, nor in the lock
// folder.
TEST(SaveEndsTest, ASignalHeldAroundWriteIntoItAnywayLeavesNothingBesideTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  enum class When { WhileWritingAfterYes, WhileAsking, WhileTheBoxShows };
  struct Row {
    const char* name;
    When when;
    platform::MessageAnswer answer;
    const char* contents;
  } rows[] = {
      {"while the file is written after Yes", When::WhileWritingAfterYes, platform::MessageAnswer::Yes, "new"},
      {"while it asks, answered Yes", When::WhileAsking, platform::MessageAnswer::Yes, "old"},
      {"while it asks, answered No", When::WhileAsking, platform::MessageAnswer::No, "old"},
      {"while the box is on the screen", When::WhileTheBoxShows, platform::MessageAnswer::Yes, "old"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<PrivateXServer> server;
    if (r.when == When::WhileTheBoxShows) {
      if (!PrivateXServer::available()) {
        std::cout << "[  SKIPPED ] " << r.name << ": needs Xvfb (" << PrivateXServer::kServer << ")\n";
        continue;
      }
      server = std::make_unique<PrivateXServer>();
      ASSERT_FALSE(server->display().empty()) << "the X server did not start";
    }
    const std::string disk = testsupport::tempDir() + "/disk";
    fs::create_directories(disk);
    const std::string findings = findingsOfSaveWithoutAKeptCopy(disk, [&] {
      if (server) {
        ::setenv("DISPLAY", server->display().c_str(), 1);
        fl_open_display();
        Fl::add_timeout(0.01, endOnceTheBoxShows);
      } else {
        platform::testing::installHooks();
        platform::testing::script().messageAnswers = {r.answer};
      }
      if (r.when == When::WhileAsking)
        platform::testing::setMessageObserver([](const platform::MessageRecord&) { ::kill(::getpid(), SIGTERM); });
      if (r.when == When::WhileWritingAfterYes)
        platform::testing::atCopiedByte(static_cast<long long>(kNewBytes.size() / 2),
                                        [] { ::kill(::getpid(), SIGTERM); });
      return platform::writeWholeFile(disk + "/model.ply", kNewBytes) ? 0 : 4;
    });
    if (findings.rfind("cannot run", 0) == 0) GTEST_SKIP() << findings;
    EXPECT_EQ(findings, "signal " + std::to_string(SIGTERM) + "\n" + r.contents + "\nmodel.ply\nother.ply\n");
  }
}

// The X server's end (a logout) while "Write into it anyway?" asks, from the window's
// thread, for a save on a thread beside the window: the program ends (exit code 1) without
// waiting for the answer, which will not come, and leaves the file as it was with nothing
// beside it, nor in the lock folder.
TEST(SaveEndsTest, TheXServersEndWhileWriteIntoItAnywayAsksLeavesNothingBesideTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  if (!PrivateXServer::available()) GTEST_SKIP() << "needs Xvfb (" << PrivateXServer::kServer << ")";
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "the X server did not start";
  const std::string disk = testsupport::tempDir() + "/disk";
  fs::create_directories(disk);
  static pid_t serverPid;
  serverPid = server.pid();
  const std::string findings = findingsOfSaveWithoutAKeptCopy(disk, [&] {
    // (The program's words on that end go nowhere.)
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    fl_open_display();
    platform::finishSavesOnEveryEnd();
    platform::testing::installHooks();
    // While the box asks, the X server ends.
    platform::testing::setMessageObserver([](const platform::MessageRecord&) {
      if (serverPid > 0) ::kill(serverPid, SIGTERM);
      for (;;) Fl::wait(1e6);
    });
    platform::runBesideWindow([&] { (void)platform::writeWholeFile(disk + "/model.ply", kNewBytes); }, nullptr);
    return 4;  // the program did not end with the X server
  });
  if (findings.rfind("cannot run", 0) == 0) GTEST_SKIP() << findings;
  EXPECT_EQ(findings, "exit 1\nold\nmodel.ply\nother.ply\n");
}

namespace {

// The requests to end a test sends a saving child: the window's close (as the program's close
// during a save beside the window asks, through a pipe the child's window loop watches),
// SIGTERM, and the end of the child's X server.
enum class Request { Close, Term, XEnd };

const char* const kClosedMark = "kelmar-test: the close was taken";

// A folder of the test's that other users may not write in, whatever the umask: a file with
// two names there is written where it stands, never replaced.
std::string closedFolder() {
  const std::string dir = testsupport::tempDir();
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// Runs body in a child process whose standard error goes to `dir`/stderr.txt: its wait
// status (bounded: a child that hangs is killed after kWaitSeconds).
int statusOfChildWithErrors(const std::string& dir, const std::function<int()>& body) {
  return statusOfChild([&] {
    const int err = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, STDERR_FILENO);
    // As the program starts: a write into the X server's closed connection fails, and the
    // library then tells of its end, instead of SIGPIPE ending the process first.
    platform::ignoreSignalsOfWrites();
    return body();
  });
}

}  // namespace

// The X server's end (a logout) while a save that replaces its file writes its temporary on
// a disk that hangs: its writer stands inside the stream's write (holding the stream's lock)
// for good. The program ends at once (exit code 1), saying the connection was lost; the
// file keeps its old contents and nothing is left beside it.
TEST(SaveEndsTest, TheXServersEndDuringAReplacingSaveOnAHungDiskEndsTheProgramAtOnce) {
  if (!PrivateXServer::available()) GTEST_SKIP() << "needs Xvfb (" << PrivateXServer::kServer << ")";
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "the X server did not start";
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/model.ply";
  writeAll(path, kOldBytes);
  int inWrite[2], never[2];
  ASSERT_EQ(::pipe(inWrite), 0);
  ASSERT_EQ(::pipe(never), 0);
  const std::string display = server.display();
  const pid_t serverPid = server.pid();
  const int status = statusOfChildWithErrors(dir, [&] {
    ::setenv("DISPLAY", display.c_str(), 1);
    fl_open_display();
    platform::finishSavesOnEveryEnd();
    std::thread([&] {
      platform::ReplacingFile file(path);
      std::FILE* stream = file.stream();
      if (!stream) ::_exit(5);
      std::fputs("ply\n", stream);
      // As a write into a disk that stopped answering: inside the stream, its lock held.
      ::flockfile(stream);
      (void)!::write(inWrite[1], "w", 1);
      char byte;
      while (::read(never[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(6);
    }).detach();
    char byte;
    if (::read(inWrite[0], &byte, 1) != 1) return 7;
    ::kill(serverPid, SIGTERM);
    for (;;) Fl::wait(1e6);
  });
  for (int fd : {inWrite[0], inWrite[1], never[0], never[1]}) ::close(fd);
  const std::string errors = testsupport::readTestFile(dir + "/stderr.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status) << "; " << errors;
  EXPECT_NE(errors.find("was lost"), std::string::npos) << errors;
  EXPECT_EQ(testsupport::readTestFile(path), kOldBytes);
  if (fileSystemOffersUnnamedFiles(dir)) {
    EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "stderr.txt"}));
  }
}

// A second request to end while the copy into a file that keeps its inode hangs, whatever
// the kind of each (the window's close, SIGTERM, the X server's end), ends the program at
// once: by the signal where the second is one, else with exit code 1. Its standard error
// names the kept copy, which holds the new contents whole, and nothing else is left: the
// lock file is gone. (Requests a second apart count as two; here any time apart does.)
// Closed twice while the copy could go on under the box that tells of it, the copy stops
// first: the kept copy the box names is there when the program has ended.
TEST(SaveEndsTest, ASecondRequestOfAnyKindEndsTheProgramAtOnceAndWhatItTellsHolds) {
  if (!PrivateXServer::available()) GTEST_SKIP() << "needs Xvfb (" << PrivateXServer::kServer << ")";
  struct Row {
    const char* name;
    std::vector<Request> requests;
    int endedBy;  // the signal, or 0: exit code 1
    bool copyGoesOnUnderTheBox;
  } rows[] = {
      {"the close, then SIGTERM", {Request::Close, Request::Term}, SIGTERM, false},
      {"the close, then the X server's end", {Request::Close, Request::XEnd}, 0, false},
      {"SIGTERM, then the X server's end", {Request::Term, Request::XEnd}, 0, false},
      {"SIGTERM, then the close", {Request::Term, Request::Close}, 0, false},
      {"the X server's end, then SIGTERM", {Request::XEnd, Request::Term}, SIGTERM, false},
      {"two closes", {Request::Close, Request::Close}, 0, false},
      {"two closes, the copy let go under the box", {Request::Close, Request::Close}, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "the X server did not start";
    const std::string dir = closedFolder();
    HangingSaver saver(dir);
    const std::string lock = platform::testing::saveLockNameOf(saver.path());
    int closes[2];
    ASSERT_EQ(::pipe(closes), 0);
    static int closeFd;
    static HangingSaver* hanging;
    static std::atomic<bool> stopped;
    static std::string shownPath;
    closeFd = closes[0];
    hanging = &saver;
    stopped = false;
    shownPath = saver.path();
    const std::string display = server.display();
    const bool letGo = r.copyGoesOnUnderTheBox;
    saver.start(
        [display, letGo] {
          for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
          platform::testing::setSignalsTogetherWithin(std::chrono::milliseconds(0));
          ::setenv("DISPLAY", display.c_str(), 1);
          fl_open_display();
          platform::finishSavesOnEveryEnd();
          platform::testing::installHooks();
          platform::testing::atSaveStopped([] { stopped = true; });
          if (letGo)
            platform::testing::setMessageObserver([](const platform::MessageRecord& box) {
              // The copy may go on now: the box must stay true until the program has ended.
              const std::string kept = keptCopyNamed(box.text, shownPath);
              hanging->goOn();
              testsupport::yieldUntil([&] { return stopped.load() || kept.empty() || !fs::exists(kept); },
                                      testsupport::kWaitSeconds);
            });
        },
        [] {
          Fl::add_fd(
              closeFd, FL_READ,
              [](int fd, void*) {
                char byte;
                if (::read(fd, &byte, 1) != 1) return;
                const bool second = platform::noteCloseWaitingForSaves();
                std::fprintf(stderr, "%s\n", kClosedMark);
                if (second) platform::endWithoutWaitingForSaves(true);
              },
              nullptr);
          for (;;) Fl::wait(1e6);
        });
    ::close(closes[0]);
    ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
    int closed = 0;
    for (std::size_t i = 0; i < r.requests.size(); ++i) {
      const bool last = i + 1 == r.requests.size();
      switch (r.requests[i]) {
        case Request::Close: {
          (void)!::write(closes[1], "c", 1);
          ++closed;
          const auto taken = [&] {
            const std::string errors = saver.errors();
            int marks = 0;
            for (std::size_t at = errors.find(kClosedMark); at != std::string::npos;
                 at = errors.find(kClosedMark, at + 1))
              ++marks;
            return marks >= closed;
          };
          if (!last) {
            EXPECT_TRUE(testsupport::yieldUntil(taken, testsupport::kWaitSeconds)) << "no close taken";
          }
          break;
        }
        case Request::Term:
          EXPECT_TRUE(saver.signal(SIGTERM));
          break;
        case Request::XEnd:
          server.end();
          if (!last) {
            EXPECT_TRUE(testsupport::yieldUntil(
                [&] { return saver.errors().find("was lost") != std::string::npos; }, testsupport::kWaitSeconds))
                << "the program did not see the X server's end";
          }
          break;
      }
    }
    const int status = saver.status();
    ::close(closes[1]);
    const std::string errors = saver.errors();
    if (r.endedBy)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.endedBy) << describe(status) << "; " << errors;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status) << "; " << errors;
    const std::string kept = keptCopyNamed(errors, saver.path());
    ASSERT_FALSE(kept.empty()) << "standard error names no kept copy: " << errors;
    EXPECT_NE(errors.find(saver.path() + " may be partly overwritten"), std::string::npos) << errors;
    EXPECT_EQ(testsupport::readTestFile(kept), kNewBytes) << "the kept copy the words name is not there whole";
    EXPECT_EQ(saver.names(),
              (std::vector<std::string>{"model.ply", kept.substr(kept.rfind('/') + 1), "other.ply"}));
    EXPECT_FALSE(lockFileLeft(lock)) << lock << " was left";
  }
}

namespace {

// Whether the thread of that id is waiting on a futex (a condition variable, a mutex).
bool threadWaitsOnAFutex(pid_t thread) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return syscall >> number && number == SYS_futex;
}

std::string gLateSaveTarget;

// After the end's own wait (exit's handlers run in the reverse order of their making): a
// save that comes once the end has begun, into a file that keeps its inode, waits for that
// end for good; the program must end all the same.
void saveOnceTheEndBegan() {
  std::atomic<pid_t> thread{0};
  std::thread([&thread] {
    thread = static_cast<pid_t>(::syscall(SYS_gettid));
    (void)platform::writeWholeFile(gLateSaveTarget, kNewBytes);
  }).detach();
  const bool waits = testsupport::yieldUntil([&] { return thread != 0 && threadWaitsOnAFutex(thread); },
                                             testsupport::kWaitSeconds);
  std::fprintf(stderr, "the late save %s\n", waits ? "waits" : "does not wait");
}

}  // namespace

// exit() during a save into a file that keeps its inode waits for its copy; a save of another
// thread that comes once that wait has begun waits for the end for good, and the program
// ends (exit code 0) all the same, with the first file whole and the late one as it was.
TEST(SaveEndsTest, ExitEndsTheProgramThoughASaveCameAfterTheEndBegan) {
  const std::string dir = closedFolder();
  HangingSaver saver(dir);
  gLateSaveTarget = dir + "/late.ply";
  writeAll(gLateSaveTarget, kOldBytes);
  ASSERT_EQ(::link(gLateSaveTarget.c_str(), (dir + "/late-other.ply").c_str()), 0);
  static std::string path;
  path = saver.path();
  saver.start(
      [] {
        std::atexit(saveOnceTheEndBegan);
        platform::finishSavesOnEveryEnd();
      },
      [] {
        // Once the copy has begun (its first bytes are in the file).
        (void)testsupport::yieldUntil([] { return testsupport::readTestFile(path).compare(0, 64, kNewBytes, 0, 64) == 0; },
                                      testsupport::kWaitSeconds);
        std::exit(0);
      });
  ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
  saver.goOn();
  const int status = saver.status();
  const std::string errors = saver.errors();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << "; " << errors;
  EXPECT_NE(errors.find("the late save waits"), std::string::npos) << errors;
  EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes);
  EXPECT_EQ(testsupport::readTestFile(dir + "/late-other.ply"), kOldBytes);
}

// A child forked from the program while a save holds the ends (an import's process) ends as
// if the holds were not there: by exit at once, by SIGTERM at once (and by two), and none of
// its ends removes the parent's save lock file nor waits for the parent's copy.
TEST(SaveEndsTest, AForkedChildEndsAsIfTheSavesHoldsWereNotThere) {
  const std::string dir = closedFolder();
  HangingSaver saver(dir);
  const std::string lock = platform::testing::saveLockNameOf(saver.path());
  int commands[2];
  ASSERT_EQ(::pipe(commands), 0);
  static int commandFd;
  static std::string lockName;
  commandFd = commands[0];
  lockName = lock;
  saver.start(
      [] {
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
        platform::testing::setSignalsTogetherWithin(std::chrono::milliseconds(0));
        platform::finishSavesOnEveryEnd();
      },
      [] {
        for (char command; ::read(commandFd, &command, 1) == 1 && command != 'q';) {
          std::fflush(nullptr);
          const pid_t child = ::fork();
          if (child == 0) {
            if (command == 'x') std::exit(0);
            ::raise(SIGTERM);
            if (command == 'T') ::raise(SIGTERM);
            for (;;) ::pause();
          }
          const testsupport::ChildEnd end = testsupport::waitForChild(child);
          std::fprintf(stderr, "%c: %s, the lock file %s\n", command,
                       end.blocked ? "blocked" : describe(end.status).c_str(),
                       lockFileLeft(lockName) ? "stays" : "was removed");
        }
      });
  ::close(commands[0]);
  ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
  (void)!::write(commands[1], "xtTq", 4);
  const std::string expected = "x: exit 0, the lock file stays\nt: signal 15, the lock file stays\n"
                               "T: signal 15, the lock file stays\n";
  EXPECT_TRUE(testsupport::yieldUntil([&] { return saver.errors().size() >= expected.size(); },
                                      testsupport::kWaitSeconds + 3 * testsupport::kBlockedSeconds));
  saver.goOn();
  const int status = saver.status();
  ::close(commands[1]);
  EXPECT_EQ(saver.errors(), expected);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
  EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes);
  EXPECT_FALSE(lockFileLeft(lock)) << lock << " was left";
}
