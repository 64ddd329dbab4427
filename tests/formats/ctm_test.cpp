// OpenCTM: a file written by other tools, MG1 and MG2 round trips, the refused
// degenerate triangle and damaged files.
#include "core/mesh_model.h"
#include "formats/ctm.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

using testsupport::ModelTest;
namespace pt = platform::testing;

namespace {

class CtmTest : public ModelTest {};

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CtmTest, FileWrittenByOtherToolsOpens) {
  ASSERT_TRUE(importCtmFile(testsupport::sharedDataPath("ctm/squares_python_openctm.ctm").c_str()));
  EXPECT_GT(gVertexCount, 0);
  EXPECT_GT(gTriangleCount, 0);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  EXPECT_NE(gFaceNormals, nullptr);
}

TEST_F(CtmTest, LosslessAndPrecisionExportsReadBack) {
  std::vector<Vector3f> verts = testsupport::cubeVertices(3.0f);
  verts[6] = Vector3f(3.123456789f, -2.00004f, 7.77777f);
  testsupport::setModel(verts, testsupport::cubeTriangles());
  const std::string dir = testsupport::tempDir();
  for (bool lossless : {true, false}) {
    std::string path = dir + (lossless ? "/mg1.ctm" : "/mg2.ctm");
    pt::script().messageAnswers = {lossless ? platform::MessageAnswer::Yes : platform::MessageAnswer::No};
    ASSERT_TRUE(writeCtmFile(path.c_str()));
    StagedMesh back;
    std::string error;
    ASSERT_TRUE(readCtmFile(path.c_str(), back, error)) << error;
    ASSERT_EQ(back.vertexCount(), 8);
    // The library may reorder vertices and triangles: compare the triangles' corners.
    auto corners = [](const std::vector<Vector3f>& v, const std::vector<int>& t) {
      std::vector<std::array<float, 9>> out;
      for (std::size_t k = 0; k + 2 < t.size(); k += 3) {
        std::array<std::array<float, 3>, 3> c;
        for (int j = 0; j < 3; ++j) c[j] = {v[t[k + j]].x, v[t[k + j]].y, v[t[k + j]].z};
        int first = static_cast<int>(std::min_element(c.begin(), c.end()) - c.begin());  // keeps the winding
        std::array<float, 9> row;
        for (int j = 0; j < 3; ++j)
          for (int a = 0; a < 3; ++a) row[3 * j + a] = c[(first + j) % 3][a];
        out.push_back(row);
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    auto expected = corners(verts, testsupport::cubeTriangles());
    auto actual = corners(back.vertices, back.triangles);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      for (int a = 0; a < 9; ++a) {
        if (lossless) EXPECT_EQ(actual[k][a], expected[k][a]);
        else EXPECT_LE(std::fabs(actual[k][a] - expected[k][a]), 0.0001f + 1e-6f);
      }
  }
}

TEST_F(CtmTest, RefusedAndDamagedFilesKeepTheModel) {
  const std::string dir = testsupport::tempDir();
  // A point cloud saved as one triangle (0, 0, 0).
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 0});
  std::string degenerate = dir + "/point.ctm";
  ASSERT_TRUE(writeCtmFile(degenerate.c_str(), true));
  testsupport::setUnitCubeModel();
  std::string good = dir + "/cube.ctm";
  ASSERT_TRUE(writeCtmFile(good.c_str(), false));
  std::string bytes = readBytes(good);
  std::string truncated = dir + "/cut.ctm", garbage = dir + "/garbage.ctm";
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(garbage, std::ios::binary) << "OCTM this is not a mesh at all";
  for (const std::string& path : {degenerate, truncated, garbage, std::string("/nonexistent/x.ctm")}) {
    pt::clearRecords();
    EXPECT_FALSE(importCtmFile(path.c_str())) << path;
    EXPECT_EQ(gVertexCount, 8);
    EXPECT_EQ(gTriangleCount, 12);
    ASSERT_EQ(pt::messages().size(), 1u) << path;
    EXPECT_EQ(pt::messages()[0].text, "File data doesn't match or incompatible file.");
  }
  resetScene(true);
  EXPECT_FALSE(writeCtmFile((dir + "/none.ctm").c_str(), true));
}

}  // namespace
