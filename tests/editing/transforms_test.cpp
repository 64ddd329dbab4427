// Transforms: rotation sense, unit-box fit (with a stale stored box), mirrors that keep
// the surface outside, negative scale, and the old/new part choice of the dialogs.
#include "tests/editing/mesh_checks.h"
#include "tests/support/test_support.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "editing/transforms.h"

#include <vector>

namespace {

using meshchecks::modelVertices;
using platform::testing::messages;
using testsupport::setModel;

// Applies the transforms to the global model and checks the vertices, the stored bounding box and
// the signed volume afterwards. Single points show the rotation sense, while a closed cube shows
// whether the winding follows a reflection. The stored box is a separate global that can lag
// behind the vertices, so several tests change gVertices directly or compare the box with an
// earlier value. The two trailing flags of the moving calls choose the old part, the new part or,
// with both off, the whole model.
class TransformsTest : public testsupport::ModelTest {};

// The tolerance absorbs float rounding, for instance a cosine of 90 degrees that is not exactly
// zero.
void expectNear(const Vector3f& got, const Vector3f& want, float tol = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST_F(TransformsTest, RotationsTurnByTheNegativeAngleAboutEachAxis) {
  struct Case {
    Vector3f point;
    float x, y, z;
    Vector3f expected;
  } cases[] = {{Vector3f(0, 1, 0), 90, 0, 0, Vector3f(0, 0, -1)},
               {Vector3f(1, 0, 0), 0, 0, 90, Vector3f(0, -1, 0)},
               {Vector3f(0, 0, 1), 0, 90, 0, Vector3f(-1, 0, 0)},
               // X first, then Z: (0,1,0) -> (0,0,-1) stays under a turn about Z.
               {Vector3f(0, 1, 0), 90, 0, 90, Vector3f(0, 0, -1)}};
  // The order matters in the last case: turning about Z first would take (0,1,0) to (1,0,0), and
  // the turn about X would then leave it there.
  for (const Case& c : cases) {
    setModel({c.point}, {});
    ASSERT_TRUE(rotateModel(c.x, c.y, c.z, false, false));
    expectNear(gVertices[0], c.expected);
  }
}

TEST_F(TransformsTest, FitPutsTheBoxAroundTheOriginWithLargestSideTwo) {
  setModel(testsupport::cubeVertices(1.0f), testsupport::cubeTriangles());
  // Sides in the ratio 4:2:2 shrink to 2:1:1, hence the half sizes 1, 0.5 and 0.5 below.
  for (int i = 0; i < gVertexCount; ++i)
    gVertices[i] = Vector3f(gVertices[i].x * 4, gVertices[i].y * 2, gVertices[i].z * 2);
  // The stored box is the unit cube's: the fit measures the model again.
  ASSERT_TRUE(fitModelInUnitBox());
  EXPECT_FLOAT_EQ(gBoundingBoxMin[0], -1);
  EXPECT_FLOAT_EQ(gBoundingBoxMin[1], -0.5f);
  EXPECT_FLOAT_EQ(gBoundingBoxMin[2], -0.5f);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[0], 1);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[1], 0.5f);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[2], 0.5f);
  // A single point has no extent: it stays.
  setModel({Vector3f(3, 4, 5)}, {});
  EXPECT_FALSE(fitModelInUnitBox());
  EXPECT_EQ(gVertices[0], Vector3f(3, 4, 5));
}

TEST_F(TransformsTest, MirrorsKeepTheSurfaceOutsideAndTwiceRestoreExactly) {
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    setModel(testsupport::cubeVertices(1.0f), testsupport::cubeTriangles());
    for (int i = 0; i < gVertexCount; ++i) gVertices[i].x += 0.25f;  // off the mirror plane
    const std::vector<Vector3f> before = modelVertices();
    const std::vector<int> triangles = meshchecks::modelTriangles();
    const double volume = meshchecks::signedVolume();
    ASSERT_TRUE(mirrorModel(axis));
    // A reflection alone negates the signed volume; it stays equal only because the winding is
    // reversed too.
    EXPECT_NEAR(meshchecks::signedVolume(), volume, 1e-6);
    EXPECT_TRUE(meshchecks::closedAndOriented());
    if (axis == 0) {
      // The largest x was 1 + 0.25, and its negative becomes the new minimum of the stored box.
      EXPECT_FLOAT_EQ(gBoundingBoxMin[0], -1.25f);
    }
    ASSERT_TRUE(mirrorModel(axis));
    // Exact equality holds because negating a float loses nothing and a second reversal puts the
    // indices back in their old order.
    EXPECT_EQ(modelVertices(), before);
    EXPECT_EQ(meshchecks::modelTriangles(), triangles);
  }
}

