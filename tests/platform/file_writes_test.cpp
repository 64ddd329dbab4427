// Files written whole or not at all (platform::ReplacingFile): the target is replaced only
// by a whole file, a failed or abandoned write leaves the old file byte for byte and
// nothing beside it, and the reason reaches the user in words.
#include "platform/platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include "tests/support/deadline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The file flags of chattr (<linux/fs.h>, which cannot be included beside <sys/mount.h>).
constexpr unsigned long kGetFileFlags = _IOR('f', 1, long), kSetFileFlags = _IOW('f', 2, long);
constexpr int kAppendOnlyFlag = 0x00000020;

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

// Waits for a child process (a minute at most; then it is killed) and returns its status.
int waitForChild(pid_t child) {
  int status = 0;
  bool reaped = false;
  testsupport::yieldUntil([&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); });
  if (!reaped) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return status;
}

// Runs the body in a child process of its own, whose exit code is the body's result, and
// returns the child's wait status.
int statusOfChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  return waitForChild(child);
}

// Named temporaries only while it lives (as on a file system without O_TMPFILE).
struct NamedTemporaries {
  NamedTemporaries() { platform::testing::useNamedTemporaries(true); }
  ~NamedTemporaries() { platform::testing::useNamedTemporaries(false); }
};

bool fileSystemOffersUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

std::string attributeOf(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

// An ACL in its extended-attribute form: version 2, then {tag, permissions, id} entries
// (owner 1, named user 2, owning group 4, named group 8, mask 0x10, others 0x20).
std::string aclBytes(std::initializer_list<std::array<unsigned, 3>> entries) {
  std::string bytes{'\x02', '\0', '\0', '\0'};
  for (const auto& [tag, perm, id] : entries)
    for (unsigned v : {tag & 0xFF, tag >> 8, perm, 0u, id & 0xFF, id >> 8 & 0xFF, id >> 16 & 0xFF, id >> 24})
      bytes.push_back(static_cast<char>(v));
  return bytes;
}
constexpr unsigned kNoId = 0xFFFFFFFF;
constexpr uid_t kNobody = 65534;

constexpr int kCannotRunHere = 200;
constexpr uid_t kOtherUserOfTheSweep = 4243;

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
       dir + "/file.ply/ names a folder (it ends in '/'), but " + dir +
           "/file.ply is a file: a file cannot be saved as a folder."},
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

// ---- Saves in shared folders, into files that keep their inode, and what a write takes away

constexpr uid_t kOtherUser = 4242;  // a user who is neither the saver nor a folder's owner

// Makes this process the user (and the user's own group), with no other groups.
bool becomeUser(uid_t user) {
  return ::geteuid() == user || (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0);
}

// Runs the body in a child process and returns what it wrote for the test: the child's
// findings cross back through a pipe ("" when the child did not end normally).
std::string findingsOfChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "no pipe";
  const int status = statusOfChild([&] {
    ::close(pipeEnds[0]);
    const std::string findings = body();
    const bool sent = ::write(pipeEnds[1], findings.data(), findings.size()) == static_cast<ssize_t>(findings.size());
    return sent ? 0 : 1;
  });
  ::close(pipeEnds[1]);
  std::string findings;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    findings.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? findings : std::string();
}

// What a save ended with: 0 when saved, else the reason and its words.
struct Saved {
  int error = kCannotRunHere;
  std::string text;
};

// Saves the contents as the program's writers do: in pieces of 64 KB, stopping at the first
// that does not go. True when saved.
bool saveInPieces(const std::string& path, const std::string& contents) {
  platform::ReplacingFile file(path);
  bool written = file.isOpen();
  for (std::size_t at = 0; written && at < contents.size(); at += 64 << 10)
    written = file.write(contents.data() + at, std::min<std::size_t>(64 << 10, contents.size() - at));
  return file.commit(written);
}

// Saves the contents to the path as the user (in a child process of its own, through
// saveInPieces), with the preparation run there first (false: the child cannot be made
// what the row needs).
Saved saveAsUser(
    uid_t user, const std::string& path, const std::string& contents,
    const std::function<bool()>& prepare = [] { return true; }) {
  const std::string findings = findingsOfChild([&] {
    if (!prepare() || !becomeUser(user)) return std::to_string(kCannotRunHere) + "\n";
    platform::clearLastWriteError();
    if (saveInPieces(path, contents)) return std::string("0\n");
    const int error = platform::lastWriteError();
    return std::to_string(error) + "\n" + platform::writeErrorText(error);
  });
  Saved saved;
  const std::size_t end = findings.find('\n');
  if (end == std::string::npos) return saved;
  saved.error = std::stoi(findings.substr(0, end));
  saved.text = findings.substr(end + 1);
  return saved;
}

void makeOwnedFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  writeAll(path, bytes);
  ::chown(path.c_str(), owner, owner);
  ::chmod(path.c_str(), mode);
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
    EXPECT_EQ(findings, std::to_string(EROFS) + ": The file system is read-only. " + path + " is on the disk of " +
                            dir + "/ (mounted at " + dir + "), which takes no writes.");
  }
  EXPECT_EQ(platform::writeErrorText(EROFS), "The file system is read-only.");
  EXPECT_EQ(testsupport::readTestFile(dir + "/keep.stl"), kOld);
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"keep.stl"});
}

