// The frame of the 3D view drawn in a real window and read back: background, the
// render switches, status line and frame counter, failure reporting.
#include "tests/view/view_fixture.h"

#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/geometry.h"
#include "app/main_window.h"
#include "app/slider_tip.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/draw_model.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace viewtest {
namespace {

bool isBlack(int r, int g, int b) { return r < 40 && g < 40 && b < 40; }
bool isCyan(int r, int g, int b) { return r < 90 && g > 150 && b > 150; }
bool isYellow(int r, int g, int b) { return r > 150 && g > 150 && b < 90; }
bool isRed(int r, int g, int b) { return r > 150 && g < 80 && b < 80; }

// The background value of a row: the gradient runs linearly from the bottom to the top.
int expectedGradient(float bottom, float top, int row) {
  float t = (row + 0.5f) / kHeight;
  return static_cast<int>(std::lround(255.0f * (bottom + (top - bottom) * t)));
}

using FrameTest = ViewTest;

TEST_F(FrameTest, EmptySceneShowsTheBackgroundGradient) {
  Frame frame;
  for (int i = 0; i < 3; ++i) frame = drawFrame();
  for (int row : {0, kHeight / 2, kHeight - 1}) {
    int expected = expectedGradient(gBackgroundBottomColor[0], gBackgroundTopColor[0], row);
    for (int x : {0, kWidth / 2, kWidth - 1}) {
      auto c = frame.at(x, row);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(c[ch], expected, 1) << "row " << row << " x " << x;
    }
  }
  // The top and bottom rows are the settings' colours 0.7 and 0.3 grey.
  EXPECT_NEAR(frame.at(5, kHeight - 1)[0], 178, 1);
  EXPECT_NEAR(frame.at(5, 0)[0], 77, 1);
}

TEST_F(FrameTest, BackgroundFollowsTheColourSettings) {
  const float top[3] = {1, 0, 0}, bottom[3] = {0, 0, 1};
  float oldTop[3], oldBottom[3];
  std::memcpy(oldTop, gBackgroundTopColor, sizeof oldTop);
  std::memcpy(oldBottom, gBackgroundBottomColor, sizeof oldBottom);
  std::memcpy(gBackgroundTopColor, top, sizeof top);
  std::memcpy(gBackgroundBottomColor, bottom, sizeof bottom);
  Frame frame = drawFrame();
  std::memcpy(gBackgroundTopColor, oldTop, sizeof oldTop);
  std::memcpy(gBackgroundBottomColor, oldBottom, sizeof oldBottom);
  auto high = frame.at(10, kHeight - 1), low = frame.at(10, 0);
  EXPECT_GT(high[0], 250);
  EXPECT_LT(high[2], 5);
  EXPECT_LT(low[0], 5);
  EXPECT_GT(low[2], 250);
}

TEST_F(FrameTest, CubeShowsOnlyWhenLoaded) {
  Frame empty = drawFrame();
  testsupport::setUnitCubeModel();
  createModelBuffers();
  EXPECT_EQ(drawFrame().differingPixels(empty), 0) << "a model that is not loaded is not drawn";
  gModelLoaded = 1;
  Frame cube = drawFrame();
  EXPECT_GT(cube.differingPixels(empty), 2000);
}

TEST_F(FrameTest, BufferSizesFollowTheModel) {
  loadCube();
  EXPECT_EQ(bufferByteSize(gVertexBuffer), 12 * gVertexCount);
  EXPECT_EQ(bufferByteSize(gNormalBuffer), 12 * gVertexCount);
  EXPECT_EQ(bufferByteSize(gIndexBuffer), 12 * gTriangleCount);
  EXPECT_EQ(gOffsetBuffer, 0u);

  // Delete and create again: new ids for the model arrays, the colour buffer stays.
  ensureVertexColors();
  unsigned colors = gColorBuffer;
  EXPECT_EQ(bufferByteSize(colors), 16 * gVertexCount);
  deleteModelBuffers();
  EXPECT_EQ(gVertexBuffer, 0u);
  EXPECT_EQ(gIndexBuffer, 0u);
  EXPECT_EQ(gColorBuffer, colors);
  createModelBuffers();
  EXPECT_NE(gVertexBuffer, 0u);
  EXPECT_EQ(gOffsetBuffer, 0u);
  EXPECT_EQ(bufferByteSize(colors), 16 * gVertexCount);
}

TEST_F(FrameTest, FlatAndSmoothPathsCoverTheSameSurface) {
  loadCube();
  Frame empty;
  {
    gModelLoaded = 0;
    empty = drawFrame();
    gModelLoaded = 1;
  }
  Frame flat = drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Flat rendering is running.");
  setSwitch(kSwitchSmooth, true);
  const long long uploads = gUploaded.uploads;
  Frame smooth = drawFrame();
  for (int i = 0; i < 3; ++i) drawFrame();
  EXPECT_EQ(gUploaded.uploads, uploads) << "frames draw from the buffers without uploading again";
  EXPECT_EQ(gFlatShading, 0);
  EXPECT_EQ(std::string(gStatusText), "Smooth rendering is running.");
  EXPECT_GT(smooth.coverage(), 2000);
  EXPECT_LT(smooth.coverageDifference(flat), 50);
  EXPECT_GT(smooth.differingPixels(empty), 2000);
}

// A dense grid facing the view, its triangles stored row after row: the buffer path hands
// the index buffer over in runs, and every run must land where the flat path draws it.
TEST_F(FrameTest, BufferPathDrawsEveryTriangleOfALargeMesh) {
  const int n = 200;  // 80,000 triangles: several runs
  std::vector<Vector3f> vertices;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) vertices.emplace_back(float(i) / n - 0.5f, float(j) / n - 0.5f, 0.0f);
  std::vector<int> triangles;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.insert(triangles.end(), {a, b, d, a, d, c});
    }
  testsupport::setModel(vertices, triangles);
  gModelLoaded = 1;
  deleteModelBuffers();
  createModelBuffers();
  gViewRotX = gViewRotY = gViewRotZ = 0;
  const Frame flat = drawFrame();
  setSwitch(kSwitchSmooth, true);
  const Frame smooth = drawFrame();
  ASSERT_GT(flat.coverage(), 2000);
  EXPECT_LT(smooth.coverageDifference(flat), 50) << "a run of triangles is missing or misplaced";
  // The rows the grid covers; its first and last quarter hold the first and last runs.
  int low = kHeight, high = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (flat.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f) low = std::min(low, y), high = std::max(high, y);
  ASSERT_GT(high - low, 20);
  // Mesh edges are drawn from the same index buffer: dark lines (so fine here that they
  // only darken the surface) over the whole grid, its first rows as well as its last.
  setSwitch(kSwitchMesh, true);
  const Frame edges = drawFrame();
  setSwitch(kSwitchMesh, false);
  auto darkenedInRows = [&](int first, int last) {
    int count = 0;
    for (int y = first; y <= last; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const std::array<int, 3> lined = edges.at(x, y), plain = smooth.at(x, y);
        if (flat.depth[static_cast<size_t>(y) * kWidth + x] < 1.0f && lined[0] + 6 < plain[0]) ++count;
      }
    return count;
  };
  const int quarter = (high - low) / 4;
  const int quarterPixels = flat.coverage() / 4;
  EXPECT_GT(darkenedInRows(low, low + quarter), quarterPixels / 2) << "edges of the first triangles";
  EXPECT_GT(darkenedInRows(high - quarter, high), quarterPixels / 2) << "edges of the last triangles";
}

