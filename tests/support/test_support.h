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

// Replaces the model by these arrays (counts, allocation, bounds, normals).
void setModel(const std::vector<Vector3f>& vertices, const std::vector<int>& triangles);
// A unit cube from (0,0,0) to (1,1,1): 8 vertices, 12 outward-facing triangles.
void setUnitCubeModel();
std::vector<Vector3f> cubeVertices(float size = 1.0f);
std::vector<int> cubeTriangles();

// Folder tests/data of the repository, and the shared test data folder.
std::string dataPath(const std::string& name);
std::string sharedDataPath(const std::string& name);
// A fresh empty directory for the calling test (emptied again on every call).
std::string tempDir();
// Writes the bytes as a file of that name in the calling test's own folder (made empty
// on the test's first write, kept for its later ones) and returns the path.
std::string writeTestFile(const std::string& name, const std::string& bytes);

}  // namespace testsupport
