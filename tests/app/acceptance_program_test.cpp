// The program as a user meets it, started as a process on the X server: a model named on
// the command line shows in the view and in the title, a second start's file opens in the
// first window; settings and the recent files survive an Alt+Q exit and a new start; an
// installation root that cannot be written is no reason to fail.
#include "platform/shown_bytes.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"
// X11 last: its macros clash with names in the headers above.
#include "tests/app/program_process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace programtest;

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::milliseconds(60000);

class ProgramAcceptanceTest : public ProgramProcessTest {
 protected:
  // Starts the program and waits for its window; 0 when none came.
  Window startWithWindow(Started& s, const std::vector<std::string>& args, const std::string& name,
                         const std::string& home = "", const std::function<void()>& beforeExec = nullptr) {
    s = start(dir_, args, dir_ + "/" + name + ".out", home, beforeExec);
    running_.push_back(s.pid);
    Window w = 0;
    waitFor(
        [&] {
          w = findWindow(display_, DefaultRootWindow(display_), s.pid);
          return w != 0 || waitExit(s.pid, std::chrono::milliseconds(0)) >= 0;
        },
        kStartLimit);
    return w;
  }
  bool waitForTitle(Window w, const std::string& suffix) {
    return waitFor(
        [&] {
          std::string t = windowTitle(display_, w);
          return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
        },
        std::chrono::seconds(60));
  }
  // Presses Alt+Q and waits for the end; the exit code (-1: still running).
  int quitWithAltQ(const Started& s, Window w) {
    int code = -1;
    // A key pressed while the window is still being set up may be lost: press again.
    waitFor(
        [&] {
          pressAltKey(display_, w, XK_q);
          code = waitExit(s.pid, std::chrono::milliseconds(2000));
          return code >= 0;
        },
        std::chrono::seconds(kExitLimit.count() / 1000));
    if (code >= 0) forget(s.pid);
    return code;
  }
};

// Pixels of the view that differ from the background of their row (the background is a
// vertical gradient, so the view's left column holds each row's colour).
int modelPixels(const Image& view) {
  int count = 0;
  for (int y = 0; y < view.height; ++y) {
    const auto bg = view.at(0, y);
    for (int x = 0; x < view.width; ++x) {
      const auto p = view.at(x, y);
      if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 24) ++count;
    }
  }
  return count;
}

// Waits for the view of the window to show a model: its pixels that differ from the
// background cover more than a fiftieth of it (lines and labels cover far less).
bool waitForModel(Display* display, Window w, Image& view, int& covered) {
  return waitFor(
      [&] {
        Window v = largestChild(display, w);
        view = v ? windowImage(display, v) : Image{};
        covered = view.width > 0 ? modelPixels(view) : 0;
        return view.width > 0 && covered > view.width * view.height / 50;
      },
      std::chrono::seconds(60));
}

TEST_F(ProgramAcceptanceTest, AFileOnTheCommandLineShowsAndASecondStartOpensItsFileInTheFirstWindow) {
  const std::string cube = dir_ + "/cube.ply";
  fs::copy_file(testsupport::dataPath("cube.ply"), cube);
  Started a;
  Window w = startWithWindow(a, {cube}, "a");
  ASSERT_NE(w, 0u) << testsupport::readTestFile(a.output);
  EXPECT_TRUE(waitForTitle(w, " - cube.ply")) << windowTitle(display_, w);
  EXPECT_EQ(windowTitle(display_, w), std::string(kTitle) + " - cube.ply");

  // The cube covers a good part of the view's middle: far more than lines and labels do.
  int covered = 0;
  Image view;
  const bool shown = waitForModel(display_, w, view, covered);
  EXPECT_TRUE(shown) << covered << " pixels differ from the background of " << view.width << " x " << view.height;
  if (const char* dump = std::getenv("KELMAR_TEST_DUMP_IMAGE")) {
    std::ostringstream ppm;
    ppm << "P6\n" << view.width << " " << view.height << "\n255\n";
    for (std::uint32_t p : view.pixels) ppm << char(p >> 16) << char(p >> 8) << char(p);
    writeFile(dump, ppm.str());
  }

  // A second start with another file hands it over and ends; the first window shows it.
  const std::string other = dir_ + "/other.ply";
  writeTetrahedron(other);
  Started b = start(dir_, {other}, dir_ + "/b.out");
  EXPECT_EQ(waitExit(b.pid, std::chrono::milliseconds(60000)), 0) << testsupport::readTestFile(b.output);
  EXPECT_TRUE(waitForTitle(w, " - other.ply")) << windowTitle(display_, w);
  EXPECT_EQ(findWindow(display_, DefaultRootWindow(display_), b.pid), 0u);
  EXPECT_EQ(waitExit(a.pid, std::chrono::milliseconds(0)), -1) << "the first instance ended";
}

