// Files written whole or not at all (platform::ReplacingFile): the target is replaced only
// by a whole file, a failed or abandoned write leaves the old file byte for byte and
// nothing beside it, what the target was is kept, the folder is walked again at the commit,
// and the reason reaches the user in words.
#include "tests/platform/save_fixtures.h"

namespace {

using namespace savetests;

// The file flags of chattr (<linux/fs.h>, which cannot be included beside <sys/mount.h>).
constexpr unsigned long kGetFileFlags = _IOR('f', 1, long), kSetFileFlags = _IOW('f', 2, long);
constexpr int kAppendOnlyFlag = 0x00000020;

TEST(ReplacingFileTest, TheTargetIsReplacedOnlyByAWholeFile) {
  enum class End { Commit, CommitFailed, Abandon };
  struct Case {
    const char* name;
    bool oldFile;
    rlim_t limit;  // 0: none
    End end;
    bool replaced;
    int error;
  } cases[] = {
      {"whole write over an old file", true, 0, End::Commit, true, 0},
      {"whole write, no old file", false, 0, End::Commit, true, 0},
      {"write cut by the file-size limit", true, 1000, End::Commit, false, EFBIG},
      {"write cut, no old file", false, 1000, End::Commit, false, EFBIG},
      {"the caller's write failed", true, 0, End::CommitFailed, false, 0},
      {"abandoned", true, 0, End::Abandon, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::tempDir();
    const std::string target = dir + "/keep.ply";
    if (c.oldFile) {
      writeAll(target, kOld);
      ::chmod(target.c_str(), 0600);
    }
    platform::clearLastWriteError();
    bool committed = false;
    {
      platform::ReplacingFile file(target);
      ASSERT_TRUE(file.isOpen());
      std::unique_ptr<testsupport::FileSizeLimit> limit;
      if (c.limit) {
        limit = std::make_unique<testsupport::FileSizeLimit>(c.limit);
        ASSERT_TRUE(limit->set());
      }
      // Written in pieces through the stream, as the writers do.
      bool written = true;
      for (int k = 0; k < 3; ++k) written = file.write(kNew.data(), 1000) && written;
      if (c.end == End::Commit) committed = file.commit(written);
      if (c.end == End::CommitFailed) committed = file.commit(false);
      limit.reset();
      EXPECT_EQ(file.error(), c.error);
    }
    EXPECT_EQ(committed, c.replaced);
    EXPECT_EQ(platform::lastWriteError(), c.error);
    if (c.replaced) {
      EXPECT_EQ(testsupport::readTestFile(target), kNew);
      struct stat st;
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      // The old file's bits (0600), or the bits a new file gets.
      EXPECT_EQ(st.st_mode & 0777, c.oldFile ? 0600 : 0666 & ~currentUmask());
    } else if (c.oldFile) {
      EXPECT_EQ(testsupport::readTestFile(target), kOld);
    }
    const bool left = c.replaced || c.oldFile;
    EXPECT_EQ(testsupport::folderNames(dir),
              left ? std::vector<std::string>{"keep.ply"} : std::vector<std::string>{});
  }
}

// Where a row's save runs: in this process, in a child that has become the user nobody,
// or in a child with a mount namespace of its own in which mounted.ply is bind-mounted
// over model.ply.
enum class Where { Here, AsNobody, InMountNamespace };

// Saves kNew to the path there: 0 when saved, the reason when not, kCannotRunHere when the
// child could not be made what the row needs.
int saveFrom(Where where, const std::string& dir, const std::string& path) {
  auto save = [&] { return platform::writeWholeFile(path, kNew) ? 0 : platform::lastWriteError(); };
  if (where == Where::Here) return save();
  // The user nobody's own temporary folder, whatever TMPDIR the tests run with.
  const std::string temporaries = dir + ".tmpdir";
  fs::create_directories(temporaries);
  ::chown(temporaries.c_str(), kNobody, kNobody);
  ::chmod(temporaries.c_str(), 0700);
  struct Removed {
    std::string path;
    ~Removed() { fs::remove_all(path); }
  } removed{temporaries};
  const int status = statusOfChild([&] {
    ::setenv("TMPDIR", temporaries.c_str(), 1);
    if (where == Where::AsNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      return kCannotRunHere;
    if (where == Where::InMountNamespace &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount((dir + "/mounted.ply").c_str(), (dir + "/model.ply").c_str(), nullptr, MS_BIND, nullptr) != 0))
      return kCannotRunHere;
    return save();
  });
  return WIFEXITED(status) ? WEXITSTATUS(status) : kCannotRunHere + 1;
}

// What a successful save leaves, for each kind of target: the file's permissions, owner,
// group, extended attributes and ACL, its other names and the links to it as they were;
// the new contents in it and nothing beside it. The real file is model.ply in the row's
// folder; `before` is its state after the row made it.
TEST(ReplacingFileTest, ASaveKeepsWhatTheTargetWas) {
  const bool root = ::geteuid() == 0;
  const gid_t otherGroup = root ? kNobody : ::getegid();
  const std::string acl =
      aclBytes({{0x01, 6, kNoId}, {0x02, 4, kNobody}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
  const std::string defaultAcl =
      aclBytes({{0x01, 7, kNoId}, {0x04, 7, kNoId}, {0x08, 7, kNobody}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});
  using Make = std::function<std::string(const std::string& dir, std::string& why)>;
  using Check = std::function<void(const std::string& dir, const struct stat& before)>;
  // The model, old contents, with the bits given.
  auto model = [](const std::string& dir, mode_t mode) {
    writeAll(dir + "/model.ply", kOld);
    ::chmod((dir + "/model.ply").c_str(), mode);
    return dir + "/model.ply";
  };
  auto modeIs = [](mode_t mode) {
    return [mode](const std::string& dir, const struct stat&) {
      EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 07777, mode);
      EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
    };
  };
  struct Kind {
    const char* name;
    Where where;
    Make make;
    Check check;
  } kinds[] = {
      {"private 0600", Where::Here, [&](const std::string& dir, std::string&) { return model(dir, 0600); },
       modeIs(0600)},
      {"0755", Where::Here, [&](const std::string& dir, std::string&) { return model(dir, 0755); }, modeIs(0755)},
      {"group-writable 0664 in a setgid folder of another group", Where::Here,
       [&](const std::string& dir, std::string&) {
         ::chown(dir.c_str(), static_cast<uid_t>(-1), otherGroup);
         ::chmod(dir.c_str(), 02775);
         return model(dir, 0664);
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(0664)(dir, before);
         EXPECT_EQ(statOf(dir + "/model.ply").st_gid, otherGroup);
       }},
      {"another owner's set-id file, written as root", Where::Here,
       [&](const std::string& dir, std::string& why) {
         if (!root) {
           why = "needs root to give the file to another user";
           return std::string();
         }
         const std::string path = model(dir, 0644);
         ::chown(path.c_str(), kNobody, kNobody);
         ::chmod(path.c_str(), 06755);
         return path;
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(06755)(dir, before);
         EXPECT_EQ(statOf(dir + "/model.ply").st_uid, kNobody);
         EXPECT_EQ(statOf(dir + "/model.ply").st_gid, kNobody);
       }},
      {"an extended attribute", Where::Here,
       [&](const std::string& dir, std::string& why) {
         const std::string path = model(dir, 0640);
         if (::setxattr(path.c_str(), "user.kelmar.note", "a scan of a face", 16, 0) != 0)
           why = std::string("the file system keeps no user attributes: ") + std::strerror(errno);
         return path;
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(0640)(dir, before);
         EXPECT_EQ(attributeOf(dir + "/model.ply", "user.kelmar.note"), "a scan of a face");
       }},
      {"an ACL granting nobody read", Where::Here,
       [&](const std::string& dir, std::string& why) {
         const std::string path = model(dir, 0600);
         if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
           why = std::string("the file system keeps no ACLs: ") + std::strerror(errno);
         return path;
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(0640)(dir, before);
         EXPECT_EQ(attributeOf(dir + "/model.ply", "system.posix_acl_access"), acl);
       }},
      {"a second hard link", Where::Here,
       [&](const std::string& dir, std::string&) {
         const std::string path = model(dir, 0644);
         ::link(path.c_str(), (dir + "/other.ply").c_str());
         return path;
       },
       [&](const std::string& dir, const struct stat& before) {
         EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kNew);
         EXPECT_EQ(statOf(dir + "/model.ply").st_ino, before.st_ino);
         EXPECT_EQ(statOf(dir + "/model.ply").st_nlink, 2u);
         EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
       }},
      {"a link to a file", Where::Here,
       [&](const std::string& dir, std::string&) {
         model(dir, 0640);
         fs::create_directories(dir + "/links");
         fs::create_symlink("../model.ply", dir + "/links/link.ply");
         return dir + "/links/link.ply";
       },
       [&](const std::string& dir, const struct stat&) {
         EXPECT_EQ(fs::read_symlink(dir + "/links/link.ply"), "../model.ply");
         EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 07777, 0640u);
         EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"links", "model.ply"}));
         EXPECT_EQ(testsupport::folderNames(dir + "/links"), std::vector<std::string>{"link.ply"});
       }},
      {"a chain of links to a missing file", Where::Here,
       [&](const std::string& dir, std::string&) {
         fs::create_directories(dir + "/links");
         fs::create_symlink("second.ply", dir + "/links/first.ply");
         fs::create_symlink("../model.ply", dir + "/links/second.ply");
         return dir + "/links/first.ply";
       },
       [&](const std::string& dir, const struct stat&) {
         EXPECT_EQ(fs::read_symlink(dir + "/links/first.ply"), "second.ply");
         EXPECT_EQ(fs::read_symlink(dir + "/links/second.ply"), "../model.ply");
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/model.ply")));
         EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 07777, 0666 & ~currentUmask());
         EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"links", "model.ply"}));
       }},
      {"a new file in a folder with a default ACL", Where::Here,
       [&](const std::string& dir, std::string& why) {
         if (::setxattr(dir.c_str(), "system.posix_acl_default", defaultAcl.data(), defaultAcl.size(), 0) != 0)
           why = std::string("the file system keeps no ACLs: ") + std::strerror(errno);
         writeAll(dir + "/plain.ply", kOld);  // as any program makes a new file there
         return dir + "/model.ply";
       },
       [&](const std::string& dir, const struct stat&) {
         EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 07777, statOf(dir + "/plain.ply").st_mode & 07777);
         EXPECT_EQ(statOf(dir + "/model.ply").st_mode & 07777, 0664u);
         EXPECT_EQ(attributeOf(dir + "/model.ply", "system.posix_acl_access"),
                   attributeOf(dir + "/plain.ply", "system.posix_acl_access"));
       }},
      {"a folder the user may not make files in (written in place)", Where::AsNobody,
       [&](const std::string& dir, std::string& why) {
         if (!root) {
           why = "needs root to become another user";
           return std::string();
         }
         ::chmod(dir.c_str(), 0755);
         const std::string path = model(dir, 0644);
         ::chown(path.c_str(), kNobody, kNobody);
         return path;
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(0644)(dir, before);
         EXPECT_EQ(statOf(dir + "/model.ply").st_ino, before.st_ino);
         EXPECT_EQ(statOf(dir + "/model.ply").st_uid, kNobody);
       }},
      {"another owner's file the user may write (written in place)", Where::AsNobody,
       [&](const std::string& dir, std::string& why) {
         if (!root) {
           why = "needs root to become another user";
           return std::string();
         }
         ::chown(dir.c_str(), kNobody, kNobody);
         ::chmod(dir.c_str(), 0755);
         return model(dir, 0666);
       },
       [&](const std::string& dir, const struct stat& before) {
         modeIs(0666)(dir, before);
         EXPECT_EQ(statOf(dir + "/model.ply").st_ino, before.st_ino);
         EXPECT_EQ(statOf(dir + "/model.ply").st_uid, 0u);
       }},
      {"a file bind-mounted in place", Where::InMountNamespace,
       [&](const std::string& dir, std::string&) {
         writeAll(dir + "/mounted.ply", kOld);
         ::chmod((dir + "/mounted.ply").c_str(), 0640);
         return model(dir, 0644);
       },
       [&](const std::string& dir, const struct stat&) {
         // The mount's file got the contents; the file under the mount was not touched.
         EXPECT_EQ(testsupport::readTestFile(dir + "/mounted.ply"), kNew);
         EXPECT_EQ(statOf(dir + "/mounted.ply").st_mode & 07777, 0640u);
         EXPECT_EQ(testsupport::readTestFile(dir + "/model.ply"), kOld);
         EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "mounted.ply"}));
       }},
  };
  std::string notRun;
  for (const Kind& kind : kinds) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (named ? ", named temporary" : ""));
      const std::string dir = testsupport::tempDir();
      std::string why;
      const std::string path = kind.make(dir, why);
      if (!why.empty()) {
        if (!named) notRun += std::string("\n  ") + kind.name + ": " + why;
        continue;
      }
      const struct stat before = statOf(dir + "/model.ply");
      std::optional<NamedTemporaries> namedOnly;
      if (named) namedOnly.emplace();
      const int saved = saveFrom(kind.where, dir, path);
      if (saved == kCannotRunHere && kind.where == Where::InMountNamespace) {
        if (!named) notRun += std::string("\n  ") + kind.name + ": no mount namespace can be made here";
        continue;
      }
      EXPECT_EQ(saved, 0) << platform::writeErrorText(saved);
      if (saved != 0) continue;
      if (kind.where != Where::InMountNamespace) {
        EXPECT_EQ(testsupport::readTestFile(dir + "/model.ply"), kNew);
      }
      kind.check(dir, before);
    }
  }
  if (!notRun.empty()) GTEST_SKIP() << "the other kinds passed; not run here:" << notRun;
}