// A link through a folder that all users may write in (sticky, as /tmp) is followed only
// where the kernel would follow it for the user saving: when the saver or the folder's owner
// made it. Elsewhere another user's link is not followed either: it would lead the save from
// his entry into the saver's files (the files here are the saver's). A link not followed gets one reason
// naming it, and nothing is written anywhere. Another user's file in such a folder is not
// written over either; the saver's own file and the folder owner's are.
TEST(ReplacingFileTest, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the links and files of other users";
  enum class Maker { Saver, FolderOwner, Other };
  const char* makerNames[] = {"the saver", "the folder's owner", "another user"};
  std::string unrun;
  for (const uid_t saver : {kNobody, uid_t{0}})
    for (const bool shared : {true, false})
      for (const Maker maker : {Maker::Saver, Maker::FolderOwner, Maker::Other})
        for (const bool existing : {true, false}) {
          const std::string row = std::string(shared ? "sticky shared folder" : "ordinary folder") + ", link by " +
                                  makerNames[static_cast<int>(maker)] + ", to " +
                                  (existing ? "an existing file" : "a missing file") + ", saved by " +
                                  (saver == 0 ? "root" : "nobody");
          SCOPED_TRACE(row);
          const std::string dir = testsupport::tempDir();
          // The folder of the links, root's; the folder of the files the links name, the saver's.
          const std::string links = dir + "/links", own = dir + "/own";
          fs::create_directories(links);
          fs::create_directories(own);
          ::chmod(links.c_str(), shared ? 01777 : 0755);
          ::chown(own.c_str(), saver, saver);
          const std::string target = own + (existing ? "/model.ply" : "/new.ply");
          if (existing) makeOwnedFile(target, kOld, saver, 0644);
          const std::string link = links + "/model.ply";
          fs::create_symlink(target, link);
          const uid_t owner = maker == Maker::Saver ? saver : maker == Maker::FolderOwner ? 0 : kOtherUser;
          ::lchown(link.c_str(), owner, owner);
          // Another user's link leads the save nowhere of the saver's or root's, in any folder.
          const bool followed = maker != Maker::Other;

          const Saved saved = saveAsUser(saver, link, kNew);
          if (saved.error == kCannotRunHere) {
            unrun += "\n  " + row + ": the saver could not be made";
            continue;
          }
          EXPECT_EQ(fs::read_symlink(link), target);
          EXPECT_EQ(testsupport::folderNames(links), std::vector<std::string>{"model.ply"});
          if (followed) {
            EXPECT_EQ(saved.error, 0) << saved.text;
            EXPECT_EQ(testsupport::readTestFile(target), kNew);
          } else {
            EXPECT_EQ(saved.error, platform::kWriteLinkNotFollowed);
            EXPECT_NE(saved.text.find(link), std::string::npos) << saved.text;
            EXPECT_NE(saved.text.find("another user"), std::string::npos) << saved.text;
            EXPECT_NE(saved.text.find("not followed"), std::string::npos) << saved.text;
            if (existing) {
              EXPECT_EQ(testsupport::readTestFile(target), kOld);
            } else {
              EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            }
          }
          EXPECT_EQ(testsupport::folderNames(own),
                    existing || followed ? std::vector<std::string>{fs::path(target).filename().string()}
                                         : std::vector<std::string>{});
        }

  // Files (not links) in the shared folder: written over only where the saver or the
  // folder's owner owns them.
  struct FileRow {
    const char* name;
    uid_t saver, fileOwner;
    bool written;
  } fileRows[] = {
      {"the saver's own file", kNobody, kNobody, true},
      {"the folder owner's file the saver may write (written in place)", kNobody, 0, true},
      {"another user's file the saver may write", kNobody, kOtherUser, false},
      {"another user's file, saved by root", 0, kOtherUser, false},
  };
  for (const FileRow& r : fileRows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    ::chmod(dir.c_str(), 01777);
    const std::string path = dir + "/model.ply";
    makeOwnedFile(path, kOld, r.fileOwner, 0666);
    const struct stat before = statOf(path);
    const Saved saved = saveAsUser(r.saver, path, kNew);
    if (saved.error == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name + ": the saver could not be made";
      continue;
    }
    if (r.written) {
      EXPECT_EQ(saved.error, 0) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(path), kNew);
      EXPECT_EQ(statOf(path).st_uid, r.fileOwner);
    } else {
      EXPECT_EQ(saved.error, platform::kWriteOthersFileRefused);
      EXPECT_NE(saved.text.find(path), std::string::npos) << saved.text;
      EXPECT_NE(saved.text.find("another user"), std::string::npos) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(path), kOld);
      EXPECT_EQ(statOf(path).st_ino, before.st_ino);
    }
    EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// Contents of a size that tells pages apart, each byte from its offset and a seed.
std::string patterned(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return bytes;
}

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
                  filledIn(r.words, {{"folder", (throughBind ? dir + "/bound" : folder) + "/"}, {"disk", disk}}));
    std::string expected = "model.ply old\n";
    if (r.kind == Kind::SecondName) expected += "other.ply old\n";
    EXPECT_EQ(findings.substr(end + 1), expected);
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// A file system without some calls a save makes, while it lives.
struct RefusingFileSystem {
  explicit RefusingFileSystem(const platform::testing::FileSystemRefusals& refusals) {
    platform::testing::refuseOnFileSystem(refusals);
  }
  ~RefusingFileSystem() { platform::testing::refuseOnFileSystem({}); }
};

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
      EXPECT_NE(box.find("input/output error while " + dir + "/model.ply was written."), std::string::npos) << box;
      for (const char* name : {"/model.ply", "/other.ply"}) {
        EXPECT_EQ(statOf(dir + name).st_size, static_cast<off_t>(oldBytes.size())) << name;
        EXPECT_TRUE(testsupport::readTestFile(dir + name) == oldBytes) << name << " is not the old file";
      }
      EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", "other.ply"}));
      continue;
    }
    ASSERT_EQ(platform::lastWriteError(), platform::kWriteOldDamaged) << box;
    EXPECT_NE(box.find("The old contents of " + dir + "/model.ply are damaged"), std::string::npos) << box;
    EXPECT_NE(box.find(platform::writeErrorText(EIO)), std::string::npos) << box;
    const std::string keptIn = "The new contents are kept in ";
    const std::size_t at = box.find(keptIn);
    ASSERT_NE(at, std::string::npos) << box;
    const std::string kept = box.substr(at + keptIn.size(), box.size() - at - keptIn.size() - 1);
    EXPECT_EQ(kept.rfind(dir + "/model.ply.new-", 0), 0u) << kept;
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
    EXPECT_EQ(statOf(dir + "/" + kept[0]).st_mode & 07777, 0640u);
    EXPECT_EQ(testsupport::folderNames(dir), (std::vector<std::string>{"model.ply", kept[0], "other.ply"}));
    if (r.killedAt == 0) {
      EXPECT_EQ(statOf(path).st_size, static_cast<off_t>(oldBytes.size()));
      EXPECT_TRUE(testsupport::readTestFile(dir + "/other.ply") == oldBytes) << "the old file is not as it was";
    }
  }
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
    const std::string asked = "box: No copy of the new contents of " + path +
                              " can be kept while they are written into it (There is no space left on the device.): if "
                              "the program is stopped part way (killed, or the power fails), the file is left partly "
                              "overwritten and the new contents are lost.\n\nWrite into it anyway?\n";
    const std::string names = "filler\nmodel.ply\nother.ply\n";
    if (r.answer == platform::MessageAnswer::Yes)
      EXPECT_EQ(findings, "saved\n" + asked + "contents as expected\n" + names);
    else
      EXPECT_EQ(findings, "error " + std::to_string(platform::kWriteNoKeptCopy) + ": Nothing was written into " + path +
                              ": no copy of the new contents could be kept while they were written into it.\n" + asked +
                              "contents as expected\n" + names);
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

