// The cutting-tool models: the files shipped with the program, files that are missing or
// do not match their own counts, and the release of the models with the scene.
#include "cnc/tool_models.h"
#include "core/mesh_model.h"
#include "tests/cnc/cnc_fixture.h"

#include <algorithm>

namespace cnctest {
namespace {

// Fixture that adds what a load of tool models needs to the CNC start values: the install root,
// where the shipped files are looked up, and a unit cube as the scene's model, because
// loadToolModels refuses to run in a scene without one. A failed ASSERT here keeps the test body
// from running.
class ToolModelsTest : public CncTest {
 protected:
  void SetUp() override {
    CncTest::SetUp();
    ASSERT_TRUE(platform::ensureInstallRoot());
    testsupport::setUnitCubeModel();
  }
};

// Looks at the first `count` vertices alone, so a caller can measure one ring of a model; `v` must
// hold at least that many. The distance is taken from the y axis for the mill and from the z axis
// for the bit.
float largestRadius(const Vector3f* v, int count, bool axisAlongY) {
  float r = 0;
  for (int i = 0; i < count; ++i) {
    const float a = v[i].x, b = axisAlongY ? v[i].z : v[i].y;
    r = std::max(r, std::sqrt(a * a + b * b));
  }
  return r;
}

TEST_F(ToolModelsTest, ShippedModelsLoadScaledWithUnitNormals) {
  ASSERT_TRUE(loadToolModels()) << (platform::testing::messages().empty() ? "" : platform::testing::messages()[0].text);
  EXPECT_TRUE(platform::testing::messages().empty());
  ASSERT_GT(gBitModelTriangleCount, 100);
  ASSERT_GT(gMillModelTriangleCount, 100);
  // The mill's cutting part has the default cutter radius once scaled; it stands on y = 0.
  ToolModel mill;
  ASSERT_TRUE(readToolModel(millModelPath(), kMillModelScale, mill));
  float lowest = 1e9f, highest = -1e9f;
  for (const Vector3f& p : mill.vertices) {
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_NEAR(lowest, 0.0f, 1e-4);
  EXPECT_GT(highest, kToolShaftLength);
  // This depends on the vertex order in the file: the first 64 vertices must be the ring at the
  // cutting end, since a later, wider ring would change the result.
  EXPECT_NEAR(largestRadius(mill.vertices.data(), 64, true), 5.0f, 0.01f) << "the first ring is the cutting end";
  // The bit lies along z.
  ToolModel bit;
  ASSERT_TRUE(readToolModel(bitModelPath(), kBitModelScale, bit));
  EXPECT_NEAR(largestRadius(bit.vertices.data(), 48, false), 4.1f * kBitModelScale, 0.01f);
  for (const ToolModel* m : {&mill, &bit}) {
    int unit = 0;
    // Each comparison adds 0 or 1. A zero-length normal is off by 1 and a NaN compares false, so
    // neither is counted and the total falls short of the number of faces.
    for (const Vector3f& n : m->faceNormals) unit += std::fabs(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) - 1) < 1e-4;
    EXPECT_EQ(unit, static_cast<int>(m->faceNormals.size())) << "no degenerate face";
    const int corners = static_cast<int>(m->triangles.size());
    EXPECT_TRUE(std::all_of(m->triangles.begin(), m->triangles.end(),
                            [&](int k) { return k >= 0 && k < static_cast<int>(m->vertices.size()); }))
        << corners;
  }
}

// The faces count from 1, so with three positions the corner 4//3 is out of range and the file is
// refused. Surplus normals are no error: five normals for three positions still load, cut to three
// slots.
TEST_F(ToolModelsTest, BadOrMissingFilesAreReportedNotFollowed) {
  struct Case {
    const char* name;
    const char* text;  // null: no such file
    bool ok;
  } cases[] = {
      {"missing", nullptr, false},
      {"more normals than positions", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 1 0 0\n"
                                      "f 1//1 2//2 3//3\n", true},
      {"face beyond the positions", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//2 4//3\n", false},
      {"no faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", false},
      {"cut short in a position", "v 0 0 0\nv 1 0 0\nv 0 1\nf 1//1 2//2 3//3\n", false},
  };
  for (const Case& c : cases) {
    const std::string path = c.text ? testsupport::writeTestFile(std::string(c.name) + ".obj", c.text)
                                    : testsupport::tempDir() + "/absent.obj";
    ToolModel m;
    // The scale of 2 takes the second position from x = 1 to x = 2, while the face normal must
    // stay of length 1.
    const ReadResult r = readToolModel(path, 2.0f, m);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message;
    if (!c.ok) {
      EXPECT_FALSE(r.message.empty()) << c.name;
      // A refused file must not leave the positions read before the error in the output.
      EXPECT_TRUE(m.vertices.empty()) << c.name;
    } else {
      EXPECT_EQ(m.normals.size(), 3u) << c.name << ": one normal slot per position";
      EXPECT_FLOAT_EQ(m.vertices[1].x, 2.0f) << c.name << ": scaled";
      EXPECT_FLOAT_EQ(m.faceNormals[0].z, 1.0f) << c.name;
    }
  }
}

TEST_F(ToolModelsTest, AMissingModelIsReportedAndTheOtherStillLoads) {
  const std::string mill = millModelPath();
  const std::string aside = mill + ".aside";
  ASSERT_EQ(std::rename(mill.c_str(), aside.c_str()), 0);
  const bool both = loadToolModels();
  // The shipped file gets its name back before the first check on the result, so a failing check
  // cannot leave it renamed for the tests that follow.
  std::rename(aside.c_str(), mill.c_str());
  EXPECT_FALSE(both);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_NE(platform::testing::messages()[0].text.find("VerticalEndMill.obj"), std::string::npos);
  EXPECT_EQ(gMillModelVertices, nullptr);
  EXPECT_EQ(gMillModelTriangleCount, 0);
  EXPECT_GT(gBitModelTriangleCount, 0);
}

TEST_F(ToolModelsTest, RefusedWithoutAModelAndReleasedWithTheScene) {
  ASSERT_TRUE(loadToolModels());
  // Cleared by hand, so that the 1 expected below can come only from resetScene.
  gToolModelsUnread = 0;
  resetScene(false);
  EXPECT_EQ(gBitModelVertices, nullptr);
  EXPECT_EQ(gMillModelTriangles, nullptr);
  EXPECT_EQ(gBitModelTriangleCount, 0);
  EXPECT_EQ(gToolModelsUnread, 1) << "the next Load Tools reads the files again";
  // The reset took the cube away too, so this load is refused. The single message also shows that
  // the first load reported nothing.
  EXPECT_FALSE(loadToolModels());
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, "Why don't you import a triangular model first?");
}

}  // namespace
}  // namespace cnctest
