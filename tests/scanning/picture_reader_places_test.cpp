// Where the picture reader's program is started from: a place no one but the user and root
// can change (the folder, every folder above it and the file), or, where there is none, a
// box that says the installation is incomplete and names every place looked at.
#include "scanning/image_reads.h"
#include "scanning/picture_reader.h"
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

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ReaderPlacesTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    base_ = testsupport::tempDir();
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(12, 16, CV_8UC3, cv::Scalar(10, 20, 30)), bytes));
    picture_ = base_ + "/board1.png";
    std::ofstream(picture_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
  std::string base_, picture_;
};

// Each place alone: started from, or passed over with the reason the box gives.
TEST_F(ReaderPlacesTest, TheReaderIsStartedOnlyFromAPlaceNoStrangerCanChange) {
  struct Case {
    const char* name;
    mode_t folderMode, fileMode;  // fileMode 0: no file
    const char* why;              // nullptr: the picture is read
  } cases[] = {
      {"beside", 0755, 0755, nullptr},
      {"private", 0700, 0700, nullptr},
      {"missing", 0755, 0, "not there"},
      {"not-executable", 0755, 0644, "no execute permission"},
      {"file-others-write", 0755, 0757, "may be written by other users"},
      {"file-group-writes", 0755, 0775, "may be written by other users"},
      {"folder-others-write", 0757, 0755, "may be written by other users"},
      {"folder-group-writes", 0775, 0755, "may be written by other users"},
      {"folder-all-write-sticky", 01777, 0755, "may be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string place = reader(c.name, c.folderMode, c.fileMode, "kelmar-picture-reader");
    const std::string refusal = readWith({place});
    if (!c.why) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal.rfind("The installation is incomplete", 0), 0u) << refusal;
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
  EXPECT_NE(readWith({toOpen}).find(fs::path(open).parent_path().string() + " may be written by other users"),
            std::string::npos);
  EXPECT_EQ(readWith({toGood}), "");
  const std::string text = reader("text", 0755, 0755, "kelmar-picture-reader");
  std::ofstream(text, std::ios::trunc) << "not a program\n";
  EXPECT_NE(readWith({text}).find("\n" + text + ": could not be started (Exec format error)."), std::string::npos);
  // The copy names a library no system has in place of one it needs (a name as long).
  const std::string unloadable = reader("unloadable", 0755, 0755, "kelmar-picture-reader");
  std::string bytes = testsupport::readTestFile(unloadable);
  const std::size_t needed = bytes.find("libopencv_core.so.");
  ASSERT_NE(needed, std::string::npos);
  bytes.replace(needed, 14, "libkelmar_gone");
  std::ofstream(unloadable, std::ios::binary | std::ios::trunc) << bytes;
  const std::string refusal = readWith({unloadable, fs::path(base_) / "missing"});
  EXPECT_EQ(refusal.rfind("The installation is incomplete", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("\n" + unloadable +
                         ": started, but ended at once (exit code 127: a library it needs could not be loaded)."),
            std::string::npos)
      << refusal;
  EXPECT_EQ(refusal.find("missing"), std::string::npos) << "a place after the one started is named: " << refusal;
}

// Every place is looked in, in order: the first that can be started is; where none can,
// the box names them all, each with its reason.
TEST_F(ReaderPlacesTest, EveryPlaceIsLookedInAndTheBoxNamesEachOne) {
  const std::string beside = reader("program", 0755, 0, "kelmar-picture-reader");
  const std::string built = reader("build", 0755, 0644, "kelmar-picture-reader");
  const std::string good = reader("good", 0755, 0755, "kelmar-picture-reader");
  EXPECT_EQ(readWith({beside, built, good}), "");
  EXPECT_EQ(readWith({beside, built}),
            "The installation is incomplete: the image reader (kelmar-picture-reader), the program that opens "
            "pictures, could not be started from any place it is looked for. Pictures cannot be opened until it is "
            "installed beside the program.\nPlaces looked in:\n" +
                beside + ": not there.\n" + built + ": not marked as a program you may run (no execute permission).");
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
  EXPECT_NE(refusal.find("\n" + place + ": on a file system mounted without the right to run programs (noexec)."),
            std::string::npos)
      << refusal;
}

}  // namespace
