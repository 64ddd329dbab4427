// The save's lock: two saves into one file exclude each other, a reader does not stop a
// save, a wait keeps the window answering, a lock name belongs to one file only, and
// another user's entry under it does not hold a save up.
#include "tests/platform/save_fixtures.h"
#include "tests/support/child_limits.h"

namespace {

using namespace savetests;

// Two programs saving into the same hard-linked file at once leave one whole file, the one
// or the other, however their writes fall.
TEST(ReplacingFileTest, TwoSavesIntoOneFileAtOnceLeaveOneWholeFile) {
  const std::string first = patterned(3 << 20, 'a'), second = patterned(2 << 20, 'b');
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/model.ply";
  writeAll(path, kOld);
  ::link(path.c_str(), (dir + "/other.ply").c_str());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> savers;
    for (const std::string* contents : {&first, &second}) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // both start when the pipe closes
        ::_exit(platform::writeWholeFile(path, *contents) ? 0 : 1);
      }
      savers.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t saver : savers) {
      const int status = waitForChild(saver);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string now = testsupport::readTestFile(path);
    EXPECT_TRUE(now == first || now == second) << "a file of " << now.size() << " bytes, mixed";
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), now);
  }
  EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
}

// A child process that holds something (a lock, a lease) until the test lets it go. The
// body runs in the child and calls hold(held) to tell the test whether it holds, which
// returns once the test lets it go; the child ends when the body returns. Each side keeps
// only its own ends of the two pipes, so a child that ends without a word (or is ended)
// is seen at once as not holding, and a child blocked before its word is given up once it
// has used no processor time for a minute (never by the clock alone: a loaded machine
// slows the child's work down, it does not stop it).
class HoldingChild {
 public:
  using Hold = std::function<void(bool)>;
  explicit HoldingChild(const std::function<void(const Hold&)>& body) {
    if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(release_[1]);
      body([&](bool held) {
        (void)::write(ready_[1], held ? "h" : "n", 1);
        char c;
        (void)::read(release_[0], &c, 1);
      });
      ::_exit(0);
    }
    closeEnd(ready_[1]);
    closeEnd(release_[0]);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() {
    end();
    for (int* fd : {&ready_[0], &ready_[1], &release_[0], &release_[1]}) closeEnd(*fd);
  }

  pid_t pid() const { return pid_; }
  // Waits for the child's word: whether it holds. False as well when the child ended or
  // blocked without a word.
  bool holds() {
    if (pid_ <= 0 || ready_[0] < 0) return false;
    testsupport::BlockedWatch watch(pid_);
    for (;;) {
      pollfd word{ready_[0], POLLIN, 0};
      const int ready = ::poll(&word, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) {
        char c = 0;
        return ::read(ready_[0], &c, 1) == 1 && c == 'h';
      }
      if (watch.blocked()) return false;
    }
  }
  void letGo() {
    if (!letGo_ && pid_ > 0 && release_[1] >= 0) (void)::write(release_[1], "g", 1);
    letGo_ = true;
  }
  // Lets it go and waits for it to end: its wait status.
  int end() {
    if (pid_ <= 0) return -1;
    letGo();
    closeEnd(release_[1]);
    closeEnd(ready_[0]);
    status_ = waitForChild(pid_);
    pid_ = 0;
    return status_;
  }

 private:
  static void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool letGo_ = false;
  int status_ = -1;
};

// The name of the lock file saves into the file take in the machine's lock folder.
std::string saveLockNameOf(const std::string& path) {
  const std::string name = platform::testing::saveLockNameOf(path);
  EXPECT_FALSE(name.empty()) << path;
  return name;
}

