// Pick-and-delete: the matching of picked positions to model vertices, the deletion of
// picked vertices from clouds and triangulated meshes (every per-vertex array following),
// the deletion of picked triangles and the "Press to ON" switches.
#include "tests/support/test_support.h"

#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/topology.h"
#include "editing/editing_state.h"
#include "editing/mesh_filter.h"
#include "editing/pick_delete.h"
#include "editing/selection.h"
#include "editing/triangle_removal.h"
#include "tests/editing/pixel_projection.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <random>
#include <vector>

namespace {

ColorRGBA colorOf(int i) { return ColorRGBA(float(i % 7) / 7, float(i % 11) / 11, float(i % 13) / 13, 1); }

// Everything a vertex carries, to follow it through a deletion.
struct VertexRecord {
  Vector3f position;
  ColorRGBA color;
  float uv[2];
  float tex[3];
  Vector3f offset;
};
bool operator==(const VertexRecord& a, const VertexRecord& b) {
  return a.position == b.position && a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
         a.uv[0] == b.uv[0] && a.uv[1] == b.uv[1] && a.tex[0] == b.tex[0] && a.tex[1] == b.tex[1] &&
         a.tex[2] == b.tex[2] && a.offset == b.offset;
}

VertexRecord recordOf(int v) {
  VertexRecord r;
  r.position = gVertices[v];
  r.color = gVertexColors[v];
  r.uv[0] = gVertexUVs[2 * v], r.uv[1] = gVertexUVs[2 * v + 1];
  for (int k = 0; k < 3; ++k) r.tex[k] = gTexCoords[3 * v + k];
  r.offset = gOffsetSurface[v];
  return r;
}

// Colours, UVs, texture coordinates and offset surface that tell each vertex apart.
void giveEveryVertexArray() {
  gVertexColors = newArrayNoThrow<ColorRGBA>(gVertexCount);
  gVertexUVs = newArrayNoThrow<float>(2LL * gVertexCount);
  allocateTexCoords();
  if (!gOffsetSurface) gOffsetSurface = newArrayNoThrow<Vector3f>(gVertexCount);
  for (int v = 0; v < gVertexCount; ++v) {
    gVertexColors[v] = colorOf(v);
    gVertexUVs[2 * v] = v * 0.5f, gVertexUVs[2 * v + 1] = -v * 0.25f;
    for (int k = 0; k < 3; ++k) gTexCoords[3 * v + k] = v * 10.0f + k;
    gOffsetSurface[v] = Vector3f(gVertices[v].x, gVertices[v].y, gVertices[v].z + 1);
  }
}

// A (n+1) x (n+1) grid at x, y = 10 + 5 i, two triangles per cell.
void setGridMesh(int n) {
  std::vector<Vector3f> points;
  std::vector<int> triangles;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) points.emplace_back(10.0f + 5 * i, 10.0f + 5 * j, 0.1f * i);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.insert(triangles.end(), {a, b, d, a, d, c});
    }
  testsupport::setModel(points, triangles);
}

class PickDeleteTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    setPickVerticesOn(false);
    setPickTrianglesOn(false);
    testsupport::ModelTest::TearDown();
  }
};

// ---- Matching picked positions ---------------------------------------------------------------

TEST_F(PickDeleteTest, VerticesWithinTheToleranceOnEveryAxisAreMarkedOnce) {
  // Positions near multiples of 4e-4 and 8e-4 and on either side of zero.
  const float c = 0.0004f;
  const struct Case {
    Vector3f vertex;
    Vector3f picked;
    bool marked;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1.00009f, 2, 3}, true},
      {{1, 2, 3}, {1, 1.99991f, 3.00009f}, true},
      {{1, 2, 3}, {1.00011f, 2, 3}, false},
      {{1, 2, 3}, {1, 2, 2.99989f}, false},
      {{c, 0, 0}, {c - 0.00009f, 0, 0}, true},
      {{c - 0.00001f, 0, 0}, {c + 0.00008f, 0, 0}, true},
      {{-0.00005f, 0, 0}, {0.00004f, 0, 0}, true},
      {{-0.00005f, 0.00005f, -0.00005f}, {0.00004f, -0.00004f, 0.00004f}, true},
      {{2 * c - 0.00002f, 3 * c + 0.00002f, -c}, {2 * c + 0.00007f, 3 * c - 0.00007f, -c + 0.00009f}, true},
      {{4 * c + 0.00001f, 0, 0}, {4 * c - 0.00008f, 0, 0}, true},
      {{1e30f, 0, 0}, {1e30f, 0, 0}, true},
      {{1e30f, 0, 0}, {-1e30f, 0, 0}, false},
      {{std::nanf(""), 0, 0}, {std::nanf(""), 0, 0}, false},
      {{5, 5, 5}, {std::numeric_limits<float>::infinity(), 5, 5}, false},
  };
  for (const Case& k : cases) {
    const float picked[3] = {k.picked.x, k.picked.y, k.picked.z};
    const std::vector<unsigned char> marks = markVerticesNearPositions(&k.vertex, 1, picked, 1);
    EXPECT_EQ(marks[0] != 0, k.marked) << k.vertex << " against " << k.picked;
  }
}

