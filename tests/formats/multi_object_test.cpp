// The object list: copy helpers, concatenation into the model and object colours.
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "formats/multi_object.h"
#include "tests/support/test_support.h"
#include "core/palette.h"
#include "view/view_state.h"
#include "view/model_sync.h"

#include <cstdlib>

namespace {

class MultiObjectTest : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    if (!gObjectPalette) buildObjectPalette();  // built once per process, as at start-up
  }
  void TearDown() override {
    releaseObjectArrays(true);
    gObjectCount = 0;
    ModelTest::TearDown();
  }
  // count objects, object i a triangle of 3 vertices at x offset i.
  static void makeTriangleObjects(int count) {
    releaseObjectArrays(true);
    gObjects = new ObjectRecord[count];
    gObjectCount = count;
    for (int i = 0; i < count; ++i) {
      ObjectRecord& o = gObjects[i];
      o.vertexCount = 3;
      o.triangleCount = 1;
      o.vertices = new Vector3f[3]{{float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0}};
      o.uvs = new float[6]{0.1f * i, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
      o.triangles = new int[3]{0, 1, 2};
    }
  }
};

TEST_F(MultiObjectTest, CopyHelpersPlaceItemsAndShiftIndices) {
  Vector3f vs[4] = {};
  const Vector3f src[2] = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(appendObjectVertices(2, vs, src, 2), 4);
  EXPECT_FLOAT_EQ(vs[3].y, 5.0f);
  EXPECT_FLOAT_EQ(vs[1].x, 0.0f);

  float uv[6] = {};
  const float srcUv[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  EXPECT_EQ(appendObjectUvs(1, uv, srcUv, 2), 3);
  EXPECT_FLOAT_EQ(uv[2], 0.25f);
  EXPECT_FLOAT_EQ(uv[5], 1.0f);

  int tri[9] = {};
  const int srcTri[6] = {0, 1, 2, 2, 1, 0};
  EXPECT_EQ(appendObjectTriangles(1, tri, srcTri, 2, 10), 3);
  EXPECT_EQ(tri[0], 0);
  EXPECT_EQ(tri[3], 10);
  EXPECT_EQ(tri[8], 10);
  EXPECT_EQ(tri[6], 12);
}

TEST_F(MultiObjectTest, ConcatenationLaysObjectsOutInListOrder) {
  makeTriangleObjects(3);
  ASSERT_TRUE(concatenateObjects(ObjectUvs::Copy, nullptr));
  EXPECT_EQ(gVertexCount, 9);
  EXPECT_EQ(gTriangleCount, 3);
  EXPECT_EQ(gObjectCount, 3);
  EXPECT_FLOAT_EQ(gVertices[6].x, 2.0f);
  EXPECT_EQ(gTriangles[6], 6);
  EXPECT_EQ(gTriangles[8], 8);
  ASSERT_NE(gVertexUVs, nullptr);
  EXPECT_FLOAT_EQ(gVertexUVs[12], 0.2f);
  // Records stay with counts and colours; their arrays are gone.
  ASSERT_NE(gObjects, nullptr);
  EXPECT_EQ(gObjects[2].vertices, nullptr);
  EXPECT_EQ(gObjects[2].vertexCount, 3);
  // Palette colours per object, alpha 1.
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_FLOAT_EQ(gVertexColors[0].r, 0.6f);
  EXPECT_FLOAT_EQ(gVertexColors[3].g, gObjectPalette[1].g);
  EXPECT_FLOAT_EQ(gVertexColors[8].b, gObjectPalette[2].b);
  applyModelChanges();  // what the next frame shows: the object colours
  EXPECT_EQ(gColorsOn, 1);
  EXPECT_FLOAT_EQ(gModelExtent[0], 3.0f);  // |max| + |min| over all objects
}

TEST_F(MultiObjectTest, EmptyOrBrokenListKeepsTheModel) {
  testsupport::setUnitCubeModel();
  // No geometry at all.
  releaseObjectArrays(true);
  gObjects = new ObjectRecord[2];
  gObjectCount = 2;
  EXPECT_FALSE(concatenateObjects(ObjectUvs::Leave, "File does not have any object. Please try again with different file."));
  EXPECT_EQ(gObjects, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  // An object whose triangle names a vertex it does not have.
  makeTriangleObjects(2);
  gObjects[1].triangles[2] = 3;
  EXPECT_FALSE(concatenateObjects(ObjectUvs::Leave, nullptr));
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(platform::testing::messages().size(), 1u);
}

TEST_F(MultiObjectTest, AssignObjectColorsRules) {
  // One object: no per-vertex colours.
  makeTriangleObjects(1);
  ASSERT_TRUE(concatenateObjects(ObjectUvs::Leave, nullptr));
  EXPECT_EQ(gVertexColors, nullptr);

  // 101 objects: palette 0..99, object 100 random (drawn r, g, b), own colour kept as is.
  makeTriangleObjects(101);
  gObjects[5].color = ColorRGBA(-1.0f, 0.5f, -1.0f, 0.2f);
  std::srand(11);
  ASSERT_TRUE(concatenateObjects(ObjectUvs::Leave, nullptr));
  std::srand(11);
  const float r = randomUnitFloat(), g = randomUnitFloat(), b = randomUnitFloat();
  EXPECT_FLOAT_EQ(gVertexColors[3 * 99].r, gObjectPalette[99].r);
  EXPECT_FLOAT_EQ(gVertexColors[3 * 100].r, r);
  EXPECT_FLOAT_EQ(gVertexColors[3 * 100 + 2].g, g);
  EXPECT_FLOAT_EQ(gVertexColors[3 * 100].b, b);
  EXPECT_FLOAT_EQ(gVertexColors[15].r, -1.0f);
  EXPECT_FLOAT_EQ(gVertexColors[15].g, 0.5f);
  EXPECT_FLOAT_EQ(gVertexColors[15].a, 1.0f);
  EXPECT_FLOAT_EQ(gObjects[100].color.r, r);  // stored into the record

  // Colour by object: records cleared, palette off: every object random.
  for (int i = 0; i < gObjectCount; ++i) gObjects[i].color = ColorRGBA(-1, -1, -1, 1);
  std::srand(3);
  assignObjectColors(false, gObjectCount);
  std::srand(3);
  const float r0 = randomUnitFloat();
  EXPECT_FLOAT_EQ(gVertexColors[0].r, r0);
}

TEST_F(MultiObjectTest, ColorVerticesByObjectStaysInsideTheArray) {
  makeTriangleObjects(3);
  gObjects[1].color = ColorRGBA(0.1f, 0.2f, 0.3f, 0.5f);
  std::vector<ColorRGBA> colors(5, ColorRGBA(9, 9, 9, 9));  // shorter than the 9 vertices
  colorVerticesByObject(colors.data(), static_cast<int>(colors.size()));
  EXPECT_FLOAT_EQ(colors[3].g, 0.2f);
  EXPECT_FLOAT_EQ(colors[4].a, 1.0f);
  EXPECT_GE(gObjects[0].color.r, 0.0f);  // random colour stored into the record
  EXPECT_FLOAT_EQ(gObjects[2].color.a, 1.0f);
}

}  // namespace