// The settings file as the program writes it: ten recent paths, then the values.
std::string settingsText(const std::vector<std::string>& recent) {
  std::string text;
  for (const std::string& path : recent) text += path + "\n";
  text +=
      "vertex normal length : 12\n"
      "face normal length : 13\n"
      "dot size : 7\n"
      "point size : 3\n"
      "3d axis size : 2.5\n"
      "grid size : 20\n"
      "grid length : 5\n"
      "animation speed : 1.5\n"
      "image to mesh resolution : 30\n"
      "Background Color Top : 0.9 0.1 0.1\n"
      "Background Color Bottom : 0.1 0.2 0.8\n"
      "is animate on : 0\n"
      "is edges on : 1\n"
      "is 3daxis on : 0\n"
      "is smooth on : 1\n"
      "is hiddenlines on : 0\n"
      "is grids on : 0\n"
      "is cube on : 0\n"
      "Set Default StartUp Window Size : 100\n"
      "Set Default StartUp Window Theme : 2\n";
  return text;
}

bool near(const std::array<int, 3>& p, int r, int g, int b, int tolerance) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

TEST_F(ProgramAcceptanceTest, RecentFileAndSettingsSurviveAnAltQExitAndANewStart) {
  const std::string home = dir_ + "/home";
  fs::create_directories(home);
  std::vector<std::string> recent;
  for (int i = 0; i < 10; ++i) recent.push_back(dir_ + "/earlier" + std::to_string(i) + ".ply");
  const std::string settingsPath = home + "/settings.txt";
  writeFile(settingsPath, settingsText(recent));

  const std::string model = dir_ + "/opened model.ply";
  writeTetrahedron(model);
  Started a;
  Window w = startWithWindow(a, {model}, "a");
  ASSERT_NE(w, 0u) << testsupport::readTestFile(a.output);
  ASSERT_TRUE(waitForTitle(w, " - opened model.ply")) << windowTitle(display_, w);
  ASSERT_EQ(quitWithAltQ(a, w), 0) << testsupport::readTestFile(a.output);

  // The opened file is first, the others moved down one; every value was read, applied
  // to the window and written back as it was.
  std::vector<std::string> expected = recent;
  expected.insert(expected.begin(), model);
  expected.pop_back();
  EXPECT_EQ(testsupport::readTestFile(settingsPath), settingsText(expected));

  // A new start restores them: the view's background has the saved colours, and the
  // settings it writes at its exit are the same again.
  Started b;
  w = startWithWindow(b, {}, "b");
  ASSERT_NE(w, 0u) << testsupport::readTestFile(b.output);
  Image view;
  const bool coloured = waitFor(
      [&] {
        Window v = largestChild(display_, w);
        view = v ? windowImage(display_, v) : Image{};
        return view.height > 4 && near(view.at(1, 1), 230, 26, 26, 12) &&
               near(view.at(1, view.height - 2), 26, 51, 204, 12);
      },
      std::chrono::seconds(60));
  if (view.height > 4) {
    auto top = view.at(1, 1), bottom = view.at(1, view.height - 2);
    EXPECT_TRUE(coloured) << "top " << top[0] << "," << top[1] << "," << top[2] << " bottom " << bottom[0] << ","
                          << bottom[1] << "," << bottom[2];
  } else {
    ADD_FAILURE() << "no view to read";
  }
  ASSERT_EQ(quitWithAltQ(b, w), 0) << testsupport::readTestFile(b.output);
  EXPECT_EQ(testsupport::readTestFile(settingsPath), settingsText(expected));
}