TEST_F(PickDeleteTest, MarksAgreeWithComparingEveryPairOnADenseJitteredCloud) {
  // Vertices packed into a 2e-3 cube (several per cell), picks jittered up to 1.5 tolerances
  // off vertices: many near-misses on every side of every cell wall.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> inCube(-0.001f, 0.001f), jitter(-0.00015f, 0.00015f);
  std::vector<Vector3f> vertices(3000);
  for (Vector3f& v : vertices) v = Vector3f(inCube(random), inCube(random), 1.0f + inCube(random));
  std::vector<float> picked;
  for (int i = 0; i < 400; ++i) {
    const Vector3f& v = vertices[static_cast<std::size_t>(i * 7)];
    picked.insert(picked.end(), {v.x + jitter(random), v.y + jitter(random), v.z + jitter(random)});
  }
  const int pickedCount = static_cast<int>(picked.size() / 3);
  const std::vector<unsigned char> marks =
      markVerticesNearPositions(vertices.data(), static_cast<int>(vertices.size()), picked.data(), pickedCount);
  int markedCount = 0;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    bool near = false;
    for (int i = 0; i < pickedCount && !near; ++i) {
      const float* p = &picked[3 * static_cast<std::size_t>(i)];
      near = std::fabs(p[0] - vertices[v].x) < 0.0001f && std::fabs(p[1] - vertices[v].y) < 0.0001f &&
             std::fabs(p[2] - vertices[v].z) < 0.0001f;
    }
    EXPECT_EQ(marks[v] != 0, near) << "vertex " << v;
    markedCount += near;
  }
  EXPECT_GT(markedCount, 50);
  EXPECT_LT(markedCount, 2900);
}

TEST_F(PickDeleteTest, CoincidentVerticesGoTogetherAndRepeatedPicksRemoveNothingElse) {
  const std::vector<Vector3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  // Vertex 0 picked three times (coincident picks), and 3 once.
  const std::vector<float> picked = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
  const std::vector<unsigned char> marks =
      markVerticesNearPositions(points.data(), 6, picked.data(), static_cast<int>(picked.size() / 3));
  EXPECT_EQ(marks, (std::vector<unsigned char>{1, 0, 1, 1, 0, 0}));

  testsupport::setModel(points, {});
  giveEveryVertexArray();
  ASSERT_TRUE(allocatePickedVertices(gVertexCount));
  std::copy(picked.begin(), picked.end(), gPickedVertices);
  gPickedVertexCount = 4;
  EXPECT_EQ(deletePickedVertices(), 3);
  ASSERT_EQ(gVertexCount, 3);
  EXPECT_EQ(gVertices[0], Vector3f(1, 0, 0));
  EXPECT_EQ(gVertices[1], Vector3f(1, 0, 0));
  EXPECT_EQ(gVertices[2], Vector3f(3, 0, 0));
}

// ---- Deleting picked vertices ----------------------------------------------------------------