// ---- Decisions on what was opened: entries swapped under the name, pipes, sockets, locks

// Makes a Unix socket of that name (left bound: its descriptor is closed); false when it
// cannot.
bool makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Another user swaps entries under the name a save goes to, as fast as he can, in a folder
// all users share (sticky, as /tmp): his socket, his pipe and his link to a file in a folder
// only root may read; and in place of a folder of the path, his folder and his link to that
// closed folder in turn. Or he exchanges two of his folders (RENAME_EXCHANGE), one holding
// his link to root's file, the other nothing, while root saves into one. Each is put there by
// a rename, so the name always exists. A thousand saves by root (who may write anywhere) are
// each refused or go to the name itself: the file the links name and its folder stay as
// they were, and no save waits for a pipe's reader.
TEST(ReplacingFileTest, EntriesAnotherUserSwapsUnderTheNameNeverGetAnotherFileWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as root while the user nobody swaps entries";
  struct Row {
    const char* name;
    // In the child, as the user nobody, in the row's folders: the set-up, then one swap
    // (the k-th) at a time.
    std::function<bool(const std::string& shared, const std::string& victim)> prepare;
    std::function<void(const std::string& shared, const std::string& victim, unsigned k)> swap;
    std::function<std::string(const std::string& shared, int i)> path;  // the i-th save's
  } rows[] = {
      {"his socket, pipe and link under the name; his folder and his link to the closed folder",
       [](const std::string& shared, const std::string& victim) {
         const std::string closed = fs::path(victim).parent_path().string();
         return ::mkdir((shared + "/proj").c_str(), 0755) == 0 &&
                ::symlink(closed.c_str(), (shared + "/proj.other").c_str()) == 0 && makeSocket(shared + "/model.ply");
       },
       [](const std::string& shared, const std::string& victim, unsigned k) {
         const std::string name = shared + "/model.ply", next = shared + "/model.ply.next";
         ::unlink(next.c_str());
         const bool made = k % 3 == 0   ? makeSocket(next)
                           : k % 3 == 1 ? ::mkfifo(next.c_str(), 0666) == 0
                                        : ::symlink(victim.c_str(), next.c_str()) == 0;
         if (made) ::rename(next.c_str(), name.c_str());
         ::renameat2(AT_FDCWD, (shared + "/proj").c_str(), AT_FDCWD, (shared + "/proj.other").c_str(),
                     RENAME_EXCHANGE);
       },
       [](const std::string& shared, int i) { return shared + (i % 2 ? "/model.ply" : "/proj/model.ply"); }},
      {"two of his folders exchanged, one holding his link to root's file",
       [](const std::string& shared, const std::string& victim) {
         return ::mkdir((shared + "/dA").c_str(), 0755) == 0 && ::mkdir((shared + "/dB").c_str(), 0755) == 0 &&
                ::symlink(victim.c_str(), (shared + "/dB/x.ply").c_str()) == 0;
       },
       [](const std::string& shared, const std::string&, unsigned) {
         ::renameat2(AT_FDCWD, (shared + "/dA").c_str(), AT_FDCWD, (shared + "/dB").c_str(), RENAME_EXCHANGE);
       },
       [](const std::string& shared, int) { return shared + "/dA/x.ply"; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string shared = dir + "/shared", closed = dir + "/closed", victim = closed + "/model.ply";
    fs::create_directories(shared);
    fs::create_directories(closed);
    ::chmod(shared.c_str(), 01777);
    ::chmod(closed.c_str(), 0700);
    writeAll(victim, kOld);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      ::close(ready[0]);
      if (!becomeUser(kNobody) || !r.prepare(shared, victim)) ::_exit(kCannotRunHere);
      (void)::write(ready[1], "r", 1);
      for (unsigned k = 0;; ++k) r.swap(shared, victim, k);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    std::map<int, int> reasons;
    if (started)
      for (int i = 0; i < 1000; ++i) {
        platform::clearLastWriteError();
        ++reasons[platform::writeWholeFile(r.path(shared, i), kNew) ? 0 : platform::lastWriteError()];
      }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(started) << "the user nobody could not be made to swap entries here";
    EXPECT_EQ(testsupport::readTestFile(victim), kOld);
    EXPECT_EQ(testsupport::folderNames(closed), std::vector<std::string>{"model.ply"});
    // Refused, or saved into the name (a folder of the user nobody's).
    for (const auto& [reason, count] : reasons)
      EXPECT_TRUE(reason == 0 || reason == platform::kWriteLinkNotFollowed ||
                  reason == platform::kWriteOthersFileRefused || reason == platform::kWriteTargetChanged ||
                  reason == platform::kWriteUnsafeStep || reason == platform::kWriteFolderChanged)
          << count << " saves: " << platform::writeErrorText(reason);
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
      EXPECT_NE(saved.text.find(path), std::string::npos) << saved.text;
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

// A child process that holds something (a lock, a lease) until the test lets it go. The
// body runs in the child and calls hold(held) to tell the test whether it holds, which
// returns once the test lets it go; the child ends when the body returns.
class HoldingChild {
 public:
  using Hold = std::function<void(bool)>;
  explicit HoldingChild(const std::function<void(const Hold&)>& body) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release_[1]);
      body([&](bool held) {
        (void)::write(ready_[1], held ? "h" : "n", 1);
        char c;
        (void)::read(release_[0], &c, 1);
      });
      ::_exit(0);
    }
    ::close(release_[0]);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() { end(); }

  pid_t pid() const { return pid_; }
  // Waits for the child's word: whether it holds.
  bool holds() {
    char c = 0;
    return pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'h';
  }
  void letGo() {
    if (!letGo_ && pid_ > 0) (void)::write(release_[1], "g", 1);
    letGo_ = true;
  }
  // Lets it go and waits for it to end: its wait status.
  int end() {
    if (pid_ <= 0) return -1;
    letGo();
    ::close(release_[1]);
    ::close(ready_[0]);
    ::close(ready_[1]);
    status_ = waitForChild(pid_);
    pid_ = 0;
    return status_;
  }

 private:
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool letGo_ = false;
  int status_ = -1;
};

// The name of the lock file saves into the file take in the machine's lock folder.
std::string saveLockNameOf(const std::string& path) {
  const struct stat st = statOf(path);
  return "kelmar-save-" + std::to_string(major(st.st_dev)) + "." + std::to_string(minor(st.st_dev)) + "-" +
         std::to_string(st.st_ino);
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
// the save fails naming the program that holds it, as a save, and never a reader as one. A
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
    const char* words;  // of the reason when not saved
  } rows[] = {
      {"a reader's shared flock", Holds::ReadersFlock, true, ""},
      {"a reader's fcntl read lock over the whole file", Holds::ReadersReadLock, true, ""},
      {"another save, ending while the save waits", Holds::SaveLetGo, true, ""},
      {"another save, held on", Holds::SaveHeldOn, false, "is saving into"},
      {"another save, held on while a reader's read lock covers the whole file", Holds::SaveBesideReaderHeldOn, false,
       "is saving into"},
      {"a write lock on the saves' byte, let go while the save waits", Holds::ByteLockLetGo, true, ""},
      {"a write lock on the saves' byte, held on", Holds::ByteLockHeldOn, false, "holds a lock for writing on"},
      {"the saver's own program, not a save, holding the saves' lock file", Holds::LockFileHeldOn, false,
       "holds the lock that saves into"},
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
        const std::string lockFile = "/run/lock/" + saveLockNameOf(path);
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        holdUntilReleased(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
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
      EXPECT_NE(text.find("kelmar-holder (process " + std::to_string(holderProcess) + "), " + r.words + " " + path),
                std::string::npos)
          << text;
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
      saved = saveAsUser(r.saver, path, kNew);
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

// A folder that keeps every name made in it (chattr +a: nothing in it can be removed or
// renamed) keeps nothing beside the target: an existing file gets the new contents in place
// (its temporary in the user's temporary folder), a new file takes its name straight from a
// file without a name.
TEST(ReplacingFileTest, AnAppendOnlyFolderKeepsNothingBesideTheTarget) {
  const std::string dir = testsupport::tempDir();
  const std::string folder = dir + "/models";
  fs::create_directories(folder);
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

// A link among the folders of the path is judged as the last name's is: in a folder all
// users share, another user's link to a folder is not followed, and nothing is written in
// the folder it names; the saver's is followed. A reason quotes the link's text with its
// control bytes written out, cut to a length a person reads.
TEST(ReplacingFileTest, ALinkToAFolderIsJudgedAsAnyLinkAndItsTextIsQuotedShort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the links of other users";
  std::string longText;
  while (longText.size() < 3000) longText += "folder\n\x1b[2J/";
  struct Row {
    const char* name;
    std::string link;  // in the shared folder
    std::string text;
    uid_t owner;
    std::string saved;  // the path saved to, below the shared folder
    bool followed;
  } rows[] = {
      {"another user's link to a folder", "proj", "", kOtherUser, "proj/model.ply", false},
      {"the saver's link to a folder", "proj", "", kNobody, "proj/model.ply", true},
      {"another user's link of 3,000 bytes with line breaks and escapes", "model.ply", longText, kOtherUser,
       "model.ply", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string shared = dir + "/shared", own = dir + "/own";
    fs::create_directories(shared);
    fs::create_directories(own);
    ::chmod(shared.c_str(), 01777);
    ::chown(own.c_str(), kNobody, kNobody);
    const std::string link = shared + "/" + r.link;
    ASSERT_EQ(::symlink((r.text.empty() ? own : r.text).c_str(), link.c_str()), 0);
    ::lchown(link.c_str(), r.owner, r.owner);
    const Saved saved = saveAsUser(kNobody, shared + "/" + r.saved, kNew);
    ASSERT_NE(saved.error, kCannotRunHere);
    if (r.followed) {
      EXPECT_EQ(saved.error, 0) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(own + "/model.ply"), kNew);
      continue;
    }
    EXPECT_EQ(saved.error, platform::kWriteLinkNotFollowed);
    EXPECT_NE(saved.text.find(link), std::string::npos) << saved.text;
    EXPECT_EQ(testsupport::folderNames(own), std::vector<std::string>{});
    EXPECT_EQ(saved.text.find('\n'), std::string::npos) << saved.text;
    EXPECT_EQ(saved.text.find('\x1b'), std::string::npos) << saved.text;
    EXPECT_LT(saved.text.size(), 600u) << saved.text;
    if (!r.text.empty()) {
      EXPECT_NE(saved.text.find("folder\\x0A\\x1B[2J/"), std::string::npos) << saved.text;
    }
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
    if (r.exists) fs::create_directories(temporaries);
    makeOwnedFile(path, kOld, kNobody, 0644);
    const Saved saved =
        saveAsUser(kNobody, path, kNew, [&] { return ::setenv("TMPDIR", temporaries.c_str(), 1) == 0; });
    EXPECT_EQ(saved.error, platform::kWriteTemporaryFolder) << saved.text;
    EXPECT_NE(saved.text.find("temporary folder " + temporaries + "/"), std::string::npos) << saved.text;
    EXPECT_NE(saved.text.find(path), std::string::npos) << saved.text;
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
  EXPECT_NE(saved.text.find("The new contents are kept in " + temporaries + "/" + kept[0] +
                            ", in the temporary folder " + temporaries +
                            "/, which the system may empty when it starts: move the file to keep it."),
            std::string::npos)
      << saved.text;
  EXPECT_TRUE(testsupport::readTestFile(temporaries + "/" + kept[0]) == newBytes);
  const struct stat st = statOf(temporaries + "/" + kept[0]);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(testsupport::folderNames(folder), std::vector<std::string>{"model.ply"});
}

// ---- The walk's steps, the folder at the commit, the target opened only when written

// A step another user could have set up to lead a save into the saver's or root's files is
// refused, with one reason naming the entry, and nothing is written anywhere: his link to
// an entry of the saver's or root's, any link he made in a folder all users may write in,
// sticky or not, and the saver's file in his folder where it would be written into. His
// own files in his folder are his to be saved into. In his folder and in a folder all users
// may write in, a file of the saver's or root's with other names (a hard link he may have
// made) is replaced, never written into, whatever fs.protected_hardlinks says (the test
// makes the link as root, which the switch never stops). Links of /proc are opened by
// the kernel, not followed by their text; a link text ending in '/' and a path longer than
// the system takes are answered as the kernel answers them.
TEST(ReplacingFileTest, AStepAnotherUserCouldHaveSetUpIsRefusedNamingTheEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the folders and links of other users";
  struct Row {
    const char* name;
    uid_t saver;
    // Makes the row's entries below the folder and returns the path to save.
    std::function<std::string(const std::string& dir)> make;
    int error;            // 0: saved
    const char* shown;    // below the folder: the entry the reason names ("" for none)
    const char* words;    // in the reason
    const char* savedTo;  // below the folder: where the new contents go when saved
  };
  // Every row's folder holds closed/model.ply, root's, in a folder only root may read; the
  // shared folder (sticky, all may write) and a drop folder (0777, not sticky).
  auto hisLink = [](const std::string& text, const std::string& at, uid_t owner = kOtherUser) {
    fs::create_symlink(text, at);
    ::lchown(at.c_str(), owner, owner);
  };
  auto hisFolder = [](const std::string& at, uid_t owner = kOtherUser) {
    fs::create_directories(at);
    ::chown(at.c_str(), owner, owner);
  };
  const Row rows[] = {
      {"his folder in a shared folder, his link in it to root's file", 0,
       [&](const std::string& d) {
         hisFolder(d + "/shared/dB");
         hisLink(d + "/closed/model.ply", d + "/shared/dB/x.ply");
         return d + "/shared/dB/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/shared/dB/x.ply", "not followed", nullptr},
      {"his relative link up and into root's folder", 0,
       [&](const std::string& d) {
         hisFolder(d + "/shared/dB");
         hisLink("../../closed/model.ply", d + "/shared/dB/x.ply");
         return d + "/shared/dB/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/shared/dB/x.ply", "another user", nullptr},
      {"his link in a drop folder (0777, not sticky) to root's file", 0,
       [&](const std::string& d) {
         hisLink(d + "/closed/model.ply", d + "/drop/x.ply");
         return d + "/drop/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/drop/x.ply", "all users may write in", nullptr},
      {"his link in a drop folder to his own file", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/y.ply", kOld, kOtherUser, 0644);
         hisLink(d + "/his/y.ply", d + "/drop/y.ply");
         return d + "/drop/y.ply";
       },
       platform::kWriteLinkNotFollowed, "/drop/y.ply", "all users may write in", nullptr},
      {"root's file linked into his folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         ::link((d + "/closed/model.ply").c_str(), (d + "/his/model.ply").c_str());
         return d + "/his/model.ply";
       },
       0, "", "", "/his/model.ply"},
      {"the saver's file in his folder", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/mine.ply", kOld, kNobody, 0644);
         return d + "/his/mine.ply";
       },
       platform::kWriteUnsafeStep, "/his/mine.ply", "belongs to you", nullptr},
      {"his own file in his folder, saved by root", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/his.ply", kOld, kOtherUser, 0644);
         return d + "/his/his.ply";
       },
       0, "", "", "/his/his.ply"},
      {"the saver's link in his own folder to his own file", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/mine", kNobody);
         makeOwnedFile(d + "/mine/model.ply", kOld, kNobody, 0644);
         hisLink("model.ply", d + "/mine/link.ply", kNobody);
         return d + "/mine/link.ply";
       },
       0, "", "", "/mine/model.ply"},
      {"root's file with a second name in the sticky shared folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/shared/hl.ply").c_str());
         return d + "/shared/hl.ply";
       },
       0, "", "", "/shared/hl.ply"},
      {"root's file with a second name in the drop folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/drop/hl.ply").c_str());
         return d + "/drop/hl.ply";
       },
       0, "", "", "/drop/hl.ply"},
      {"/proc/self/fd/N of a removed file", 0,
       [&](const std::string& d) {
         writeAll(d + "/shared/gone.ply", kOld);
         const int fd = ::open((d + "/shared/gone.ply").c_str(), O_RDONLY);  // kept by the child
         ::unlink((d + "/shared/gone.ply").c_str());
         return "/proc/self/fd/" + std::to_string(fd);
       },
       platform::kWriteProcessLink, "", "removed", nullptr},
      {"/proc/self/cwd/model.ply: the folder the kernel opens", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/mine", kNobody);
         return ::chdir((d + "/mine").c_str()) == 0 ? std::string("/proc/self/cwd/new.ply") : std::string();
       },
       0, "", "", "/mine/new.ply"},
      {"a link whose text ends in '/', to a missing name", 0,
       [&](const std::string& d) {
         fs::create_symlink("closed/missing.ply/", d + "/slash.ply");
         return d + "/slash.ply";
       },
       EISDIR, "/slash.ply", "ends in '/'", nullptr},
      {"a link whose text ends in '/', to a file", 0,
       [&](const std::string& d) {
         fs::create_symlink("closed/model.ply/", d + "/slash.ply");
         return d + "/slash.ply";
       },
       ENOTDIR, "/closed/model.ply", "is a file", nullptr},
      {"a path longer than the system takes", 0,
       [&](const std::string& d) {
         std::string path = d + "/closed";
         while (path.size() < PATH_MAX + 10) path += "/.";
         return path + "/long.ply";
       },
       ENAMETOOLONG, "/closed/./.", "longer than the system takes", nullptr},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string closed = dir + "/closed", victim = closed + "/model.ply";
    fs::create_directories(closed);
    fs::create_directories(dir + "/shared");
    fs::create_directories(dir + "/drop");
    ::chmod(closed.c_str(), 0700);
    ::chmod((dir + "/shared").c_str(), 01777);
    ::chmod((dir + "/drop").c_str(), 0777);
    makeOwnedFile(victim, kOld, 0, 0600);
    // The row's entries are made in the child, which may keep a descriptor or a current
    // folder of its own for the path.
    const std::string findings = findingsOfChild([&] {
      const std::string path = r.make(dir);
      if (path.empty() || !becomeUser(r.saver)) return std::to_string(kCannotRunHere) + "\n";
      platform::clearLastWriteError();
      if (platform::writeWholeFile(path, kNew)) return std::string("0\n");
      const int error = platform::lastWriteError();
      return std::to_string(error) + "\n" + platform::writeErrorText(error);
    });
    const std::size_t end = findings.find('\n');
    if (end == std::string::npos || std::stoi(findings.substr(0, end)) == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name;
      continue;
    }
    const int error = std::stoi(findings.substr(0, end));
    const std::string text = findings.substr(end + 1);
    EXPECT_EQ(error, r.error) << text;
    EXPECT_EQ(testsupport::readTestFile(victim), kOld);
    EXPECT_EQ(testsupport::folderNames(closed), std::vector<std::string>{"model.ply"}) << "a file was made there";
    if (r.error != 0) {
      if (*r.shown) {
        EXPECT_NE(text.find(dir + r.shown), std::string::npos) << text;
      }
      EXPECT_NE(text.find(r.words), std::string::npos) << text;
    }
    if (r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.savedTo), kNew);
    }
    // Nothing named after a removed file ("NAME (deleted)"), nothing beside the entries.
    for (const char* folder : {"/shared", "/drop"})
      for (const std::string& name : testsupport::folderNames(dir + folder))
        EXPECT_EQ(name.find("deleted"), std::string::npos) << name;
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// ---- Two users and root, each saving twice: the walk judges a link by who made it and where
// it leads, a file written into where it stands by who may have named it