TEST_F(ProgramAcceptanceTest, AWindowThatStartsMaximisedShowsTheWholeView) {
  // The start-up size "maximised" grows the window right after it is shown, before the view
  // has drawn: nothing else happens afterwards, and with the spinning cube only the
  // overlays change. Down the right edge and along the top, the view shows its background.
  for (const bool cube : {false, true}) {
    SCOPED_TRACE(cube ? "cube on" : "cube off");
    const std::string home = dir_ + (cube ? "/cube" : "/still");
    fs::create_directories(home);
    std::string settings = settingsText({});
    settings.replace(settings.find("StartUp Window Size : 100"), 25, "StartUp Window Size : 19");
    if (cube) settings.replace(settings.find("is cube on : 0"), 14, "is cube on : 1");
    writeFile(home + "/settings.txt", settings);
    Started s;
    Window w = startWithWindow(s, {}, cube ? "cube" : "still", home);
    ASSERT_NE(w, 0u) << testsupport::readTestFile(s.output);
    Image view;
    std::string fault;
    const bool whole = waitFor(
        [&] {
          Window v = largestChild(display_, w);
          view = v ? windowImage(display_, v) : Image{};
          if (view.width < 1100) return (fault = "the view is not maximised yet"), false;
          const auto top = view.at(1, 1), bottom = view.at(1, view.height - 2);
          auto rgb = [](const std::array<int, 3>& c) {
            return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
          };
          if (!near(top, 230, 26, 26, 12) || !near(bottom, 26, 51, 204, 12))
            return (fault = "the left corners are " + rgb(top) + " and " + rgb(bottom) + ", not the background"),
                   false;
          for (int y = 1; y < view.height - 1; y += 9)
            for (int x : {view.width - 2, view.width - 40})
              if (!near(view.at(x, y), view.at(1, y)[0], view.at(1, y)[1], view.at(1, y)[2], 12))
                return (fault = "right edge (" + std::to_string(x) + ", " + std::to_string(y) + ") not drawn"), false;
          for (int x = 1; x < view.width; x += 9)
            if (!near(view.at(x, 1), top[0], top[1], top[2], 12))
              return (fault = "top row at x " + std::to_string(x) + " not drawn"), false;
          return true;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(whole) << fault;
    ASSERT_EQ(quitWithAltQ(s, w), 0) << testsupport::readTestFile(s.output);
  }
}

// Under an address-space limit the renderer cannot live in (`ulimit -v 400000`, and less)
// the start says so on its error output and ends with code 1 before it opens a window;
// it ended with signal 11, or a bad_alloc, or a fontconfig error, and no word of the limit.
TEST_F(ProgramAcceptanceTest, AStartUnderAnAddressSpaceLimitTooSmallToDrawSaysSoAndEnds) {
  for (const rlim_t kilobytes : {rlim_t(300000), rlim_t(400000)}) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KB");
    const Started s = start(dir_, {}, dir_ + "/limited-" + std::to_string(kilobytes) + ".out", "", [kilobytes] {
      const rlimit limit{kilobytes * 1024, kilobytes * 1024};
      ::setrlimit(RLIMIT_AS, &limit);
    });
    running_.push_back(s.pid);
    const int code = waitExit(s.pid, kStartLimit);
    const std::string output = testsupport::readTestFile(s.output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("the address-space limit of this process (ulimit -v) is "), std::string::npos) << output;
  }
}

TEST_F(ProgramAcceptanceTest, AnInstallationRootThatCannotBeWrittenIsNoReasonToFail) {
  // An installation root holding only a settings file, made read-only. Root may write
  // through file modes, so the program then sees it through a read-only bind mount in a
  // mount namespace of its own; where that is not allowed, a root below a plain file
  // (which nobody can create) stands in.
  const std::string home = dir_ + "/readonly";
  fs::create_directories(home);
  std::vector<std::string> recent;
  for (int i = 0; i < 10; ++i) recent.push_back(dir_ + "/earlier" + std::to_string(i) + ".ply");
  const std::string settings = settingsText(recent);
  writeFile(home + "/settings.txt", settings);
  // The file read-only as well: the owner of a writable file in a read-only folder writes
  // it in place, as any program may.
  ::chmod((home + "/settings.txt").c_str(), 0444);
  ::chmod(home.c_str(), 0555);
  const std::string blocker = dir_ + "/plain-file";
  writeFile(blocker, "not a folder\n");
  const std::string fallbackHome = blocker + "/KELMAR";

  auto makeReadOnly = [home, fallbackHome] {
    bool mounted = ::geteuid() != 0;  // file modes suffice for other users
    if (!mounted && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
      mounted = true;
    if (!mounted) {
      ::setenv("KELMAR_HOME", fallbackHome.c_str(), 1);
      static const char note[] = "root below a plain file\n";
      if (::write(2, note, sizeof note - 1) < 0) {
      }
    }
  };

  const std::string model = dir_ + "/model.ply";
  writeTetrahedron(model);
  Started a;
  Window w = startWithWindow(a, {model}, "a", home, makeReadOnly);
  ASSERT_NE(w, 0u) << testsupport::readTestFile(a.output);
  EXPECT_TRUE(waitForTitle(w, " - model.ply")) << windowTitle(display_, w);
  ASSERT_EQ(quitWithAltQ(a, w), 0) << testsupport::readTestFile(a.output);
  const std::string output = testsupport::readTestFile(a.output);
  EXPECT_NE(output.find("Settings were not saved"), std::string::npos) << output;
  // The settings file was left as it was, and nothing was added beside it.
  EXPECT_EQ(testsupport::readTestFile(home + "/settings.txt"), settings);
  if (output.find("root below a plain file") == std::string::npos) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(home)) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"settings.txt"});
  }
  ::chmod(home.c_str(), 0755);
}