// Makes the lock file under its name and holds its lock, as a save does: the descriptor,
// or -1. `fresh`: the name must not exist yet (no earlier run or other test can have made
// a name that tells its file apart). A save ending elsewhere removes the lock files no
// process holds: one removed before its lock was taken is made again.
int holdLockFile(const std::string& lockFile, bool fresh) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | (fresh ? O_EXCL : 0) | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | (fresh ? 0 : LOCK_NB)) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(lockFile.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

// The names of the save locks left in the machine's lock folder for the file.
std::vector<std::string> saveLocksOf(const std::string& path) {
  const std::string name = saveLockNameOf(path);
  std::vector<std::string> found;
  for (const std::string& entry : testsupport::folderNames("/run/lock"))
    if (entry == name) found.push_back(entry);
  return found;
}

// The lock a save into a file that keeps its inode takes is for two saves at once. A
// reader's lock on the file does not stop a save, not even a read lock over the whole file
// (which covers every byte a lock could take); another save makes the save wait with the
// wait pump running (the program's window answering) and go on once it has ended; held on,
// the save fails with one sentence naming the program that holds it and what it holds, a
// save as a save and never a reader as one. A
// write lock another program holds on the byte saves lock (a save of an older build, or of
// another machine over NFS) makes it wait too. The holder is a child process of its own
// name; the save there is a real one, held inside its lock.
TEST(ReplacingFileTest, AReaderDoesNotStopASaveAndAWaitForAnotherSaveKeepsTheWindowAnswering) {
  enum class Holds {
    ReadersFlock,
    ReadersReadLock,
    SaveLetGo,
    SaveHeldOn,
    SaveBesideReaderHeldOn,
    ByteLockLetGo,
    ByteLockHeldOn,
    LockFileHeldOn
  };
  struct Row {
    const char* name;
    Holds holds;
    bool saved;
    const char* words;  // of the reason when not saved, before the file's path
    const char* after;  // and after it
  } rows[] = {
      {"a reader's shared flock", Holds::ReadersFlock, true, "", ""},
      {"a reader's fcntl read lock over the whole file", Holds::ReadersReadLock, true, "", ""},
      {"another save, ending while the save waits", Holds::SaveLetGo, true, "", ""},
      {"another save, held on", Holds::SaveHeldOn, false, "is saving into", "and did not end"},
      {"another save, held on while a reader's read lock covers the whole file", Holds::SaveBesideReaderHeldOn, false,
       "is saving into", "and did not end"},
      {"a write lock on the saves' byte, let go while the save waits", Holds::ByteLockLetGo, true, "", ""},
      {"a write lock on the saves' byte, held on", Holds::ByteLockHeldOn, false, "holds a lock for writing on",
       "and did not let it go"},
      {"the saver's own program, not a save, reading the file and holding the saves' lock file", Holds::LockFileHeldOn,
       false,
       "holds the lock for saves into", "and did not let it go"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply";
    writeAll(path, kOld);
    ::link(path.c_str(), (dir + "/other.ply").c_str());
    const bool byAnotherSave =
        r.holds == Holds::SaveLetGo || r.holds == Holds::SaveHeldOn || r.holds == Holds::SaveBesideReaderHeldOn;
    HoldingChild holder([&](const HoldingChild::Hold& holdUntilReleased) {
      ::prctl(PR_SET_NAME, "kelmar-holder", 0, 0, 0);
      if (r.holds == Holds::SaveBesideReaderHeldOn) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock wholeFile {};
        wholeFile.l_type = F_RDLCK;
        wholeFile.l_whence = SEEK_SET;
        if (::fcntl(reader, F_SETLK, &wholeFile) != 0) holdUntilReleased(false);
      }
      if (byAnotherSave) {
        // Its own contents: those the file had, so that what it leaves tells nothing apart.
        platform::testing::setInsideSaveLock([&] { holdUntilReleased(true); });
        ::_exit(platform::writeWholeFile(path, kOld) ? 0 : 1);
      }
      if (r.holds == Holds::LockFileHeldOn) {
        // It has the file open too: where the name carries no generation, a holder that has
        // no such file open is passed over.
        const std::string lockFile = "/run/lock/" + saveLockNameOf(path);
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        holdUntilReleased(file >= 0 && holdLockFile(lockFile, true) >= 0);
        ::unlink(lockFile.c_str());
        return;
      }
      const bool reader = r.holds == Holds::ReadersFlock || r.holds == Holds::ReadersReadLock;
      const int fd = ::open(path.c_str(), (reader ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      struct flock lock {};
      lock.l_whence = SEEK_SET;
      if (r.holds == Holds::ReadersReadLock) {
        lock.l_type = F_RDLCK;  // from the start, l_len 0: every byte, to any end
      } else {
        lock.l_type = F_WRLCK;
        lock.l_start = std::numeric_limits<off_t>::max() - 1;
        lock.l_len = 1;
      }
      const bool held = r.holds == Holds::ReadersFlock ? ::flock(fd, LOCK_SH) == 0 : ::fcntl(fd, F_SETLK, &lock) == 0;
      holdUntilReleased(held);
    });
    ASSERT_TRUE(holder.holds());
    int pumps = 0;
    platform::setWaitPump([&] {
      if (++pumps == 1 && (r.holds == Holds::SaveLetGo || r.holds == Holds::ByteLockLetGo)) holder.letGo();
    });
    if (!r.saved) platform::testing::setSaveWait(std::chrono::milliseconds(200));
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(path, kNew);
    const int error = platform::lastWriteError();
    platform::testing::setSaveWait(std::chrono::seconds(30));
    platform::setWaitPump(nullptr);
    // The save that gave up left the other save its lock, for the saves after it.
    if (byAnotherSave && !r.saved) {
      EXPECT_EQ(saveLocksOf(path).size(), 1u);
    }
    const pid_t holderProcess = holder.pid();
    const int status = holder.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(saved, r.saved) << platform::writeErrorText(error);
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), r.saved ? kNew : kOld);
    if (r.holds == Holds::ReadersFlock || r.holds == Holds::ReadersReadLock) {
      EXPECT_EQ(pumps, 0);
    } else if (r.saved) {
      EXPECT_GE(pumps, 1);
    } else {
      EXPECT_EQ(error, EWOULDBLOCK);
      const std::string text = platform::writeErrorText(error);
      EXPECT_EQ(text, "Another program, kelmar-holder (process " + std::to_string(holderProcess) + "), " + r.words +
                          " " + platform::shownPath(path) + " " + r.after + "; nothing was written.");
    }
    EXPECT_EQ(saveLocksOf(path), std::vector<std::string>{});
  }
}

// A user id no account has: a user who may not write the test's files.
uid_t unusedUser() {
  uid_t user = 43000;
  while (::getpwuid(user)) ++user;
  return user;
}

// A user who may not write a file cannot hold up its saves: the lock file of the machine's
// lock folder that saves take, made under its name by such a user (any user can: the name
// follows from the file's device and inode) and held locked by him, is passed over, and the
// save goes on with the lock on the file's own byte, which only a writer of the file can
// take. Whether that lock file is open to all or to its maker alone (which only root gets
// past), and whether the saver is root or the file's owner; his entry stays his.
TEST(ReplacingFileTest, ALockNameAnotherUserHoldsDoesNotHoldUpASave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the lock name as a user who may not write the file";
  const uid_t stranger = unusedUser();
  struct Row {
    const char* name;
    mode_t lockMode;
    uid_t saver;
  } rows[] = {
      {"a lock file open to all, root saving", 0644, 0},
      {"a lock file open to its maker alone, root saving", 0600, 0},
      {"a lock file open to all, the file's owner saving", 0644, kNobody},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string path = dir + "/model.ply";
    makeOwnedFile(path, kOld, r.saver, 0644);
    ASSERT_EQ(::link(path.c_str(), (dir + "/other.ply").c_str()), 0);  // written in place
    const std::string lockFile = "/run/lock/" + saveLockNameOf(path);
    HoldingChild holder([&](const HoldingChild::Hold& hold) {
      int fd = -1;
      if (::setgroups(0, nullptr) == 0 && ::setresgid(stranger, stranger, stranger) == 0 &&
          ::setresuid(stranger, stranger, stranger) == 0)
        fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, r.lockMode);
      hold(fd >= 0 && ::fchmod(fd, r.lockMode) == 0 && ::flock(fd, LOCK_EX) == 0);
    });
    const bool held = holder.holds();
    // Were the lock file waited for, the save would give up at once.
    platform::testing::setSaveWait(std::chrono::milliseconds(200));
    Saved saved;
    if (r.saver == 0) {
      platform::clearLastWriteError();
      saved.error = platform::writeWholeFile(path, kNew) ? 0 : platform::lastWriteError();
      saved.text = platform::writeErrorText(saved.error);
    } else {
      // A temporary folder of the test's, open to him: the one TMPDIR names may be closed
      // to other users.
      const std::string temporaries = dir + "/tmp";
      EXPECT_EQ(::mkdir(temporaries.c_str(), 0700), 0);
      EXPECT_EQ(::chmod(temporaries.c_str(), 01777), 0);
      saved = saveAsUser(r.saver, path, kNew, [&] { return ::setenv("TMPDIR", temporaries.c_str(), 1) == 0; });
    }
    platform::testing::setSaveWait(std::chrono::seconds(30));
    const int status = holder.end();
    struct stat lock {};
    const bool lockStays = ::lstat(lockFile.c_str(), &lock) == 0 && lock.st_uid == stranger;
    ::unlink(lockFile.c_str());
    ASSERT_TRUE(held) << "the other user could not hold the lock name";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(saved.error, 0) << saved.text;
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNew);
    EXPECT_TRUE(lockStays);
  }
}

