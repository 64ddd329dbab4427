// The waits of a start, each in fresh processes of the real program under the X display
// of DISPLAY (Xvfb with LIBGL_ALWAYS_SOFTWARE=1 will do), each repeated five times
// (the aggregates give the median):
//   BM_StartToWindow           exec to the main window mapped;
//   BM_StartWithFileToTitle    exec with a file to the window's title naming it (the
//                              model opened); counter window_ms: exec to the window;
//   BM_HandOver                with a first instance running: exec of a second start with
//                              a file to its end, the file handed over (exit code 0);
//                              counter title_ms: exec to the first instance's title
//                              naming the file (opened there);
//   BM_BareWindowPeer          the peer: this benchmark program itself started again to
//                              show a bare FLTK window with a GL view (the floor of a start
//                              on this machine);
//   BM_StartToModel/<file>     exec with a file to the first frame that shows the model in
//                              the view (its middle no longer the background); for the STL,
//                              whose open asks "Do you want to unify duplicated vertices?",
//                              two rows, /Yes (corners merged) and /No (a triangle soup): the
//                              box is answered by its key (Return, Escape) as soon as it is
//                              mapped, nothing subtracted; counters box_median_ms and
//                              box_min_ms: exec to the box on screen;
//   BM_CtmViewerToModel/<file> the peer: the OpenCTM viewer (ctmviewer, Debian package
//                              openctm-tools) on the same file, timed the same way; skipped
//                              when it is not installed.
// The files of the model benchmarks: the bunny of ../shared/testdata/ply subdivided twice by
// the program's own Loop subdivision (1.1M triangles), written by the program's exports as
// ASCII PLY, OBJ, binary STL and lossless CTM, and as binary PLY by a block writer here (the
// program writes PLY as text); made once into $TMPDIR/kelmar-bench-start-files and kept.
// Every started program (ours and the peers) runs on the CPUs of KELMAR_BENCH_CPUS (default
// "0,1"; empty: wherever the system puts it), and this program watches from the others.
// Every start gets a private install root and socket folder, so nothing running on the
// machine answers its hand-over. The file opened is a small PLY made here, or the path
// given in KELMAR_BENCH_START_FILE. KELMAR_BENCH_PROGRAM names another build of the program
// to time instead (an earlier one, to compare on the same machine at the same time).
#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Window.H>
#include <FL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include "core/mesh_model.h"
#include "core/normals.h"
#include "editing/subdivision.h"
#include "formats/ctm.h"
#include "formats/obj.h"
#include "formats/ply.h"
#include "formats/stl.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGiveUpSeconds = 60.0;
std::string gSelf;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counters <prefix>median_ms and <prefix>min_ms of the times given (none: no counters).
void countMedianAndMin(benchmark::State& state, const std::string& prefix, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  state.counters[prefix + "median_ms"] = 1000 * median;
  state.counters[prefix + "min_ms"] = 1000 * seconds.front();
}

// The times of a benchmark's iterations, given to the state and kept for the median.
struct Times {
  benchmark::State& state;
  std::vector<double> seconds;
  void add(double s) {
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  ~Times() { countMedianAndMin(state, "", seconds); }
};

fs::path workDir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("kelmar-bench-start-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "runtime");
  ::chmod((dir / "runtime").c_str(), 0700);
  return dir;
}

// A small PLY (a square of two triangles) under the name given.
std::string smallPly(const std::string& name) {
  if (const char* given = std::getenv("KELMAR_BENCH_START_FILE"); given && *given) return given;
  const std::string path = (workDir() / name).string();
  std::ofstream(path) << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                         "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                         "0 0 0\n0.1 0 0\n0.1 0.1 0\n0 0.1 0\n3 0 1 2\n3 0 2 3\n";
  return path;
}

std::string program() {
  const char* other = std::getenv("KELMAR_BENCH_PROGRAM");
  return other && *other ? other : KELMAR_PROGRAM;
}

// The CPUs the started programs run on (KELMAR_BENCH_CPUS, "0,1" when unset).
cpu_set_t startCpus(bool& pin) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const char* given = std::getenv("KELMAR_BENCH_CPUS");
  const std::string list = given ? given : "0,1";
  pin = false;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const int cpu = std::atoi(list.substr(at, comma - at).c_str());
    if (cpu >= 0 && cpu < CPU_SETSIZE && comma > at) {
      CPU_SET(cpu, &set);
      pin = true;
    }
    at = comma + 1;
  }
  return set;
}

