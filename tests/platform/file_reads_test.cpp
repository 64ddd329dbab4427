// The one way the program opens a file to read it: what stands at the path is judged
// before anything is opened, only a regular file is opened, and it is the file judged; a
// pinned path keeps giving the file it held, in the thread that pinned it and in a child
// process it forks; the program's own files are read the same way.
#include "platform/file_reads.h"

#include "tests/support/child_limits.h"
#include "tests/support/deadline.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::OpenedKind;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The first bytes of an opened file.
std::string contentOf(const platform::ReadableFile& file) {
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  text.resize(platform::readDescriptorAt(file.descriptor(), 0, &text[0], text.size()));
  return text;
}

TEST(FileReadsTest, WhatStandsAtThePathIsJudgedAndOnlyARegularFileIsOpened) {
  const std::string dir = testsupport::tempDir();
  writeText(dir + "/file.txt", "four");
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  fs::create_directory(dir + "/folder");
  fs::create_symlink(dir + "/file.txt", dir + "/link");
  fs::create_symlink(dir + "/pipe", dir + "/link-to-pipe");
  fs::create_symlink(dir + "/nothing", dir + "/dangling");
  const std::string socketPath = dir + "/socket";
  const int s = testsupport::boundSocket(socketPath);
  ASSERT_GE(s, 0);
  const struct {
    std::string path;
    OpenedKind kind;
    const char* words;  // in the reason
  } cases[] = {
      {dir + "/file.txt", OpenedKind::File, ""},
      {dir + "/link", OpenedKind::File, ""},
      {dir + "/pipe", OpenedKind::Pipe, "/pipe is a pipe, not a file"},
      {dir + "/link-to-pipe", OpenedKind::Pipe, "/link-to-pipe is a pipe, not a file"},
      {socketPath, OpenedKind::Socket, "/socket is a socket, not a file"},
      {"/dev/zero", OpenedKind::Device, "/dev/zero is a device, not a file"},
      {dir + "/folder", OpenedKind::Folder, "/folder is a folder, not a file"},
      {dir + "/dangling", OpenedKind::Missing, "There is no file at"},
      {dir + "/nothing", OpenedKind::Missing, "There is no file at"},
      {"", OpenedKind::Missing, "There is no file at an empty path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::ReadableFile file = platform::openForReading(c.path);
    EXPECT_EQ(file.kind(), c.kind);
    EXPECT_EQ(static_cast<bool>(file), c.kind == OpenedKind::File);
    EXPECT_NE(file.reason().find(c.words), std::string::npos) << file.reason();
    if (c.kind != OpenedKind::File) continue;
    EXPECT_EQ(contentOf(file), "four");
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(file.device(), static_cast<unsigned long long>(st.st_dev));
    EXPECT_EQ(file.inode(), static_cast<unsigned long long>(st.st_ino));
    EXPECT_EQ(::fcntl(file.descriptor(), F_GETFL) & O_NONBLOCK, 0) << "a stream of it must see an ordinary file";
  }
  ::close(s);
}

// A program that waits in its open of a pipe to write into it is not released by the
// judging of the pipe: opened for reading, even without waiting, the pipe would let the
// writer's open return, and its write would then meet no reader (SIGPIPE). The writer, a
// forked process, is let go by the test's own reading afterwards and must end well, with
// its byte read. A quiet second between the two gives a writer released early the time to
// die of its write; a machine too busy to run it then can only let the fault pass unseen,
// never fail the test.
TEST(FileReadsTest, JudgingAPipeDoesNotReleaseAWriterWaitingOnIt) {
  const std::string dir = testsupport::tempDir();
  for (const std::string name : {"pipe", "pipe.ply"}) {
    SCOPED_TRACE(name);
    const std::string pipe = dir + "/" + name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::fflush(stdout);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      const int fd = ::open(pipe.c_str(), O_WRONLY);  // waits for a reader
      const char byte = 'w';
      ::_exit(fd >= 0 && ::write(fd, &byte, 1) == 1 ? 0 : 3);
    }
    // The writer asleep in its open, waiting for a reader (where the system says so).
    const std::string wchan = "/proc/" + std::to_string(writer) + "/wchan";
    EXPECT_TRUE(testsupport::yieldUntil([&] {
      std::string where;
      std::getline(std::ifstream(wchan), where);
      return where.find("partner") != std::string::npos || where.find("fifo") != std::string::npos;
    })) << "the writer is not seen waiting in its open";
    const platform::ReadableFile judged = platform::openForReading(pipe);
    EXPECT_EQ(judged.kind(), OpenedKind::Pipe);
    std::string text;
    std::string reason;
    EXPECT_FALSE(platform::readOwnFile(pipe, 1024, text, &reason));
    EXPECT_NE(reason.find("is a pipe, not a file"), std::string::npos) << reason;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Lets the writer go, and reads its byte: a writer still waiting in its open counts as
    // one, so the read waits for its byte; with none left (released early, and dead of its
    // write) it ends at once with nothing.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    char got = 0;
    EXPECT_EQ(::read(reader, &got, 1), 1);
    EXPECT_EQ(got, 'w');
    ::close(reader);
    int status = 0;
    const testsupport::ChildEnd childEnd = testsupport::waitForChild(writer);
    ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
    status = childEnd.status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the writer was released before its reader came: "
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
  }
}

