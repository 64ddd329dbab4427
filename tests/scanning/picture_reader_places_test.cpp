// Where the picture reader's program is started from: a place no one but the user and root
// can change (the folder, every folder above it and the file), or, where there is none, a
// box that says the installation is incomplete and names every place looked at.
#include "scanning/image_reads.h"
#include "scanning/picture_reader.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The processor time of the child that reads as another user: far more than a small
// picture's read takes.
constexpr int kChildProcessorSeconds = 60;

class ReaderPlacesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Without links: the box names each file judged by its path with the links followed.
    base_ = fs::canonical(testsupport::tempDir()).string();
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(12, 16, CV_8UC3, cv::Scalar(10, 20, 30)), bytes));
    picture_ = base_ + "/board1.png";
    std::ofstream(picture_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Whatever the umask: the folder the readers stand in is one no one else may change
    // (a reader is started from nowhere else), and it and the picture are open to the
    // other users the group rows read as.
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(picture_.c_str(), 0644), 0);
  }
  void TearDown() override {
    picture_reader_testing::lookForReaderIn({});
    ModelTest::TearDown();
  }
  // A copy of a working reader as `name` in a folder of its own; the folder's and the
  // file's modes are set after the copy.
  std::string reader(const std::string& folder, mode_t folderMode, mode_t fileMode, const std::string& name) {
    const fs::path dir = fs::path(base_) / folder;
    fs::create_directories(dir);
    const fs::path file = dir / name;
    if (fileMode != 0) {
      fs::copy_file(KELMAR_LYING_PICTURE_READER, file, fs::copy_options::overwrite_existing);
      EXPECT_EQ(::chmod(file.c_str(), fileMode), 0);
    }
    EXPECT_EQ(::chmod(dir.c_str(), folderMode), 0);
    return file.string();
  }
  // The picture read with the reader looked for in `places`: its refusal, empty when read.
  std::string readWith(const std::vector<std::string>& places) {
    picture_reader_testing::lookForReaderIn(places);
    std::string refusal;
    const cv::Mat read = readImageFile(picture_, cv::IMREAD_COLOR, &refusal);
    if (refusal.empty() && (read.cols != 16 || read.rows != 12)) return "no picture and no refusal";
    return refusal;
  }
  // The picture read as the user `uid` of the made-up user database in `etc` (its passwd,
  // group and nsswitch.conf), with the reader looked for in `places`: the read runs in a
  // child process with a mount namespace of its own, where those files stand over the
  // system's, become that user. Its refusal, or "cannot: " and why the child could not be
  // made so.
  std::string readAs(uid_t uid, gid_t gid, const std::string& etc, const std::vector<std::string>& places) {
    const std::string temporaries = base_ + "/tmp-" + std::to_string(uid);
    fs::create_directories(temporaries);
    EXPECT_EQ(::chown(temporaries.c_str(), uid, gid), 0);
    const testsupport::ChildRun run = testsupport::runInForkedChild(
        [&]() -> std::string {
          if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot: no mount namespace of its own: ") + std::strerror(errno);
          for (const char* file : {"passwd", "group", "nsswitch.conf"})
            if (::mount((etc + "/" + file).c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND,
                        nullptr) != 0)
              return std::string("cannot: /etc/") + file + " could not be replaced: " + std::strerror(errno);
          if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return std::string("cannot: the user could not be taken on: ") + std::strerror(errno);
          ::prctl(PR_SET_DUMPABLE, 1);  // its /proc files its own again, as a program the user started
          if (::access(picture_.c_str(), R_OK) != 0)
            return "cannot: the test's folder " + base_ + " is not open to other users";
          ::setenv("TMPDIR", temporaries.c_str(), 1);
          return readWith(places);
        },
        kChildProcessorSeconds);
    if (!run.ended || run.signal != 0) return "the child that read as the user did not end well: " + run.output;
    return run.output;
  }

  std::string base_, picture_;
};

