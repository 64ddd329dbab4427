// The real program ended while an import library's child process runs: by File > Exit
// (its key, or picked with the pointer), by the window's close button, or by a signal. The
// child ends with it.
#include "app/main_menu.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
// X11 last: its macros clash with names in the headers above.
#include "tests/app/program_process.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace programtest;

// Where an item of the File menu shows when the menu is pulled down: its row and the
// number of rows, found by its path in the program's own menu tree (a submenu's title is
// one row; its items do not show).
struct MenuRow {
  int index = -1;
  int count = 0;
};
MenuRow fileMenuRow(const char* path) {
  Fl_Group::current(nullptr);
  Fl_Menu_Bar bar(0, 0, 100, 20);
  bar.menu(gMainMenuItems);
  const Fl_Menu_Item* file = bar.find_item("&File");
  const Fl_Menu_Item* wanted = bar.find_item(path);
  MenuRow row;
  if (!file || !wanted) return row;
  for (const Fl_Menu_Item* item = file + 1; item && item->label(); item = item->next(), ++row.count)
    if (item == wanted) row.index = row.count;
  return row;
}

class ImportChildProcessTest : public ProgramProcessTest {};

// The soft and hard values of a limit in /proc/PID/limits ("unlimited" as -1); empty when
// the line is missing.
std::vector<long long> procLimit(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::vector<long long> values;
    std::size_t at = name.size();
    for (int i = 0; i < 2; ++i) {
      at = line.find_first_not_of(' ', at);
      if (at == std::string::npos) return {};
      const std::size_t end = line.find(' ', at);
      const std::string word = line.substr(at, end - at);
      values.push_back(word == "unlimited" ? -1 : std::stoll(word));
      at = end;
    }
    return values;
  }
  return {};
}

// The pipes a process holds: inode to the open flags of each end it holds.
std::multimap<std::string, long> pipesOf(pid_t pid) {
  std::multimap<std::string, long> pipes;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("pipe:", 0) != 0) continue;
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("flags:", 0) == 0) pipes.emplace(target, std::stol(line.substr(6), nullptr, 8));
  }
  return pipes;
}

// The import child of the real program, started from a shell that allows core files:
// it may leave none, its processor time allows for every core it may use, and neither end
// of its pipe stays open in a program that the program or a library starts.
TEST_F(ImportChildProcessTest, TheImportChildMayLeaveNoCoreFileAndItsPipeClosesOnExec) {
  const std::string waits = dir_ + "/waits.x";
  std::ofstream(waits) << "xof 0303txt 0032\n";
  Started s = start(dir_, {waits}, dir_ + "/out.txt", "", [] {
    ::setenv("KELMAR_IMPORT_SECONDS", "600", 1);
    ::setenv("KELMAR_TEST_CHILD_WAITS", "1", 1);
    const rlimit anyCore{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &anyCore);
  });
  running_.push_back(s.pid);
  std::vector<pid_t> children;
  ASSERT_TRUE(
      waitFor([&] { return !(children = testsupport::childProcessesOf(s.pid)).empty(); }, std::chrono::seconds(60)))
      << testsupport::readTestFile(s.output);
  const pid_t child = children.front();
  const std::vector<long long> programCore = procLimit(s.pid, "Max core file size");
  ASSERT_EQ(programCore.size(), 2u);
  if (programCore[0] != -1) GTEST_SKIP() << "core files could not be allowed for the program";
  // The child sets its limits one after another first thing after the fork, which the
  // program's list of children may show before: they are read once the child has set the
  // last of them, while it lives (it waits, as KELMAR_TEST_CHILD_WAITS asks, until the
  // program is killed below).
  std::vector<long long> core, cpu;
  EXPECT_TRUE(waitFor(
      [&] {
        core = procLimit(child, "Max core file size");
        cpu = procLimit(child, "Max cpu time");
        return core == std::vector<long long>{0, 0} && cpu.size() == 2 && cpu[0] != -1;
      },
      std::chrono::seconds(60)))
      << "core file size " << ::testing::PrintToString(core) << ", processor time " << ::testing::PrintToString(cpu);
  ASSERT_FALSE(testsupport::processEnded(child)) << "the import child ended before its limits were read\n"
                                                 << testsupport::readTestFile(s.output);
  cpu_set_t cores;
  CPU_ZERO(&cores);
  ASSERT_EQ(::sched_getaffinity(s.pid, sizeof cores, &cores), 0);
  ASSERT_EQ(cpu.size(), 2u);
  EXPECT_GE(cpu[0], 600LL * CPU_COUNT(&cores));
  EXPECT_GT(cpu[1], cpu[0]);
  // The import pipe: the program holds its read end only, the child its write end only
  // (once it closed the read end it got by the fork).
  long programFlags = 0, childFlags = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        const auto programPipes = pipesOf(s.pid), childPipes = pipesOf(child);
        int found = 0;
        for (const auto& [pipe, flags] : childPipes) {
          const auto held = programPipes.find(pipe);
          if ((flags & O_ACCMODE) != O_WRONLY || childPipes.count(pipe) != 1 || programPipes.count(pipe) != 1 ||
              (held->second & O_ACCMODE) != O_RDONLY)
            continue;
          ++found;
          childFlags = flags;
          programFlags = held->second;
        }
        return found == 1;
      },
      std::chrono::seconds(60)));
  EXPECT_NE(childFlags & O_CLOEXEC, 0) << "the child's write end";
  EXPECT_NE(programFlags & O_CLOEXEC, 0) << "the program's read end";
  ::kill(s.pid, SIGKILL);
  EXPECT_EQ(waitExit(s.pid, std::chrono::seconds(60)), 128 + SIGKILL);
  forget(s.pid);
  EXPECT_TRUE(waitFor([&] { return testsupport::processEnded(child); }, std::chrono::seconds(60)));
  if (!testsupport::processEnded(child)) ::kill(child, SIGKILL);
  std::remove(waits.c_str());
}

