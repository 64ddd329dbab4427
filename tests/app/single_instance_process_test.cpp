// The program as a user starts it: a first start shows the window; later starts with a
// path hand it over and end with code 0; after the first is killed a new start takes
// over; closing the window ends the program with code 0.
#include "tests/support/test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kTitle = "KELMAR by TORVIK (v1.8.0)";

// The program next to the test programs' folder.
std::string programPath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "kelmar").string();
}

struct Started {
  pid_t pid = -1;
  std::string output;  // file receiving standard output and error
};

Started start(const std::string& runtimeDir, const std::vector<std::string>& args, const std::string& output) {
  Started s;
  s.output = output;
  s.pid = ::fork();
  if (s.pid == 0) {
    // The program ends with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::setenv("KELMAR_HOME", (runtimeDir + "/home").c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string program = programPath();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return s;
}

// Waits for the process to end; its exit code, or -1 when it still runs after the wait.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t windowPid(Display* display, Window w) {
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::string windowTitle(Display* display, Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// A small mesh file the program opens.
void writeTetrahedron(const std::string& path) {
  std::ofstream out(path);
  out << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
}

// The window whose title starts with the program's title and that belongs to the process.
Window findWindow(Display* display, Window parent, pid_t owner) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::string(name).rfind(kTitle, 0) == 0 && windowPid(display, children[i]) == owner) found = children[i];
      XFree(name);
    }
    if (!found) found = findWindow(display, children[i], owner);
  }
  if (children) XFree(children);
  return found;
}

// Windows of other programs may vanish while the tree is walked; such errors are expected.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class SingleInstanceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(programPath())) GTEST_SKIP() << "program not built: " << programPath();
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "no display";
    XSetErrorHandler(ignoreXError);
    dir_ = testsupport::tempDir();
    ::chmod(dir_.c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : running_) killAndReap(pid);
    if (display_) XCloseDisplay(display_);
  }
  Started startFirst(const std::string& name) {
    Started s = start(dir_, {}, dir_ + "/" + name + ".out");
    running_.push_back(s.pid);
    // Up once its window is there (the socket is made before the window).
    EXPECT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), s.pid) != 0; },
                        std::chrono::seconds(20)));
    return s;
  }
  void forget(pid_t pid) { running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end()); }

  Display* display_ = nullptr;
  std::string dir_;
  std::vector<pid_t> running_;
};

TEST_F(SingleInstanceProcessTest, SecondStartsHandOverTheirPathsAndEndWithZero) {
  Started a = startFirst("a");
  const std::string paths[] = {dir_ + "/one.ply", dir_ + "/two.ply"};
  for (const std::string& path : paths) writeTetrahedron(path);
  for (const std::string& path : paths) {
    auto begin = Clock::now();
    Started b = start(dir_, {path}, dir_ + "/b.out");
    EXPECT_EQ(waitExit(b.pid, std::chrono::milliseconds(2000)), 0) << readFile(b.output);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  }
  // The first instance got both, in the order they were sent.
  std::string marker = "Opening file from another start: ";
  ASSERT_TRUE(waitFor([&] { return readFile(a.output).find(paths[1]) != std::string::npos; },
                      std::chrono::seconds(10)))
      << readFile(a.output);
  std::string out = readFile(a.output);
  EXPECT_LT(out.find(marker + paths[0]), out.find(marker + paths[1]));

  // The window is still the program's one window: title and size as xwininfo shows them,
  // and the title names the file opened last.
  Window w = findWindow(display_, DefaultRootWindow(display_), a.pid);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(waitFor([&] { return windowTitle(display_, w) == std::string(kTitle) + " - two.ply"; },
                      std::chrono::seconds(10)))
      << windowTitle(display_, w);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_, w, &attributes));
  if (DisplayHeight(display_, DefaultScreen(display_)) >= 864) {
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);
  }

  // Closing the window (as the window manager's close button does) ends with code 0.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, w, False, NoEventMask, &close);
  XFlush(display_);
  EXPECT_EQ(waitExit(a.pid, std::chrono::milliseconds(10000)), 0) << readFile(a.output);
  forget(a.pid);
}

TEST_F(SingleInstanceProcessTest, AfterTheFirstIsKilledANewStartTakesOver) {
  Started a = startFirst("a");
  killAndReap(a.pid);
  forget(a.pid);
  ASSERT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), a.pid) == 0; },
                      std::chrono::seconds(10)));

  // A start with a path does not hand over to the dead instance: it becomes the first.
  writeTetrahedron(dir_ + "/c.ply");
  writeTetrahedron(dir_ + "/d.ply");
  Started c = start(dir_, {dir_ + "/c.ply"}, dir_ + "/c.out");
  running_.push_back(c.pid);
  ASSERT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), c.pid) != 0; },
                      std::chrono::seconds(20)))
      << readFile(c.output);
  EXPECT_EQ(waitExit(c.pid, std::chrono::milliseconds(10)), -1);

  Started d = start(dir_, {dir_ + "/d.ply"}, dir_ + "/d.out");
  EXPECT_EQ(waitExit(d.pid, std::chrono::milliseconds(2000)), 0);
  EXPECT_TRUE(waitFor([&] { return readFile(c.output).find(dir_ + "/d.ply") != std::string::npos; },
                      std::chrono::seconds(10)))
      << readFile(c.output);
}

}  // namespace