pid_t spawn(const std::vector<std::string>& args) {
  const fs::path dir = workDir();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KELMAR_HOME=", 12) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
      env.emplace_back(*e);
  env.push_back("KELMAR_HOME=" + (dir / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child takes the CPUs of this thread at its start: they are set for the spawn and
  // given back after it (a spawn shares the memory of this process, so it costs the same
  // however large this process is).
  bool pin = false;
  const cpu_set_t cpus = startCpus(pin);
  cpu_set_t own;
  CPU_ZERO(&own);
  pin = pin && ::sched_getaffinity(0, sizeof own, &own) == 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  if (pin) ::sched_setaffinity(0, sizeof own, &own);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Events of the display until `done` says so or the time is up; false on time-out.
template <class Done>
bool watch(Display* display, Clock::time_point start, Done done) {
  while (secondsSince(start) < kGiveUpSeconds) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (done(event)) return true;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return false;
}

// The display of DISPLAY once it accepts a connection, waiting up to kDisplayWaitSeconds
// for a server still starting; null when DISPLAY is unset or nothing answered in that time.
constexpr double kDisplayWaitSeconds = 15.0;
Display* openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    if (secondsSince(start) >= kDisplayWaitSeconds) return nullptr;
    ::usleep(20000);
  }
}

// A connection held from the start of the run to its end. An X server with no client left
// starts over (Xvfb does unless given -noreset), and a connection made while it does is
// refused: between two benchmarks, once the last started program has ended and the last
// watcher closed, the next watcher or the next program may find no display. With this one
// held, the server keeps running for the whole run.
Display* gHeldDisplay = nullptr;

struct Watcher {
  Display* display = gHeldDisplay ? openDisplay() : nullptr;
  Watcher() {
    if (display) XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  }
  ~Watcher() {
    if (display) XCloseDisplay(display);
  }
  // Waits for the first ordinary top-level window to be mapped (a toolkit's helper window of
  // a pixel or two does not count); 0 on time-out.
  Window waitForWindow(Clock::time_point start) {
    Window mapped = 0;
    watch(display, start, [&](const XEvent& e) {
      if (e.type != MapNotify || e.xmap.override_redirect) return false;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display, e.xmap.window, &a) || a.width < 32 || a.height < 32) return false;
      mapped = e.xmap.window;
      return true;
    });
    return mapped;
  }
  // Waits for the window's title to contain the text.
  bool waitForTitle(Window window, const std::string& text, Clock::time_point start) {
    XSelectInput(display, window, PropertyChangeMask);
    auto hasIt = [&] {
      char* name = nullptr;
      bool found = XFetchName(display, window, &name) && name && std::strstr(name, text.c_str());
      if (name) XFree(name);
      return found;
    };
    if (hasIt()) return true;
    return watch(display, start, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == XA_WM_NAME && hasIt();
    });
  }
};

bool needsDisplay(benchmark::State& state, Watcher& watcher) {
  if (watcher.display) return true;
  const char* name = std::getenv("DISPLAY");
  state.SkipWithError(name && *name ? ("the X display " + std::string(name) + " accepted no connection").c_str()
                                    : "no X display (DISPLAY) to start the program on");
  return false;
}

// Exec of the command to its first window mapped, for each iteration a fresh process.
void timeStartToWindow(benchmark::State& state, const std::vector<std::string>& command) {
  Watcher watcher;
  if (!needsDisplay(state, watcher)) return;
  Times times{state, {}};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(command);
    const Window window = watcher.waitForWindow(start);
    times.add(secondsSince(start));
    stop(pid);
    if (!window) return state.SkipWithError("no window was shown");
  }
}

void BM_StartToWindow(benchmark::State& state) { timeStartToWindow(state, {program()}); }

void BM_StartWithFileToTitle(benchmark::State& state) {
  Watcher watcher;
  if (!needsDisplay(state, watcher)) return;
  Times times{state, {}};
  const std::string file = smallPly("start-file.ply");
  const std::string name = fs::path(file).filename().string();
  double windowSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn({program(), file});
    const Window window = watcher.waitForWindow(start);
    windowSeconds += secondsSince(start);
    const bool titled = window && watcher.waitForTitle(window, name, start);
    times.add(secondsSince(start));
    stop(pid);
    if (!titled) return state.SkipWithError("the program did not show the file in its title");
  }
  state.counters["window_ms"] = benchmark::Counter(1000 * windowSeconds, benchmark::Counter::kAvgIterations);
}