// Each place alone: started from, or passed over with the reason the box gives (a place its
// group may write: AGroupWritablePlaceIsStartedFromOnlyWhereTheGroupIsTheUsersAlone).
TEST_F(ReaderPlacesTest, TheReaderIsStartedOnlyFromAPlaceNoStrangerCanChange) {
  const std::string changeable =
      "The image reader is not started: the image reader (kelmar-picture-reader), the program that opens pictures, "
      "was found where users other than you and root could change it. Pictures cannot be opened until no one else "
      "can change it or the folders above it.\n";
  struct Case {
    const char* name;
    mode_t folderMode, fileMode;  // fileMode 0: no file
    const char* why;              // nullptr: the picture is read
    std::string head;             // the box's first line
  } cases[] = {
      {"beside", 0755, 0755, nullptr, ""},
      {"private", 0700, 0700, nullptr, ""},
      {"missing", 0755, 0, "not there",
       "The installation is incomplete: the image reader (kelmar-picture-reader), the program that opens pictures, "
       "could not be started from any place it is looked for. Pictures cannot be opened until it is installed beside "
       "the program.\n"},
      {"not-executable", 0755, 0644, "no execute permission",
       "The image reader is not started: the image reader (kelmar-picture-reader), the program that opens pictures, "
       "was found, but it is not marked as a program you may run. Pictures cannot be opened until it is given the "
       "execute permission.\n"},
      {"file-others-write", 0755, 0757, "may be written by other users", changeable},
      {"folder-others-write", 0757, 0755, "may be written by other users", changeable},
      {"folder-all-write-sticky", 01777, 0755, "may be written by other users", changeable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string place = reader(c.name, c.folderMode, c.fileMode, "kelmar-picture-reader");
    const std::string refusal = readWith({place});
    if (!c.why) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal.rfind(c.head, 0), 0u) << refusal;
    EXPECT_NE(refusal.find("\n" + place + ": "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("could not be decoded"), std::string::npos) << refusal;
  }
}

// A link is judged by what it leads to; a file that is no program, and a reader that ends at
// once because a library it needs is missing, are tried and named.
TEST_F(ReaderPlacesTest, ALinkIsJudgedByItsFileAndAReaderThatCannotRunIsNamed) {
  const std::string open = reader("open", 0777, 0755, "kelmar-picture-reader");
  const std::string good = reader("good", 0755, 0755, "kelmar-picture-reader");
  const std::string links = reader("links", 0755, 0, "unused");
  const std::string toOpen = links + "-to-open", toGood = links + "-to-good";
  ASSERT_EQ(::symlink(open.c_str(), toOpen.c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), toGood.c_str()), 0);
  // The box names the file judged, and the link that led to it.
  const std::string linked = readWith({toOpen});
  EXPECT_NE(linked.find("\n" + open + " (where " + toOpen + " leads): " + fs::path(open).parent_path().string() +
                        " may be written by other users"),
            std::string::npos)
      << linked;
  EXPECT_EQ(readWith({toGood}), "");
  const std::string text = reader("text", 0755, 0755, "kelmar-picture-reader");
  std::ofstream(text, std::ios::trunc) << "not a program\n";
  const std::string notStarted = readWith({text});
  EXPECT_EQ(notStarted.rfind("The image reader could not be started: the image reader (kelmar-picture-reader), the "
                             "program that opens pictures, was found, but the system would not start it.",
                             0),
            0u)
      << notStarted;
  EXPECT_NE(notStarted.find("\n" + text + ": could not be started (Exec format error)."), std::string::npos);
  // The copy names a library no system has in place of one it needs (a name as long).
  const std::string unloadable = reader("unloadable", 0755, 0755, "kelmar-picture-reader");
  std::string bytes = testsupport::readTestFile(unloadable);
  const std::size_t needed = bytes.find("libopencv_core.so.");
  ASSERT_NE(needed, std::string::npos);
  bytes.replace(needed, 14, "libkelmar_gone");
  std::ofstream(unloadable, std::ios::binary | std::ios::trunc) << bytes;
  const std::string refusal = readWith({unloadable, fs::path(base_) / "missing"});
  EXPECT_EQ(refusal.rfind("The installation is incomplete: the image reader (kelmar-picture-reader), the program "
                          "that opens pictures, was started, but ended at once: a library it needs could not be "
                          "loaded.",
                          0),
            0u)
      << refusal;
  EXPECT_NE(refusal.find("\n" + unloadable +
                         ": started, but ended at once (exit code 127: a library it needs could not be loaded)."),
            std::string::npos)
      << refusal;
  EXPECT_EQ(refusal.find("missing"), std::string::npos) << "a place after the one started is named: " << refusal;
}

// A reader that is a script (a wrapper an installation puts in its place) starts: its
// interpreter opens it through the path it was started by.
TEST_F(ReaderPlacesTest, AReaderThatIsAScriptStarts) {
  const std::string script = reader("script", 0755, 0, "kelmar-picture-reader");
  std::string quoted = "'";
  for (const char c : std::string(KELMAR_LYING_PICTURE_READER))
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::ofstream(script) << "#!/bin/sh\nexec " << quoted << " \"$@\"\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  EXPECT_EQ(readWith({script}), "");
}