// Each switch changes the pixels it is expected to change, compared with the plain surface.
TEST_F(FrameTest, EachRenderSwitchChangesItsPixels) {
  loadCube();
  gModelLoaded = 0;
  const Frame empty = drawFrame();
  gModelLoaded = 1;
  const Frame surface = drawFrame();
  const int surfaceCoverage = surface.differingPixels(empty);
  const int surfaceBlack = surface.count(isBlack);

  setSwitch(kSwitchWireframe, true);
  setSwitch(kSwitchMesh, true);
  Frame wire = drawFrame();
  EXPECT_EQ(toolbarSwitchOn(kSwitchMesh), 0) << "Wireframe turns Mesh off";
  int wireCoverage = wire.differingPixels(empty);
  EXPECT_GT(wireCoverage, 100);
  EXPECT_LT(wireCoverage, surfaceCoverage / 2);
  setSwitch(kSwitchWireframe, false);

  setSwitch(kSwitchMesh, true);
  EXPECT_GT(drawFrame().count(isBlack), surfaceBlack + 100) << "black triangle edges";
  setSwitch(kSwitchMesh, false);

  setSwitch(kSwitchDots, true);
  EXPECT_GT(drawFrame().count(isBlack), surfaceBlack + 8) << "black rims of the dots";
  setSwitch(kSwitchDots, false);

  setSwitch(kSwitchPoints, true);
  Frame points = drawFrame();
  int pointCoverage = points.differingPixels(empty);
  EXPECT_GT(pointCoverage, 0);
  EXPECT_LT(pointCoverage, 100) << "eight vertices only";
  setSwitch(kSwitchBoundingBox, true);
  EXPECT_GT(drawFrame().differingPixels(points), 2000) << "the translucent box over the points";
  setSwitch(kSwitchBoundingBox, false);
  setSwitch(kSwitchPoints, false);

  setSwitch(kSwitchFaceNormals, true);
  setFaceNormalLines(true);
  EXPECT_GT(drawFrame().count(isCyan), 20);
  setSwitch(kSwitchFaceNormals, false);
  setFaceNormalLines(false);
  EXPECT_EQ(gFaceNormalLines, nullptr);

  setSwitch(kSwitchVertexNormals, true);
  setVertexNormalLines(true);
  EXPECT_GT(drawFrame().count(isYellow), 10);
  setSwitch(kSwitchVertexNormals, false);
  setVertexNormalLines(false);

  // Border edges: one red segment along the front bottom edge.
  gBorderEdgeLines = newArrayNoThrow<Vector3f>(2);
  gBorderEdgeLines[0] = Vector3f(0, 0, 1);
  gBorderEdgeLines[1] = Vector3f(1, 0, 1);
  gBorderEdgeCount = 1;
  int surfaceRed = surface.count(isRed);
  setSwitch(kSwitchEdges, true);
  EXPECT_GT(drawFrame().count(isRed), surfaceRed + 20);
  setSwitch(kSwitchEdges, false);

  setSwitch(kSwitchGrids, true);
  EXPECT_GT(drawFrame().differingPixels(surface), 200) << "grid under the model";
  setSwitch(kSwitchGrids, false);

  setSwitch(kSwitch3DAxis, true);
  EXPECT_GT(drawFrame().differingPixels(surface), 50) << "axis gizmo";
  setSwitch(kSwitch3DAxis, false);

  setSwitch(kSwitchCube, true);
  Frame cube = drawFrame();
  EXPECT_GT(cube.differingPixels(surface), 50) << "corner cube and text";
  setSwitch(kSwitchCube, false);

  EXPECT_EQ(drawFrame().differingPixels(surface), 0) << "all switches off again";
}