TEST(ReplacingFileTest, PlacesThatCannotBeWrittenSayWhy) {
  const std::string dir = testsupport::tempDir();
  fs::create_directories(dir + "/folder.ply");
  writeAll(dir + "/file.ply", kOld);
  struct Case {
    const char* name;
    std::string path;
    int error;
    std::string words;
  } cases[] = {
      {"missing folder", dir + "/no/such/folder/x.ply", ENOENT, "The folder does not exist."},
      {"a folder in the way", dir + "/folder.ply", EISDIR, "A folder of that name is in the way."},
      {"a file named as a folder", dir + "/file.ply/", ENOTDIR,
       platform::shownPath(dir + "/file.ply/") + " names a folder (it ends in '/'), but " +
           platform::shownPath(dir + "/file.ply") + " is a file: a file cannot be saved as a folder."},
      {"a file as a folder of the path", dir + "/file.ply/x.ply", ENOTDIR, "The path names a file as a folder."},
      {"a full device, written in place", "/dev/full", ENOSPC, "There is no space left on the device."},
      {"no name", "", ENOENT, "The folder does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == "/dev/full" && !fs::exists("/dev/full")) continue;
    platform::clearLastWriteError();
    EXPECT_FALSE(platform::writeWholeFile(c.path, kNew));
    EXPECT_EQ(platform::lastWriteError(), c.error);
    EXPECT_EQ(platform::writeErrorText(platform::lastWriteError()), c.words);
  }
  EXPECT_TRUE(fs::is_directory(dir + "/folder.ply"));
  EXPECT_EQ(testsupport::folderNames(dir + "/folder.ply"), std::vector<std::string>{});
  EXPECT_EQ(testsupport::readTestFile(dir + "/file.ply"), kOld);
  EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"file.ply", "folder.ply"}));
  for (const std::string& name : testsupport::folderNames("/dev")) EXPECT_NE(name.rfind(".full.", 0), 0u) << name;
}

