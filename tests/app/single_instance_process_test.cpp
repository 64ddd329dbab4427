// The program as a user starts it: a first start shows the window; later starts with a
// path hand it over and end with code 0; after the first is killed a new start takes
// over; closing the window ends the program with code 0.
#include "tests/support/test_support.h"
// X11 last: its macros clash with names in the headers above.
#include "tests/app/program_process.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace programtest;

class SingleInstanceProcessTest : public ProgramProcessTest {
 protected:
  Started startFirst(const std::string& name) {
    Started s = start(dir_, {}, dir_ + "/" + name + ".out");
    running_.push_back(s.pid);
    // Up once its window is there (the socket is made before the window).
    EXPECT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), s.pid) != 0; },
                        std::chrono::seconds(60)));
    return s;
  }
};

TEST_F(SingleInstanceProcessTest, SecondStartsHandOverTheirPathsAndEndWithZero) {
  Started a = startFirst("a");
  const std::string paths[] = {dir_ + "/one.ply", dir_ + "/two.ply"};
  for (const std::string& path : paths) writeTetrahedron(path);
  for (const std::string& path : paths) {
    // A second start hands its path over and ends by itself (the bound is generous: a
    // loaded two-core machine starts the program slowly; speed is not the point here).
    Started b = start(dir_, {path}, dir_ + "/b.out");
    EXPECT_EQ(waitExit(b.pid, std::chrono::seconds(60)), 0) << testsupport::readTestFile(b.output);
  }
  // The first instance got both, in the order they were sent.
  std::string marker = "Opening file from another start: ";
  ASSERT_TRUE(waitFor([&] { return testsupport::readTestFile(a.output).find(paths[1]) != std::string::npos; },
                      std::chrono::seconds(60)))
      << testsupport::readTestFile(a.output);
  std::string out = testsupport::readTestFile(a.output);
  EXPECT_LT(out.find(marker + paths[0]), out.find(marker + paths[1]));

  // The window is still the program's one window: title and size as xwininfo shows them,
  // and the title names the file opened last.
  Window w = findWindow(display_, DefaultRootWindow(display_), a.pid);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(waitFor([&] { return windowTitle(display_, w) == std::string(kTitle) + " - two.ply"; },
                      std::chrono::seconds(60)))
      << windowTitle(display_, w);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_, w, &attributes));
  if (DisplayHeight(display_, DefaultScreen(display_)) >= 864) {
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);
  }

  // Closing the window (as the window manager's close button does) ends with code 0.
  sendClose(display_, w);
  EXPECT_EQ(waitExit(a.pid, std::chrono::milliseconds(60000)), 0) << testsupport::readTestFile(a.output);
  forget(a.pid);
}

TEST_F(SingleInstanceProcessTest, AfterTheFirstIsKilledANewStartTakesOver) {
  Started a = startFirst("a");
  killAndReap(a.pid);
  forget(a.pid);
  ASSERT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), a.pid) == 0; },
                      std::chrono::seconds(60)));

  // A start with a path does not hand over to the dead instance: it becomes the first.
  writeTetrahedron(dir_ + "/c.ply");
  writeTetrahedron(dir_ + "/d.ply");
  Started c = start(dir_, {dir_ + "/c.ply"}, dir_ + "/c.out");
  running_.push_back(c.pid);
  ASSERT_TRUE(waitFor([&] { return findWindow(display_, DefaultRootWindow(display_), c.pid) != 0; },
                      std::chrono::seconds(60)))
      << testsupport::readTestFile(c.output);
  EXPECT_EQ(waitExit(c.pid, std::chrono::milliseconds(10)), -1);

  Started d = start(dir_, {dir_ + "/d.ply"}, dir_ + "/d.out");
  EXPECT_EQ(waitExit(d.pid, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(waitFor([&] { return testsupport::readTestFile(c.output).find(dir_ + "/d.ply") != std::string::npos; },
                      std::chrono::seconds(60)))
      << testsupport::readTestFile(c.output);
}

}  // namespace