TEST_F(PickDeleteTest, CloudKeepsTheUnpickedPointsWithEverythingTheyCarry) {
  // 10 x 10 points at 10 + 5 i; the rectangle 18..32 picks a 3 x 3 block of them.
  std::vector<Vector3f> points;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i) points.emplace_back(10.0f + 5 * i, 10.0f + 5 * j, 0.5f * (i + j));
  testsupport::setModel(points, {});
  giveEveryVertexArray();
  std::vector<VertexRecord> expected;
  for (int v = 0; v < gVertexCount; ++v) {
    const bool inside = gVertices[v].x >= 18 && gVertices[v].x <= 32 && gVertices[v].y >= 18 && gVertices[v].y <= 32;
    if (!inside) expected.push_back(recordOf(v));
  }
  ASSERT_EQ(expected.size(), 91u);

  setPickVerticesOn(true);
  ASSERT_EQ(gSelectVerticesMode, 1);
  selectVerticesInRectangle(32, 32, 18, 18, pixelProjection());
  ASSERT_EQ(gPickedVertexCount, 9);
  takeModelChanges();
  EXPECT_EQ(deletePickedVertices(), 9);

  ASSERT_EQ(gVertexCount, 91);
  for (int v = 0; v < gVertexCount; ++v) EXPECT_TRUE(recordOf(v) == expected[v]) << "vertex " << v;
  EXPECT_EQ(gPickedVertexCount, 0);
  EXPECT_EQ(gSelectVerticesMode, 1) << "picking stays on after Apply";
  const unsigned changes = takeModelChanges();
  EXPECT_TRUE(changes & kChangedPositions);
  EXPECT_TRUE(changes & kChangedColors);
  // A second Apply finds the selection empty.
  EXPECT_EQ(deletePickedVertices(), 0);
  EXPECT_EQ(gVertexCount, 91);
}

TEST_F(PickDeleteTest, TriangulatedMeshLosesTheTrianglesOfDeletedVerticesAndRenumbersTheRest) {
  setGridMesh(6);  // 49 vertices, 72 triangles
  giveEveryVertexArray();
  buildVertexRings();
  int borders = 0;
  buildTriangleAdjacency(&borders);
  ASSERT_NE(gVertexRings, nullptr);
  // Each original triangle's three corner records, for the triangles that keep all corners.
  const float lo = 18, hi = 27;  // picks x, y in 20, 25: four vertices
  auto picked = [&](int v) {
    return gVertices[v].x >= lo && gVertices[v].x <= hi && gVertices[v].y >= lo && gVertices[v].y <= hi;
  };
  std::vector<VertexRecord> keptCorners;
  for (int t = 0; t < gTriangleCount; ++t) {
    const int* c = gTriangles + 3 * t;
    if (picked(c[0]) || picked(c[1]) || picked(c[2])) continue;
    for (int k = 0; k < 3; ++k) keptCorners.push_back(recordOf(c[k]));
  }
  setPickVerticesOn(true);
  selectVerticesInRectangle(int(lo), int(lo), int(hi), int(hi), pixelProjection());
  ASSERT_EQ(gPickedVertexCount, 4);
  EXPECT_EQ(deletePickedVertices(), 4);

  EXPECT_EQ(gVertexCount, 45);
  ASSERT_EQ(gTriangleCount * 3, static_cast<int>(keptCorners.size()));
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  for (int i = 0; i < 3 * gTriangleCount; ++i) EXPECT_TRUE(recordOf(gTriangles[i]) == keptCorners[i]) << "corner " << i;
  // Topology is stale, normals follow the new mesh (the grid rises with x: no zero normals).
  EXPECT_EQ(gVertexRings, nullptr);
  EXPECT_EQ(gTriangleAdjacency, nullptr);
  for (int t = 0; t < gTriangleCount; ++t) EXPECT_GT(gFaceNormals[t].z, 0.9f) << t;
}

// ---- Deleting picked triangles and the switches ----------------------------------------------

TEST_F(PickDeleteTest, PickedTrianglesAreDeletedOnceAndTheirUnusedPointsDropped) {
  setGridMesh(4);  // 25 vertices, 32 triangles at x, y = 10 .. 30
  giveEveryVertexArray();
  buildVertexRings();
  setPickTrianglesOn(true);
  ASSERT_EQ(gSelectTrianglesMode, 1);
  ASSERT_EQ(gPickedTriangleCapacity, 32);
  // The corner cell 10..15 x 10..15: its two triangles; the corner point 0 is then unused.
  selectTrianglesInRectangle(16, 16, 9, 9, pixelProjection());
  ASSERT_EQ(gPickedTriangleCount, 2);
  EXPECT_EQ(deletePickedTriangles(), 1);
  EXPECT_EQ(gTriangleCount, 30);
  EXPECT_EQ(gVertexCount, 24);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  EXPECT_EQ(gVertexRings, nullptr);
  EXPECT_EQ(gPickedTriangleCount, 0);
  EXPECT_EQ(deletePickedTriangles(), 0) << "a second Apply finds the selection empty";
  EXPECT_EQ(gTriangleCount, 30);
}

