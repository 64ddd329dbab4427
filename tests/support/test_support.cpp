// The model fixtures: the subsystems connected as the program connects them at start,
// the platform hooks, a clean scene for every test and the program's main window.
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include "app/connect.h"
#include "app/main_window.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/palette.h"
#include "core/window_state.h"
#include "formats/multi_object.h"
#include "formats/open_dispatch.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
std::string gOwnHome;
// The KELMAR_HOME the test found, put back when it ends.
std::optional<std::string> gFoundHome;

// The folder of this process's installation roots: its own in the temporary folder; in a
// test program that a test started (one test run afresh in a process of its own), its own
// inside the starting test's root, the KELMAR_HOME it inherited, so that the starting test
// removes it when it ends, however the program it started ended (an _exit, a signal).
std::filesystem::path ownHomePath() {
  const std::string own = "kelmar-home-" + std::to_string(::getpid());
  const char* inherited = std::getenv("KELMAR_HOME");
  const std::filesystem::path starter = inherited ? inherited : "";
  std::error_code ec;
  if (starter.filename().string().rfind("kelmar-home-", 0) == 0 && starter.filename() != own &&
      std::filesystem::is_directory(starter, ec))
    return starter / own;
  return std::filesystem::temp_directory_path() / own;
}

// The test programs connect the subsystems as the program does at start.
[[maybe_unused]] const bool gConnected = [] {
  connectSubsystems();
  return true;
}();
}

void ModelTest::SetUp() {
  // Every test gets an installation root of its own, so settings saved by one test
  // never reach another running beside it.
  static const std::string home = ownHomePath().string();
  gOwnHome = home;
  // Made anew by this process: a folder or link another user put under the name in between
  // is never taken for the test's own. Open to others for entering, whatever the umask.
  std::filesystem::remove_all(gOwnHome);
  std::filesystem::create_directories(std::filesystem::path(gOwnHome).parent_path());
  if (::mkdir(gOwnHome.c_str(), 0700) != 0 || ::chmod(gOwnHome.c_str(), 0755) != 0)
    FAIL() << "the test's installation root cannot be made anew: " << gOwnHome << ": " << std::strerror(errno);
  const char* found = std::getenv("KELMAR_HOME");
  gFoundHome = found ? std::optional<std::string>(found) : std::nullopt;
  ::setenv("KELMAR_HOME", gOwnHome.c_str(), 1);
  platform::testing::installHooks();
  connectSubsystems();
  resetScene(true);
  // What the last open was (points or a mesh) outlives the scene reset; a test starts as
  // the program does, with nothing opened yet, whichever test ran before it.
  gPointCloudLoaded = 0;
  platform::testing::clearRecords();
}

void ModelTest::TearDown() {
  allocation_testing::failAllocationAfter(-1);
  resetScene(true);
  platform::testing::uninstallHooks();
  std::error_code ec;
  std::filesystem::remove_all(gOwnHome, ec);
  if (gFoundHome)
    ::setenv("KELMAR_HOME", gFoundHome->c_str(), 1);
  else
    ::unsetenv("KELMAR_HOME");
}

void setModel(const std::vector<Vector3f>& vertices, const std::vector<int>& triangles) {
  resetScene(false);
  gVertexCount = static_cast<int>(vertices.size());
  gTriangleCount = static_cast<int>(triangles.size() / 3);
  allocateMeshArrays();
  std::copy(vertices.begin(), vertices.end(), gVertices);
  std::copy(triangles.begin(), triangles.end(), gTriangles);
  updateModelBounds();
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
}

void ObjectListTest::SetUp() {
  ModelTest::SetUp();
  if (!gObjectPalette) buildObjectPalette();
}

void ObjectListTest::TearDown() {
  releaseObjectArrays(true);
  gObjectCount = 0;
  ModelTest::TearDown();
}

void setUnitCubeModel() { setModel(cubeVertices(), cubeTriangles()); }

void ensureMainWindow() {
  if (gMainWindow) return;
  static char name[] = "kelmar";
  static char* argv[] = {name, nullptr};
  buildMainWindow(1, argv);
  EXPECT_TRUE(waitShown(gMainWindow, "the main window"));
  flushEvents();
}

}  // namespace testsupport
