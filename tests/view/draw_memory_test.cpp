// The drawing when memory runs short: a colour array that cannot be had leaves the model
// without colours (one message, the program goes on) and drawn lit in its material; a buffer whose
// storage the driver cannot give, or buffers the memory limits leave no room for, leave the
// model drawn from its arrays, the same picture; the buffers come back with the next change
// once they fit.
#include "tests/view/view_fixture.h"

#include "tests/support/fake_memory_group.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "view/buffers.h"
#include "view/gradients.h"
#include "view/shaders.h"
#include "view/vertex_colors.h"
#include "view/view_state.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace viewtest {
namespace {

using platform::testing::messages;

class DrawMemoryTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_TRUE(platform::ensureInstallRoot());
    setSwitch(kSwitchSmooth, true);
  }
  void TearDown() override {
    allocation_testing::failAllocationAfter(-1);
    view_testing::failBufferStorageAfter(-1);
    disableShadersCb();
    ViewTest::TearDown();
  }
  // A sphere installed with its buffers made, and its picture.
  Frame showSphere(int rings, int segments) {
    setSphereModel(rings, segments);
    markModelChanged(kSceneReplaced);
    const Frame frame = drawFrame();
    EXPECT_NE(gVertexBuffer, 0u);
    EXPECT_FALSE(modelBuffersRefused());
    return frame;
  }
};

// The covered pixels show a lit surface: a bright side and a dark side, not a black or flat
// shape.
void expectLitModel(const Frame& f) {
  int covered = 0, darkest = 255, brightest = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (f.depth[static_cast<size_t>(y) * kWidth + x] >= 1.0f) continue;
      const auto p = f.at(x, y);
      const int b = (p[0] + p[1] + p[2]) / 3;
      ++covered;
      darkest = std::min(darkest, b);
      brightest = std::max(brightest, b);
    }
  EXPECT_GT(covered, kWidth * kHeight / 20) << "the model covers part of the view";
  EXPECT_GT(brightest, 150) << "a lit side";
  EXPECT_GT(brightest - darkest, 80) << "shading from the light";
}

void expectSamePicture(const Frame& f, const Frame& reference) {
  EXPECT_EQ(f.coverageDifference(reference), 0);
  EXPECT_LT(f.differingPixels(reference), reference.coverage() / 50);
}

// Every command that makes the colour array, its allocation failing: the memory message #2
// once, no colours, the model as it was, drawn lit in its material (the default shader's picture
// is its own, lit too).
TEST_F(DrawMemoryTest, ARefusedColourArrayKeepsTheModelLitWithoutColours) {
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  struct Case {
    const char* name;
    std::function<void()> command;
    bool samePicture;
  } cases[] = {
      {"grey colours for a shader", [] { ensureVertexColors(); }, true},
      {"grey colours for a colour command", [] { createGreyColorsIfMissing(); }, true},
      {"a colour gradient", [&] { applyColorGradient(ColorGradientMode::TwoColorsY, red, blue); }, true},
      {"the default shader", [] { enableDefaultShader(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame before = showSphere(24, 48);
    const int vertices = gVertexCount, triangles = gTriangleCount;
    platform::testing::clearRecords();
    allocation_testing::failAllocationAfter(0);
    EXPECT_NO_THROW(c.command());
    allocation_testing::failAllocationAfter(-1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].caption, "Memory Allocation Error - #2");
    EXPECT_EQ(gVertexColors, nullptr);
    EXPECT_EQ(gVertexCount, vertices);
    EXPECT_EQ(gTriangleCount, triangles);
    const Frame after = drawFrame();
    expectLitModel(after);
    if (c.samePicture) expectSamePicture(after, before);
    EXPECT_EQ(messages().size(), 1u) << "the frame adds no message";
    disableShadersCb();
  }
}

// A colour command on a model that has colours writes them over in place: with every
// allocation refused (and the room check's limit far below a new array) the command is
// done, no message is shown, the array stays the model's own and holds the new colours, and
// the frame shows them; the refusal that was armed is still waiting, as nothing asked.
TEST_F(DrawMemoryTest, AColourCommandOnAColouredModelNeedsNoNewMemory) {
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  const auto gradientAt0 = [&] {
    return gradientColorAt(ColorGradientMode::TwoColorsY, gVertices[0], gBoundingBoxMin, gBoundingBoxMax, red, blue);
  };
  struct Case {
    const char* name;
    std::function<void()> command;
    std::function<ColorRGBA()> expectedAt0;  // what vertex 0 holds after the command
  } cases[] = {
      {"a two-colour gradient", [&] { applyColorGradient(ColorGradientMode::TwoColorsY, red, blue); }, gradientAt0},
      {"a picked colour",
       [] {
         view_testing::scriptColorChoices({std::array<unsigned char, 3>{0, 255, 0}});
         applySelectedColorCb(nullptr, nullptr);
       },
       [] { return ColorRGBA(0, 1, 0, 1); }},
  };
  const auto vivid = [](int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}) > 60; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showSphere(24, 48);
    createGreyColorsIfMissing();
    ASSERT_NE(gVertexColors, nullptr);
    for (int i = 0; i < gVertexCount; ++i) gVertexColors[i] = ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f);
    markModelChanged(kChangedColors | kShowColors);
    const Frame grey = drawFrame();
    EXPECT_EQ(grey.count(vivid), 0);
    const ColorRGBA* colours = gVertexColors;
    const ColorRGBA expected = c.expectedAt0();
    platform::testing::clearRecords();
    {
      testsupport::FakeMemoryGroup group(1);
      allocation_testing::failAllocationAfter(0);
      c.command();
    }
    ASSERT_TRUE(messages().empty()) << messages().front().caption;
    ASSERT_EQ(gVertexColors, colours) << "the model's own array is written over";
    EXPECT_FLOAT_EQ(gVertexColors[0].r, expected.r);
    EXPECT_FLOAT_EQ(gVertexColors[0].g, expected.g);
    EXPECT_FLOAT_EQ(gVertexColors[0].b, expected.b);
    EXPECT_FLOAT_EQ(gVertexColors[0].a, 1.0f) << "a colour command's colours are opaque";
    EXPECT_EQ(newArrayNoThrow<int>(1), nullptr) << "the command asked for no memory: the refusal still waits";
    allocation_testing::failAllocationAfter(-1);
    const Frame coloured = drawFrame();
    EXPECT_GT(coloured.count(vivid), coloured.coverage() / 4) << "the new colours are drawn, not the grey";
  }
}

