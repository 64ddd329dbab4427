// Files that keep their inode: the room reserved, the copy of the new contents into the
// file with a lasting copy kept while it is written, a copy that fails or is killed part
// way, file systems that reserve nothing; pipes and sockets written through.
#include "platform/save_signals.h"
#include "tests/platform/save_fixtures.h"

#include <atomic>
#include <thread>

namespace {

using namespace savetests;

// Replaces every "{key}" in the text by its value.
std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (std::size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
      text.replace(at, key.size() + 2, value);
  return text;
}

// A file that must keep its inode (it has another name, its folder is closed to the saver, or
// it has an attribute the saver cannot give a new file) gets the new contents only once they
// are whole and the room for them is reserved in it. On a disk too full for them (whether the
// temporary or the reservation is what does not fit) and past the file-size limit, the save
// fails and the old contents stay byte for byte under every name, with nothing left beside
// them; a file replaced whole keeps its old contents too. The reason names the disk by where
// it is mounted whole (not by a bind mount of a folder of it, the one it is reached through
// or any other), the room the save needs there to the byte (all the writer wrote, though it
// stops at its first failed write), and the room free once the save has failed (as df shows
// it then), or the limit. The full disk is a small file system of a mount namespace of the
// row's own.
TEST(ReplacingFileTest, AFileThatKeepsItsInodeKeepsItsOldContentsWhenTheNewDoNotFit) {
  enum class Kind { SecondName, ClosedFolder, UnsettableAttribute, Replaced, ReplacedThroughABindMount };
  enum class Limit { FullDisk, FileSize };
  const std::string oldBytes = patterned(400 << 10, 'o'), newBytes = patterned(600 << 10, 'n');
  const std::string inPlace =
      " It keeps its place: its new contents (600 KB) are written whole first, then it grows by 200 KB.";
  const std::string overLimit =
      "It needs 600 KB, and this program may write files of at most 500 KB (the file-size limit, ulimit -f).";
  struct Row {
    const char* name;
    Kind kind;
    Limit limit;
    long long freeBytes;  // left free on the full disk once the old file is there
    std::string words;    // after the plain reason; {folder}: the folder saved into, {disk}: the disk's mount point
  } rows[] = {
      {"a second hard link, the new contents fit only beside the old", Kind::SecondName, Limit::FullDisk, 700 << 10,
       "The file needs 800 KB on the disk of {folder} (mounted at {disk}), and 700 KB are free." + inPlace},
      {"a second hard link, a disk with almost no room", Kind::SecondName, Limit::FullDisk, 100 << 10,
       "The file needs 800 KB on the disk of {folder} (mounted at {disk}), and 100 KB are free." + inPlace},
      {"a folder closed to the saver, a disk with almost no room", Kind::ClosedFolder, Limit::FullDisk, 100 << 10,
       "The file needs 200 KB more on the disk of {folder} (mounted at {disk}), and 100 KB are free."},
      {"an attribute the saver cannot give", Kind::UnsettableAttribute, Limit::FullDisk, 700 << 10,
       "The file needs 800 KB on the disk of {folder} (mounted at {disk}), and 700 KB are free." + inPlace},
      {"a file replaced whole", Kind::Replaced, Limit::FullDisk, 500 << 10,
       "The file needs 600 KB on the disk of {folder} (mounted at {disk}), and 500 KB are free."},
      {"a file replaced whole, saved through a bind mount of its folder", Kind::ReplacedThroughABindMount,
       Limit::FullDisk, 500 << 10,
       "The file needs 600 KB on the disk of {folder} (mounted at {disk}), and 500 KB are free."},
      {"a second hard link, past the file-size limit", Kind::SecondName, Limit::FileSize, 0, overLimit},
      {"a folder closed to the saver, past the file-size limit", Kind::ClosedFolder, Limit::FileSize, 0, overLimit},
      {"an attribute the saver cannot give, past the file-size limit", Kind::UnsettableAttribute, Limit::FileSize, 0,
       overLimit},
  };
  const bool root = ::geteuid() == 0;
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool ownFile = r.kind == Kind::SecondName || r.kind == Kind::Replaced;
    if (!root && (!ownFile || r.limit == Limit::FullDisk)) {
      unrun += std::string("\n  ") + r.name + ": needs root (another user, a mount)";
      continue;
    }
    const std::string dir = testsupport::tempDir();
    fs::create_directories(dir + "/disk");
    fs::create_directories(dir + "/tmp");
    fs::create_directories(dir + "/bound");
    fs::create_directories(dir + "/elsewhere");
    ::chmod((dir + "/tmp").c_str(), 01777);
    for (const char* entered : {"/disk", "/bound", "/elsewhere"}) ::chmod((dir + entered).c_str(), 0755);
    const std::string disk = dir + "/disk", folder = disk + "/models", path = folder + "/model.ply";
    const bool throughBind = r.kind == Kind::ReplacedThroughABindMount;
    const std::string findings = findingsOfChild([&]() -> std::string {
      // The disk, then a bind mount of its folder (saved through in its row) and, mounted
      // last, one more elsewhere.
      if (r.limit == Limit::FullDisk &&
          (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("kelmar-test", disk.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0 ||
           !fs::create_directories(folder) ||
           ::mount(folder.c_str(), (dir + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
           ::mount(folder.c_str(), (dir + "/elsewhere").c_str(), nullptr, MS_BIND, nullptr) != 0))
        return "cannot run: no small file system can be mounted here";
      fs::create_directories(folder);
      const uid_t saver = ownFile || throughBind ? ::geteuid() : kNobody;
      ::chown(folder.c_str(), r.kind == Kind::UnsettableAttribute ? saver : 0, 0);
      ::chmod(folder.c_str(), 0755);
      makeOwnedFile(path, oldBytes, saver, 0644);
      std::vector<std::string> names{"model.ply"};
      if (r.kind == Kind::SecondName) {
        ::link(path.c_str(), (folder + "/other.ply").c_str());
        names.push_back("other.ply");
      }
      if (r.kind == Kind::UnsettableAttribute && ::setxattr(path.c_str(), "security.kelmar", "label", 5, 0) != 0)
        return std::string("cannot run: no security attribute can be set here: ") + std::strerror(errno);
      if (r.limit == Limit::FullDisk) {
        struct statvfs room;
        ::statvfs(disk.c_str(), &room);
        const long long filler =
            static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize) - r.freeBytes;
        if (filler > 0) writeAll(disk + "/filler", std::string(static_cast<std::size_t>(filler), 'f'));
      }
      const ino_t inode = statOf(path).st_ino;
      const Saved saved = saveAsUser(saver, throughBind ? dir + "/bound/model.ply" : path, newBytes, [&] {
        ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        if (r.limit != Limit::FileSize) return true;
        platform::ignoreSignalsOfWrites();
        const rlimit limit{500 << 10, 500 << 10};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
      });
      std::string out = "error " + std::to_string(saved.error) + ": " + saved.text + "\n";
      for (const std::string& name : names) {
        const std::string at = folder + "/" + name;
        out += name + (testsupport::readTestFile(at) == oldBytes ? " old" : " changed") +
               (statOf(at).st_ino == inode ? "" : ", another inode") + "\n";
      }
      if (testsupport::folderNames(folder) != names) out += "left beside it\n";
      if (!testsupport::folderNames(dir + "/tmp").empty()) out += "left in the temporary folder\n";
      return out;
    });
    if (findings.rfind("cannot run", 0) == 0) {
      unrun += std::string("\n  ") + r.name + ": " + findings;
      continue;
    }
    // The reason, naming the disk and the room needed, or the limit; then the files.
    const int reason = r.limit == Limit::FullDisk ? ENOSPC : EFBIG;
    const std::size_t colon = findings.find(": "), end = findings.find('\n');
    ASSERT_NE(end, std::string::npos) << findings;
    EXPECT_EQ(findings.substr(0, colon), "error " + std::to_string(reason));
    const std::string text = findings.substr(colon + 2, end - colon - 2);
    EXPECT_EQ(text,
              platform::writeErrorText(reason) + " " +
                  filledIn(r.words, {{"folder", platform::shownPath((throughBind ? dir + "/bound" : folder) + "/")},
                                     {"disk", platform::shownPath(disk)}}));
    std::string expected = "model.ply old\n";
    if (r.kind == Kind::SecondName) expected += "other.ply old\n";
    EXPECT_EQ(findings.substr(end + 1), expected);
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// FUSE file systems without links, no-replace renames, reservations and chmod (as exFAT
// sticks, sshfs and many others are).
constexpr platform::testing::FileSystemRefusals kBareFileSystem{EPERM, EINVAL, EOPNOTSUPP, ENOSYS};

// An input/output error while the new contents are copied into a file that keeps its inode
// (it has a second name). Before the copy's first byte, the old file keeps its size and
// bytes under both names, whether the room was reserved by the file system or is taken by
// the new contents past the old end first (a file system that reserves nothing), also when
// the failure comes while that room is taken, and the box gives the plain reason. After
// it, the box says that the old contents are damaged and names the file that keeps the new
// ones, whole, under a name the sweep of killed saves never takes, on a file system without
// links or no-replace renames too: the first save into that folder in a later run leaves it.
TEST(ReplacingFileTest, ACopyIntoAFileThatKeepsItsInodeFailingLeavesTheOldFileOrSaysItIsDamaged) {
  const std::string oldBytes = patterned(100, 'o'), newBytes = patterned(100 << 10, 'n');
  const long long pastTheOldEnd = static_cast<long long>(newBytes.size() - oldBytes.size());
  constexpr platform::testing::FileSystemRefusals kNoReservation{0, 0, EOPNOTSUPP, 0};
  struct Row {
    const char* name;
    long long failAfter;
    platform::testing::FileSystemRefusals refusals;
    bool named;
    bool damaged;
  } rows[] = {
      {"before the first byte, the room reserved by the file system", 0, {}, false, false},
      {"before the first byte, the room not reserved", 0, kNoReservation, true, false},
      {"while the room past the old end is taken", 4096, kNoReservation, true, false},
      {"part way, nameless temporary", 4096, {}, false, true},
      {"part way, named temporary", 4096, {}, true, true},
      {"part way, on a file system without links, no-replace renames or chmod", pastTheOldEnd + 50, kBareFileSystem,
       true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    writeAll(dir + "/model.ply", oldBytes);
    ::link((dir + "/model.ply").c_str(), (dir + "/other.ply").c_str());
    std::optional<NamedTemporaries> namedOnly;
    if (r.named) namedOnly.emplace();
    RefusingFileSystem fileSystem(r.refusals);
    platform::testing::failCopiesIntoFiles(r.failAfter, EIO);
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(dir + "/model.ply", newBytes);
    platform::testing::failCopiesIntoFiles(-1, 0);
    EXPECT_FALSE(saved);
    const std::string box = platform::withWriteError("File is not saved.", platform::lastWriteError());
    if (!r.damaged) {
      EXPECT_EQ(platform::lastWriteError(), EIO) << box;
      EXPECT_NE(box.find("input/output error while " + platform::shownPath(dir + "/model.ply") + " was written."),
                std::string::npos)
          << box;
      for (const char* name : {"/model.ply", "/other.ply"}) {
        EXPECT_EQ(statOf(dir + name).st_size, static_cast<off_t>(oldBytes.size())) << name;
        EXPECT_TRUE(testsupport::readTestFile(dir + name) == oldBytes) << name << " is not the old file";
      }
      EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
      continue;
    }
    ASSERT_EQ(platform::lastWriteError(), platform::kWriteOldDamaged) << box;
    EXPECT_NE(box.find("The old contents of " + platform::shownPath(dir + "/model.ply") + " are damaged"),
              std::string::npos)
        << box;
    EXPECT_NE(box.find(platform::writeErrorText(EIO)), std::string::npos) << box;
    // The copy beside the file, named in the box as every path is shown (a long one cut).
    std::string kept;
    for (const std::string& name : testsupport::folderNames(dir))
      if (name.rfind("model.ply.new-", 0) == 0) kept = dir + "/" + name;
    ASSERT_FALSE(kept.empty()) << box;
    EXPECT_NE(box.find("The new contents are kept in " + platform::shownPath(kept) + "."), std::string::npos) << box;
    EXPECT_TRUE(testsupport::readTestFile(kept) == newBytes) << kept << " does not hold the new contents";
    std::vector<std::string> left{"model.ply", fs::path(kept).filename().string(), "other.ply"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testsupport::folderNames(dir), left);

    // A later run's first save into the folder, ten minutes on.
    const timespec before[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ::utimensat(AT_FDCWD, kept.c_str(), before, 0);
    platform::testing::forgetSweptFolders();
    EXPECT_TRUE(platform::writeWholeFile(dir + "/model.ply", kNew))
        << platform::writeErrorText(platform::lastWriteError());
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNew);
    EXPECT_TRUE(testsupport::readTestFile(kept) == newBytes) << kept << " does not hold the new contents";
    EXPECT_EQ(testsupport::folderNames(dir), left);
  }
}

// A save into a file that keeps its inode killed at any byte of its copy (a kill, a power
// loss) leaves the new contents whole under a lasting name beside the file, with the
// permission bits the file has; killed before the first byte, the old file is as it was, its
// size too, also where the file system reserves no room (nothing is written past its end
// ahead of the new contents). The saver is a child process, killed by the test's hook at the
// copy's byte; the kept copy is named before that byte, on a file system without links too.
TEST(ReplacingFileTest, ASaveKilledWhileItWritesInPlaceLeavesAWholeCopyOfTheNewContents) {
  const std::string oldBytes = patterned(180, 'o'), newBytes = patterned(300 << 10, 'n');
  constexpr platform::testing::FileSystemRefusals kNoReservation{0, 0, EOPNOTSUPP, 0};
  struct Row {
    const char* name;
    long long killedAt;  // bytes of the copy written
    platform::testing::FileSystemRefusals refusals;
    bool named;
  } rows[] = {
      {"before the first byte, the room reserved by the file system", 0, {}, false},
      {"before the first byte, on a file system that reserves nothing", 0, kNoReservation, true},
      {"at the first byte", 1, {}, false},
      {"part way, on a file system without links, no-replace renames or chmod", 200 << 10, kBareFileSystem, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply";
    writeAll(path, oldBytes);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::link(path.c_str(), (dir + "/other.ply").c_str()), 0);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      std::optional<NamedTemporaries> namedOnly;
      if (r.named) namedOnly.emplace();
      RefusingFileSystem fileSystem(r.refusals);
      platform::testing::atCopiedByte(r.killedAt, [] { ::raise(SIGKILL); });
      platform::writeWholeFile(path, newBytes);
      ::_exit(0);
    }
    const int status = waitForChild(saver);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed in its copy";
    std::vector<std::string> kept;
    for (const std::string& name : testsupport::folderNames(dir))
      if (name.rfind("model.ply.new-", 0) == 0) kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u) << "no copy of the new contents, or more than one";
    EXPECT_TRUE(testsupport::readTestFile(dir + "/" + kept[0]) == newBytes) << kept[0] << " is not whole";
    // The file's permission bits; where the file system takes no chmod, those it was made
    // with, which the umask takes from.
    EXPECT_EQ(statOf(dir + "/" + kept[0]).st_mode & 07777, r.refusals.chmod ? 0640u & ~currentUmask() : 0640u);
    EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", kept[0], "other.ply"}));
    if (r.killedAt == 0) {
      EXPECT_EQ(statOf(path).st_size, static_cast<off_t>(oldBytes.size()));
      EXPECT_TRUE(testsupport::readTestFile(dir + "/other.ply") == oldBytes) << "the old file is not as it was";
    }
  }
}

// The program's own handler of an ending signal, in the savers below: how often it ran and
// the size of the file saved into when it last ran.
volatile std::sig_atomic_t gHandled = 0;
volatile off_t gSizeWhenHandled = -1;
char gWatched[PATH_MAX];
void ownEndingHandler(int) {
  ++gHandled;
  struct stat st;
  if (::stat(gWatched, &st) == 0) gSizeWhenHandled = st.st_size;
}

// SIGTERM (a desktop's logout), SIGHUP (a closed terminal) and SIGINT (Ctrl+C) that reach a
// save part way through its copy into a file that keeps its inode wait for the copy's end:
// the file ends whole under both its names, nothing is left beside it nor in the lock
// folder, and then the signal does what it would have done: the default ends the program
// by that signal (the first of two), the program's own handler runs once, after the copy,
// and is the handler again afterwards; an ignored one stays ignored. The saver is a child
// process sent the signals by the test's hook at the copy's middle, by its own thread or
// another.
TEST(ReplacingFileTest, ASignalThatEndsTheProgramWaitsForTheCopyIntoAFileThatKeepsItsInode) {
  const std::string oldBytes = patterned(180, 'o'), newBytes = patterned(300 << 10, 'n');
  enum class Disposition { Default, OwnHandler, Ignored };
  struct Row {
    const char* name;
    std::vector<int> signals;
    Disposition disposition;
    bool fromAnotherThread;
    bool bare;    // a file system without links, no-replace renames or chmod, named temporaries
    int endedBy;  // 0: the saver lives on
  } rows[] = {
      {"SIGTERM", {SIGTERM}, Disposition::Default, false, false, SIGTERM},
      {"SIGHUP", {SIGHUP}, Disposition::Default, false, false, SIGHUP},
      {"SIGINT", {SIGINT}, Disposition::Default, false, false, SIGINT},
      {"SIGTERM sent by another thread", {SIGTERM}, Disposition::Default, true, false, SIGTERM},
      {"SIGTERM, then SIGINT", {SIGTERM, SIGINT}, Disposition::Default, false, false, SIGTERM},
      {"SIGTERM on a file system without links, no-replace renames or chmod", {SIGTERM}, Disposition::Default, false,
       true, SIGTERM},
      {"SIGTERM to the program's own handler", {SIGTERM}, Disposition::OwnHandler, false, false, 0},
      {"no signal, the program's own handler", {}, Disposition::OwnHandler, false, false, 0},
      {"SIGHUP the program ignores", {SIGHUP}, Disposition::Ignored, false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply", other = dir + "/other.ply";
    writeAll(path, oldBytes);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const std::string lockName = platform::testing::saveLockNameOf(path);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      std::optional<NamedTemporaries> namedOnly;
      if (r.bare) namedOnly.emplace();
      RefusingFileSystem fileSystem(r.bare ? kBareFileSystem : platform::testing::FileSystemRefusals{});
      std::snprintf(gWatched, sizeof gWatched, "%s", other.c_str());
      struct sigaction action {};
      action.sa_handler = r.disposition == Disposition::OwnHandler ? ownEndingHandler
                          : r.disposition == Disposition::Ignored  ? SIG_IGN
                                                                   : SIG_DFL;
      for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
      const std::vector<int> signals = r.signals;
      const bool fromAnotherThread = r.fromAnotherThread;
      platform::testing::atCopiedByte(150 << 10, [signals, fromAnotherThread] {
        auto send = [signals] {
          for (const int signal : signals) ::kill(::getpid(), signal);
        };
        if (fromAnotherThread)
          std::thread(send).join();
        else
          send();
      });
      if (!platform::writeWholeFile(path, newBytes)) ::_exit(4);
      if (r.disposition == Disposition::OwnHandler) {
        if (gHandled != static_cast<int>(r.signals.size())) ::_exit(2);
        if (!r.signals.empty() && gSizeWhenHandled != static_cast<off_t>(newBytes.size())) ::_exit(3);
        ::kill(::getpid(), SIGTERM);  // the handler is the program's again
        if (gHandled != static_cast<int>(r.signals.size()) + 1) ::_exit(5);
      }
      struct sigaction now {};
      ::sigaction(SIGHUP, nullptr, &now);
      if (r.disposition == Disposition::Ignored && now.sa_handler != SIG_IGN) ::_exit(6);
      ::_exit(0);
    }
    const int status = waitForChild(saver);
    if (r.endedBy) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.endedBy)
          << "the save was not ended by the signal (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)));
    }
    EXPECT_TRUE(testsupport::readTestFile(path) == newBytes) << "the file is not whole";
    EXPECT_TRUE(testsupport::readTestFile(other) == newBytes) << "its other name is not whole";
    EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
    if (!lockName.empty()) {
      EXPECT_FALSE(fs::exists("/run/lock/" + lockName)) << lockName << " was left";
    }
  }
}

// The program's end (terminateProcess, the end of main) waits for a save that another thread
// is writing into a file where it stands: the file is whole when the wait ends.
TEST(ReplacingFileTest, TheProgramsEndWaitsForASaveWritingIntoAFileWhereItStands) {
  const std::string oldBytes = patterned(180, 'o'), newBytes = patterned(2 << 20, 'n');
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/model.ply", other = dir + "/other.ply";
  writeAll(path, oldBytes);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  std::atomic<bool> inCopy{false}, ending{false};
  platform::testing::atCopiedByte(1 << 20, [&] {
    inCopy = true;
    // The rest of the copy goes on once the end is asked for, slowly, as on a slow disk.
    testsupport::yieldUntil([&] { return ending.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  bool saved = false;
  std::thread saving([&] { saved = platform::writeWholeFile(path, newBytes); });
  const bool copying = testsupport::yieldUntil([&] { return inCopy.load(); });
  ending = true;
  platform::finishSavesBeforeEnding();
  const bool wholeAtTheEnd = testsupport::readTestFile(other) == newBytes;
  saving.join();
  platform::testing::atCopiedByte(0, nullptr);
  ASSERT_TRUE(copying) << "the save did not reach its copy";
  EXPECT_TRUE(saved);
  EXPECT_TRUE(wholeAtTheEnd) << "the end did not wait for the copy";
  platform::finishSavesBeforeEnding();  // nothing to wait for: returns at once
}

// Where no lasting name can be made for the new contents before they are written into a
// file that keeps its inode (here a disk with room for the temporary and the file's growth
// but not for a copy, on a file system without links), a box asks first: "No" leaves the
// old file as it was and nothing beside it, "Yes" writes. In a child of its own with a
// small disk mounted in a mount namespace.
TEST(ReplacingFileTest, WhereNoCopyOfTheNewContentsCanBeKeptABoxAsksBeforeWritingInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string oldBytes = patterned(100, 'o'), newBytes = patterned(1 << 20, 'n');
  struct Row {
    const char* name;
    platform::MessageAnswer answer;
  } rows[] = {{"answered No", platform::MessageAnswer::No}, {"answered Yes", platform::MessageAnswer::Yes}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string disk = dir + "/disk", path = disk + "/model.ply";
    fs::create_directories(disk);
    const std::string findings = findingsOfChild([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("kelmar-test", disk.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        return "cannot run: no small file system can be mounted here";
      writeAll(path, oldBytes);
      ::link(path.c_str(), (disk + "/other.ply").c_str());
      // Room for the temporary and the file's growth, and half a copy more.
      struct statvfs room;
      ::statvfs(disk.c_str(), &room);
      const long long filler = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize) -
                               static_cast<long long>(newBytes.size()) * 5 / 2;
      if (filler > 0) writeAll(disk + "/filler", std::string(static_cast<std::size_t>(filler), 'f'));
      RefusingFileSystem fileSystem({EPERM, EINVAL, 0, 0});
      platform::testing::installHooks();
      platform::testing::script().messageAnswers = {r.answer};
      platform::clearLastWriteError();
      const bool saved = platform::writeWholeFile(path, newBytes);
      const int error = platform::lastWriteError();
      std::string found = saved ? "saved\n" : "error " + std::to_string(error) + ": " + platform::writeErrorText(error) + "\n";
      for (const auto& box : platform::testing::messages()) found += "box: " + box.text + "\n";
      found += testsupport::readTestFile(disk + "/other.ply") == (saved ? newBytes : oldBytes) ? "contents as expected\n"
                                                                                                : "contents wrong\n";
      for (const std::string& name : testsupport::folderNames(disk)) found += name + "\n";
      return found;
    });
    if (findings.rfind("cannot run", 0) == 0) GTEST_SKIP() << findings;
    const std::string asked =
        "box: No copy of the new contents of " + platform::shownPath(path) +
        " can be kept while they are written into it (There is no space left on the device.): if "
        "the program is stopped part way (killed, or the power fails), the file is left partly "
        "overwritten and the new contents are lost.\n\nWrite into it anyway?\n";
    const std::string names = "filler\nmodel.ply\nother.ply\n";
    if (r.answer == platform::MessageAnswer::Yes)
      EXPECT_EQ(findings, "saved\n" + asked + "contents as expected\n" + names);
    else
      EXPECT_EQ(findings, "error " + std::to_string(platform::kWriteNoKeptCopy) + ": Nothing was written into " +
                              platform::shownPath(path) +
                              ": no copy of the new contents could be kept while they were written into it.\n" +
                              asked + "contents as expected\n" + names);
  }
}

// A pipe or a socket as the target answers at once: a pipe that no program reads is
// refused saying so (the save does not wait for a reader), a pipe with a reader gets the
// whole contents, a socket holds no file. Each save runs in a child that is ended should it
// hang.
TEST(ReplacingFileTest, APipeOrASocketAsTheTargetAnswersAtOnce) {
  const std::string dir = testsupport::tempDir();
  ASSERT_EQ(::mkfifo((dir + "/unread.ply").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir + "/read.ply").c_str(), 0644), 0);
  ASSERT_TRUE(makeSocket(dir + "/socket.ply"));
  struct Row {
    const char* name;
    const char* file;
    bool reader;
    int error;
    const char* words;
  } rows[] = {
      {"a pipe no program reads", "unread.ply", false, platform::kWriteNoReader, "no program reads it"},
      {"a pipe a program reads", "read.ply", true, 0, ""},
      {"a socket", "socket.ply", false, platform::kWriteNotAFile, "is a socket"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir + "/" + r.file;
    // The reader holds the pipe open before the save, as a program reading it does.
    const int reader = r.reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const Saved saved = saveAsUser(::geteuid(), path, kNew);
    EXPECT_EQ(saved.error, r.error) << saved.text;
    if (r.error != 0) {
      EXPECT_NE(saved.text.find(platform::shownPath(path)), std::string::npos) << saved.text;
      EXPECT_NE(saved.text.find(r.words), std::string::npos) << saved.text;
    }
    if (reader >= 0) {
      std::string got(kNew.size() + 1, '\0');
      const ssize_t n = ::read(reader, got.data(), got.size());
      got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      EXPECT_EQ(got, kNew);
      ::close(reader);
    }
  }
  EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"read.ply", "socket.ply", "unread.ply"}));
}

// A file that keeps its inode is saved on a file system that reserves no room (fallocate
// answers EOPNOTSUPP, as on NFSv3, sshfs and most FUSE file systems; forced here with a
// seccomp filter in a child): the zeros that take the room are written by the save itself,
// through the descriptor it writes with, and every name gets the new contents.
TEST(ReplacingFileTest, AFileThatKeepsItsInodeIsSavedWhereTheFileSystemReservesNothing) {
  const std::string dir = testsupport::tempDir();
  // Old contents of many blocks: glibc's own reservation reads each old block, which a
  // descriptor open for writing only cannot.
  const std::string path = dir + "/model.ply", oldBytes = patterned(100 << 10, 'o'),
                    newBytes = patterned(300 << 10, 'n');
  writeAll(path, oldBytes);
  ASSERT_EQ(::link(path.c_str(), (dir + "/other.ply").c_str()), 0);
  const std::string findings = findingsOfChild([&]() -> std::string {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return std::string("cannot run: no seccomp filter can be set here: ") + std::strerror(errno);
    platform::clearLastWriteError();
    if (platform::writeWholeFile(path, newBytes)) return "saved";
    const int error = platform::lastWriteError();
    return "error " + std::to_string(error) + ": " + platform::writeErrorText(error);
  });
  if (findings.rfind("cannot run", 0) == 0) GTEST_SKIP() << findings;
  EXPECT_EQ(findings, "saved");
  EXPECT_EQ(testsupport::readTestFile(path), newBytes);
  EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), newBytes);
  EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
}