TEST_F(FrameTest, PointDetailSliderThinsThePoints) {
  if (!gPointDetailSlider) {
    Fl_Group::current(nullptr);
    gPointDetailSlider = new MyValueSlider(0, 0);
    gPointDetailSlider->bounds(1, 100);
  }
  loadCube();
  gModelLoaded = 0;
  const Frame empty = drawFrame();
  gModelLoaded = 1;
  setSwitch(kSwitchPoints, true);
  gPointDetailSlider->value(1);
  int all = drawFrame().differingPixels(empty);
  gPointDetailSlider->value(2);
  int half = drawFrame().differingPixels(empty);
  gPointDetailSlider->value(1);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, all) << "every second vertex only";
}

TEST_F(FrameTest, TransparencyAndColoursDraw) {
  loadCube();
  Frame surface = drawFrame();
  ensureVertexColors();
  for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(1, 0, 0, 1);
  updateColorBuffer();
  EXPECT_GT(drawFrame().count(isRed), 2000) << "flat path with vertex colours";
  setSwitch(kSwitchSmooth, true);
  EXPECT_GT(drawFrame().count(isRed), 2000) << "buffer path with vertex colours";
  gTransparencyOn = 1;
  drawFrame();
  gTransparencyOn = 0;
}

TEST_F(FrameTest, OutOfRangeIndicesAreLeftOut) {
  testsupport::setUnitCubeModel();
  gModelLoaded = 1;
  Frame whole;
  {
    createModelBuffers();
    whole = drawFrame();
  }
  // Two triangles of the +z face point outside the vertex array.
  gTriangles[3 * 2 + 1] = gVertexCount;  // equal to nV
  gTriangles[3 * 3 + 2] = -5;
  deleteModelBuffers();
  createModelBuffers();
  EXPECT_EQ(gUploaded.triangles, gTriangleCount - 2);
  EXPECT_EQ(bufferByteSize(gIndexBuffer), 12 * (gTriangleCount - 2));
  Frame flat = drawFrame();
  setSwitch(kSwitchSmooth, true);
  Frame smooth = drawFrame();
  setSwitch(kSwitchMesh, true);
  setSwitch(kSwitchDots, true);
  drawFrame();
  setSwitch(kSwitchMesh, false);
  setSwitch(kSwitchDots, false);
  gGridSize = 10.01f;
  gShowTriangleIds = 1;
  drawFrame();
  gShowTriangleIds = 0;
  // Both paths still draw the other ten triangles, the same way.
  EXPECT_GT(flat.coverage(), 2000);
  EXPECT_LT(flat.coverageDifference(smooth), 50);
  EXPECT_GT(flat.differingPixels(whole), 100) << "the front face lost its two triangles";
  // An update after the edit keeps the check.
  updateModelBuffers();
  EXPECT_EQ(gUploaded.triangles, gTriangleCount - 2);
}

