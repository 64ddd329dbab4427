// Rectangle selection and the cutting planes in real frames: the Alt+drag rectangle picks
// the triangles (or, on the points path, the vertices) under it and is drawn in red; the
// translucent planes of the data reduction show only while their window's toggle is on.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/editing_state.h"
#include "editing/selection.h"
#include "view/view_input.h"
#include "view/view_state.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace viewtest {
namespace {

bool reddish(const std::array<int, 3>& p) { return p[0] > p[1] + 60 && p[0] > p[2] + 60; }

class SelectionDrawTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    loadCentredCubeFacingTheView();
  }
  void TearDown() override {
    gSelectionRectActive = 0;
    gSelectTrianglesMode = gSelectVerticesMode = 0;
    releasePickedTriangles();
    releasePickedVertices();
    gPointPicked = 0;
    gCuttingDepthSpinner = nullptr;
    gCuttingPlanesToggle = nullptr;
    ViewTest::TearDown();
  }
  // Window position (y from the bottom) of a model point in the frame's camera.
  static void windowOf(const Vector3f& p, float& wx, float& wy) {
    const double eye = gViewDistance + viewExtentSum();
    double mv[16], pr[16], out[3];
    for (int i = 0; i < 16; ++i) mv[i] = gSavedModelview[i], pr[i] = gSavedProjection[i];
    gluProject(p.x, p.y, p.z - eye, mv, pr, gSavedViewport, &out[0], &out[1], &out[2]);
    wx = static_cast<float>(out[0]);
    wy = static_cast<float>(out[1]);
  }
  // The triangles whose three corners land inside the rectangle, worked out here.
  static std::vector<int> trianglesInside(const SelectionRect& r) {
    std::vector<int> ids;
    for (int t = 0; t < gTriangleCount; ++t) {
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        float x = 0, y = 0;
        windowOf(gVertices[gTriangles[3 * t + c]], x, y);
        inside = inside && insideRectangle(x, y, r.x0, r.y0, r.x1, r.y1);
      }
      if (inside) ids.push_back(t);
    }
    return ids;
  }
  // Right half of the view over the cube: from the centre column to beyond the right side.
  static SelectionRect rightHalf() {
    float left = 0, bottom = 0, right = 0, top = 0;
    windowOf(Vector3f(-0.5f, -0.5f, 0.5f), left, bottom);
    windowOf(Vector3f(0.5f, 0.5f, 0.5f), right, top);
    return SelectionRect{kWidth / 2, static_cast<int>(bottom) - 12, static_cast<int>(right) + 12,
                         static_cast<int>(top) + 12};
  }
  // Rows between the rectangle's bottom and top whose right edge (within a pixel) is red.
  static int redRowsOnRightEdge(const Frame& f, const SelectionRect& r) {
    const int x = std::max(r.x0, r.x1), y0 = std::min(r.y0, r.y1), y1 = std::max(r.y0, r.y1);
    int rows = 0;
    for (int y = y0 + 3; y <= y1 - 3; ++y)
      if (reddish(f.at(x - 1, y)) || reddish(f.at(x, y)) || (x + 1 < kWidth && reddish(f.at(x + 1, y)))) ++rows;
    return rows;
  }
  static std::vector<int> picked() { return std::vector<int>(gPickedTriangles, gPickedTriangles + gPickedTriangleCount); }
};

