// The save's temporaries: made at the first write for their writer alone, gone when a save
// does not end, swept after a killed save without touching the user's files; the bits and
// attributes a new file keeps; the user's temporary folder named when it fails.
#include "tests/platform/save_fixtures.h"

namespace {

using namespace savetests;

constexpr uid_t kOtherUserOfTheSweep = 4243;  // a user whose hidden file the sweep leaves

// The temporary appears at the first write (not while the writer asks its questions) and
// only its writer may read it until the commit gives it the old file's bits.
TEST(ReplacingFileTest, TheTemporaryIsMadeAtTheFirstWriteForItsWriterAlone) {
  const std::string dir = testsupport::tempDir();
  writeAll(dir + "/model.ply", kOld);
  ::chmod((dir + "/model.ply").c_str(), 0644);
  NamedTemporaries namedOnly;
  platform::ReplacingFile file(dir + "/model.ply");
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
  ASSERT_TRUE(file.write(kNew.data(), 10));
  const std::vector<std::string> names = testsupport::folderNames(dir);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".model.ply.kelmar-save-", 0), 0u) << names[0];
  EXPECT_EQ(statOf(dir + "/" + names[0]).st_mode & 0777, 0600u);
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 0777, 0644u);
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
}

// A save that does not end leaves the old file whole and nothing a user or a tool would take
// for a model. Killed part-way (SIGKILL: no handler runs): nothing at all with a nameless
// temporary; with a named one, at most a hidden name with the program's mark, ending in
// random letters, not in ".ply". Past the file-size limit (ulimit -f), with SIGXFSZ ignored as the program does at
// its start: the save fails with the reason, the process lives and nothing is left.
TEST(ReplacingFileTest, ASaveThatDoesNotEndLeavesNothingTakenForAModel) {
  struct Case {
    const char* name;
    std::function<int(const std::string& path)> save;  // in a child process: its exit code
    bool killed;
  } cases[] = {
      {"killed part-way",
       [](const std::string& path) {
         platform::ReplacingFile file(path);
         file.write(kNew.data(), kNew.size());
         std::fflush(file.stream());
         ::raise(SIGKILL);
         return 0;
       },
       true},
      {"past the file-size limit",
       [](const std::string& path) {
         platform::ignoreSignalsOfWrites();
         const rlimit limit{1000, 1000};
         if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotRunHere;
         return platform::writeWholeFile(path, kNew) ? 0 : platform::lastWriteError();
       },
       false},
  };
  for (const Case& c : cases) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary" : ""));
      const std::string dir = testsupport::tempDir();
      writeAll(dir + "/model.ply", kOld);
      std::optional<NamedTemporaries> namedOnly;
      if (named) namedOnly.emplace();
      const int status = statusOfChild([&] { return c.save(dir + "/model.ply"); });
      if (c.killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), EFBIG);
        EXPECT_EQ(platform::writeErrorText(EFBIG), "The file is larger than the system allows.");
      }
      EXPECT_EQ(testsupport::readTestFile(dir + "/model.ply"), kOld);
      std::vector<std::string> left = testsupport::folderNames(dir);
      left.erase(std::remove(left.begin(), left.end(), "model.ply"), left.end());
      if (!c.killed || (!named && fileSystemOffersUnnamedFiles(dir))) {
        EXPECT_EQ(left, std::vector<std::string>{});
      }
      for (const std::string& name : left) {
        EXPECT_EQ(name.rfind(".model.ply.kelmar-save-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string(".model.ply.kelmar-save-").size() + 6) << name;
      }
    }
  }
}

// On a file system that sets no permission bits by chmod (FUSE answers ENOSYS where a file
// system leaves chmod out, FAT's drivers EPERM, others EOPNOTSUPP) a new file is saved with
// the bits a file made new there gets, as cp makes it, and an existing file is replaced
// whole (its contents written once, not first beside it and then again into it) keeping
// its bits as far as the umask lets a new file have them. Any other failure of chmod fails
// the save and leaves nothing.
TEST(ReplacingFileTest, AFileSystemWithoutChmodSavesAndWritesTheContentsOnce) {
  const mode_t umask = currentUmask();
  struct Row {
    const char* name;
    int chmodError;
    bool existing;
    int error;  // 0: saved
  } rows[] = {
      {"a new file, chmod not implemented (FUSE)", ENOSYS, false, 0},
      {"a new file, chmod not permitted (FAT)", EPERM, false, 0},
      {"a new file, chmod not supported", EOPNOTSUPP, false, 0},
      {"an existing file, chmod not implemented", ENOSYS, true, 0},
      {"a new file, chmod failing on the device", EIO, false, EIO},
  };
  for (const Row& r : rows)
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (named ? ", named temporary" : ", nameless temporary"));
      const std::string dir = testsupport::tempDir();
      const std::string path = dir + "/model.ply";
      if (r.existing) {
        writeAll(path, kOld);
        ::chmod(path.c_str(), 0640);
      }
      const struct stat before = statOf(path);
      std::optional<NamedTemporaries> namedOnly;
      if (named) namedOnly.emplace();
      platform::testing::FileSystemRefusals refusals;
      refusals.chmod = r.chmodError;
      RefusingFileSystem fileSystem(refusals);
      platform::clearLastWriteError();
      const bool saved = platform::writeWholeFile(path, kNew);
      EXPECT_EQ(saved ? 0 : platform::lastWriteError(), r.error)
          << platform::writeErrorText(platform::lastWriteError());
      if (r.error != 0) {
        EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(testsupport::readTestFile(path), kNew);
      EXPECT_EQ(statOf(path).st_mode & 07777, (r.existing ? 0640 : 0666) & ~umask);
      if (r.existing) {
        EXPECT_NE(statOf(path).st_ino, before.st_ino) << "written into the old file";
      }
      EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
    }
}