TEST(ReplacingFileTest, ReasonsAreWordedForTheUser) {
  platform::clearLastWriteError();
  struct Case {
    int error;
    const char* text;
  } cases[] = {
      {ENOSPC, "There is no space left on the device."},
      {EACCES, "Permission denied."},
      {EPERM, "Permission denied."},
      {EROFS, "The file system is read-only."},
      {EFBIG, "The file is larger than the system allows."},
      {ENOENT, "The folder does not exist."},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::writeErrorText(c.error), c.text) << c.error;
  EXPECT_EQ(platform::withWriteError("File is not saved.", ENOSPC),
            "File is not saved.\nThere is no space left on the device.");
  EXPECT_EQ(platform::withWriteError("File is not saved.", 0), "File is not saved.");
}

// A read-only file system, seen through a read-only bind mount in a mount namespace of a
// child process of its own (root may write through file modes): the reason names the file
// and the disk by the mount that takes no writes (the bind mount; the disk under it takes
// them), for an existing file and a new one.
TEST(ReplacingFileTest, AReadOnlyFileSystemIsNamed) {
  const std::string dir = testsupport::tempDir();
  writeAll(dir + "/keep.stl", kOld);
  for (const char* name : {"keep.stl", "new.stl"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const std::string findings = findingsOfChild([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "cannot run";
      platform::clearLastWriteError();
      if (platform::writeWholeFile(path, kNew)) return "saved";
      const int error = platform::lastWriteError();
      return std::to_string(error) + ": " + platform::writeErrorText(error);
    });
    if (findings == "cannot run") GTEST_SKIP() << "no read-only bind mount can be made here (needs root)";
    EXPECT_EQ(findings, std::to_string(EROFS) + ": The file system is read-only. " + platform::shownPath(path) +
                            " is on the disk of " + platform::shownPath(dir + "/") + " (mounted at " +
                            platform::shownPath(dir) + "), which takes no writes.");
  }
  EXPECT_EQ(platform::writeErrorText(EROFS), "The file system is read-only.");
  EXPECT_EQ(testsupport::readTestFile(dir + "/keep.stl"), kOld);
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"keep.stl"});
}