TEST_F(TransformsTest, NegativeScaleKeepsTheSurfaceOutside) {
  setModel(testsupport::cubeVertices(1.0f), testsupport::cubeTriangles());
  const double volume = meshchecks::signedVolume();
  ASSERT_TRUE(scaleModel(-2.0f, false, false));
  // The factor is (-2)^3 = -8, and reversing the winding turns it into +8. The later scale by 0.5
  // multiplies by 1/8 and so returns the first volume.
  EXPECT_NEAR(meshchecks::signedVolume(), 8 * volume, 1e-5);
  EXPECT_FLOAT_EQ(gBoundingBoxMin[0], -2.0f);
  ASSERT_TRUE(scaleModel(0.5f, false, false));
  EXPECT_NEAR(meshchecks::signedVolume(), volume, 1e-6);
}

TEST_F(TransformsTest, PartButtonsChooseTheOldOrNewVertices) {
  // Two cubes: the second one appended behind the first.
  std::vector<Vector3f> v = testsupport::cubeVertices(1.0f);
  std::vector<int> t = testsupport::cubeTriangles();
  const int oldCount = static_cast<int>(v.size());
  for (int i = 0; i < oldCount; ++i) v.push_back(Vector3f(v[i].x + 5, v[i].y, v[i].z));
  const int oldTriangles = static_cast<int>(t.size());
  for (int i = 0; i < oldTriangles; ++i) t.push_back(t[i] + oldCount);
  setModel(v, t);
  // Vertices below this count are the old part, the rest the new part.
  gOldVertexCount = oldCount;
  const float storedMax = gBoundingBoxMax[0];

  struct Case {
    const char* name;
    bool oldOn, newOn;
    bool movesOld, movesNew;
    bool newOnAfter;
  } cases[] = {{"both", true, true, true, false, false},
               {"new", false, true, false, true, true},
               {"neither", false, false, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Vector3f> before = modelVertices();
    // Copies, because translateModel changes the flags it is given. With both on, the old part
    // wins and the new flag is switched off.
    bool oldOn = c.oldOn, newOn = c.newOn;
    ASSERT_TRUE(translateModel(0, 1, 0, oldOn, newOn));
    EXPECT_EQ(newOn, c.newOnAfter);
    EXPECT_FLOAT_EQ(gVertices[0].y - before[0].y, c.movesOld ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(gVertices[oldCount].y - before[oldCount].y, c.movesNew ? 1.0f : 0.0f);
  }
  // A part rotation leaves the stored box alone.
  ASSERT_TRUE(rotateModel(0, 0, 90, false, true));
  // The moves before this were along y only, so the x limit read at the start is still the right
  // value to compare with.
  EXPECT_FLOAT_EQ(gBoundingBoxMax[0], storedMax);
}

TEST_F(TransformsTest, RefusedWhileScanningAndWithoutVertices) {
  bool oldOn = false, newOn = false;
  // Without vertices the call fails silently; only the scanning case below shows a message.
  EXPECT_FALSE(translateModel(1, 0, 0, oldOn, newOn));
  EXPECT_TRUE(messages().empty());
  setModel({Vector3f(1, 2, 3)}, {});
  gScanningOn = 1;
  EXPECT_FALSE(mirrorModel(0));
  // Reset before the ASSERT, which would otherwise leave the test with scanning still on.
  gScanningOn = 0;
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "Real-time surface scanning is ON, please stop it first.");
  EXPECT_EQ(messages()[0].caption, "Warning");
  EXPECT_EQ(gVertices[0], Vector3f(1, 2, 3));
}

}  // namespace