// Every place is looked in, in order: the first that can be started is; where none can,
// the box names them all, each with its reason.
TEST_F(ReaderPlacesTest, EveryPlaceIsLookedInAndTheBoxNamesEachOne) {
  const std::string beside = reader("program", 0755, 0, "kelmar-picture-reader");
  const std::string built = reader("build", 0755, 0644, "kelmar-picture-reader");
  const std::string good = reader("good", 0755, 0755, "kelmar-picture-reader");
  EXPECT_EQ(readWith({beside, built, good}), "");
  EXPECT_EQ(readWith({beside, built}),
            "The image reader is not started: the image reader (kelmar-picture-reader), the program that opens "
            "pictures, was found, but it is not marked as a program you may run. Pictures cannot be opened until it "
            "is given the execute permission.\nPlaces looked in:\n" +
                beside + ": not there.\n" + built + ": not marked as a program you may run (no execute permission).");
  EXPECT_EQ(readWith({beside}),
            "The installation is incomplete: the image reader (kelmar-picture-reader), the program that opens "
            "pictures, could not be started from any place it is looked for. Pictures cannot be opened until it is "
            "installed beside the program.\nPlaces looked in:\n" +
                beside + ": not there.");
  // The program's own folder comes first.
  picture_reader_testing::lookForReaderIn({});
  const std::vector<std::string> places = picture_reader_testing::placesLookedIn();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(fs::path(places.front()), fs::read_symlink("/proc/self/exe").parent_path() / "kelmar-picture-reader");
}

// The reader started ahead of the first picture (as the program does once its window is
// up) is the one that reads it.
TEST_F(ReaderPlacesTest, AReaderStartedAheadReadsTheFirstPicture) {
  picture_reader_testing::lookForReaderIn({});  // no reader kept
  ASSERT_EQ(picture_reader_testing::keptReader(), 0);
  startPictureReaderAhead();
  pid_t ahead = 0;
  ASSERT_TRUE(testsupport::waitFor("the reader started ahead",
                                   [&] { return (ahead = picture_reader_testing::keptReader()) > 0; }));
  std::string refusal;
  EXPECT_EQ(readImageFile(picture_, cv::IMREAD_COLOR, &refusal).cols, 16) << refusal;
  EXPECT_EQ(picture_reader_testing::keptReader(), ahead);
}