// What the kernel takes away on a write by a user without CAP_FSETID, a save by that user
// takes away too, whether the file is replaced or written in place: the set-user-ID bit, the
// set-group-ID bit of a group-executable file and a file capability. Everything else stays.
TEST(ReplacingFileTest, WhatAWriteTakesAwayASaveTakesAwayToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the user nobody a file capability";
  // A version-2 capability granting CAP_NET_RAW (13), effective.
  const std::string capability{'\x01', '\0', '\0', '\x02', '\0', '\x20', '\0', '\0', '\0', '\0',
                               '\0',   '\0', '\0', '\0',   '\0', '\0',   '\0', '\0', '\0', '\0'};
  struct Row {
    const char* name;
    mode_t before, after;
    bool capabilityBefore;
  } rows[] = {
      {"set-user-ID", 04755, 0755, false},
      {"set-group-ID, group-executable", 02775, 0775, false},
      {"set-group-ID, not group-executable", 02764, 02764, false},
      {"a file capability", 0755, 0755, true},
  };
  std::string unrun;
  for (const Row& r : rows)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (inPlace ? ", written in place (a second name)" : ", replaced"));
      const std::string dir = testsupport::tempDir();
      ::chown(dir.c_str(), kNobody, kNobody);
      const std::string path = dir + "/model.ply";
      makeOwnedFile(path, kOld, kNobody, r.before);
      if (inPlace) ::link(path.c_str(), (dir + "/other.ply").c_str());
      if (::setxattr(path.c_str(), "user.kelmar.note", "kept", 4, 0) != 0) {
        unrun += std::string("\n  ") + r.name + ": the file system keeps no user attributes";
        continue;
      }
      if (r.capabilityBefore &&
          ::setxattr(path.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0) {
        unrun += std::string("\n  ") + r.name + ": no capability can be set here: " + std::strerror(errno);
        continue;
      }
      const Saved saved = saveAsUser(kNobody, path, kNew);
      ASSERT_EQ(saved.error, 0) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(path), kNew);
      EXPECT_EQ(statOf(path).st_mode & 07777, r.after);
      EXPECT_EQ(attributeOf(path, "security.capability"), "");
      EXPECT_EQ(attributeOf(path, "user.kelmar.note"), "kept");
    }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// What a killed save left (a temporary with the program's mark: the user's, held by no
// writer, unchanged for minutes) is removed by the next save into the folder; one that a
// writer holds, one still being written, another user's and every name without the mark
// stay, however much they look like a temporary: the user's own hidden files keep whatever
// name they have.
TEST(ReplacingFileTest, TheNextSaveRemovesWhatAKilledSaveLeftAndNothingOfTheUsers) {
  struct Entry {
    const char* name;
    bool old;      // unchanged for ten minutes
    bool removed;  // what the save does with it
  } entries[] = {
      {".model.ply.kelmar-save-abc123", true, true},    // a killed save's: removed
      {".other.ply.kelmar-save-abc123", true, true},    // a killed save's, another target's
      {".model.ply.kelmar-save-held00", true, false},   // a writer holds it
      {".model.ply.kelmar-save-fresh0", false, false},  // still being written
      {".model.ply.kelmar-save-abc12", true, false},    // the user's hidden files, whatever their names
      {".model.ply.kelmar-save-ABC123", true, false},
      {".model.ply.backup", true, false},
      {".model.ply.before", true, false},
      {".model.ply.latest", true, false},
      {".model.ply.2024v1", true, false},
      {".model.ply.abc123", true, false},  // as a temporary was named before the mark
      {".model.ply.new-abc123", true, false},
      {"model.ply.new-abc123", true, false},          // a kept copy
      {"model.ply.kelmar-save-abc123", true, false},  // not hidden
  };
  const bool root = ::geteuid() == 0;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporaries" : "nameless temporaries");
    const std::string dir = testsupport::tempDir();
    writeAll(dir + "/model.ply", kOld);
    std::vector<std::string> kept{"model.ply"};
    for (const Entry& e : entries) {
      writeAll(dir + "/" + e.name, "part of a model");
      if (e.old) {
        const timespec times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        ::utimensat(AT_FDCWD, (dir + "/" + e.name).c_str(), times, 0);
      }
      if (!e.removed) kept.push_back(e.name);
    }
    if (root) {
      // Another user's, in a folder the saver owns: not the saver's to sweep.
      const std::string others = ".model.ply.kelmar-save-other0";
      writeAll(dir + "/" + others, "another user's");
      ::chown((dir + "/" + others).c_str(), kOtherUserOfTheSweep, kOtherUserOfTheSweep);
      const timespec times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
      ::utimensat(AT_FDCWD, (dir + "/" + others).c_str(), times, 0);
      kept.push_back(others);
    }
    std::sort(kept.begin(), kept.end());
    const int held = ::open((dir + "/.model.ply.kelmar-save-held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
      std::optional<NamedTemporaries> namedOnly;
      if (named) namedOnly.emplace();
      EXPECT_TRUE(platform::writeWholeFile(dir + "/model.ply", kNew));
      EXPECT_TRUE(platform::writeWholeFile(dir + "/model.ply", kNew));
    }
    ::close(held);
    EXPECT_EQ(testsupport::folderNames(dir), kept);
    EXPECT_EQ(testsupport::readTestFile(dir + "/model.ply"), kNew);
    EXPECT_EQ(testsupport::readTestFile(dir + "/.model.ply.backup"), "part of a model");
  }
}

