// The CNC tools in a real view: with "Load Tools" on, the selected tool and its model are
// drawn over the background; the cut happens in the display pass only while simulating.
#include "view/buffers.h"
#include "tests/view/view_fixture.h"

#include "cnc/cnc_state.h"
#include "cnc/material_removal.h"
#include "cnc/tool_models.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/services.h"
#include "tests/cnc/turning_cylinder.h"
#include "view/view_state.h"

#include <cmath>
#include <cstdlib>

namespace viewtest {
namespace {

class CncToolsViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_TRUE(platform::ensureInstallRoot());
    const cnctest::TubeMesh m = cnctest::turningTube(25, -75, 75, 72, 30);
    testsupport::setModel(m.vertices, m.triangles);
    gModelLoaded = 1;
    deleteModelBuffers();
    createModelBuffers();
    gViewRotX = gViewRotY = gViewRotZ = 0;
    ASSERT_TRUE(loadToolModels());
    gToolModelsUnread = 0;
    // A ball mill standing clear above the work piece.
    gBallMillTool = 1;
    gShowMillModel = 1;
    gToolX = 0, gToolY = 40, gToolZ = 0, gCutterRadius = 5;
  }
  void TearDown() override {
    gToolsLoaded = gBallMillTool = gShowMillModel = gSimulationOn = 0;
    gToolX = -10, gToolY = 48, gToolZ = -5;
    forgetCutIndex();
    ViewTest::TearDown();
  }
};

// Pixels that differ (by more than a little) between two frames.
int changedPixels(const Frame& a, const Frame& b) {
  int n = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      auto p = a.at(x, y), q = b.at(x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++n;
    }
  return n;
}

TEST_F(CncToolsViewTest, LoadedToolStandsOutFromTheBackground) {
  const Frame without = drawFrame();
  gToolsLoaded = 1;
  const Frame with = drawFrame();
  // Above the work piece the frame without tools shows the background only; where the
  // tool stands the pixels now differ from it.
  const int toolPixels = changedPixels(with, without);
  EXPECT_GT(toolPixels, 150);
  // The tool is lit grey and cyan: not the background's grey gradient.
  int coloured = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      auto c = with.at(x, y);
      auto b = without.at(x, y);
      if (b == with.at(x, y)) continue;
      if (std::abs(c[1] - c[0]) > 20 || std::abs(c[2] - c[0]) > 20) ++coloured;
    }
  EXPECT_GT(coloured, 30) << "the cyan end mill model shows";

  gShowMillModel = 0;
  const Frame shaftOnly = drawFrame();
  EXPECT_GT(changedPixels(shaftOnly, without), 50) << "the shaft and ball alone";
  EXPECT_LT(changedPixels(shaftOnly, without), toolPixels) << "the model adds to the tool";
}

TEST_F(CncToolsViewTest, DisplayCutsOnlyWhileSimulating) {
  gToolY = 26;  // 4 mm into the top of the tube
  gToolsLoaded = 1;
  const std::vector<Vector3f> before(gVertices, gVertices + gVertexCount);
  drawFrame();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), gVertices,
                         [](const Vector3f& a, const Vector3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
  gSimulationOn = 1;
  drawFrame();
  float top = 0;
  for (int i = 0; i < gVertexCount; ++i)
    if (std::fabs(gVertices[i].x) < 1 && std::fabs(gVertices[i].z) < 1) top = std::max(top, gVertices[i].y);
  EXPECT_NEAR(top, 21.0f, 0.5f) << "the ball's bottom is at 26 - 5";
  gSimulationOn = 0;
  gToolsLoaded = 0;  // Load Tools off: neither drawing nor cutting
  gSimulationOn = 1;
  const std::vector<Vector3f> cut(gVertices, gVertices + gVertexCount);
  gToolY = 23;
  drawFrame();
  EXPECT_EQ(gVertices[0].y, cut[0].y);
  for (int i = 0; i < gVertexCount; ++i) ASSERT_EQ(gVertices[i].y, cut[i].y) << i;
}

}  // namespace
}  // namespace viewtest