// A pinned path gives the file it held when pinned, in the thread that pinned it and in a
// process that thread forks, whatever was put at the path since: a pipe (refused at once
// elsewhere), another file, nothing. Other threads, and the path once the pin is gone, see
// what stands there.
TEST(FileReadsTest, APinnedPathGivesTheFileItHeldWhateverStandsThereSince) {
  const std::string dir = testsupport::tempDir();
  const struct {
    const char* name;
    std::function<void(const std::string&)> replace;
    OpenedKind seenElsewhere;
  } cases[] = {
      {"a pipe", [](const std::string& p) { fs::remove(p), ::mkfifo(p.c_str(), 0600); }, OpenedKind::Pipe},
      {"another file", [](const std::string& p) { fs::remove(p), writeText(p, "other"); }, OpenedKind::File},
      {"nothing", [](const std::string& p) { fs::remove(p); }, OpenedKind::Missing},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/model" + std::to_string(row++) + ".wrl";
    writeText(path, "judged");
    {
      const platform::PinnedFile pin(path);
      ASSERT_TRUE(pin.file());
      c.replace(path);
      // Spelled another way too, as a library spells a path it was given.
      const std::string spelled = dir + "/./" + fs::path(path).filename().string();
      for (const std::string& asked : {path, spelled}) {
        const platform::ReadableFile file = platform::openForReading(asked);
        ASSERT_TRUE(file) << file.reason();
        EXPECT_EQ(contentOf(file), "judged");
      }
      std::fflush(stdout);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const platform::ReadableFile file = platform::openForReading(path);
        ::_exit(file && contentOf(file) == "judged" ? 0 : 4);
      }
      int status = 0;
      const testsupport::ChildEnd childEnd = testsupport::waitForChild(child);
      ASSERT_FALSE(childEnd.blocked) << "the child used no processor time for a minute, and was ended";
      status = childEnd.status;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not read the judged file";
      OpenedKind elsewhere = OpenedKind::Unopenable;
      std::thread([&] { elsewhere = platform::openForReading(path).kind(); }).join();
      EXPECT_EQ(elsewhere, c.seenElsewhere);
    }
    EXPECT_EQ(platform::openForReading(path).kind(), c.seenElsewhere);
  }
}

TEST(FileReadsTest, TheProgramsOwnFilesAreReadUpToTheirLimit) {
  const std::string dir = testsupport::tempDir();
  writeText(dir + "/short.txt", "line one\nline two\n");
  writeText(dir + "/long.txt", std::string(5000, 'x'));
  ASSERT_EQ(::mkfifo((dir + "/pipe.txt").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool read;
    std::size_t bytes;
    const char* reason;
  } cases[] = {
      {dir + "/short.txt", true, 18, ""},
      {dir + "/long.txt", true, 4096, ""},  // its first 4096 bytes
      {dir + "/pipe.txt", false, 0, "/pipe.txt is a pipe, not a file"},
      {dir + "/missing.txt", false, 0, ""},  // none, and no word of it
      {"/dev/zero", false, 0, "/dev/zero is a device, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = "stale", reason = "stale";
    EXPECT_EQ(platform::readOwnFile(c.path, 4096, text, &reason), c.read);
    EXPECT_EQ(text.size(), c.bytes);
    EXPECT_EQ(reason.empty(), *c.reason == '\0') << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

}  // namespace