// The program ignores SIGPIPE from its start: a save into a pipe whose reader leaves part
// way (as `head -c 10` does) gets the reason, and the program lives. In a child whose SIGPIPE
// is at its default until the program's own start routine runs.
TEST(ReplacingFileTest, APipeWhoseReaderLeavesGivesTheReasonAndTheProgramLives) {
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/pipe.ply";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const std::string contents(1 << 20, 'p');  // more than a pipe holds
  const std::string findings = findingsOfChild([&] {
    std::signal(SIGPIPE, SIG_DFL);
    platform::ignoreSignalsOfWrites();
    int ready[2];
    if (::pipe(ready) != 0) return std::string("no pipe");
    const pid_t reader = ::fork();
    if (reader == 0) {
      // Opened before the save, as a program reading it would be; it takes 10 bytes and goes.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      (void)::write(ready[1], "r", 1);
      char bytes[10];
      for (std::size_t got = 0; fd >= 0 && got < sizeof bytes;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    char c;
    if (reader < 0 || ::read(ready[0], &c, 1) != 1) return std::string("no reader");
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(path, contents);
    const int error = platform::lastWriteError();
    waitForChild(reader);
    return std::string(saved ? "saved" : "refused") + "\n" + std::to_string(error) + "\n" +
           platform::writeErrorText(error);
  });
  ASSERT_FALSE(findings.empty()) << "the program ended (SIGPIPE)";
  EXPECT_EQ(findings.substr(0, findings.find('\n')), "refused");
  EXPECT_NE(findings.find("\n" + std::to_string(EPIPE) + "\n"), std::string::npos) << findings;
  EXPECT_NE(findings.find(platform::shownPath(path)), std::string::npos) << findings;
  EXPECT_NE(findings.find("stopped reading"), std::string::npos) << findings;
}

}  // namespace
