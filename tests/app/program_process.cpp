// Starting the real program and looking at its window from another X client.
#include "tests/support/test_support.h"
// X11 last: its macros clash with names in the headers above.
#include "tests/app/program_process.h"
#include "tests/support/open_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#ifdef KELMAR_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace programtest {

namespace fs = std::filesystem;

// findWindow takes this as a prefix, so the real title may go on after it, but a new version
// number in the program's title has to be made here too.
const char* const kTitle = "KELMAR by TORVIK (v1.8.0)";

std::string programPath() {
  std::error_code ec;
  // The path comes from the running test binary, not from the working directory:
  // /build/tests/app_test gives /build/kelmar.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "kelmar").string();
}

Started start(const std::string& runtimeDir, const std::vector<std::string>& args, const std::string& output,
              const std::string& home, const std::function<void()>& beforeExec) {
  Started s;
  s.output = output;
  std::string program = programPath();
  std::string root = home.empty() ? runtimeDir + "/home" : home;
  s.pid = ::fork();
  if (s.pid == 0) {
    // The program ends with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Both streams share one open file and so one write position: their output follows on instead
    // of overwriting each other. An earlier run's output is cut off.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::setenv("KELMAR_HOME", root.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Called after the redirection and the variables are set, so it can change either, and what it
    // prints lands in the output file.
    if (beforeExec) beforeExec();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the closing null. It returns only on failure; the child then ends with 127
    // through _exit, which skips the exit handlers and buffered output it inherited from the test.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // The parent does not wait: the program may not have a window yet, so callers poll for it.
  return s;
}

int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the process runs. Once it returns the pid, the process is reaped and
    // the number must not be signalled again; see forget.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An exit code is given as it is; a death by signal becomes 128 plus its number, so SIGKILL
    // (9) reads as 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The pid must be a child not yet reaped. SIGKILL cannot be caught, so the wait without a limit
// does end.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  // The condition is tried before the clock is looked at, so it runs at least once, and once more
  // after the last sleep. A slow condition is not interrupted by the limit.
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {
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
}  // namespace

std::string windowTitle(Display* display, Window w) {
  // The UTF-8 name first (what desktops show), else the classic one.
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is counted in 32-bit units, so 4096 allows 16 KB of title. A property of another
  // type comes back without data and leads to the classic name.
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty text{};
  if (XGetWMName(display, w, &text) && text.value) {
    title.assign(reinterpret_cast<char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return title;
}

Window findWindow(Display* display, Window parent, pid_t owner) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  // A window that vanished makes the query fail, and counts as having no match below it.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      // The title alone could belong to another copy of the program on the same display, so the
      // process must match too.
      if (std::string(name).rfind(kTitle, 0) == 0 && windowPid(display, children[i]) == owner) found = children[i];
      XFree(name);
    }
    // Goes down the tree because a window manager may have put the program's window inside a frame
    // of its own.
    if (!found) found = findWindow(display, children[i], owner);
  }
  if (children) XFree(children);
  return found;
}

Window largestChild(Display* display, Window w) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, w, &root, &up, &children, &count)) return 0;
  Window best = 0;
  long bestArea = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    // Only mapped direct children count; of two with the same area the first listed is kept.
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    long area = static_cast<long>(a.width) * a.height;
    if (area > bestArea) {
      bestArea = area;
      best = children[i];
    }
  }
  if (children) XFree(children);
  return best;
}

void writeTetrahedron(const std::string& path) {
  // Four faces wound so that their normals point outwards, closing the solid: 0 2 1 on the floor
  // faces down z.
  writeFile(path,
            "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
            "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
            "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
}

void sendClose(Display* display, Window w) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events it selected. It is a request, which the program may answer with a question
  // first.
  XSendEvent(display, w, False, NoEventMask, &close);
  XFlush(display);
}

bool clickAt(Display* display, Window w, int x, int y) {
#ifdef KELMAR_HAVE_XTEST
  int event = 0, error = 0, major = 0, minor = 0;
  // The extension can be built in here and still be absent from the server.
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
  int rx = 0, ry = 0;
  Window child = 0;
  // XTest moves the real pointer, so the point has to be in root coordinates, and the click goes
  // to whatever window lies on top there.
  XTranslateCoordinates(display, w, DefaultRootWindow(display), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  return true;
#else
  (void)display, (void)w, (void)x, (void)y;
  return false;
#endif
}

Window shownPopup(Display* display) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
        a.width > 1 && a.height > 1)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void pressAltKey(Display* display, Window w, unsigned long keysym) {
  XWindowAttributes a{};
  XGetWindowAttributes(display, w, &a);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, w, DefaultRootWindow(display), a.width / 2, a.height / 2, &x, &y, &child);
  XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  const KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
#ifdef KELMAR_HAVE_XTEST
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display, &event, &error, &major, &minor)) {
    // Alt goes down before the key and up after it, so the server itself marks the key as pressed
    // with Alt.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
    return;
  }
#endif
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.x = a.width / 2;
    e.xkey.y = a.height / 2;
    e.xkey.x_root = x;
    e.xkey.y_root = y;
    e.xkey.same_screen = True;
    // No Alt key is really down on this path, so the event has to carry the modifier itself.
    e.xkey.state = Mod1Mask;
    e.xkey.keycode = key;
    e.xkey.time = CurrentTime;
    XSendEvent(display, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(display);
}

Image windowImage(Display* display, Window w) {
  Image image;
  XWindowAttributes a{};
  // An unmapped window has no pixels to read; the caller gets an image of width 0, as it does when
  // the read fails.
  if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return image;
  XImage* x = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                        ZPixmap);
  if (!x) return image;
  image.width = a.width;
  image.height = a.height;
  image.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
  // Scales a colour field of any width to 0..255. Mask 0xF800 gives shift 11 and max 31, so a
  // field of 31 becomes 255 and 16 becomes 131. A zero mask must return early, or the search for
  // its lowest bit would not end.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (!mask) return 0u;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int row = 0; row < a.height; ++row)
    for (int col = 0; col < a.width; ++col) {
      unsigned long p = XGetPixel(x, col, row);
      image.pixels[static_cast<std::size_t>(row) * a.width + col] =
          (channel(p, x->red_mask) << 16) | (channel(p, x->green_mask) << 8) | channel(p, x->blue_mask);
    }
  XDestroyImage(x);
  return image;
}

// Xlib's default handler ends the process on an error; with this one the failed call just returns,
// and the callers check its result.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

void ProgramProcessTest::SetUp() {
  if (!fs::exists(programPath())) GTEST_SKIP() << "program not built: " << programPath();
  KELMAR_OPEN_TEST_DISPLAY(display_, "the program's window");
  XSetErrorHandler(ignoreXError);
  dir_ = testsupport::tempDir();
  ::chmod(dir_.c_str(), 0700);
}

void ProgramProcessTest::TearDown() {
  // Runs after a skipped SetUp as well, when the list is empty and the display may be null.
  for (pid_t pid : running_) killAndReap(pid);
  if (display_) XCloseDisplay(display_);
}

void ProgramProcessTest::forget(pid_t pid) {
  // For a program the test has already reaped: its number may be given to another process, which
  // TearDown would then kill.
  running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
}

}  // namespace programtest
