// The offset surface: a sphere grows by the thickness, refused answers generate nothing,
// and an edit followed by the model refresh moves the offset surface with the model.
#include "cnc/offset_surface.h"
#include "core/geometry.h"
#include "core/services.h"
#include "tests/cnc/cnc_fixture.h"

namespace {

using cnctest::CncTest;

// A latitude-longitude sphere about the origin with one vertex at each pole.
void setSphere(float r, int rings, int sectors) {
  const float pi = 3.14159265358979f;
  std::vector<Vector3f> v{{0, r, 0}};
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < sectors; ++j) {
      const float th = pi * i / rings, ph = 2 * pi * j / sectors;
      v.push_back({r * std::sin(th) * std::cos(ph), r * std::cos(th), r * std::sin(th) * std::sin(ph)});
    }
  v.push_back({0, -r, 0});
  const int bottom = static_cast<int>(v.size()) - 1;
  auto at = [&](int ring, int j) { return 1 + (ring - 1) * sectors + (j % sectors); };
  std::vector<int> t;
  for (int j = 0; j < sectors; ++j) t.insert(t.end(), {0, at(1, j + 1), at(1, j)});
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < sectors; ++j)
      t.insert(t.end(), {at(i, j), at(i, j + 1), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
  for (int j = 0; j < sectors; ++j) t.insert(t.end(), {bottom, at(rings - 1, j), at(rings - 1, j + 1)});
  testsupport::setModel(v, t);
}

float largestRadiusError(float expected) {
  float worst = 0;
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gOffsetSurface[i];
    worst = std::max(worst, std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - expected));
  }
  return worst;
}

TEST_F(CncTest, OffsetOfASphereHasRadiusRPlusThickness) {
  const float r = 10;
  setSphere(r, 32, 64);
  platform::testing::script().textAnswers = {std::string("2.5")};
  ASSERT_TRUE(generateOffsetSurfaceCb());
  ASSERT_NE(gOffsetSurface, nullptr);
  EXPECT_LT(largestRadiusError(r + 2.5f), 1e-3f * r);
  EXPECT_FLOAT_EQ(gOffsetThickness, 2.5f);
  EXPECT_FLOAT_EQ(gToolPathYOffset, -2.5f);
  EXPECT_EQ(gShowOffsetSurface, 1);
  gShowOffsetSurface = 0;
}

TEST_F(CncTest, OffsetFollowsTheModelAfterAnEditAndItsRefresh) {
  setSphere(10, 24, 48);
  ASSERT_TRUE(generateOffsetSurface(2));
  // An edit doubles the sphere, then refreshes the normals and marks the mesh rewritten as
  // edits do.
  for (int i = 0; i < gVertexCount; ++i) gVertices[i] = Vector3f(gVertices[i].x * 2, gVertices[i].y * 2, gVertices[i].z * 2);
  computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
  updateVertexNormals();
  markMeshRewritten();
  // The surface lies the thickness above the edited model, not on it.
  EXPECT_LT(largestRadiusError(22), 1e-2f);
  gShowOffsetSurface = 0;
}

TEST_F(CncTest, RefusedThicknessesGenerateNothing) {
  // Without a model nothing is asked.
  EXPECT_FALSE(generateOffsetSurfaceCb());
  EXPECT_TRUE(platform::testing::questions().empty());
  setSphere(10, 8, 16);
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    size_t messages;
  } cases[] = {{"zero", std::string("0"), 0}, {"empty", std::string(""), 0}, {"cancelled", std::nullopt, 0},
               {"negative", std::string("-3"), 1}, {"letters", std::string("abc"), 1}};
  for (const Case& c : cases) {
    platform::testing::clearRecords();
    platform::testing::script().textAnswers = {c.answer};
    EXPECT_FALSE(generateOffsetSurfaceCb()) << c.name;
    EXPECT_EQ(gOffsetSurface, nullptr) << c.name;
    EXPECT_EQ(platform::testing::messages().size(), c.messages) << c.name;
  }
}

}  // namespace
