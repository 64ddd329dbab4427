// Overlap removal and merging: the two point-set operations on small hand-made sets, and the
// command's worker on the model's two parts (which part is tested, the order afterwards,
// the split count, meshes whose triangles the new order would break).
#include "reconstruction/overlap_points.h"

#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <vector>

namespace {

using Points = std::vector<Vector3f>;

struct RemoveCase {
  const char* name;
  Points a, b;
  double radius;
  Points kept;
};

TEST(OverlapPoints, RemovalKeepsPointsWithoutNeighbourInOrder) {
  const RemoveCase cases[] = {
      {"radius 0 removes only coincident points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{1, 0, 0}, {2.001f, 0, 0}}, 0.0,
       {{0, 0, 0}, {2, 0, 0}}},
      {"a neighbour exactly at the radius counts", {{0, 0, 0}, {5, 0, 0}}, {{0, 0.5f, 0}}, 0.5, {{5, 0, 0}}},
      {"nothing within the radius", {{0, 0, 0}, {5, 0, 0}}, {{0, 2, 0}}, 1.0, {{0, 0, 0}, {5, 0, 0}}},
      {"every point removed", {{0, 0, 0}, {1, 0, 0}}, {{0.5f, 0, 0}}, 1.0, {}},
      {"empty second set", {{0, 0, 0}, {1, 0, 0}}, {}, 1.0, {{0, 0, 0}, {1, 0, 0}}},
      {"empty first set", {}, {{0, 0, 0}}, 1.0, {}},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Points b = c.b;
    Points out(c.a.size() + 1, Vector3f(-7, -7, -7));
    int kept = -1;
    ASSERT_TRUE(removeOverlappingPoints(c.a.data(), static_cast<int>(c.a.size()), b.data(), static_cast<int>(b.size()),
                                        c.radius, out.data(), &kept));
    ASSERT_EQ(kept, static_cast<int>(c.kept.size()));
    for (int i = 0; i < kept; ++i) EXPECT_EQ(out[i], c.kept[i]) << i;
    EXPECT_EQ(b, c.b);  // the second set is not changed
  }
  // Kept points may be written over the first set itself.
  Points a = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Points b = {{0, 0, 0}};
  int kept = 0;
  ASSERT_TRUE(removeOverlappingPoints(a.data(), 3, b.data(), 1, 0.1, a.data(), &kept));
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(a[0], Vector3f(1, 0, 0));
  EXPECT_EQ(a[1], Vector3f(2, 0, 0));
  // A radius that is no number is refused.
  EXPECT_FALSE(removeOverlappingPoints(a.data(), 3, b.data(), 1, std::nan(""), a.data(), &kept));
}

struct MergeCase {
  const char* name;
  Points a, b;
  double radius;
  Points keptA, newB;
};

TEST(OverlapPoints, MergeReplacesSingleNeighbourPairsByTheirMean) {
  const MergeCase cases[] = {
      {"one pair in the whole set", {{0, 0, 0}, {10, 0, 0}}, {{0, 0.4f, 0}, {20, 0, 0}}, 0.5, {{10, 0, 0}},
       {{20, 0, 0}, {0, 0.2f, 0}}},
      {"two points sharing one neighbour: both means, the neighbour removed once",
       {{0, 0, 0}, {1, 0, 0}},
       {{0.5f, 0, 0}, {9, 9, 9}},
       0.6,
       {},
       {{9, 9, 9}, {0.25f, 0, 0}, {0.75f, 0, 0}}},
      {"a point with two neighbours disappears and the second set stays",
       {{0, 0, 0}, {5, 5, 5}},
       {{0.1f, 0, 0}, {-0.1f, 0, 0}},
       0.5,
       {{5, 5, 5}},
       {{0.1f, 0, 0}, {-0.1f, 0, 0}}},
      {"no neighbours at all", {{0, 0, 0}}, {{3, 0, 0}}, 1.0, {{0, 0, 0}}, {{3, 0, 0}}},
      {"empty second set", {{0, 0, 0}}, {}, 1.0, {{0, 0, 0}}, {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Points b = c.b;
    b.resize(c.a.size() + c.b.size());
    Points out(c.a.size());
    int kept = -1, bCount = -1;
    ASSERT_TRUE(mergeOverlappingPoints(c.a.data(), static_cast<int>(c.a.size()), b.data(), static_cast<int>(c.b.size()),
                                       c.radius, out.data(), &kept, &bCount));
    ASSERT_EQ(kept, static_cast<int>(c.keptA.size()));
    for (int i = 0; i < kept; ++i) EXPECT_EQ(out[i], c.keptA[i]) << i;
    ASSERT_EQ(bCount, static_cast<int>(c.newB.size()));
    for (int i = 0; i < bCount; ++i) {
      EXPECT_FLOAT_EQ(b[i].x, c.newB[i].x) << i;
      EXPECT_FLOAT_EQ(b[i].y, c.newB[i].y) << i;
      EXPECT_FLOAT_EQ(b[i].z, c.newB[i].z) << i;
    }
  }
}

class OverlapBetweenPartsTest : public testsupport::ModelTest {
 protected:
  // Old part then appended part, as an append leaves them.
  void setParts(const Points& oldPart, const Points& newPart) {
    Points all = oldPart;
    all.insert(all.end(), newPart.begin(), newPart.end());
    testsupport::setModel(all, {});
    gOldVertexCount = static_cast<int>(oldPart.size());
    takeModelChanges();
  }
  Points model() const { return Points(gVertices, gVertices + gVertexCount); }
};

TEST_F(OverlapBetweenPartsTest, SingleFileModelIsLeftInItsOrder) {
  const Points pts = {{0, 0, 0}, {0.1f, 0, 0}, {5, 0, 0}};
  setParts(pts, {});
  ASSERT_TRUE(removeOverlapBetweenParts(1.0, 1));
  EXPECT_EQ(model(), pts);
  EXPECT_EQ(gOldVertexCount, 0);
}

TEST_F(OverlapBetweenPartsTest, TheSmallerPartIsTestedAndComesFirst) {
  // Equal parts: the old part is tested.
  setParts({{0, 0, 0}, {9, 0, 0}}, {{0, 0.2f, 0}, {20, 0, 0}});
  ASSERT_TRUE(removeOverlapBetweenParts(0.5, 0));
  EXPECT_EQ(model(), (Points{{9, 0, 0}, {0, 0.2f, 0}, {20, 0, 0}}));
  EXPECT_EQ(gOldVertexCount, 1);
  EXPECT_TRUE(takeModelChanges() & kChangedPositions);

  // The appended part is smaller: it is tested and now comes first.
  setParts({{0, 0, 0}, {9, 0, 0}, {30, 0, 0}}, {{0, 0.2f, 0}, {50, 0, 0}});
  ASSERT_TRUE(removeOverlapBetweenParts(0.5, 0));
  EXPECT_EQ(model(), (Points{{50, 0, 0}, {0, 0, 0}, {9, 0, 0}, {30, 0, 0}}));
  EXPECT_EQ(gOldVertexCount, 1);

  // Merge: one pair becomes its mean at the end; the count drops by one.
  setParts({{0, 0, 0}, {9, 0, 0}}, {{0, 0.2f, 0}, {20, 0, 0}});
  ASSERT_TRUE(removeOverlapBetweenParts(0.5, 1));
  const Points merged = model();
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], Vector3f(9, 0, 0));
  EXPECT_EQ(merged[1], Vector3f(20, 0, 0));
  EXPECT_FLOAT_EQ(merged[2].y, 0.1f);
  EXPECT_EQ(gOldVertexCount, 1);
}

TEST_F(OverlapBetweenPartsTest, WhenTheTestedPartVanishesOnlyTheOtherStays) {
  setParts({{0, 0, 0}}, {{0, 0.1f, 0}, {4, 0, 0}});
  ASSERT_TRUE(removeOverlapBetweenParts(0.5, 0));
  EXPECT_EQ(model(), (Points{{0, 0.1f, 0}, {4, 0, 0}}));
  EXPECT_EQ(gOldVertexCount, 0);
  // The next run tests the (now empty) first part: nothing changes.
  ASSERT_TRUE(removeOverlapBetweenParts(0.5, 0));
  EXPECT_EQ(model(), (Points{{0, 0.1f, 0}, {4, 0, 0}}));
}

TEST_F(OverlapBetweenPartsTest, MeshWhosePointsChangeKeepsNoStaleTriangles) {
  // Two triangles, one per part; the parts overlap at one corner.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.05f}, {-1, 0, 0}, {0, -1, 0}}, {0, 1, 2, 3, 4, 5});
  gOldVertexCount = 3;
  ASSERT_TRUE(removeOverlapBetweenParts(0.1, 0));
  EXPECT_EQ(gVertexCount, 5);
  EXPECT_EQ(gTriangleCount, 0);
  for (int i = 0; i < 3 * gTriangleCount; ++i) EXPECT_LT(gTriangles[i], gVertexCount);

  // Nothing overlaps and the order stays: the triangles stay too.
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 3, 4, 5});
  gOldVertexCount = 3;
  ASSERT_TRUE(removeOverlapBetweenParts(0.1, 0));
  EXPECT_EQ(gTriangleCount, 2);
}

}  // namespace