TEST_F(ImportChildProcessTest, TheImportChildEndsWithTheProgram) {
  // A file the import library reads, and a child that waits (KELMAR_TEST_CHILD_WAITS) using
  // neither memory nor time.
  const std::string waits = dir_ + "/waits.x";
  std::ofstream(waits) << "xof 0303txt 0032\n";
  // Pulls down the File menu and clicks the item of the path (through XTest, which the
  // virtual display has).
  auto pickFromFileMenu = [&](Window w, const char* path) {
    const MenuRow row = fileMenuRow(path);
    EXPECT_GE(row.index, 0) << path << " is not an item of the File menu";
    if (row.index < 0 || !clickAt(display_, w, 18, 12)) return false;
    Window popup = 0;
    EXPECT_TRUE(waitFor([&] { return (popup = shownPopup(display_)) != 0; }, std::chrono::seconds(60)));
    XWindowAttributes a{};
    XGetWindowAttributes(display_, popup, &a);
    // The rows of a pulled-down menu are of equal height, whatever the font.
    const int height = a.height / row.count;
    return clickAt(display_, popup, 20, row.index * height + height / 2);
  };
  const struct {
    const char* name;
    std::function<void(pid_t, Window)> end;
    int exitCode;  // of the program
  } cases[] = {
      {"File > Exit's key", [&](pid_t, Window w) { pressAltKey(display_, w, XK_q); }, 0},
      {"File > Exit picked with the pointer, after File > Export was refused",
       [&](pid_t pid, Window w) {
         ASSERT_TRUE(pickFromFileMenu(w, "&File/&Export"));
         // Export is held back: no chooser opens, the program and its import go on.
         EXPECT_TRUE(waitFor([&] { return shownPopup(display_) == 0; }, std::chrono::seconds(60)));
         EXPECT_FALSE(testsupport::processEnded(pid));
         EXPECT_TRUE(pickFromFileMenu(w, "&File/&Exit"));
       },
       0},
      {"the window's close", [&](pid_t, Window w) { sendClose(display_, w); }, 0},
      {"TERM", [](pid_t pid, Window) { ::kill(pid, SIGTERM); }, 128 + SIGTERM},
      {"KILL", [](pid_t pid, Window) { ::kill(pid, SIGKILL); }, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The import started from the command line runs as a command: the gate holds back
    // every other input meanwhile.
    Started s = start(dir_, {waits}, dir_ + "/out.txt", "", [] {
      ::setenv("KELMAR_IMPORT_SECONDS", "600", 1);
      ::setenv("KELMAR_TEST_CHILD_WAITS", "1", 1);
    });
    running_.push_back(s.pid);
    Window w = 0;
    std::vector<pid_t> children;
    ASSERT_TRUE(waitFor(
        [&] {
          w = findWindow(display_, DefaultRootWindow(display_), s.pid);
          children = testsupport::childProcessesOf(s.pid);
          return w != 0 && !children.empty();
        },
        std::chrono::seconds(60)))
        << testsupport::readTestFile(s.output);
    c.end(s.pid, w);
    const int code = waitExit(s.pid, std::chrono::seconds(60));
    EXPECT_EQ(code, c.exitCode) << testsupport::readTestFile(s.output);
    if (code == -1) killAndReap(s.pid);  // the next start must not hand its file over to it
    forget(s.pid);
    for (pid_t child : children) {
      EXPECT_TRUE(waitFor([&] { return testsupport::processEnded(child); }, std::chrono::seconds(60)));
      if (!testsupport::processEnded(child)) ::kill(child, SIGKILL);
    }
  }
  std::remove(waits.c_str());
}

}  // namespace