TEST_F(SelectionDrawTest, TriangleModeFrameSelectsTheTrianglesUnderTheRectangleAndDrawsItInRed) {
  const SelectionRect r = rightHalf();
  ASSERT_LT(r.x1, kWidth - 2);
  ASSERT_GT(r.y0, 2);
  ASSERT_LT(r.y1, kHeight - 2);
  ASSERT_TRUE(allocatePickedTriangles(gTriangleCount));
  gSelectionRect = r;
  gSelectionRectActive = 1;

  // Without the triangle mode the rectangle neither selects nor shows.
  Frame off = drawFrame();
  EXPECT_EQ(gPickedTriangleCount, 0);
  EXPECT_EQ(redRowsOnRightEdge(off, r), 0);

  gSelectTrianglesMode = 1;
  // Dragged in each of the four directions, with back faces culled (H Lines off) and not.
  const SelectionRect drags[] = {r, {r.x1, r.y1, r.x0, r.y0}, {r.x0, r.y1, r.x1, r.y0}, {r.x1, r.y0, r.x0, r.y1}};
  const int rows = std::max(r.y0, r.y1) - std::min(r.y0, r.y1) - 5;
  for (int hiddenLines = 0; hiddenLines < 2; ++hiddenLines)
    for (const SelectionRect& d : drags) {
      setSwitch(kSwitchHiddenLines, hiddenLines);
      gSelectionRect = d;
      drawFrame();  // the culling switch is taken over at the start of a frame
      gPickedTriangleCount = 0;
      Frame on = drawFrame();
      // Only the two triangles of the +x side lie wholly right of the centre.
      EXPECT_EQ(picked(), std::vector<int>({10, 11})) << d.x0 << "," << d.y0 << " " << d.x1 << "," << d.y1;
      EXPECT_EQ(picked(), trianglesInside(r));
      EXPECT_GE(redRowsOnRightEdge(on, r), rows - 2)
          << "of " << rows << " dragged " << d.x0 << "," << d.y0 << " " << d.x1 << "," << d.y1 << " H Lines "
          << hiddenLines;
    }

  // A rectangle over the whole cube.
  gSelectionRect = SelectionRect{r.x1, r.y0, kWidth - r.x1, r.y1};
  drawFrame();
  EXPECT_EQ(gPickedTriangleCount, 12);

  // Releasing the drag keeps the last selection; the next frame outlines it on the model.
  gSelectionRectActive = 0;
  Frame after = drawFrame();
  EXPECT_EQ(gPickedTriangleCount, 12);
  EXPECT_EQ(redRowsOnRightEdge(after, r), 0);
  EXPECT_GT(after.count([](int red, int g, int b) { return red > g + 60 && red > b + 60; }), 100);
}

TEST_F(SelectionDrawTest, RectangleShowsOverTheModelInBothProjections) {
  ASSERT_TRUE(allocatePickedTriangles(gTriangleCount));
  gSelectTrianglesMode = 1;
  gSelectionRectActive = 1;
  for (int parallel = 0; parallel < 2; ++parallel) {
    gParallelProjection = parallel;
    drawFrame();
    // A narrow rectangle whose sides cross the middle of the front face.
    float cx = 0, cy = 0, top = 0, unused = 0;
    windowOf(Vector3f(0, 0, 0.5f), cx, cy);
    windowOf(Vector3f(0, 0.4f, 0.5f), unused, top);
    if (parallel) {
      // Parallel frames keep no matrices for picking: the front face spans the view's middle.
      cx = kWidth / 2.0f;
      cy = kHeight / 2.0f;
      top = cy + 20;
    }
    const int height = static_cast<int>(top - cy);
    ASSERT_GT(height, 10);
    gSelectionRect = SelectionRect{static_cast<int>(cx) - 8, static_cast<int>(cy) - height,
                                   static_cast<int>(cx) + 8, static_cast<int>(cy) + height};
    const Frame plain = drawFrame();
    ASSERT_GT(plain.depth[static_cast<int>(cy) * kWidth + static_cast<int>(cx) + 8], 0.0f);
    ASSERT_LT(plain.depth[static_cast<int>(cy) * kWidth + static_cast<int>(cx) + 8], 1.0f) << "the face is there";
    EXPECT_GE(redRowsOnRightEdge(plain, gSelectionRect), 2 * height - 8) << "parallel " << parallel;
  }
  gParallelProjection = 0;
}