TEST_F(FrameTest, StatusLineAndBusyTexts) {
  setSwitch(kSwitchCube, true);
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Running") << "an empty model keeps its status";
  gBusyGenerating = 1;
  gBusyReadingFiles = 1;
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Reading files (Please wait...)");
  gBusyReadingFiles = 0;
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Generating meshes (Please wait...)");
  gBusyGenerating = 0;
}

// Once nothing runs, the status line says again what it said before: a read refused with
// no model shown left "Reading files (Please wait...)" and the notice of a click held back
// during its box on the line for good, as if a command still ran.
TEST_F(FrameTest, TheStatusLineForgetsWhatRanOnceNothingRuns) {
  setSwitch(kSwitchCube, true);
  drawFrame();
  ASSERT_EQ(std::string(gStatusText), "Running");
  gBusyReadingFiles = 1;
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Reading files (Please wait...)");
  gBusyReadingFiles = 0;
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Running") << "the read ended";
  beginCommand();
  noteHeldInput(FL_PUSH);
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), kWaitForCommandText);
  endCommand();
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Running") << "the command ended";
  // A text set while the busy text showed is kept.
  gBusyReadingFiles = 1;
  drawFrame();
  gBusyReadingFiles = 0;
  gStatusText = "Closing...";
  drawFrame();
  EXPECT_EQ(std::string(gStatusText), "Closing...");
  gStatusText = "Running";
}

TEST_F(FrameTest, EveryBusyFlagShowsItsTextAndTheLaterFlagWins) {
  struct Busy {
    int* flag;
    const char* text;
  };
  const Busy list[] = {{&gBusyGenerating, "Generating meshes (Please wait...)"},
                       {&gBusyDecimating, "Decimating meshes (Please wait...)"},
                       {&gBusyFillingHoles, "Filling holes (Please wait...)"},
                       {&gBusySmoothing, "Smoothing meshes (Please wait...)"},
                       {&gBusySmoothingPoints, "Smoothing point clouds (Please wait...)"},
                       {&gBusySubdividing, "Subdividing meshes (Please wait...)"},
                       {&gBusyMerging, "Merging meshes (Please wait...)"},
                       {&gBusyVoxelizing, "Voxelizing meshes (Please wait...)"},
                       {&gBusyRegistering, "Registering meshes (Please wait...)"},
                       {&gBusyFiltering, "Filtering points/meshes (Please wait...)"},
                       {&gBusyReadingFiles, "Reading files (Please wait...)"}};
  setSwitch(kSwitchCube, true);
  for (size_t i = 0; i < sizeof list / sizeof list[0]; ++i) {
    *list[i].flag = 1;
    if (i > 0) *list[i - 1].flag = 1;  // the earlier flag of the pair is also set
    drawFrame();
    EXPECT_EQ(std::string(gStatusText), list[i].text);
    *list[i].flag = 0;
    if (i > 0) *list[i - 1].flag = 0;
  }
}

