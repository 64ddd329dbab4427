// Helpers shared by the tests: a fixture with the platform hooks installed and a clean
// model, small meshes set straight into the model, and test data paths.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ostream>

// Exact comparison of positions in tests (copies must be bit-for-bit the same values), and
// how a failing comparison prints them.
inline bool operator==(const Vector3f& a, const Vector3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vector3f& a, const Vector3f& b) { return !(a == b); }
inline std::ostream& operator<<(std::ostream& out, const Vector3f& v) {
  return out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

namespace testsupport {

// Installs the platform hooks (message boxes recorded, answers scripted, no sleeping,
// fatal exits thrown as platform::testing::ProcessExit) and resets the scene.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// ModelTest for multi-object files: the object palette is built (as at start-up) and the
// object list is released after each test.
class ObjectListTest : public ModelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Replaces the model by these arrays (counts, allocation, bounds, normals).
void setModel(const std::vector<Vector3f>& vertices, const std::vector<int>& triangles);
// A unit cube from (0,0,0) to (1,1,1): 8 vertices, 12 outward-facing triangles.
void setUnitCubeModel();
std::vector<Vector3f> cubeVertices(float size = 1.0f);
std::vector<int> cubeTriangles();
// Six times the volume the triangles enclose, signed: positive when the faces turn
// counter-clockwise seen from outside. Faces turned round (or a mirrored model) flip its
// sign; for an open surface it still changes with the facing and the place.
double signedVolume(const std::vector<Vector3f>& points, const std::vector<int>& triangles);

// Folder tests/data of the repository, and the shared test data folder.
std::string dataPath(const std::string& name);
std::string sharedDataPath(const std::string& name);
// The shared test data folder: $KELMAR_SHARED_TESTDATA when set, else ../shared/testdata
// beside the checkout. sharedDataPresent() is false when that folder does not exist (a
// clone with nothing beside it).
std::string sharedDataDir();
bool sharedDataPresent();

// First statement of a test that reads the shared test data: skips it, saying why, when
// the folder is absent.
#define KELMAR_REQUIRE_SHARED_TESTDATA()                                                       \
  do {                                                                                         \
    if (!testsupport::sharedDataPresent())                                                     \
      GTEST_SKIP() << "needs the shared test data folder " << testsupport::sharedDataDir()     \
                   << ", which is absent (a clone without ../shared/testdata beside it)";      \
  } while (0)
// A fresh empty directory for the calling test (emptied again on every call), in the
// temporary folder. It is removed when the test ends (one made outside a test: when the
// program ends); a failed test's stays when KELMAR_KEEP_TEST_FILES=1.
std::string tempDir();
// Writes the bytes as a file of that name in the calling test's own folder (made empty
// on the test's first write, kept for its later ones) and returns the path.
std::string writeTestFile(const std::string& name, const std::string& bytes);
// The whole file's bytes; empty when it cannot be read.
std::string readTestFile(const std::string& path);
// Runs a program (looked for on PATH) with these arguments, each handed over as it is (no
// shell: quotes, spaces and '$' in a path mean nothing), its output and errors dropped. Its
// exit code; -1 when it could not be started or ended by a signal (one that used no
// processor time for testsupport::kBlockedSeconds is ended so). 127: no such program.
int runProgram(const std::vector<std::string>& arguments);
// A Unix-domain stream socket bound at path (a socket where a file is asked for); its
// descriptor, which the caller closes, or -1 when none could be made there.
int boundSocket(const std::string& path);
// A Unix-domain stream socket connected to the socket at path (of any length); its
// descriptor, or -1.
int connectedSocket(const std::string& path);

// Builds the program's main window once per test program, as the program does once per run.
void ensureMainWindow();

}  // namespace testsupport