// A folder that keeps every name made in it (chattr +a: nothing in it can be removed or
// renamed) keeps nothing beside the target: an existing file gets the new contents in place
// (its temporary in the user's temporary folder), a new file takes its name straight from a
// file without a name.
TEST(ReplacingFileTest, AnAppendOnlyFolderKeepsNothingBesideTheTarget) {
  const std::string dir = testsupport::tempDir();
  const std::string folder = dir + "/models";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // no other user may write in it, whatever the umask
  writeAll(folder + "/model.ply", kOld);
  const bool unnamed = fileSystemOffersUnnamedFiles(folder);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (::ioctl(fd, kGetFileFlags, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the file system keeps no file flags (chattr): " << std::strerror(errno);
  }
  const int appendOnly = flags | kAppendOnlyFlag;
  if (::ioctl(fd, kSetFileFlags, &appendOnly) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the folder cannot be made append-only here (chattr +a needs root and a file system "
                    "with the flag): "
                 << std::strerror(errno);
  }
  const bool savedOld = platform::writeWholeFile(folder + "/model.ply", kNew);
  const int oldError = platform::lastWriteError();
  const bool savedNew = unnamed && platform::writeWholeFile(folder + "/new.ply", kNew);
  const int newError = platform::lastWriteError();
  ::ioctl(fd, kSetFileFlags, &flags);
  ::close(fd);
  EXPECT_TRUE(savedOld) << platform::writeErrorText(oldError);
  EXPECT_EQ(testsupport::readTestFile(folder + "/model.ply"), kNew);
  if (unnamed) {
    EXPECT_TRUE(savedNew) << platform::writeErrorText(newError);
    EXPECT_EQ(testsupport::readTestFile(folder + "/new.ply"), kNew);
  }
  const std::vector<std::string> left =
      unnamed ? std::vector<std::string>{"model.ply", "new.ply"} : std::vector<std::string>{"model.ply"};
  EXPECT_EQ(testsupport::folderNames(folder), left);
  if (!unnamed) GTEST_SKIP() << "the new file's row needs files without a name (O_TMPFILE); the other passed";
}

// Runs the body in a child with a mount namespace of its own (nothing it mounts reaches the
// test); kCannotRunHere when it cannot have one.
std::string findingsInMountNamespace(const std::function<std::string()>& body) {
  return findingsOfChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::to_string(kCannotRunHere) + "\n";
    return body();
  });
}

