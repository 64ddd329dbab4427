// The program's end during a save into a file that keeps its inode: a second request to end
// while the copy hangs, the X server's end (a logout), the window closed while the save
// waits, and a signal held after "Write into it anyway?". Each saver is a child process
// whose copy stops half way until the test lets it go on (a hung network disk).
#include "platform/save_signals.h"
#include "tests/platform/save_fixtures.h"
#include "tests/support/wait.h"

#include <FL/x.H>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

namespace {

using namespace savetests;

const std::string kOldBytes = patterned(180, 'o');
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

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// The kept copy the words name ("... kept whole in DIR/model.ply.new-xxxxxx."), or "".
std::string keptCopyNamed(const std::string& words, const std::string& path) {
  std::smatch found;
  const std::regex kept("kept whole in (.*/model\\.ply\\.new-[a-z0-9]{6})\\.");
  if (!std::regex_search(words, found, kept) || found[1].str().rfind(path, 0) != 0) return std::string();
  return found[1].str();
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
    saver.start([] {
      for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
      platform::testing::setSignalsTogetherWithin(std::chrono::milliseconds(0));
    });
    ASSERT_TRUE(saver.inCopy()) << "the save did not reach its copy";
    for (const int signal : r.signals) EXPECT_TRUE(saver.signal(signal));
    if (r.copyGoesOn) saver.goOn();
    const int status = saver.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.endedBy) << describe(status);
    const std::string errors = saver.errors();
    if (r.copyGoesOn) {
      EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes) << "the file is not whole";
      EXPECT_EQ(saver.names(), (std::vector<std::string>{"model.ply", "other.ply"}));
      EXPECT_EQ(errors, "");
      continue;
    }
    const std::string kept = keptCopyNamed(errors, saver.path());
    ASSERT_FALSE(kept.empty()) << "standard error names no kept copy: " << errors;
    EXPECT_NE(errors.find(saver.path() + " may be partly overwritten"), std::string::npos) << errors;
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
  const char* const kServer = "/usr/bin/Xvfb";
  if (::access(kServer, X_OK) != 0) GTEST_SKIP() << "needs Xvfb (" << kServer << ") for an X server of its own";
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
    // The server picks a free display and writes its number to the pipe.
    int number[2];
    ASSERT_EQ(::pipe(number), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      ::close(number[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(number[1]);
      ::execl(kServer, kServer, "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(number[1]);
    std::string display;
    char c;
    while (::read(number[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(number[0]);
    struct ServerEnds {
      pid_t pid;
      ~ServerEnds() {
        if (pid > 0 && ::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
      }
    } serverEnds{server};
    ASSERT_FALSE(display.empty()) << "the X server did not start";
    const std::string dir = testsupport::tempDir();
    HangingSaver saver(dir);
    const std::string lock = platform::testing::saveLockNameOf(saver.path());
    const bool gtk = r.gtkStarted;
    saver.start(
        [display, gtk] {
          ::setenv("DISPLAY", (":" + display).c_str(), 1);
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
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    serverEnds.pid = 0;  // ended
    // The program has seen the end, and waits: the copy goes on.
    EXPECT_TRUE(testsupport::yieldUntil([&] { return saver.errors().find("was lost") != std::string::npos; },
                                        testsupport::kWaitSeconds))
        << "the program did not see the X server's end: " << saver.errors();
    saver.goOn();
    const int status = saver.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status) << "; " << saver.errors();
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNewBytes) << "the file is not whole";
    EXPECT_EQ(saver.names(), (std::vector<std::string>{"model.ply", "other.ply"}));
    if (!lock.empty()) {
      EXPECT_FALSE(fs::exists("/run/lock/" + lock)) << lock << " was left";
    }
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

// Where no lasting copy of the new contents can be made (here a disk with no room for one
// more file, on a file system without links or no-replace renames: the temporary keeps its
// hidden name), a SIGTERM held while the file is written after "Write into it anyway?" ->
// Yes ends the program only once that temporary is gone: the file is whole under both
// names and nothing is beside it. In a child of its own with a small disk mounted in a
// mount namespace, whose saver is a child again.
TEST(SaveEndsTest, ASignalHeldAfterWriteIntoItAnywayLeavesNothingBesideTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string dir = testsupport::tempDir();
  const std::string disk = dir + "/disk", path = disk + "/model.ply";
  fs::create_directories(disk);
  const std::string findings = findingsOfChild([&]() -> std::string {
    // Inodes for the folder, the file (both names) and the temporary, and none for a copy.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kelmar-test", disk.c_str(), "tmpfs", 0, "size=4m,nr_inodes=4,mode=0755") != 0)
      return "cannot run: no small file system can be mounted here";
    writeAll(path, kOldBytes);
    ::link(path.c_str(), (disk + "/other.ply").c_str());
    const int status = statusOfChild([&] {
      NamedTemporaries named;
      RefusingFileSystem fileSystem({EPERM, EINVAL, 0, 0});
      platform::testing::installHooks();
      platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};
      platform::testing::atCopiedByte(static_cast<long long>(kNewBytes.size() / 2),
                                      [] { ::kill(::getpid(), SIGTERM); });
      const bool saved = platform::writeWholeFile(path, kNewBytes);
      return saved && platform::testing::messages().size() == 1 ? 0 : 4;
    });
    std::string found = describe(status) + "\n";
    found += testsupport::readTestFile(disk + "/other.ply") == kNewBytes ? "whole\n" : "not whole\n";
    for (const std::string& name : testsupport::folderNames(disk)) found += name + "\n";
    return found;
  });
  if (findings.rfind("cannot run", 0) == 0) GTEST_SKIP() << findings;
  EXPECT_EQ(findings, "signal " + std::to_string(SIGTERM) + "\nwhole\nmodel.ply\nother.ply\n");
}
