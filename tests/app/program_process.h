// Helpers for tests that start the real program as a user does: a process with its own
// runtime directory and installation root, its window found on the X server by title and
// process id, keys pressed into it, its pixels read back.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace programtest {

using Clock = std::chrono::steady_clock;

extern const char* const kTitle;

// The program next to the test programs' folder.
std::string programPath();

struct Started {
  pid_t pid = -1;
  std::string output;  // file receiving standard output and error
};

// Starts the program with XDG_RUNTIME_DIR = runtimeDir and KELMAR_HOME = home (runtimeDir/home
// when empty). beforeExec runs in the child just before the program replaces it.
Started start(const std::string& runtimeDir, const std::vector<std::string>& args, const std::string& output,
              const std::string& home = "", const std::function<void()>& beforeExec = nullptr);

// Waits for the process to end; its exit code, or -1 when it still runs after the wait.
int waitExit(pid_t pid, std::chrono::milliseconds limit);
void killAndReap(pid_t pid);
void writeFile(const std::string& path, const std::string& text);
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit);

std::string windowTitle(Display* display, Window w);
// The window whose title starts with the program's title and that belongs to the process.
Window findWindow(Display* display, Window parent, pid_t owner);
// The largest child window (the view) of the window, or 0.
Window largestChild(Display* display, Window w);

// A small mesh file the program opens (a tetrahedron).
void writeTetrahedron(const std::string& path);

// Asks the window to close as the window manager's close button does.
void sendClose(Display* display, Window w);
// Presses Alt+<key> with the pointer over the window and the keyboard focus on it
// (through the XTest extension where it is there, else as sent key events).
void pressAltKey(Display* display, Window w, unsigned long keysym);

// Clicks the first pointer button at (x, y) of the window through the XTest extension;
// false where the display has no XTest.
bool clickAt(Display* display, Window w, int x, int y);
// The mapped window of the toolkit's popups (a pulled-down menu), or 0: an override-redirect
// child of the root.
Window shownPopup(Display* display);

// The window's pixels, row by row from the top, as 0xRRGGBB.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::array<int, 3> at(int x, int y) const {
    std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
};
Image windowImage(Display* display, Window w);

// A test that starts the program: skipped when it is not built or there is no display.
class ProgramProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Ends the programs still running.
  void TearDown() override;
  void forget(pid_t pid);

  Display* display_ = nullptr;
  std::string dir_;  // runtime directory of the started programs (0700)
  std::vector<pid_t> running_;
};

// Windows of other programs may vanish while the tree is walked; such errors are expected.
int ignoreXError(Display*, XErrorEvent*);

}  // namespace programtest