void BM_HandOver(benchmark::State& state) {
  Watcher watcher;
  if (!needsDisplay(state, watcher)) return;
  Times times{state, {}};
  const std::string files[2] = {smallPly("hand-over-a.ply"), smallPly("hand-over-b.ply")};
  const pid_t first = spawn({program()});
  const Window window = watcher.waitForWindow(Clock::now());
  if (!window) {
    stop(first);
    return state.SkipWithError("the first instance showed no window");
  }
  double titleSeconds = 0;
  int k = 0;
  for (auto _ : state) {
    const std::string& file = files[k++ % 2];
    const Clock::time_point start = Clock::now();
    const pid_t second = spawn({program(), file});
    int status = -1;
    ::waitpid(second, &status, 0);
    times.add(secondsSince(start));
    const bool titled = watcher.waitForTitle(window, fs::path(file).filename().string(), start);
    titleSeconds += secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !titled) {
      state.SkipWithError("the second start did not hand its file over");
      break;
    }
  }
  stop(first);
  state.counters["title_ms"] = benchmark::Counter(1000 * titleSeconds, benchmark::Counter::kAvgIterations);
}

void BM_BareWindowPeer(benchmark::State& state) { timeStartToWindow(state, {gSelf, "--bare-window"}); }

// ---- Exec to the model on screen -------------------------------------------------------

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The window that draws the scene: the largest viewable child (our GL view), or the window
// itself when it has none (a GLUT window draws in its top level).
Window sceneWindow(Display* display, Window top) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  Window best = top;
  long bestArea = 0;
  if (XQueryTree(display, top, &root, &up, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
      if (static_cast<long>(a.width) * a.height > bestArea) {
        bestArea = static_cast<long>(a.width) * a.height;
        best = children[i];
      }
    }
    if (children) XFree(children);
  }
  return best;
}

struct Box {
  int x0, y0, x1, y1;  // screen coordinates, x1 and y1 past the end
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The other top-level windows on screen (a question the program asks over its window):
// their pixels are not the scene's.
std::vector<Box> otherWindows(Display* display, Window top) {
  std::vector<Box> boxes;
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count)) return boxes;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (children[i] == top || !XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    boxes.push_back({a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width});
  }
  if (children) XFree(children);
  return boxes;
}

// Whether the middle of the scene shows something other than the background: both views
// fill their background with a vertical gradient, so each row's colour is the one at the
// view's left edge. A model fitted to the view covers far more than 2% of its middle.
bool showsModel(Display* display, Window top) {
  const Window scene = sceneWindow(display, top);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, scene, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8)
    return false;
  int sx = 0, sy = 0;
  Window child = 0;
  XTranslateCoordinates(display, scene, DefaultRootWindow(display), 0, 0, &sx, &sy, &child);
  const int x0 = a.width / 4, y0 = a.height / 4, w = a.width / 2, h = a.height / 2;
  // One block from the left edge to the middle's right side, the middle's rows; the edge
  // is the first column on screen (a window placed at -1 has its first one off screen, and
  // X reads no pixels that are not on the screen).
  const int left = std::max(0, -sx);
  XImage* rows = XGetImage(display, scene, left, y0, x0 + w - left, h, AllPlanes, ZPixmap);
  long differing = 0;
  if (rows) {
    const std::vector<Box> covered = otherWindows(display, top);
    for (int y = 0; y < h; ++y) {
      const unsigned long bg = XGetPixel(rows, 0, y);
      for (int x = x0; x < x0 + w; ++x) {
        const unsigned long p = XGetPixel(rows, x - left, y);
        const int d = std::abs(int(p >> 16 & 0xff) - int(bg >> 16 & 0xff)) +
                      std::abs(int(p >> 8 & 0xff) - int(bg >> 8 & 0xff)) + std::abs(int(p & 0xff) - int(bg & 0xff));
        if (d <= 24) continue;
        bool hidden = false;
        for (const Box& b : covered) hidden = hidden || b.holds(sx + x, sy + y0 + y);
        if (!hidden) ++differing;
      }
    }
    XDestroyImage(rows);
  }
  return differing > static_cast<long>(w) * h / 50;
}

// A question the program asks while it opens the file, and the button the benchmark
// presses as soon as its box is on screen.
struct Question {
  const char* caption = nullptr;  // the box's title; none: nothing is asked
  bool yes = true;                // the answer: "Yes" by Return, "No" by Escape
};

bool titled(Display* display, Window window, const char* caption) {
  char* name = nullptr;
  const bool same = XFetchName(display, window, &name) && name && std::strcmp(name, caption) == 0;
  if (name) XFree(name);
  return same;
}