// The lock file's name as the device and inode alone make it.
std::string inodeLockNameOf(const std::string& path) {
  const struct stat st = statOf(path);
  return "kelmar-save-" + std::to_string(major(st.st_dev)) + "." + std::to_string(minor(st.st_dev)) + "-" +
         std::to_string(st.st_ino);
}

// FS_IOC_GETVERSION (<linux/fs.h>, which cannot be included beside <sys/mount.h>).
constexpr unsigned long kGetVersion = _IOR('v', 1, long);

// Whether the file system gives the file's generation (byGeneration), or else its birth
// time: what the lock file's name carries beside the inode number.
bool fileSystemGives(const std::string& path, bool byGeneration) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  long generation = 0;
  struct statx sx {};
  const bool gives = fd >= 0 && (byGeneration ? ::ioctl(fd, kGetVersion, &generation) == 0
                                              : ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
                                                    (sx.stx_mask & STATX_BTIME));
  if (fd >= 0) ::close(fd);
  return gives;
}

// Makes files in the folder until one gets the inode number given (the file system gives a
// freed number again): its path, or "" when none got it.
std::string fileOnInode(const std::string& dir, ino_t inode) {
  for (int i = 0; i < 2000; ++i) {
    const std::string path = dir + "/next-" + std::to_string(i) + ".ply";
    writeAll(path, kOld);
    if (statOf(path).st_ino == inode) return path;
  }
  return std::string();
}