// The object counter shows the object list, or without one the kept VTK pipelines.
TEST_F(FrameTest, ObjectCounterFallsBackToThePipelineCount) {
  // Ink of the row at y 125 (text from the bottom-left corner).
  auto counterRow = [](const Frame& f, const Frame& other) {
    int differing = 0;
    for (int y = 120; y < 140; ++y)
      for (int x = 0; x < 120; ++x)
        if (f.at(x, y) != other.at(x, y)) ++differing;
    return differing;
  };
  setSwitch(kSwitchCube, true);  // the counters are drawn with the corner cube
  gObjectCount = 0;
  gObjectPipelineCount = 0;
  Frame none = drawFrame();
  gObjectPipelineCount = 3;
  Frame pipelines = drawFrame();
  EXPECT_GT(counterRow(pipelines, none), 10) << "no counter for three pipelines";
  gObjectCount = 3;
  gObjectPipelineCount = 0;
  EXPECT_EQ(counterRow(drawFrame(), pipelines), 0) << "three objects read like three pipelines";
  gObjectPipelineCount = 5;
  EXPECT_EQ(counterRow(drawFrame(), pipelines), 0) << "the object list comes first";
  gObjectCount = 0;
  gObjectPipelineCount = 0;
}

TEST_F(FrameTest, FrameCounterUpdatesAfterOneSecond) {
  std::memset(gFpsText, 0, sizeof gFpsText);
  setSwitch(kSwitchCube, true);
  platform::testing::setFakeClockMs(100000);
  drawFrame();
  platform::testing::setFakeClockMs(100500);
  drawFrame();
  EXPECT_STREQ(gFpsText, "") << "nothing before the first second";
  platform::testing::setFakeClockMs(101000);
  drawFrame();
  platform::testing::setFakeClockMs(101500);
  drawFrame();
  EXPECT_STREQ(gFpsText, "FPS: 2.67");
  // With Cube off the counter neither counts nor shows.
  setSwitch(kSwitchCube, false);
  platform::testing::setFakeClockMs(110000);
  drawFrame();
  EXPECT_STREQ(gFpsText, "FPS: 2.67");
  platform::testing::setFakeClockMs(std::nullopt);
}

TEST_F(FrameTest, DrawingFailureIsReportedOnce) {
  loadCube();
  view_testing::throwWhileDrawing(true);
  for (int i = 0; i < 3; ++i) drawFrame();
  view_testing::throwWhileDrawing(false);
  int reports = 0;
  for (const auto& m : platform::testing::messages())
    if (m.caption == "Memory Allocation Error - #11") ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(FrameTest, HostileSettingsDoNotBreakTheFrame) {
  loadCube();
  const float dot = gDotSize, grid = gGridSize;
  gDotSize = 1.0f;  // the inner disc would get a negative size
  setSwitch(kSwitchDots, true);
  drawFrame();
  gGridSize = 1e30f;  // a step that cannot move along the grid
  setSwitch(kSwitchGrids, true);
  drawFrame();
  gDotSize = dot;
  gGridSize = grid;
}

TEST_F(FrameTest, CameraModesDraw) {
  loadCube();
  gParallelProjection = 1;
  Frame parallel = drawFrame();
  gParallelProjection = 0;
  Frame perspective = drawFrame();
  EXPECT_GT(parallel.differingPixels(perspective), 100);
  gSilhouetteEdges = 1;
  Frame outline = drawFrame();
  gSilhouetteEdges = 0;
  EXPECT_GT(outline.count(isRed), 20) << "red rim around the mesh";
  gNoTextureProjection = 0;
  drawFrame();
  gNoTextureProjection = 1;
}

TEST(ViewCamera, ParallelFarPlane) {
  struct Case {
    double s, far;
  } cases[] = {{999, 10000}, {1000, 1000000}, {200000, 1000000}, {200001, 10000000}};
  for (const Case& c : cases) EXPECT_EQ(parallelFarPlane(c.s), c.far) << c.s;
}

}  // namespace
}  // namespace viewtest