// A place its group may write is the user's alone where that group is his private one: his
// own first group, that no other user is in (listed as a member, or as his first group),
// as under a umask of 002 with the group useradd makes for each user. Where the user
// database has a source that does not list its users (a directory's), the group must bear
// the user's name and list no one else. Each row reads as a user of a made-up database
// (root alone can make a process another user and put files in place of /etc's).
TEST_F(ReaderPlacesTest, AGroupWritablePlaceIsStartedFromOnlyWhereTheGroupIsTheUsersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can read as a user of a made-up user database";
  const std::string etc = base_ + "/etc";
  fs::create_directories(etc);
  std::ofstream(etc + "/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                    "kelmar-alone:x:4201:4201::/:/bin/sh\n"
                                    "kelmar-other:x:4202:4202::/:/bin/sh\n"
                                    "kelmar-listed:x:4203:4203::/:/bin/sh\n"
                                    "kelmar-teamed:x:4204:4300::/:/bin/sh\n"
                                    "kelmar-host:x:4205:4205::/:/bin/sh\n"
                                    "kelmar-guest:x:4206:4205::/:/bin/sh\n"
                                    "kelmar-crewman:x:4207:4301::/:/bin/sh\n";
  std::ofstream(etc + "/group") << "root:x:0:\n"
                                   "kelmar-alone:x:4201:\n"
                                   "kelmar-other:x:4202:\n"
                                   "kelmar-listed:x:4203:kelmar-other\n"
                                   "kelmar-team:x:4300:kelmar-other\n"
                                   "kelmar-host:x:4205:\n"
                                   "kelmar-crew:x:4301:\n";
  const std::string etcDirectory = base_ + "/etc-directory";  // a source that lists no users
  fs::create_directories(etcDirectory);
  fs::copy_file(etc + "/passwd", etcDirectory + "/passwd");
  fs::copy_file(etc + "/group", etcDirectory + "/group");
  std::ofstream(etc + "/nsswitch.conf") << "passwd: files\ngroup: files\n";
  std::ofstream(etcDirectory + "/nsswitch.conf") << "passwd: files ldap\ngroup: files ldap\n";
  // The database is read as its users, whatever the umask made of it.
  for (const std::string& folder : {etc, etcDirectory}) {
    fs::permissions(folder, fs::perms(0755));
    for (const char* name : {"/passwd", "/group", "/nsswitch.conf"}) fs::permissions(folder + name, fs::perms(0644));
  }
  struct Case {
    const char* name;
    uid_t user;
    gid_t userGroup;
    bool directory;  // the database has a source that does not list its users
    gid_t folderGroup;
    mode_t folderMode;
    gid_t fileGroup;
    mode_t fileMode;
    const char* why;  // why others may write, as the box says it; nullptr: the picture is read
  } cases[] = {
      {"the user's own folder", 4201, 4201, false, 4201, 0755, 4201, 0755, nullptr},
      {"own private group", 4201, 4201, false, 4201, 0775, 4201, 0775, nullptr},
      {"own private group, a directory's source", 4201, 4201, true, 4201, 0775, 4201, 0775, nullptr},
      {"own first group no one else is in", 4207, 4301, false, 4301, 0775, 4301, 0755, nullptr},
      {"a shared group with another member", 4204, 4300, false, 4300, 0775, 4300, 0755,
       "its group, kelmar-team, has other users in it"},
      {"a shared group's program file", 4204, 4300, false, 4300, 0755, 4300, 0775,
       "its group, kelmar-team, has other users in it"},
      {"the user's name, another listed member", 4203, 4203, false, 4203, 0775, 4203, 0755,
       "its group, kelmar-listed, has other users in it"},
      {"the user's name, another listed member, a directory's source", 4203, 4203, true, 4203, 0775, 4203, 0755,
       "its group, kelmar-listed, lists the user kelmar-other in it"},
      {"another account's first group too", 4205, 4205, false, 4205, 0775, 4205, 0755,
       "its group, kelmar-host, has other users in it"},
      {"another user's private group", 4201, 4201, false, 4202, 0775, 4201, 0755,
       "its group, kelmar-other, is not your own group"},
      {"own first group not named as the user, a directory's source", 4207, 4301, true, 4301, 0775, 4301, 0755,
       "its group, kelmar-crew, is not named as you are, and the user database cannot list who else has it"},
      {"own private group, all may write", 4201, 4201, false, 4201, 0777, 4201, 0755, ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string place =
        reader("group-" + std::to_string(row++), c.folderMode, c.fileMode, "kelmar-picture-reader");
    const fs::path folder = fs::path(place).parent_path();
    ASSERT_EQ(::chown(folder.c_str(), c.user, c.folderGroup), 0);
    ASSERT_EQ(::chown(place.c_str(), c.user, c.fileGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(place.c_str(), c.fileMode), 0);
    const std::string refusal = readAs(c.user, c.userGroup, c.directory ? etcDirectory : etc, {place});
    if (refusal.rfind("cannot: ", 0) == 0) GTEST_SKIP() << refusal.substr(8);
    // The first row, a folder of the user's that no one else may write, shows that those
    // above it are ones he may start a program from.
    if (row == 1 && !refusal.empty())
      GTEST_SKIP() << "the temporary folder is not one a user of the made-up database may start a program from: "
                   << refusal;
    if (!c.why) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal.rfind("The image reader is not started: the image reader (kelmar-picture-reader), the program "
                            "that opens pictures, was found where users other than you and root could change it.",
                            0),
              0u)
        << refusal;
    // The folder is judged before the file in it.
    const std::string named = (c.folderMode & (S_IWGRP | S_IWOTH)) ? folder.string() : place;
    const std::string why = *c.why ? std::string(" (") + c.why + ")" : "";
    EXPECT_NE(refusal.find("\n" + place + ": " + named + " may be written by other users" + why + "."),
              std::string::npos)
        << refusal;
  }
}

// Another user's reader, or one in another user's folder, is never started; nor one on a
// file system mounted without the right to run programs (root alone can make these in a
// test).
TEST_F(ReaderPlacesTest, AnotherUsersReaderOrFolderOrANoexecMountIsNeverStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user or mount a file system";
  const std::string file = reader("their-file", 0755, 0755, "kelmar-picture-reader");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const std::string folder = reader("their-folder", 0755, 0755, "kelmar-picture-reader");
  ASSERT_EQ(::chown(fs::path(folder).parent_path().c_str(), 65534, 65534), 0);
  for (const std::string& place : {file, folder}) {
    const std::string refusal = readWith({place});
    EXPECT_NE(refusal.find("belongs to user 65534, neither you nor root"), std::string::npos) << refusal;
  }
  const fs::path mounted = fs::path(base_) / "noexec";
  fs::create_directories(mounted);
  if (::mount("kelmar-test", mounted.c_str(), "tmpfs", MS_NOEXEC, "size=8m,mode=0755") != 0)
    GTEST_SKIP() << "no file system could be mounted here: " << std::strerror(errno);
  const std::string place = reader("noexec/readers", 0755, 0755, "kelmar-picture-reader");
  const std::string refusal = readWith({place});
  EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(
      refusal.rfind("The image reader is not started: the image reader (kelmar-picture-reader), the program "
                    "that opens pictures, was found on a file system mounted without the right to run programs.",
                    0),
      0u)
      << refusal;
  EXPECT_NE(refusal.find("\n" + place + ": on a file system mounted without the right to run programs (noexec)."),
            std::string::npos)
      << refusal;
}

}  // namespace