// A pipe at the settings' path is passed over: the window comes up with the defaults and a
// line on the error output says why (a read of the pipe would hold the start for good).
TEST_F(ProgramAcceptanceTest, ASettingsFileThatIsAPipeIsPassedOverAndTheWindowComesUp) {
  const std::string home = dir_ + "/pipe-home";
  fs::create_directories(home);
  ASSERT_EQ(::mkfifo((home + "/settings.txt").c_str(), 0600), 0);
  Started a;
  Window w = startWithWindow(a, {}, "a", home);
  ASSERT_NE(w, 0u) << testsupport::readTestFile(a.output);
  EXPECT_GE(quitWithAltQ(a, w), 0) << testsupport::readTestFile(a.output);
  const std::string output = testsupport::readTestFile(a.output);
  EXPECT_NE(output.find("Settings were not read: " + platform::shownPath(home + "/settings.txt") +
                        " is a pipe, not a file"),
            std::string::npos)
      << output;
}

// The shared objects mapped into the process (their file names), from its /proc maps.
std::vector<std::string> loadedLibraries(pid_t pid) {
  std::vector<std::string> names;
  std::istringstream maps(testsupport::readTestFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The image-file and video libraries and what they bring (raster and geodata formats,
// codecs, media frameworks, camera drivers): nothing a mesh needs.
const char* const kImageAndVideoLibraries[] = {"libopencv_imgcodecs",
                                               "libopencv_videoio",
                                               "libopencv_highgui",
                                               "libgdal",
                                               "libheif",
                                               "libde265",
                                               "libavcodec",
                                               "libavformat",
                                               "libgstreamer",
                                               "libdc1394",
                                               "libOpenEXR",
                                               "libpoppler",
                                               "libhdf5",
                                               "libx265",
                                               "libgphoto2"};

std::vector<std::string> imageAndVideoLibraries(pid_t pid) {
  std::vector<std::string> found;
  for (const std::string& name : loadedLibraries(pid))
    for (const char* library : kImageAndVideoLibraries)
      if (name.compare(0, std::strlen(library), library) == 0) found.push_back(name);
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

TEST_F(ProgramAcceptanceTest, TheProgramLoadsNoImageOrVideoLibraryForAMeshOrAPicture) {
  const std::string cube = dir_ + "/cube.ply";
  fs::copy_file(testsupport::dataPath("cube.ply"), cube);
  Started a;
  Window w = startWithWindow(a, {cube}, "a");
  ASSERT_NE(w, 0u) << testsupport::readTestFile(a.output);
  ASSERT_TRUE(waitForTitle(w, " - cube.ply")) << windowTitle(display_, w);
  // A frame with the model drawn: the view's idle duties and the first draw have run.
  Image view;
  int covered = 0;
  ASSERT_TRUE(waitForModel(display_, w, view, covered)) << "the cube was not drawn";
  ASSERT_FALSE(loadedLibraries(a.pid).empty()) << "no maps of the program to read";
  EXPECT_EQ(joined(imageAndVideoLibraries(a.pid)), "") << "loaded for a mesh";
  // The picture reader is started ahead of the first picture once the window is up, and
  // loads the image library in its own process.
  const auto pictureReaders = [&] {
    std::vector<pid_t> readers;
    for (const pid_t child : testsupport::childProcessesOf(a.pid)) {
      std::error_code error;
      if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == "kelmar-picture-reader")
        readers.push_back(child);
    }
    return readers;
  };
  std::vector<pid_t> ahead;
  EXPECT_TRUE(waitFor([&] { return (ahead = pictureReaders()).size() == 1; }, kStartLimit))
      << "no picture reader was started ahead of the first picture";

  // An image handed over by a second start opens as a mesh of its grey levels: the image
  // library is loaded by the picture reader, a program of its own, and still not by the
  // program.
  const std::string picture = dir_ + "/ramp.pgm";
  std::string pgm = "P5\n64 64\n255\n";
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) pgm += static_cast<char>(4 * x);
  writeFile(picture, pgm);
  Started b = start(dir_, {picture}, dir_ + "/b.out");
  EXPECT_EQ(waitExit(b.pid, std::chrono::milliseconds(60000)), 0) << testsupport::readTestFile(b.output);
  EXPECT_TRUE(waitForTitle(w, " - ramp.pgm")) << windowTitle(display_, w) << testsupport::readTestFile(a.output);
  EXPECT_EQ(joined(imageAndVideoLibraries(a.pid)).find("libopencv_imgcodecs"), std::string::npos)
      << joined(loadedLibraries(a.pid));
  std::string readers;
  for (const pid_t reader : pictureReaders()) readers += joined(imageAndVideoLibraries(reader));
  EXPECT_NE(readers.find("libopencv_imgcodecs"), std::string::npos) << "no picture reader with the image library";
  EXPECT_EQ(pictureReaders(), ahead) << "the picture was not read by the reader started ahead";
}

}  // namespace
