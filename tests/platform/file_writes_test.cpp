// Files written whole or not at all (platform::ReplacingFile): the target is replaced only
// by a whole file, a failed or abandoned write leaves the old file byte for byte and
// nothing beside it, and the reason reaches the user in words.
#include "platform/platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void writeAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const std::string kOld = "the file that was there\n";
const std::string kNew(3000, 'n');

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
      // The bits a new file gets, whatever the old one had.
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~currentUmask());
    } else if (c.oldFile) {
      EXPECT_EQ(testsupport::readTestFile(target), kOld);
    }
    const bool left = c.replaced || c.oldFile;
    EXPECT_EQ(testsupport::folderNames(dir),
              left ? std::vector<std::string>{"keep.ply"} : std::vector<std::string>{});
  }
}

TEST(ReplacingFileTest, ALinkKeepsPointingAtTheReplacedFile) {
  const std::string dir = testsupport::tempDir();
  fs::create_directories(dir + "/real");
  writeAll(dir + "/real/model.obj", kOld);
  fs::create_symlink("real/model.obj", dir + "/link.obj");
  ASSERT_TRUE(platform::writeWholeFile(dir + "/link.obj", kNew));
  EXPECT_TRUE(fs::is_symlink(dir + "/link.obj"));
  EXPECT_EQ(testsupport::readTestFile(dir + "/real/model.obj"), kNew);
  EXPECT_EQ(testsupport::folderNames(dir + "/real"), std::vector<std::string>{"model.obj"});
}

TEST(ReplacingFileTest, PlacesThatCannotBeWrittenSayWhy) {
  const std::string dir = testsupport::tempDir();
  fs::create_directories(dir + "/folder.ply");
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing folder", dir + "/no/such/folder/x.ply", ENOENT},
      {"a folder in the way", dir + "/folder.ply", EISDIR},
      {"a full device, written in place", "/dev/full", ENOSPC},
      {"no name", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == "/dev/full" && !fs::exists("/dev/full")) continue;
    platform::clearLastWriteError();
    EXPECT_FALSE(platform::writeWholeFile(c.path, kNew));
    EXPECT_EQ(platform::lastWriteError(), c.error);
  }
  EXPECT_TRUE(fs::is_directory(dir + "/folder.ply"));
  EXPECT_EQ(testsupport::folderNames(dir + "/folder.ply"), std::vector<std::string>{});
  for (const std::string& name : testsupport::folderNames("/dev")) EXPECT_NE(name.rfind(".~", 0), 0u) << name;
}

// A read-only file system, seen through a read-only bind mount in a mount namespace of a
// child process of its own (root may write through file modes).
TEST(ReplacingFileTest, AReadOnlyFileSystemIsNamed) {
  const std::string dir = testsupport::tempDir();
  writeAll(dir + "/keep.stl", kOld);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(200);
    const bool written = platform::writeWholeFile(dir + "/keep.stl", kNew);
    ::_exit(written ? 201 : platform::lastWriteError());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 200) GTEST_SKIP() << "no read-only bind mount can be made here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), EROFS);
  EXPECT_EQ(platform::writeErrorText(WEXITSTATUS(status)), "The file system is read-only.");
  EXPECT_EQ(testsupport::readTestFile(dir + "/keep.stl"), kOld);
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"keep.stl"});
}

TEST(ReplacingFileTest, ReasonsAreWordedForTheUser) {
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

}  // namespace