bool lockFileThere(const std::string& name) { return ::access(("/run/lock/" + name).c_str(), F_OK) == 0; }

// A lock file's name belongs to one file: it carries the file's generation (else its birth
// time) beside its device and inode, so a later file given the same inode number gets
// another name, and a program holding the name of a file since deleted does not hold up
// saves into the new one (where the name may be the same, without a generation, the
// program is passed over: it holds no such file open). No name is left behind: a save killed inside its lock leaves its lock file,
// and the next save (into any file) removes it, as it removes any of the user's lock files
// no process holds; one a program holds stays.
TEST(ReplacingFileTest, ALockNameBelongsToOneFileAndNoneIsLeftBehind) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the machine's lock folder /run/lock is not open to this user";
  const std::string dir = testsupport::tempDir();
  const std::string first = dir + "/model.ply";
  writeAll(first, kOld);
  const bool generation = fileSystemGives(first, true);
  const bool birthTime = fileSystemGives(first, false);
  const std::string byInode = inodeLockNameOf(first);
  const std::string name = saveLockNameOf(first);
  if (generation || birthTime) {
    EXPECT_EQ(name.rfind(byInode + (generation ? "-g" : "-b"), 0), 0u) << name;
    EXPECT_GT(name.size(), byInode.size() + 2) << name;
  } else {
    EXPECT_EQ(name, byInode);
  }
  // A program holds the name while the file goes and another takes its inode number.
  HoldingChild holder([&](const HoldingChild::Hold& hold) {
    ::prctl(PR_SET_NAME, "kelmar-holder", 0, 0, 0);
    hold(holdLockFile("/run/lock/" + name, true) >= 0);
  });
  ASSERT_TRUE(holder.holds()) << "the name of a new file is held already";
  const ino_t inode = statOf(first).st_ino;
  ASSERT_EQ(::unlink(first.c_str()), 0);
  const std::string reused = fileOnInode(dir, inode);
  if (!reused.empty()) {
    if (generation) {
      EXPECT_NE(saveLockNameOf(reused), name);
    }
    ASSERT_EQ(::link(reused.c_str(), (dir + "/other.ply").c_str()), 0);  // written in place, under the lock
    int pumps = 0;
    platform::setWaitPump([&] { ++pumps; });
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(reused, kNew);
    platform::setWaitPump(nullptr);
    EXPECT_TRUE(saved) << platform::writeErrorText(platform::lastWriteError());
    EXPECT_EQ(pumps, 0) << "the save waited for the deleted file's lock";
    EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNew);
  }
  EXPECT_TRUE(lockFileThere(name)) << "a lock file a program holds was removed";

  // A save killed inside its lock leaves its lock file; the next save, into another file,
  // removes it, and the held one stays.
  const std::string victim = dir + "/victim.ply";
  writeAll(victim, kOld);
  ASSERT_EQ(::link(victim.c_str(), (dir + "/victim-too.ply").c_str()), 0);
  const std::string victimLock = saveLockNameOf(victim);
  const int killed = statusOfChild([&] {
    platform::testing::setInsideSaveLock([] { ::raise(SIGKILL); });
    return platform::writeWholeFile(victim, kNew) ? 0 : 1;
  });
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_TRUE(lockFileThere(victimLock)) << "the killed save left no lock file";
  const std::string next = dir + "/next.ply";
  writeAll(next, kOld);
  ASSERT_EQ(::link(next.c_str(), (dir + "/next-too.ply").c_str()), 0);
  EXPECT_TRUE(platform::writeWholeFile(next, kNew));
  EXPECT_FALSE(lockFileThere(victimLock)) << "the killed save's lock file stayed";
  EXPECT_FALSE(lockFileThere(saveLockNameOf(next)));
  EXPECT_TRUE(lockFileThere(name)) << "a lock file a program holds was removed";
  const int status = holder.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::unlink(("/run/lock/" + name).c_str());
  if (reused.empty()) GTEST_SKIP() << "the file system gave no file the deleted file's inode number";
}