// Between the set-up and the commit (while the writer asks its questions) the path may come
// to lead elsewhere: the folder renamed away and another made in its place, a file system
// mounted over it, the one it was on unmounted lazily. The commit walks the path again and,
// when it no longer leads to the folder the save set up in, writes nothing there and says
// the folder changed: no save reports a path where its file is not. Unchanged, it saves.
TEST(ReplacingFileTest, AFolderThatChangesBeforeTheCommitGetsNothingAndTheSaveSaysSo) {
  enum class Change { None, RenamedAndReplaced, MountedOver, UnmountedLazily };
  enum class Target { New, Replaced, WrittenInPlace };
  struct Row {
    const char* name;
    Change change;
    Target target;
    bool root;  // needs a mount namespace of its own
  } rows[] = {
      {"unchanged, a new file", Change::None, Target::New, false},
      {"unchanged, a file written in place", Change::None, Target::WrittenInPlace, false},
      {"renamed and replaced, a new file", Change::RenamedAndReplaced, Target::New, false},
      {"renamed and replaced, a file replaced", Change::RenamedAndReplaced, Target::Replaced, false},
      {"renamed and replaced, a file written in place", Change::RenamedAndReplaced, Target::WrittenInPlace, false},
      {"a file system mounted over it", Change::MountedOver, Target::Replaced, true},
      {"its file system unmounted lazily", Change::UnmountedLazily, Target::New, true},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string proj = dir + "/proj", path = proj + "/model.ply";
    fs::create_directories(proj);
    if (r.target != Target::New) writeAll(path, kOld);
    if (r.target == Target::WrittenInPlace) ::link(path.c_str(), (dir + "/other.ply").c_str());
    // In the child: set up, change, commit; then what the folders hold, seen from there.
    auto body = [&] {
      if (r.change == Change::UnmountedLazily && ::mount("stick", proj.c_str(), "tmpfs", 0, "size=1m") != 0)
        return std::to_string(kCannotRunHere) + "\n";
      platform::clearLastWriteError();
      platform::ReplacingFile file(path);
      const bool written = file.write(kNew.data(), kNew.size());
      bool changed = true;
      if (r.change == Change::RenamedAndReplaced)
        changed = ::rename(proj.c_str(), (dir + "/proj.bak").c_str()) == 0 && ::mkdir(proj.c_str(), 0755) == 0;
      if (r.change == Change::MountedOver) changed = ::mount("over", proj.c_str(), "tmpfs", 0, "size=1m") == 0;
      if (r.change == Change::UnmountedLazily) changed = ::umount2(proj.c_str(), MNT_DETACH) == 0;
      if (!changed) return std::to_string(kCannotRunHere) + "\n";
      const bool saved = file.commit(written);
      const int error = platform::lastWriteError();
      if (r.change == Change::MountedOver) ::umount2(proj.c_str(), MNT_DETACH);
      std::string seen;
      for (const std::string& folder : {proj, dir + "/proj.bak"})
        for (const std::string& name : testsupport::folderNames(folder))
          seen += " " + fs::path(folder).filename().string() + "/" + name + "=" +
                  (testsupport::readTestFile(folder + "/" + name) == kNew ? "new" : "old");
      return std::to_string(saved ? 0 : error) + "\n" + seen + "\n" + platform::writeErrorText(error);
    };
    const std::string findings = r.root ? findingsInMountNamespace(body) : findingsOfChild(body);
    const std::size_t end = findings.find('\n');
    if (end == std::string::npos || std::stoi(findings.substr(0, end)) == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name + (r.root ? " (needs a mount namespace of its own)" : "");
      continue;
    }
    const int error = std::stoi(findings.substr(0, end));
    const std::string rest = findings.substr(end + 1);
    const std::string seen = rest.substr(0, rest.find('\n')), text = rest.substr(rest.find('\n') + 1);
    if (r.change == Change::None) {
      EXPECT_EQ(error, 0) << text;
      EXPECT_EQ(seen, " proj/model.ply=new");
      continue;
    }
    EXPECT_EQ(error, platform::kWriteFolderChanged) << text;
    EXPECT_NE(text.find(platform::shownPath(proj + "/")), std::string::npos) << text;
    EXPECT_NE(text.find("changed while"), std::string::npos) << text;
    // Nothing new anywhere: the old file where it was, no temporary beside it.
    const std::string old = r.target == Target::New ? "" : " proj.bak/model.ply=old";
    if (r.change == Change::RenamedAndReplaced) {
      EXPECT_EQ(seen, old);
    } else if (r.change == Change::MountedOver) {
      EXPECT_EQ(seen, " proj/model.ply=old");
    } else {
      EXPECT_EQ(seen, "");
    }
    if (r.target == Target::WrittenInPlace) {
      EXPECT_EQ(testsupport::readTestFile(dir + "/other.ply"), kOld);
    }
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// The existing target is judged by a descriptor for its path alone until it is known to be
// written in place: a save that replaces it never opens it for writing. So a program's read
// lease on it (a file server's) is not broken by such a save, and one on a file written in
// place is asked to let go and waited for; an abandoned save tells no watcher the file was
// written; on an overlay, an abandoned save leaves the lower layer's file where it was.
TEST(ReplacingFileTest, TheTargetIsOpenedForWritingOnlyWhenItIsWrittenInPlace) {
  // A read lease held by a child: it lets go 100 ms after the kernel asks it to, and its exit
  // code says whether it was asked (1) or not (0).
  struct LeaseRow {
    const char* name;
    bool inPlace;
    bool asked;
  } leaseRows[] = {
      {"a file replaced: the lease is left alone", false, false},
      {"a file written in place: the lease is asked for and let go", true, true},
  };
  for (const LeaseRow& r : leaseRows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply";
    writeAll(path, kOld);
    if (r.inPlace) ::link(path.c_str(), (dir + "/other.ply").c_str());
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      static volatile sig_atomic_t asked = 0;
      std::signal(SIGIO, [](int) { asked = 1; });
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const bool held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
      (void)::write(ready[1], held ? "h" : "n", 1);
      auto since = std::chrono::steady_clock::time_point::max();
      for (;;) {
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) ::_exit(asked ? 1 : 0);
        if (asked && since == std::chrono::steady_clock::time_point::max()) since = std::chrono::steady_clock::now();
        if (asked && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(100))
          ::fcntl(fd, F_SETLEASE, F_UNLCK);
      }
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    if (c != 'h') {
      (void)::write(stop[1], "s", 1);
      waitForChild(holder);
      GTEST_SKIP() << "no read lease can be held on this file system";
    }
    platform::clearLastWriteError();
    const bool saved = platform::writeWholeFile(path, kNew);
    const int error = platform::lastWriteError();
    (void)::write(stop[1], "s", 1);
    const int status = waitForChild(holder);
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
    EXPECT_TRUE(saved) << platform::writeErrorText(error);
    EXPECT_EQ(testsupport::readTestFile(path), kNew);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), r.asked ? 1 : 0);
  }

  {
    SCOPED_TRACE("an abandoned save, watched");
    const std::string dir = testsupport::tempDir();
    const std::string path = dir + "/model.ply";
    writeAll(path, kOld);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    {
      platform::ReplacingFile file(path);
      ASSERT_TRUE(file.write(kNew.data(), kNew.size()));
      file.abandon();
    }
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LT(n, 1) << "the watcher saw the file written";
    EXPECT_EQ(testsupport::readTestFile(path), kOld);
  }

  {
    SCOPED_TRACE("an overlay: abandoned, then saved");
    const std::string dir = testsupport::tempDir();
    for (const char* folder : {"/lower", "/upper", "/work", "/merged"}) fs::create_directories(dir + folder);
    writeAll(dir + "/lower/model.ply", kOld);
    const std::string findings = findingsInMountNamespace([&] {
      const std::string options = "lowerdir=" + dir + "/lower,upperdir=" + dir + "/upper,workdir=" + dir + "/work";
      if (::mount("overlay", (dir + "/merged").c_str(), "overlay", 0, options.c_str()) != 0)
        return std::to_string(kCannotRunHere) + "\n";
      std::string seen;
      {
        platform::ReplacingFile file(dir + "/merged/model.ply");
        file.write(kNew.data(), kNew.size());
        file.abandon();
      }
      seen += fs::exists(dir + "/upper/model.ply") ? "copied up;" : "not copied up;";
      seen += platform::writeWholeFile(dir + "/merged/model.ply", kNew) ? "saved;" : "not saved;";
      seen += testsupport::readTestFile(dir + "/merged/model.ply") == kNew ? "new" : "old";
      return "0\n" + seen;
    });
    if (findings.rfind(std::to_string(kCannotRunHere), 0) == 0 || findings.empty()) {
      GTEST_SKIP() << "no overlay can be mounted here (needs root and a mount namespace of its own)";
    }
    EXPECT_EQ(findings, "0\nnot copied up;saved;new");
    EXPECT_EQ(testsupport::readTestFile(dir + "/lower/model.ply"), kOld);
  }
}

}  // namespace