constexpr uid_t kAlice = 61001, kBob = 61002;  // users the test makes: no entry of the system's is theirs
constexpr gid_t kProject = 61000;              // their shared group

// Makes this process the user, with the user's own group and the shared one (root stays root).
bool becomeMember(uid_t user) {
  if (user == 0) return true;
  const gid_t groups[] = {kProject};
  return ::setgroups(1, groups) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// A link made by the user, as ln -s would make it.
void linkOf(uid_t user, const std::string& text, const std::string& at) {
  fs::create_symlink(text, at);
  ::lchown(at.c_str(), user, user);
}
void folderOf(uid_t user, gid_t group, const std::string& at, mode_t mode) {
  fs::create_directories(at);
  ::chown(at.c_str(), user, group);
  ::chmod(at.c_str(), mode);
}

// What the kernel's own rule for links in sticky shared folders says here.
bool kernelProtectsSymlinks() {
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return in >> value && value != 0;
}

// The rows are run as two users and root the test makes: alice (the other user), bob, and
// root by sudo. Below the row's folder: home/alice, home/bob (0700, holding his secret.ply),
// proj (alice's group folder, 2775, as /srv/proj), drop (0777), shared (1777, as /tmp), closed
// (root's, 0700, holding root's model.ply) and tmp (the savers' temporary folder). Each row
// is saved twice by one saver (the second save finds what the first made) and, in a fresh
// folder, once by cp run as the same user: a save refuses only what another user could
// have steered, and saves the rest as cp saves it (cp alone refuses to write through a link
// to a missing file, and follows any link the kernel follows). The saver's own file and subfolder in
// another user's folder (shared by group, mode or ACL; through his own link, a bind mount,
// a relative path or ".."), root's saves into a user's home and folders, another user's
// link to his own file (absolute or relative, through another link of his) and the
// program's own folder under a kept HOME all save; another user's link to the saver's or
// root's entry (in his folder, a drop folder, a sticky shared folder, through another of his
// links, by ".." out of the folder it leads to) and the saver's file under a name he may
// have made in his folder are refused, and nothing of the saver's or root's is written.
TEST(ReplacingFileTest, TwoUsersSaveTwiceWhatCpSavesAndNoLinkOfTheOtherLeadsIntoTheirFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users' folders and links and to become them";
  constexpr uid_t kRoot = 0;
  constexpr long kAnyOwner = -1;
  const std::string kNewer(2000, 'm');  // the second save's contents
  const bool protectedLinks = kernelProtectsSymlinks();
  struct Row {
    const char* name;
    uid_t saver;
    // Makes the row's entries below the folder (as root) and returns the path to save ("":
    // the row cannot be set up here).
    std::function<std::string(const std::string& d)> make;
    // In the saver's process before it becomes the saver: a folder to stand in, a mount.
    std::function<bool(const std::string& d)> prepare;
    int error;             // 0: both saves saved
    const char* words;     // in the refusal
    const char* savedTo;   // below the folder: the file holding the new contents
    long owner;            // of that file after the saves
    const char* untouched; // below the folder: a file that keeps its old contents
    bool cpSaves;
  };
  auto none = [](const std::string&) { return true; };
  auto plainFile = [](const std::string& at, uid_t owner, gid_t group, mode_t mode) {
    writeAll(at, kOld);
    ::chown(at.c_str(), owner, group);
    ::chmod(at.c_str(), mode);
  };
  const std::vector<Row> rows = {
      // Bob's own files in alice's folders.
      {"bob in alice's group folder (2775)", kBob, [](const std::string& d) { return d + "/proj/bob.ply"; }, none, 0,
       "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob in alice's 0777 folder", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/open", 0777);
         return d + "/open/bob.ply";
       },
       none, 0, "", "/open/bob.ply", kBob, nullptr, true},
      {"bob in alice's 1777 folder", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/sticky", 01777);
         return d + "/sticky/bob.ply";
       },
       none, 0, "", "/sticky/bob.ply", kBob, nullptr, true},
      {"bob in alice's folder shared with him by an ACL", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/acl", 0750);
         const std::string acl =
             aclBytes({{0x01, 7, kNoId}, {0x02, 7, kBob}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 0, kNoId}});
         return ::setxattr((d + "/acl").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0
                    ? d + "/acl/bob.ply"
                    : std::string();
       },
       none, 0, "", "/acl/bob.ply", kBob, nullptr, true},
      {"bob through his own link ~/work to alice's group folder", kBob,
       [](const std::string& d) {
         linkOf(kBob, d + "/proj", d + "/home/bob/work");
         return d + "/home/bob/work/bob.ply";
       },
       none, 0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob through a bind mount of alice's group folder in his home", kBob,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/mnt", 0755);
         return d + "/home/bob/mnt/bob.ply";
       },
       [](const std::string& d) {
         return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount((d + "/proj").c_str(), (d + "/home/bob/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0;
       },
       0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob by a relative path, standing in alice's group folder", kBob,
       [](const std::string&) { return std::string("bob.ply"); },
       [](const std::string& d) { return ::chdir((d + "/proj").c_str()) == 0; }, 0, "", "/proj/bob.ply", kBob,
       nullptr, true},
      {"bob's own subfolder in alice's group folder", kBob,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/proj/bobs", 0755);
         return d + "/proj/bobs/x.ply";
       },
       none, 0, "", "/proj/bobs/x.ply", kBob, nullptr, true},
      {"bob by '..' out of alice's group folder", kBob,
       [](const std::string& d) { return d + "/proj/../proj/bob.ply"; }, none, 0, "", "/proj/bob.ply", kBob,
       nullptr, true},
      {"bob's file with a second name in his home, in alice's group folder (replaced, not written into)", kBob,
       [&](const std::string& d) {
         plainFile(d + "/home/bob/keep.ply", kBob, kBob, 0644);
         ::link((d + "/home/bob/keep.ply").c_str(), (d + "/proj/two.ply").c_str());
         return d + "/proj/two.ply";
       },
       none, 0, "", "/proj/two.ply", kBob, "/home/bob/keep.ply", true},
      // Root by sudo into bob's folders.
      {"root into bob's home", kRoot, [](const std::string& d) { return d + "/home/bob/x.ply"; }, none, 0, "",
       "/home/bob/x.ply", kRoot, nullptr, true},
      {"root into bob's own file in his home", kRoot,
       [&](const std::string& d) {
         plainFile(d + "/home/bob/mine.ply", kBob, kBob, 0644);
         return d + "/home/bob/mine.ply";
       },
       none, 0, "", "/home/bob/mine.ply", kBob, nullptr, true},
      {"root into bob's folder in the sticky shared folder", kRoot,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/shared/bob", 0700);
         return d + "/shared/bob/x.ply";
       },
       none, 0, "", "/shared/bob/x.ply", kRoot, nullptr, true},
      // Links that lead to their maker's own entries.
      {"alice's absolute link to her own file (664) in her group folder, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, d + "/proj/v3.ply", d + "/proj/latest.ply");
         return d + "/proj/latest.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link to her own file in her group folder, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, "v3.ply", d + "/proj/latest.ply");
         return d + "/proj/latest.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link to her absolute link to her own file, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, d + "/proj/v3.ply", d + "/proj/latest.ply");
         linkOf(kAlice, "latest.ply", d + "/proj/current.ply");
         return d + "/proj/current.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link out of her group folder and back to her own file, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, "../proj/v3.ply", d + "/proj/up.ply");
         return d + "/proj/up.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's link to her subfolder, and '..' back into her group folder, saved by bob", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kProject, d + "/proj/drafts", 02775);
         linkOf(kAlice, d + "/proj/drafts", d + "/proj/wip");
         return d + "/proj/wip/../bob.ply";
       },
       none, 0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"root through bob's absolute link in his home to his file", kRoot,
       [&](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/data", 0755);
         plainFile(d + "/home/bob/data/m.ply", kBob, kBob, 0644);
         linkOf(kBob, d + "/home/bob/data/m.ply", d + "/home/bob/l.ply");
         return d + "/home/bob/l.ply";
       },
       none, 0, "", "/home/bob/data/m.ply", kBob, nullptr, true},
      {"root through bob's absolute link in his home to a new file in his folder", kRoot,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/data", 0755);
         linkOf(kBob, d + "/home/bob/data/new.ply", d + "/home/bob/n.ply");
         return d + "/home/bob/n.ply";
       },
       none, 0, "", "/home/bob/data/new.ply", kRoot, nullptr, false},
      // The program's own folder, made by root under bob's HOME (sudo -E).
      {"root with bob's HOME kept: the program's settings in the folder it makes there", kRoot,
       [](const std::string&) { return std::string("C://KELMAR//settings.txt"); },
       [](const std::string& d) {
         ::setenv("HOME", (d + "/home/bob").c_str(), 1);
         ::unsetenv("KELMAR_HOME");
         ::setenv("KELMAR_RESOURCES", (d + "/no-resources").c_str(), 1);
         return platform::ensureInstallRoot();
       },
       0, "", "/home/bob/KELMAR/settings.txt", kRoot, nullptr, true},
      // Root's file under a second name in alice's folder: its other name keeps its contents.
      {"root's file planted under a second name in alice's group folder (replaced, not written into)", kRoot,
       [](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/proj/planted.ply").c_str());
         return d + "/proj/planted.ply";
       },
       none, 0, "", "/proj/planted.ply", kRoot, "/closed/model.ply", true},
      // What another user could steer.
      {"alice's absolute link in her folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "the user 61001", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's relative link in her folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, "../home/bob/secret.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "secret.ply", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's link in her folder to a new file in bob's home", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/made.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "would be made in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       false},
      {"alice's link in her folder to root's file, saved by root", kRoot,
       [](const std::string& d) {
         linkOf(kAlice, d + "/closed/model.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "which belongs to you (root)", nullptr, kAnyOwner, "/closed/model.ply", true},
      {"alice's link in her folder to root's folder, and a new file in it, saved by root", kRoot,
       [](const std::string& d) {
         linkOf(kAlice, d + "/closed", d + "/proj/etc");
         return d + "/proj/etc/new.ply";
       },
       none, platform::kWriteLinkNotFollowed, "/closed", nullptr, kAnyOwner, "/closed/model.ply", true},
      {"alice's link in a drop folder (0777) to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/drop/evil.ply");
         return d + "/drop/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "all users may write in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       true},
      {"alice's link in the sticky shared folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/shared/evil.ply");
         return d + "/shared/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "all users may write in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       !protectedLinks},
      {"alice's link to her link to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/proj/inner.ply");
         linkOf(kAlice, "inner.ply", d + "/proj/outer.ply");
         return d + "/proj/outer.ply";
       },
       none, platform::kWriteLinkNotFollowed, "/proj/inner.ply", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's link to her own folder, and '..' out of it into bob's home", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/alice", d + "/proj/mine");
         return d + "/proj/mine/../bob/secret.ply";
       },
       none, platform::kWriteLinkNotFollowed, "goes up", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"bob's file under a second name in alice's folder he may not make files in", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/hers", 0755);
         ::link((d + "/home/bob/secret.ply").c_str(), (d + "/hers/planted.ply").c_str());
         return d + "/hers/planted.ply";
       },
       none, platform::kWriteUnsafeStep, "belongs to you", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row's folder, set up for the saves, and a fresh one for cp.
    auto setUp = [&](std::string& path) {
      const std::string d = testsupport::tempDir();
      folderOf(kRoot, kRoot, d + "/home", 0755);
      folderOf(kAlice, kAlice, d + "/home/alice", 0755);
      folderOf(kBob, kBob, d + "/home/bob", 0700);
      plainFile(d + "/home/bob/secret.ply", kBob, kBob, 0644);
      folderOf(kAlice, kProject, d + "/proj", 02775);
      folderOf(kRoot, kRoot, d + "/drop", 0777);
      folderOf(kRoot, kRoot, d + "/shared", 01777);
      folderOf(kRoot, kRoot, d + "/tmp", 01777);
      folderOf(kRoot, kRoot, d + "/closed", 0700);
      plainFile(d + "/closed/model.ply", kRoot, kRoot, 0600);
      writeAll(d + "/new.ply", kNew);
      ::chmod((d + "/new.ply").c_str(), 0644);
      path = r.make(d);
      return d;
    };
    std::string path;
    const std::string dir = setUp(path);
    if (path.empty()) {
      unrun += std::string("\n  ") + r.name + ": could not be set up";
      continue;
    }
    const std::string findings = findingsOfChild([&] {
      if (!r.prepare(dir)) return std::string("-");
      ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
      if (!becomeMember(r.saver)) return std::string("-");
      const std::string saved = path.rfind("C://", 0) == 0 ? platform::installPath(path) : path;
      std::string report;
      for (const std::string* contents : {&kNew, &kNewer}) {
        platform::clearLastWriteError();
        const int error = platform::writeWholeFile(saved, *contents) ? 0 : platform::lastWriteError();
        report += std::to_string(error) + "\n" + (error ? platform::writeErrorText(error) : "") + "\n";
      }
      return report;
    });
    if (findings.empty() || findings == "-") {
      unrun += std::string("\n  ") + r.name + ": the saver could not be made";
      continue;
    }
    std::istringstream lines(findings);
    for (const char* which : {"first save", "second save"}) {
      SCOPED_TRACE(which);
      std::string error, text;
      std::getline(lines, error);
      std::getline(lines, text);
      EXPECT_EQ(std::stoi(error), r.error) << text;
      if (r.error) {
        EXPECT_NE(text.find(r.words), std::string::npos) << text;
      }
    }
    if (r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.savedTo), kNewer);
      if (r.owner != kAnyOwner) {
        EXPECT_EQ(statOf(dir + r.savedTo).st_uid, static_cast<uid_t>(r.owner));
      }
    }
    if (r.untouched) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.untouched), kOld);
    }
    EXPECT_FALSE(fs::exists(dir + "/home/bob/made.ply"));
    EXPECT_EQ(testsupport::folderNames(dir + "/closed"), std::vector<std::string>{"model.ply"});

    // cp as the same user, in a fresh folder.
    std::string cpPath;
    const std::string cpDir = setUp(cpPath);
    const int cpStatus = statusOfChild([&] {
      if (!r.prepare(cpDir)) return kCannotRunHere;
      if (!becomeMember(r.saver)) return kCannotRunHere;
      const std::string target = cpPath.rfind("C://", 0) == 0 ? platform::installPath(cpPath) : cpPath;
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDERR_FILENO);
      ::execl("/bin/cp", "cp", (cpDir + "/new.ply").c_str(), target.c_str(), static_cast<char*>(nullptr));
      return kCannotRunHere;
    });
    if (WIFEXITED(cpStatus) && WEXITSTATUS(cpStatus) == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name + ": cp could not be run";
      continue;
    }
    EXPECT_EQ(WIFEXITED(cpStatus) && WEXITSTATUS(cpStatus) == 0, r.cpSaves) << "cp";
    if (r.cpSaves && r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(cpDir + r.savedTo), kNew) << "cp";
    }
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// A link of /proc to a process's folder is opened by the kernel, never followed by its text:
// /proc/PID/root of root's process in a mount namespace of its own leads to that
// namespace's file, not to the one its text names here. And it is that process's link:
// /proc/PID/cwd of a process of the user nobody standing in root's folder does not lead
// root's save there.
TEST(ReplacingFileTest, AProcessFolderLinkIsOpenedByTheKernelAndJudgedAsItsProcesssLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as the user nobody and mount in a namespace";
  struct Row {
    const char* name;
    const char* link;  // below /proc/PID/, followed by the test's folder when it ends in '/'
    bool hisProcess;
    int error;
    const char* thereAfter;  // the process's own file, as it reads it
  } rows[] = {
      {"root's process in a mount namespace of its own: /proc/PID/root", "root", false, 0, "new"},
      {"a process of the user nobody standing in root's folder: /proc/PID/cwd", "cwd", true,
       platform::kWriteLinkNotFollowed, "old"},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string ns = dir + "/ns", here = ns + "/model.ply";
    fs::create_directories(ns);
    writeAll(here, kOld);
    int ready[2], ask[2], answer[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ask), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
      bool made = ::chdir(ns.c_str()) == 0;
      if (r.hisProcess) {
        // Dumpable, as a user's program is: its /proc entries are its user's.
        made = made && becomeUser(kNobody) && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
      } else {
        made = made && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("ns", ns.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (made) writeAll(here, kOld);
      }
      (void)::write(ready[1], made ? "r" : "n", 1);
      char c;
      (void)::read(ask[0], &c, 1);
      const std::string contents = testsupport::readTestFile(here);
      const std::string report = contents == kNew ? "new" : contents == kOld ? "old" : "other";
      (void)::write(answer[1], report.data(), report.size());
      ::_exit(0);
    }
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1 && c == 'r';
    const std::string link = "/proc/" + std::to_string(process) + "/" + r.link;
    platform::clearLastWriteError();
    const bool saved =
        started && platform::writeWholeFile(link + (std::string(r.link) == "root" ? here : "/model.ply"), kNew);
    const int error = platform::lastWriteError();
    (void)::write(ask[1], "?", 1);
    ::close(answer[1]);
    std::string there(8, '\0');
    const ssize_t n = ::read(answer[0], there.data(), there.size());
    there.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    waitForChild(process);
    for (int fd : {ready[0], ready[1], ask[0], ask[1], answer[0]}) ::close(fd);
    if (!started) {
      unrun += std::string("\n  ") + r.name;
      continue;
    }
    EXPECT_EQ(saved ? 0 : error, r.error) << platform::writeErrorText(error);
    EXPECT_EQ(there, r.thereAfter);
    // This namespace's file of the name stays, with nothing beside it.
    EXPECT_EQ(testsupport::readTestFile(here), kOld);
    EXPECT_EQ(testsupport::folderNames(ns), std::vector<std::string>{"model.ply"});
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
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
    EXPECT_NE(text.find(proj + "/"), std::string::npos) << text;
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
  EXPECT_NE(findings.find(path), std::string::npos) << findings;
  EXPECT_NE(findings.find("stopped reading"), std::string::npos) << findings;
}

}  // namespace