TEST_F(SelectionDrawTest, TriangleSelectionNeedsThePickedList) {
  gSelectTrianglesMode = 1;
  gSelectionRect = rightHalf();
  gSelectionRectActive = 1;
  Frame f = drawFrame();
  EXPECT_EQ(gPickedTriangles, nullptr);
  EXPECT_EQ(redRowsOnRightEdge(f, gSelectionRect), 0);
}

TEST_F(SelectionDrawTest, PointsPathSelectsTheVerticesUnderTheRectangle) {
  setSwitch(kSwitchPoints, true);
  ASSERT_TRUE(allocatePickedVertices(gVertexCount));
  const SelectionRect r = rightHalf();
  gSelectionRect = r;
  gSelectionRectActive = 1;
  gSelectTrianglesMode = 1;  // the triangle mode does nothing on the points path
  drawFrame();
  EXPECT_EQ(gPickedVertexCount, 0);

  gSelectVerticesMode = 1;
  Frame f = drawFrame();
  ASSERT_EQ(gPickedVertexCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(gPickedVertices[3 * i], 0.5f) << i;
  // Vertices 1, 2, 5, 6 in index order.
  EXPECT_FLOAT_EQ(gPickedVertices[1], -0.5f);
  EXPECT_FLOAT_EQ(gPickedVertices[2], -0.5f);
  EXPECT_FLOAT_EQ(gPickedVertices[11], 0.5f);
  const int rows = std::max(r.y0, r.y1) - std::min(r.y0, r.y1) - 5;
  EXPECT_GE(redRowsOnRightEdge(f, r), rows - 2) << "of " << rows;
}

TEST_F(SelectionDrawTest, CuttingPlanesShowWhileTheReductionWindowsToggleIsOn) {
  // Seen from above the model's y axis, the plane through +x is face-on.
  gViewRotX = 90;
  gPickPoint = Vector3f(1, 0, 0);
  gCuttingDepth = 0.15;
  Fl_Group::current(nullptr);
  Fl_Spinner depth(0, 0, 50, 20);
  depth.range(-100000, 100000);
  depth.value(-1);
  Fl_Light_Button toggle(0, 0, 50, 20);
  toggle.value(1);
  const Frame plain = drawFrame();

  // Each missing condition keeps the planes away and the stored normals as they were.
  gCuttingPlaneNormal1[1] = 7;
  gPointPicked = 1;
  EXPECT_EQ(drawFrame().differingPixels(plain), 0);  // no Model Reduction window
  gCuttingDepthSpinner = &depth;
  gCuttingPlanesToggle = &toggle;
  toggle.value(0);
  EXPECT_EQ(drawFrame().differingPixels(plain), 0);
  EXPECT_EQ(gCuttingPlaneNormal1[1], 7);

  toggle.value(1);
  const Frame planes = drawFrame();
  int greener = 0, redder = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto a = plain.at(x, y), b = planes.at(x, y);
      if (b[1] - a[1] > 40) ++greener;
      if (b[0] - a[0] > 40) ++redder;
    }
  EXPECT_GT(greener, 3000);
  EXPECT_GT(redder, 3000);
  // Green plane through +x: normal -y; red plane turned by 0.15 about z.
  EXPECT_NEAR(gCuttingPlaneNormal1[0], 0, 1e-6);
  EXPECT_NEAR(gCuttingPlaneNormal1[1], -1, 1e-6);
  EXPECT_NEAR(gCuttingPlaneNormal2[0], std::sin(0.15), 1e-5);
  EXPECT_NEAR(gCuttingPlaneNormal2[1], -std::cos(0.15), 1e-5);
  // Drawn over the model without hiding it: the depth buffer is the plain frame's.
  EXPECT_EQ(planes.coverageDifference(plain), 0);

  gPointPicked = 0;
  EXPECT_EQ(drawFrame().differingPixels(plain), 0);
}

}  // namespace
}  // namespace viewtest