// The key a user presses on the box: Return gives its default button ("Yes"), Escape the
// other ("No"). The events go to the box's window itself, as a window manager's focus would
// send them (there is none on a bare X server).
void pressKey(Display* display, Window window, KeySym key) {
  XKeyEvent e{};
  e.display = display;
  e.window = window;
  e.root = DefaultRootWindow(display);
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(display, key);
  for (int type : {KeyPress, KeyRelease}) {
    e.type = type;
    XEvent event{};
    event.xkey = e;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display);
}

// Exec of the command to the first frame that shows the model, fresh processes. With a
// question, its box is answered the moment it is mapped and the time includes it; counters
// box_median_ms and box_min_ms give exec to the box on screen.
void timeStartToModel(benchmark::State& state, const std::vector<std::string>& command, Question question = {}) {
  Watcher watcher;
  if (!needsDisplay(state, watcher)) return;
  if (!fs::exists(command.back())) return state.SkipWithError(("no file " + command.back()).c_str());
  XSetErrorHandler(ignoreXError);
  Times times{state, {}};
  std::vector<double> boxSeconds;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(command);
    // Every window the program maps is a candidate; the largest on screen shows the scene.
    std::vector<Window> mapped{watcher.waitForWindow(start)};
    bool shown = false;
    bool answered = !question.caption;
    while (mapped.front() && !shown && secondsSince(start) < kGiveUpSeconds) {
      while (XPending(watcher.display)) {
        XEvent e;
        XNextEvent(watcher.display, &e);
        if (e.type == MapNotify && !e.xmap.override_redirect) mapped.push_back(e.xmap.window);
      }
      // The title is read on each round until the box is found (a toolkit may name a
      // window after mapping it); only the first box with the caption is answered.
      for (std::size_t i = 0; !answered && i < mapped.size(); ++i) {
        if (!titled(watcher.display, mapped[i], question.caption)) continue;
        boxSeconds.push_back(secondsSince(start));
        pressKey(watcher.display, mapped[i], question.yes ? XK_Return : XK_Escape);
        answered = true;
      }
      Window largest = 0;
      long area = 0;
      for (Window w : mapped) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(watcher.display, w, &a) && a.map_state == IsViewable &&
            static_cast<long>(a.width) * a.height > area) {
          area = static_cast<long>(a.width) * a.height;
          largest = w;
        }
      }
      shown = largest && showsModel(watcher.display, largest);
      if (!shown) {
        pollfd p{ConnectionNumber(watcher.display), POLLIN, 0};
        ::poll(&p, 1, 2);
      }
    }
    times.add(secondsSince(start));
    stop(pid);
    if (!answered)
      return state.SkipWithError(
          ("the program did not ask (no box \"" + std::string(question.caption) + "\" before the model showed)")
              .c_str());
    if (!shown) return state.SkipWithError("the model was not shown");
  }
  countMedianAndMin(state, "box_", boxSeconds);
}

// The files of the model benchmarks (see the top of the file), made on the first call.
struct ModelFile {
  const char* name;
  std::string path;
  bool asksUnify = false;  // the program asks whether to merge its corners (STL of this size)
};

// The model as binary little-endian PLY: float x y z, uchar-counted int triangles.
bool writeBinaryPly(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << gVertexCount
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << gTriangleCount
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<float> xyz(3 * static_cast<std::size_t>(gVertexCount));
  for (int i = 0; i < gVertexCount; ++i) {
    xyz[3 * i] = gVertices[i].x;
    xyz[3 * i + 1] = gVertices[i].y;
    xyz[3 * i + 2] = gVertices[i].z;
  }
  out.write(reinterpret_cast<const char*>(xyz.data()), static_cast<std::streamsize>(xyz.size() * sizeof(float)));
  std::vector<char> faces(13 * static_cast<std::size_t>(gTriangleCount));
  for (int t = 0; t < gTriangleCount; ++t) {
    faces[13 * t] = 3;
    std::memcpy(&faces[13 * t + 1], &gTriangles[3 * t], 12);
  }
  out.write(faces.data(), static_cast<std::streamsize>(faces.size()));
  return static_cast<bool>(out);
}