// A save's lock file removed while the save holds it (an end of the program that does not
// wait for the save removes it) may be made anew meanwhile by another save, which holds it
// now: the first save's end leaves that one in place.
TEST(ReplacingFileTest, ASaveLeavesTheLockFileAnotherSaveMadeAnewUnderItsName) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the machine's lock folder /run/lock is not open to this user";
  const std::string dir = testsupport::tempDir();
  const std::string path = dir + "/model.ply";
  writeAll(path, kOld);
  ASSERT_EQ(::link(path.c_str(), (dir + "/other.ply").c_str()), 0);
  const std::string name = saveLockNameOf(path);
  int anew = -1;
  platform::testing::setInsideSaveLock([&] {
    ::unlink(("/run/lock/" + name).c_str());
    anew = holdLockFile("/run/lock/" + name, true);
  });
  const bool saved = platform::writeWholeFile(path, kNew);
  platform::testing::setInsideSaveLock(nullptr);
  EXPECT_TRUE(saved) << platform::writeErrorText(platform::lastWriteError());
  ASSERT_GE(anew, 0) << "no lock file could be made anew";
  EXPECT_TRUE(lockFileThere(name)) << "the save removed the lock file another save made anew";
  ::unlink(("/run/lock/" + name).c_str());
  ::close(anew);
}

// Where the file system gives neither generation nor birth time (FUSE, NFS) the name is the
// inode's alone and may be another file's: a program holding it that holds no file of that
// device and inode open is passed over (the save goes on under the byte lock), while a save
// holding it, which holds the file open for writing, is waited for as anywhere.
TEST(ReplacingFileTest, ALockNameByInodeAloneHeldForAnotherFileDoesNotHoldUpASave) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "the machine's lock folder /run/lock is not open to this user";
  platform::testing::nameSaveLocksByInodeOnly(true);
  struct Reset {
    ~Reset() {
      platform::testing::nameSaveLocksByInodeOnly(false);
      platform::testing::setSaveWait(std::chrono::seconds(30));
    }
  } reset;
  struct Row {
    const char* name;
    bool bySave;  // the holder is a save into the file, held inside its lock
    bool saved;
  } rows[] = {
      {"a program holding the name, not the file", false, true},
      {"a save into the file, held on", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply";
    writeAll(path, kOld);
    ASSERT_EQ(::link(path.c_str(), (dir + "/other.ply").c_str()), 0);
    const std::string name = saveLockNameOf(path);
    EXPECT_EQ(name, inodeLockNameOf(path));
    HoldingChild holder([&](const HoldingChild::Hold& hold) {
      ::prctl(PR_SET_NAME, "kelmar-holder", 0, 0, 0);
      if (r.bySave) {
        platform::testing::setInsideSaveLock([&] { hold(true); });
        ::_exit(platform::writeWholeFile(path, kOld) ? 0 : 1);
      }
      hold(holdLockFile("/run/lock/" + name, false) >= 0);
    });
    ASSERT_TRUE(holder.holds());
    int pumps = 0;
    platform::setWaitPump([&] { ++pumps; });
    if (!r.saved) platform::testing::setSaveWait(std::chrono::milliseconds(200));
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(path, kNew);
    const int error = platform::lastWriteError();
    platform::setWaitPump(nullptr);
    platform::testing::setSaveWait(std::chrono::seconds(30));
    const pid_t holderProcess = holder.pid();
    const int status = holder.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(saved, r.saved) << platform::writeErrorText(error);
    if (r.saved) {
      EXPECT_EQ(pumps, 0);
      EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNew);
    } else {
      EXPECT_GE(pumps, 1);
      EXPECT_EQ(platform::writeErrorText(error),
                "Another program, kelmar-holder (process " + std::to_string(holderProcess) + "), is saving into " +
                    platform::shownPath(path) + " and did not end; nothing was written.");
    }
    ::unlink(("/run/lock/" + name).c_str());
  }
}

}  // namespace
