// A model of points is visible the moment it is installed, whatever the Points switch
// says; the Points switch a point file turns on does not make the next mesh a cloud of
// points, while a Points switch the user turned on stays on.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "formats/open_dispatch.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <FL/glut.H>

#include <cmath>
#include <string>
#include <vector>

namespace viewtest {
namespace {

// A grid of 40 x 40 points in the plane z = 0, 0.1 units wide (a scanner's metres).
std::string pointGridFile() {
  std::string text;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 40; ++i)
      text += std::to_string(i * 0.0025) + " " + std::to_string(j * 0.0025) + " 0\n";
  return testsupport::writeTestFile("grid.xyz", text);
}

// A closed tetrahedron as a small OFF file of the same size.
std::string tetrahedronFile() {
  return testsupport::writeTestFile("tetra.off",
                                    "OFF\n4 4 0\n0 0 0\n0.1 0 0\n0 0.1 0\n0 0 0.1\n"
                                    "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
}

// Pixels that differ from an empty frame of the same background.
int drawnPixels(const Frame& f, const Frame& empty) { return f.differingPixels(empty); }

class PointsShownTest : public ViewTest {
 protected:
  Frame emptyFrame() {
    resetScene(true);
    return drawFrame();
  }
  void open(const std::string& path) {
    const ReadResult read = openMeshFile(path.c_str(), true);
    ASSERT_TRUE(read.ok) << read.message;
    gModelLoaded = 1;
    gViewRotX = gViewRotY = gViewRotZ = 0;
  }
};

TEST_F(PointsShownTest, APointModelIsDrawnAsPointsWithoutThePointsSwitch) {
  const Frame empty = emptyFrame();
  // Points set straight into the model, as the scanning module's rendering start does.
  std::vector<Vector3f> points;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 40; ++i) points.emplace_back(i * 0.0025f - 0.05f, j * 0.0025f - 0.05f, 0.0f);
  testsupport::setModel(points, {});
  gModelLoaded = 1;
  gViewRotX = gViewRotY = gViewRotZ = 0;
  ASSERT_EQ(toolbarSwitchOn(kSwitchPoints), 0);
  EXPECT_GT(drawnPixels(drawFrame(), empty), 400) << "the points show at once";
}

TEST_F(PointsShownTest, AMeshAfterAPointFileIsASurfaceUnlessTheUserChosePoints) {
  const Frame empty = emptyFrame();
  open(pointGridFile());
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 1) << "a point file shows in points mode";
  EXPECT_GT(drawnPixels(drawFrame(), empty), 400);

  open(tetrahedronFile());
  const Frame surface = drawFrame();
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 0) << "the mesh is shown as a surface";
  EXPECT_GT(surface.coverage(), 2000) << "filled triangles, not four points";

  // The user turns Points off and on again by hand: the next mesh keeps the user's choice.
  open(pointGridFile());
  drawFrame();
  setSwitch(kSwitchPoints, false);
  drawFrame();
  setSwitch(kSwitchPoints, true);
  drawFrame();
  open(tetrahedronFile());
  const Frame points = drawFrame();
  EXPECT_EQ(toolbarSwitchOn(kSwitchPoints), 1) << "the user's Points switch stays on";
  EXPECT_LT(points.coverage(), 100) << "the mesh is drawn as its points";
}

}  // namespace
}  // namespace viewtest