// Where the new contents are first written whole in the user's temporary folder (the
// target's folder is closed to the saver, who writes the file in place), a failure there
// names that folder and why, not as the target's; the target stays as it was.
TEST(ReplacingFileTest, AFailingTemporaryFolderIsNamedAsWhatFailed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  struct Row {
    const char* name;
    const char* temporaries;  // below the test's folder
    bool exists;
    const char* why;
  } rows[] = {
      {"closed to the saver", "closed", true, "Permission denied."},
      {"missing", "missing", false, "The folder does not exist."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string folder = dir + "/models", path = folder + "/model.ply", temporaries = dir + "/" + r.temporaries;
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (r.exists) {
      fs::create_directories(temporaries);
      ASSERT_EQ(::chmod(temporaries.c_str(), 0700), 0);  // root's, closed to the saver
    }
    makeOwnedFile(path, kOld, kNobody, 0644);
    const Saved saved =
        saveAsUser(kNobody, path, kNew, [&] { return ::setenv("TMPDIR", temporaries.c_str(), 1) == 0; });
    EXPECT_EQ(saved.error, platform::kWriteTemporaryFolder) << saved.text;
    EXPECT_NE(saved.text.find("temporary folder " + platform::shownPath(temporaries + "/")), std::string::npos)
        << saved.text;
    EXPECT_NE(saved.text.find(platform::shownPath(path)), std::string::npos) << saved.text;
    EXPECT_NE(saved.text.find(r.why), std::string::npos) << saved.text;
    EXPECT_EQ(testsupport::readTestFile(path), kOld);
    EXPECT_EQ(testsupport::folderNames(folder), std::vector<std::string>{"model.ply"});
  }
}

// Where the new contents are first written whole in the user's temporary folder (the
// target's folder is closed to the saver, who writes the file in place), a copy failing part
// way leaves them there, whole, with the file's permission bits, and the box says that this
// is a temporary folder, which the system may empty when it starts.
TEST(ReplacingFileTest, NewContentsKeptInTheTemporaryFolderAreSaidToBeThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string dir = testsupport::tempDir();
  const std::string folder = dir + "/models", path = folder + "/model.ply", temporaries = dir + "/tmp";
  fs::create_directories(folder);
  fs::create_directories(temporaries);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // closed to the saver for writing, open for entering
  ASSERT_EQ(::chmod(temporaries.c_str(), 01777), 0);
  makeOwnedFile(path, kOld, kNobody, 0644);
  const std::string newBytes = patterned(100 << 10, 'n');
  platform::testing::failCopiesIntoFiles(4096, EIO);
  const Saved saved =
      saveAsUser(kNobody, path, newBytes, [&] { return ::setenv("TMPDIR", temporaries.c_str(), 1) == 0; });
  platform::testing::failCopiesIntoFiles(-1, 0);
  ASSERT_EQ(saved.error, platform::kWriteOldDamaged) << saved.text;
  const std::vector<std::string> kept = testsupport::folderNames(temporaries);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("model.ply.new-", 0), 0u) << kept[0];
  EXPECT_NE(saved.text.find("The new contents are kept in " + platform::shownPath(temporaries + "/" + kept[0]) +
                            ", in the temporary folder " + platform::shownPath(temporaries + "/") +
                            ", which the system may empty when it starts: move the file to keep it."),
            std::string::npos)
      << saved.text;
  EXPECT_TRUE(testsupport::readTestFile(temporaries + "/" + kept[0]) == newBytes);
  const struct stat st = statOf(temporaries + "/" + kept[0]);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(testsupport::folderNames(folder), std::vector<std::string>{"model.ply"});
}

}  // namespace
