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
#include <functional>
#include <string>
#include <vector>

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

TEST_F(ImportChildProcessTest, TheImportChildEndsWithTheProgram) {
  // A named pipe with the extension of a file the import library reads: the library's child
  // waits to read it for as long as nobody writes, using neither memory nor time.
  const std::string waits = dir_ + "/waits.x";
  ASSERT_EQ(::mkfifo(waits.c_str(), 0600), 0);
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
    Started s = start(dir_, {waits}, dir_ + "/out.txt", "", [] { ::setenv("KELMAR_IMPORT_SECONDS", "600", 1); });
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