// A buffer's storage failing in the driver, for a new model and for a change of one: no
// model buffer is kept, the model is drawn from its arrays with the same picture, and the
// next change of the model makes the buffers again.
TEST_F(DrawMemoryTest, AFailedBufferStorageDrawsTheModelFromItsArrays) {
  struct Case {
    const char* name;
    unsigned change;
    int failingUpload;
  } cases[] = {
      {"a new model, the positions' storage", kSceneReplaced, 0},
      {"a new model, the triangles' storage", kSceneReplaced, 2},
      {"changed positions", kChangedPositions, 0},
      {"changed normals", kChangedNormals, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame before = showSphere(40, 80);
    platform::testing::clearRecords();
    view_testing::failBufferStorageAfter(c.failingUpload);
    markModelChanged(c.change);
    const Frame after = drawFrame();
    view_testing::failBufferStorageAfter(-1);
    EXPECT_TRUE(modelBuffersRefused());
    EXPECT_EQ(gVertexBuffer, 0u);
    EXPECT_EQ(gIndexBuffer, 0u);
    EXPECT_EQ(gNormalBuffer, 0u);
    EXPECT_TRUE(messages().empty());
    expectLitModel(after);
    expectSamePicture(after, before);
    // A frame without a change leaves the model on its arrays; a change makes them again.
    drawFrame();
    EXPECT_EQ(gVertexBuffer, 0u);
    markModelChanged(kChangedPositions);
    expectSamePicture(drawFrame(), before);
    EXPECT_NE(gVertexBuffer, 0u);
    EXPECT_FALSE(modelBuffersRefused());
  }
}

// The room check: under a made-up group whose limit leaves no room for the buffers (12 MB,
// twice that with the driver's copies, beside 64 MB for the driver's work and the check's
// reserve of 64 MB: 152 MB), none is made and the model is drawn from its arrays with the same picture; under a limit
// that holds them they are made.
TEST_F(DrawMemoryTest, BuffersTheLimitsLeaveNoRoomForAreNotMade) {
  const Frame withBuffers = showSphere(500, 500);
  struct Case {
    std::uint64_t limitMB;
    bool buffersMade;
  } cases[] = {{100, false}, {140, false}, {160, true}, {4000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitMB);
    {
      testsupport::FakeMemoryGroup group(c.limitMB);
      markModelChanged(kSceneReplaced);
      const Frame f = drawFrame();
      expectLitModel(f);
      expectSamePicture(f, withBuffers);
    }
    EXPECT_EQ(gVertexBuffer != 0, c.buffersMade);
    EXPECT_EQ(gIndexBuffer != 0, c.buffersMade);
    EXPECT_EQ(modelBuffersRefused(), !c.buffersMade);
  }
}

// Drawn from its arrays, a run of triangles whose corners span much of a large model (the
// first and last triangles swapped) or that holds a corner past the vertex array is drawn
// corner by corner: the picture is the buffers' one, which leave the bad triangle out too.
TEST_F(DrawMemoryTest, WideOrBadRunsFromTheArraysDrawTheSamePicture) {
  setSphereModel(500, 500);
  std::swap_ranges(gTriangles, gTriangles + 3, gTriangles + 3LL * (gTriangleCount - 1));
  gTriangles[3 * 1000 + 1] = gVertexCount + 5;
  markModelChanged(kSceneReplaced);
  const Frame withBuffers = drawFrame();
  ASSERT_NE(gVertexBuffer, 0u);
  view_testing::failBufferStorageAfter(0);
  markModelChanged(kSceneReplaced);
  const Frame fromArrays = drawFrame();
  ASSERT_TRUE(modelBuffersRefused());
  expectLitModel(fromArrays);
  expectSamePicture(fromArrays, withBuffers);
}

}  // namespace
}  // namespace viewtest
