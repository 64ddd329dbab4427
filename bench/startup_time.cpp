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
//                              show a bare FLTK window with a GL view, the same libraries
//                              loaded (the floor of a start on this machine).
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

// The times of a benchmark's iterations, given to the state and kept for the median.
struct Times {
  benchmark::State& state;
  std::vector<double> seconds;
  void add(double s) {
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  ~Times() {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    state.counters["median_ms"] = 1000 * median;
    state.counters["min_ms"] = 1000 * seconds.front();
  }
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
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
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

struct Watcher {
  Display* display = XOpenDisplay(nullptr);
  Watcher() {
    if (display) XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  }
  ~Watcher() {
    if (display) XCloseDisplay(display);
  }
  // Waits for the first ordinary top-level window to be mapped; 0 on time-out.
  Window waitForWindow(Clock::time_point start) {
    Window mapped = 0;
    watch(display, start, [&](const XEvent& e) {
      if (e.type != MapNotify || e.xmap.override_redirect) return false;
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
  state.SkipWithError("no X display (DISPLAY) to start the program on");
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
  for (auto* b : {benchmark::RegisterBenchmark("BM_StartToWindow", BM_StartToWindow),
                  benchmark::RegisterBenchmark("BM_StartWithFileToTitle", BM_StartWithFileToTitle),
                  benchmark::RegisterBenchmark("BM_HandOver", BM_HandOver),
                  benchmark::RegisterBenchmark("BM_BareWindowPeer", BM_BareWindowPeer)})
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