const std::vector<ModelFile>& modelFiles() {
  static std::vector<ModelFile> files;
  if (!files.empty()) return files;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "kelmar-bench-start-files";
  files = {{"bunny_1m.ply", (dir / "bunny_1m.ply").string()},
           {"bunny_1m_ascii.ply", (dir / "bunny_1m_ascii.ply").string()},
           {"bunny_1m.obj", (dir / "bunny_1m.obj").string()},
           {"bunny_1m.stl", (dir / "bunny_1m.stl").string(), true},
           {"bunny_1m.ctm", (dir / "bunny_1m.ctm").string()}};
  bool all = true;
  for (const ModelFile& f : files) all = all && fs::exists(f.path);
  if (all) return files;
  const std::string bunny = std::string(KELMAR_SHARED_TESTDATA_DIR) + "/ply/bun_zipper.ply";
  fs::create_directories(dir);
  if (!importPlyFile(bunny.c_str()) || !loopSubdivideMesh() || !loopSubdivideMesh()) {
    std::fprintf(stderr, "%s could not be read and subdivided: the model benchmarks are skipped.\n", bunny.c_str());
    return files;
  }
  std::fprintf(stderr, "Writing the bunny of %d triangles to %s\n", gTriangleCount, dir.c_str());
  std::vector<Vector3f> faceNormals(gTriangleCount);
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, faceNormals.data());
  const bool written =
      writeBinaryPly(files[0].path) &&
      writePlyAscii(files[1].path.c_str(), true, gVertexCount, gTriangleCount, gVertices, nullptr, gTriangles) &&
      writeObjFile(nullptr, nullptr, files[2].path.c_str(), gVertexCount, gTriangleCount, gVertices, gTriangles) &&
      writeStlFile(gTriangleCount, gVertices, faceNormals.data(), gTriangles, files[3].path.c_str(), true) &&
      writeCtmFile(files[4].path.c_str(), true);
  if (!written) std::fprintf(stderr, "The bunny files could not all be written to %s.\n", dir.c_str());
  return files;
}

std::string ctmViewer() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    if (fs::exists(fs::path(dir) / "ctmviewer")) return (fs::path(dir) / "ctmviewer").string();
  return "";
}

void BM_StartToModel(benchmark::State& state, const std::string& path) { timeStartToModel(state, {program(), path}); }

// The STL: the program asks "Do you want to unify duplicated vertices?" (caption
// "Warning") once the file is read, and the answer is given at once.
void BM_StartToModelAnswering(benchmark::State& state, const std::string& path, bool yes) {
  timeStartToModel(state, {program(), path}, Question{"Warning", yes});
}

void BM_CtmViewerToModel(benchmark::State& state, const std::string& path) {
  const std::string viewer = ctmViewer();
  if (viewer.empty()) return state.SkipWithError("ctmviewer is not installed (Debian package openctm-tools)");
  timeStartToModel(state, {viewer, path});
}

class BareView : public Fl_Gl_Window {
 public:
  BareView(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {}
  void draw() override {
    glClearColor(0.2f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

int runBareWindow() {
  Fl_Window window(800, 625, "bare window");
  BareView view(0, 25, 800, 600);
  window.end();
  window.show();
  return Fl::run();
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::canonical("/proc/self/exe").string();
  if (argc == 2 && std::strcmp(argv[1], "--bare-window") == 0) return runBareWindow();
  benchmark::Initialize(&argc, argv);
  // This program watches from the CPUs the started programs do not run on.
  bool pin = false;
  const cpu_set_t started = startCpus(pin);
  cpu_set_t watching;
  if (pin && ::sched_getaffinity(0, sizeof watching, &watching) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &started)) CPU_CLR(cpu, &watching);
    if (CPU_COUNT(&watching) > 0) ::sched_setaffinity(0, sizeof watching, &watching);
  }
  for (auto* b : {benchmark::RegisterBenchmark("BM_StartToWindow", BM_StartToWindow),
                  benchmark::RegisterBenchmark("BM_StartWithFileToTitle", BM_StartWithFileToTitle),
                  benchmark::RegisterBenchmark("BM_HandOver", BM_HandOver),
                  benchmark::RegisterBenchmark("BM_BareWindowPeer", BM_BareWindowPeer)})
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
  for (const ModelFile& file : modelFiles()) {
    const std::string ours = std::string("BM_StartToModel/") + file.name;
    std::vector<benchmark::internal::Benchmark*> rows;
    if (file.asksUnify) {
      rows.push_back(
          benchmark::RegisterBenchmark((ours + "/Yes").c_str(), BM_StartToModelAnswering, file.path, true));
      rows.push_back(
          benchmark::RegisterBenchmark((ours + "/No").c_str(), BM_StartToModelAnswering, file.path, false));
    } else {
      rows.push_back(benchmark::RegisterBenchmark(ours.c_str(), BM_StartToModel, file.path));
    }
    rows.push_back(benchmark::RegisterBenchmark((std::string("BM_CtmViewerToModel/") + file.name).c_str(),
                                                BM_CtmViewerToModel, file.path));
    for (auto* b : rows) b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
  }
  gHeldDisplay = openDisplay();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gHeldDisplay) XCloseDisplay(gHeldDisplay);
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