// The removal commands show what they removed through the picked-triangle count; the
// picked list still holds the old selection (named in the old numbering) or nothing. Apply
// must not take that count for a selection.
TEST_F(PickDeleteTest, ApplyAfterARemovalCommandDeletesNothingTheUserDidNotPick) {
  struct Case {
    const char* name;
    void (*run)();
    int removed;  // triangles the command itself removes from the 32
  } cases[] = {
      // Triangle 0 goes: every later id moves down one, so the picked 30 now names the
      // triangle that was 31.
      {"remove a triangle by index",
       [] {
         platform::testing::script().textAnswers = {std::string("0")};
         removeTriangleByIdCb(nullptr, nullptr);
       },
       1},
      // Every triangle with a corner on the border goes (24 of 32), the picked ones too;
      // the count names 24 entries of a list that holds two picks and zeros.
      {"fast mesh filter", [] { applyMeshFilter(80, 18); }, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setGridMesh(4);  // 25 vertices, 32 triangles at x, y = 10 .. 30
    setPickTrianglesOn(true);
    // The far corner cell 25..30 x 25..30: triangles 30 and 31.
    selectTrianglesInRectangle(31, 31, 24, 24, pixelProjection());
    ASSERT_EQ(std::vector<int>(gPickedTriangles, gPickedTriangles + gPickedTriangleCount), (std::vector<int>{30, 31}));
    platform::testing::clearRecords();
    c.run();
    ASSERT_EQ(gTriangleCount, 32 - c.removed);
    EXPECT_EQ(gPickedTriangleCount, c.removed) << "the status line shows what the command removed";
    const std::vector<int> triangles(gTriangles, gTriangles + 3LL * gTriangleCount);
    EXPECT_EQ(deletePickedTriangles(), 0);
    EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount), triangles);
    // A new selection is deleted as usual: the inner cell 15..20 x 15..20.
    selectTrianglesInRectangle(21, 21, 14, 14, pixelProjection());
    ASSERT_EQ(gPickedTriangleCount, 2);
    EXPECT_EQ(deletePickedTriangles(), 1);
    EXPECT_EQ(gTriangleCount, 32 - c.removed - 2);
    setPickTrianglesOn(false);
  }
}

TEST_F(PickDeleteTest, PickingLeftOnKeepsWorkingOnTheNextModel) {
  setGridMesh(2);
  setPickTrianglesOn(true);
  setPickVerticesOn(true);
  resetScene(false);
  setGridMesh(4);
  ASSERT_EQ(gSelectTrianglesMode, 1);
  ASSERT_EQ(gSelectVerticesMode, 1);
  // The corner cell of the new, larger grid: its two triangles and its four points.
  selectTrianglesInRectangle(16, 16, 9, 9, pixelProjection());
  EXPECT_EQ(gPickedTriangleCount, 2);
  selectVerticesInRectangle(16, 16, 9, 9, pixelProjection());
  EXPECT_EQ(gPickedVertexCount, 4);
  EXPECT_EQ(deletePickedTriangles(), 1);
  EXPECT_EQ(gTriangleCount, 30);
}

TEST_F(PickDeleteTest, SwitchingOnWithoutMemorySaysSoAndKeepsPickingOff) {
  setGridMesh(2);
  platform::testing::clearRecords();
  allocation_testing::failAllocationAfter(0);
  setPickVerticesOn(true);
  allocation_testing::failAllocationAfter(-1);
  EXPECT_EQ(gSelectVerticesMode, 0);
  EXPECT_EQ(gPickedVertices, nullptr);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #6");
  EXPECT_EQ(gVertexCount, 9) << "the model stays";

  setPickTrianglesOn(true);
  EXPECT_EQ(gSelectTrianglesMode, 1);
  setPickTrianglesOn(false);
  EXPECT_EQ(gSelectTrianglesMode, 0);
  EXPECT_EQ(gPickedTriangles, nullptr);
}

}  // namespace
