// Triangle removal: the deletion routine against the VTK steps it stands for, the
// selection rules and their prompts, the fast mesh filter on a height field, the scanned
// mesh filter, the vertex-to-triangle search and the removal of unused points.
#include "tests/support/test_support.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "editing/cell_deletion_vtk.h"
#include "editing/editing_state.h"
#include "editing/mesh_filter.h"
#include "scanning/scan_mesh_filter.h"
#include "editing/triangle_removal.h"
#include "scanning/scanning_state.h"

#include <vtkPolyData.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::testing::messages;
using platform::testing::script;

// Checks how triangles are chosen for removal and how they are then deleted, on meshes whose
// triangle numbers are known in advance. Mesh holds plain arrays that go straight to the search
// and deletion routines or are copied into the global model for the commands. The searches return
// lists of triangle numbers, and the deletion compacts the arrays in place and reports the new
// counts. Because deletion may renumber vertices, surviving shapes are compared through
// trianglePositions, which reads corner coordinates instead of indices. Prompts and messages are
// scripted and recorded by the test platform.
struct Mesh {
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  std::vector<ColorRGBA> colors;
  int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// A height field of (n+1) x (n+1) points, two triangles per cell, facing +z.
Mesh heightField(int n, float spacing = 1.0f) {
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      // The wave is shallow: at spacing 1 a triangle tilts by less than 6 degrees from +z, so the
      // angle rules used in these tests keep the grid. It also makes the heights differ from point
      // to point.
      m.vertices.emplace_back(i * spacing, j * spacing, 0.05f * std::sin(float(i + 2 * j)));
      // The division needs n to be at least 1. Colours vary over the grid, so a colour that ends
      // up at the wrong point can be noticed.
      m.colors.push_back(ColorRGBA(i / float(n), j / float(n), 0.5f, 1));
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // A row has n + 1 points, and a, b, c, d are the lower left, lower right, upper left and
      // upper right corners of the cell. With n = 4, the cell i = 1, j = 1 gives 6, 7, 11, 12. Its
      // triangles are numbers 2 * (j * n + i) and the next one, here 10 and 11, which the
      // hard-coded numbers in the tests rely on.
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
    }
  return m;
}

// Adds a triangle with corners of its own.
int addTriangle(Mesh& m, Vector3f p, Vector3f q, Vector3f r) {
  // Taken before the corners are pushed, so the three new indices follow from it. Nothing is
  // shared with other triangles, so each corner has valence 1.
  const int base = static_cast<int>(m.vertices.size());
  for (const Vector3f& v : {p, q, r}) {
    m.vertices.push_back(v);
    m.colors.push_back(ColorRGBA(1, 0, 0, 1));
  }
  m.triangles.insert(m.triangles.end(), {base, base + 1, base + 2});
  return m.triangleCount() - 1;
}

// The corner positions of every model triangle, in order (independent of vertex numbering).
std::vector<float> trianglePositions(const Vector3f* v, const int* t, int count) {
  std::vector<float> out;
  // Nine floats per triangle, so triangle i starts at entry 9 * i.
  for (int i = 0; i < 3 * count; ++i) out.insert(out.end(), {v[t[i]].x, v[t[i]].y, v[t[i]].z});
  return out;
}

class TriangleRemovalTest : public testsupport::ModelTest {};

// ---- The deletion routine -----------------------------------------------------------------

TEST_F(TriangleRemovalTest, DeletionMatchesTheVtkStepsPointForPointWithAndWithoutCleaning) {
  // A grid with a duplicated corner (exactly coincident), an unused point and a triangle
  // that collapses once its duplicate corners merge.
  Mesh base = heightField(4);
  base.vertices.push_back(base.vertices[7]);  // coincident with 7
  base.colors.push_back(ColorRGBA(0.2f, 0.3f, 0.4f, 1));
  // The grid has points 0 to 24, so the copy of point 7 is number 25. It must be read before the
  // unused point is added behind it.
  const int dup = static_cast<int>(base.vertices.size()) - 1;
  base.triangles.insert(base.triangles.end(), {dup, 8, 13});
  base.triangles.insert(base.triangles.end(), {7, dup, 3});  // collapses to a line
  base.vertices.emplace_back(50, 50, 50);                    // used by nothing
  base.colors.push_back(ColorRGBA(1, 1, 1, 1));

  struct Case {
    const char* name;
    std::vector<int> ids;
    bool clean;
  } cases[] = {
      {"a few, cleaned", {3, 17, 0, 31}, true},
      {"a few, not cleaned", {3, 17, 0, 31}, false},
      {"the last one, cleaned", {base.triangleCount() - 1}, true},
      {"all but one, cleaned", {}, true},
  };
  // Filled in here because the number of triangles is not a constant in the table: ids 1 to 33
  // leave only triangle 0.
  for (int t = 1; t < base.triangleCount(); ++t) cases[3].ids.push_back(t);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routines overwrite their input arrays, so each needs its own copy of the mesh.
    Mesh ours = base, theirs = base;
    int oursV = -1, oursT = -1, theirsV = -1, theirsT = -1;
    ASSERT_EQ(deleteTrianglesByIds(ours.vertices.data(), ours.triangles.data(), ours.colors.data(),
                                   int(base.vertices.size()), base.triangleCount(), c.ids.data(), int(c.ids.size()),
                                   c.clean, &oursV, &oursT),
              1);
    ASSERT_EQ(deleteTrianglesByIdsVtk(theirs.vertices.data(), theirs.triangles.data(), theirs.colors.data(),
                                      int(base.vertices.size()), base.triangleCount(), c.ids.data(),
                                      int(c.ids.size()), c.clean, &theirsV, &theirsT),
              1);
    EXPECT_EQ(oursV, theirsV);
    EXPECT_EQ(oursT, theirsT);
    // Index by index, not as sets: the cleaning must also number the surviving points in the same
    // order as VTK.
    for (int i = 0; i < oursV; ++i) {
      EXPECT_EQ(ours.vertices[i], theirs.vertices[i]) << "point " << i;
      EXPECT_FLOAT_EQ(ours.colors[i].r, theirs.colors[i].r) << "colour " << i;
      EXPECT_FLOAT_EQ(ours.colors[i].g, theirs.colors[i].g) << "colour " << i;
      EXPECT_FLOAT_EQ(ours.colors[i].b, theirs.colors[i].b) << "colour " << i;
    }
    // Only the first 3 * count entries belong to the result; what lies behind them is left over
    // from before the deletion.
    EXPECT_EQ(std::vector<int>(ours.triangles.begin(), ours.triangles.begin() + 3 * oursT),
              std::vector<int>(theirs.triangles.begin(), theirs.triangles.begin() + 3 * theirsT));
  }
}

TEST_F(TriangleRemovalTest, DeletionWithoutAValidIdChangesNothingAndRepeatsCountOnce) {
  Mesh m = heightField(2);
  const Mesh before = m;
  // A marker value that no result could have, which shows that the counts are not written when
  // nothing is deleted.
  int v = -7, t = -7;
  // The mesh has triangles 0 to 7, so 8 is the first number past the end.
  const int bad[] = {-1, 8, 100};
  EXPECT_EQ(deleteTrianglesByIds(m.vertices.data(), m.triangles.data(), nullptr, 9, 8, bad, 3, true, &v, &t), 0);
  EXPECT_EQ(v, -7);
  EXPECT_EQ(m.triangles, before.triangles);
  EXPECT_EQ(deleteTrianglesByIds(m.vertices.data(), m.triangles.data(), nullptr, 9, 8, nullptr, 0, true, &v, &t), 0);

  // The number 2 counts once and -3 is skipped, which leaves 8 - 1 = 7 triangles. Without
  // cleaning, all 9 points stay.
  const int twice[] = {2, 2, -3, 2};
  ASSERT_EQ(deleteTrianglesByIds(m.vertices.data(), m.triangles.data(), nullptr, 9, 8, twice, 4, false, &v, &t), 1);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(t, 7);
}

TEST_F(TriangleRemovalTest, RemovingEveryTriangleEmptiesTheModelAndMarksTheTopologyStale) {
  testsupport::setUnitCubeModel();
  // Set to 0 first, so that the 1 expected below can only come from the removal.
  gVertexRingsStale = gAdjacencyStale = 0;  // as after a smoothing built them
  // Empties the pending changes that loading the model may have left, so the triangle flag checked
  // below belongs to the removal.
  takeModelChanges();
  std::vector<int> all;
  for (int i = 0; i < 12; ++i) all.push_back(i);
  EXPECT_EQ(deleteModelTrianglesByIds(all), 1);
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_EQ(gTriangleCount, 0);
  EXPECT_EQ(gVertexRingsStale, 1);
  EXPECT_EQ(gAdjacencyStale, 1);
  EXPECT_TRUE(pendingModelChanges() & kChangedTriangles);
}

TEST_F(TriangleRemovalTest, ModelRemovalCarriesTheTextureCoordinatesAlongWithTheirPoints) {
  Mesh m = heightField(3);
  testsupport::setModel(m.vertices, m.triangles);
  // Two floats per vertex. The 2LL makes the product 64 bits wide.
  gVertexUVs = newArrayNoThrow<float>(2LL * gVertexCount);
  for (int i = 0; i < gVertexCount; ++i) {
    // Each coordinate pair repeats its vertex's x and y, so after the renumbering a pair that did
    // not move with its point is visible at once.
    gVertexUVs[2 * i] = gVertices[i].x;
    gVertexUVs[2 * i + 1] = gVertices[i].y;
  }
  // Removing the first cell's two triangles leaves point 0 unused and renumbers the rest.
  ASSERT_EQ(deleteModelTrianglesByIds({0, 1}), 1);
  // Of the 16 points only number 0 loses all its triangles; 1, 4 and 5 are still used by
  // neighbouring cells.
  EXPECT_EQ(gVertexCount, 15);
  for (int i = 0; i < gVertexCount; ++i) {
    EXPECT_EQ(gVertexUVs[2 * i], gVertices[i].x) << i;
    EXPECT_EQ(gVertexUVs[2 * i + 1], gVertices[i].y) << i;
  }
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
}

// ---- Selection rules and their prompts ---------------------------------------------------------

TEST_F(TriangleRemovalTest, AreaAndEdgeRulesKeepJustBelowTheValueAndRemoveAtIt) {
  Mesh m;
  addTriangle(m, {0, 0, 0}, {2, 0, 0}, {0, 4.99f, 0});  // area 4.99, longest edge ~5.37
  addTriangle(m, {10, 0, 0}, {12, 0, 0}, {10, 5, 0});   // area 5.0
  addTriangle(m, {20, 0, 0}, {24, 0, 0}, {20, 3, 0});   // area 6, edges 4, 3, 5
  addTriangle(m, {30, 0, 0}, {31, 0, 0}, {30, 1, 0});   // small
  // The limit itself is included: area 5.0 goes and 4.99 stays.
  EXPECT_EQ(findTrianglesByArea(m.vertices.data(), m.triangles.data(), 4, 5.0), (std::vector<int>{1, 2}));
  // Triangle 2 has a longest edge of exactly 5 and goes as well. Triangle 1 has sqrt(4 + 25),
  // about 5.39, so a limit of 5.5 finds nothing.
  EXPECT_EQ(findTrianglesByEdgeLength(m.vertices.data(), m.triangles.data(), 4, 5.0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(findTrianglesByEdgeLength(m.vertices.data(), m.triangles.data(), 4, 5.5), (std::vector<int>{}));
}

TEST_F(TriangleRemovalTest, OrientationRuleFollowsTheAngleFromTheViewingAxis) {
  // Facing down counts like facing up, because the sign of z is ignored: normal 1 is kept at 85
  // degrees just as normal 0 is.
  const std::vector<Vector3f> normals = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 0, 0},
                                         {0, std::sin(0.5f), std::cos(0.5f)}};  // ~28.6 degrees
  struct Case {
    double angle;
    std::vector<int> removed;
  } cases[] = {
      {90, {}},                // nothing: the threshold is about 0 and c is at least 0.0001
      {0, {0, 1, 2, 3, 4}},    // threshold 1: everything
      {85, {2, 3}},            // sideways and the zero normal
      {20, {2, 3, 4}},
      {120, {}},               // a negative cosine counts as 0
  };
  // The threshold is the cosine of the angle. At 20 degrees it is about 0.94, above the 0.88 of
  // the last normal, so that one goes; at 85 degrees it is about 0.09 and the same normal stays.
  for (const Case& c : cases)
    EXPECT_EQ(findTrianglesByOrientation(normals.data(), 5, c.angle), c.removed) << "angle " << c.angle;
}

// A cancelled prompt, given as nullopt, ends silently, while an empty or malformed answer shows
// the error message. An index past the end is a valid number, so it shows no error and removes
// nothing. The edge answer 5.38 lies between the longest edges of triangle 0, about 5.376, and
// triangle 1, about 5.385, so only the latter goes.
TEST_F(TriangleRemovalTest, PromptAnswersDecideWhatTheCommandsRemove) {
  // Triangle 0 of area 4.99, triangle 1 of area 5.0, triangle 2 standing up (normal along y).
  Mesh m;
  addTriangle(m, {0, 0, 0}, {2, 0, 0}, {0, 4.99f, 0});
  addTriangle(m, {10, 0, 0}, {12, 0, 0}, {10, 5, 0});
  addTriangle(m, {20, 0, 0}, {21, 0, 0}, {20, 0, 1});
  using Command = void (*)(Fl_Widget*, void*);
  struct Case {
    const char* name;
    Command command;
    std::optional<std::string> answer;
    int trianglesLeft;
    bool errorShown;
  } cases[] = {
      {"area default", removeTrianglesByAreaCb, std::string("5.0"), 2, false},
      {"area cancelled", removeTrianglesByAreaCb, std::nullopt, 3, false},
      {"area empty", removeTrianglesByAreaCb, std::string(""), 3, true},
      {"area malformed", removeTrianglesByAreaCb, std::string("4,5"), 3, true},
      {"area zero removes all", removeTrianglesByAreaCb, std::string("0"), 0, false},
      {"edge", removeTrianglesByEdgeLengthCb, std::string("5.38"), 2, false},
      {"edge cancelled", removeTrianglesByEdgeLengthCb, std::nullopt, 3, false},
      {"orientation default", removeTrianglesByOrientationCb, std::string("85.0"), 2, false},
      {"orientation 90", removeTrianglesByOrientationCb, std::string("90"), 3, false},
      {"index default -1", removeTriangleByIdCb, std::string("-1"), 3, true},
      {"index empty", removeTriangleByIdCb, std::string(""), 3, true},
      {"index 1", removeTriangleByIdCb, std::string("1"), 2, false},
      {"index past the end", removeTriangleByIdCb, std::string("3"), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, since the commands change the global model.
    testsupport::setModel(m.vertices, m.triangles);
    platform::testing::clearRecords();
    // One answer for the one prompt that each command shows.
    script().textAnswers = {c.answer};
    c.command(nullptr, nullptr);
    EXPECT_EQ(gTriangleCount, c.trianglesLeft);
    EXPECT_EQ(!messages().empty() && messages()[0].text == "Why don't you insert a positive numerical number?",
              c.errorShown);
  }
  // The index rule removed exactly triangle 1: the survivors are 0 and 2 in their order.
  testsupport::setModel(m.vertices, m.triangles);
  script().textAnswers = {std::string("1")};
  removeTriangleByIdCb(nullptr, nullptr);
  EXPECT_EQ(trianglePositions(gVertices, gTriangles, gTriangleCount),
            [&] {
              std::vector<float> p = trianglePositions(m.vertices.data(), m.triangles.data(), 3);
              // Floats 9 to 17 are the corners of triangle 1; without them the list holds
              // triangles 0 and 2.
              p.erase(p.begin() + 9, p.begin() + 18);
              return p;
            }());
  EXPECT_EQ(gPickedTriangleCount, 1);
}

TEST_F(TriangleRemovalTest, CommandsRefuseWhileScanningAndAskNothing) {
  testsupport::setUnitCubeModel();
  gScanningOn = 1;
  removeTrianglesByAreaCb(nullptr, nullptr);
  // Reset before the checks, so that a failing ASSERT cannot leave scanning on.
  gScanningOn = 0;
  EXPECT_EQ(gTriangleCount, 12);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].caption, "Warning");
  // The refusal has to come before the prompt, not after the user has typed an answer.
  EXPECT_TRUE(platform::testing::questions().empty());
}

// ---- The fast mesh filter ---------------------------------------------------------------------

// A 6 x 6 height field, a vertical wall standing on its far edge (sharing the edge's two
// end points) and one isolated triangle.
struct FilterScene {
  Mesh mesh;
  // Numbers of the first wall triangle and of the isolated one. The grid fills 0 to 71, so they
  // are 72 and 74, and 73 is the second wall triangle.
  int wallFirst = 0, isolated = 0;
  FilterScene() {
    mesh = heightField(6);
    // A row has 7 points, so the last row starts at 6 * 7 = 42. These constants hold only for a
    // grid of size 6.
    const int g0 = 42, g6 = 48;  // the grid points (0, 6) and (6, 6)
    const int t0 = static_cast<int>(mesh.vertices.size()), t6 = t0 + 1;
    // The top points are numbers 49 and 50. The wall lies in the plane y = 6, so its normal is at
    // right angles to the viewing axis.
    mesh.vertices.insert(mesh.vertices.end(), {Vector3f(0, 6, 3), Vector3f(6, 6, 3)});
    mesh.colors.insert(mesh.colors.end(), 2, ColorRGBA(0, 0, 1, 1));
    wallFirst = mesh.triangleCount();
    mesh.triangles.insert(mesh.triangles.end(), {g0, g6, t6, g0, t6, t0});
    isolated = addTriangle(mesh, {20, 20, 0}, {21, 20, 0}, {20, 21, 0});
  }
};

TEST_F(TriangleRemovalTest, FastFilterRemovesTheWallAndTheIsolatedTriangleAndKeepsTheOrder) {
  FilterScene s;
  std::vector<int> ids;
  ASSERT_TRUE(findFilteredTriangles(s.mesh.triangles.data(), int(s.mesh.vertices.size()), s.mesh.vertices.data(),
                                    s.mesh.triangleCount(), meshFilterThreshold(80), 5, ids));
  // The wall fails the angle rule, the isolated triangle the valence rule, as its corners sum to
  // 3, below the minimum of 5. The lowest sum in the grid is 1 + 3 + 3 = 7, at the corner (6, 0),
  // so the whole grid stays.
  EXPECT_EQ(ids, (std::vector<int>{s.wallFirst, s.wallFirst + 1, s.isolated}));

  testsupport::setModel(s.mesh.vertices, s.mesh.triangles);
  // The grid was added first, so the expected survivors are simply the first 72 triangles.
  const std::vector<float> expected = trianglePositions(s.mesh.vertices.data(), s.mesh.triangles.data(), 72);
  EXPECT_EQ(applyMeshFilter(80, 5), 3);
  EXPECT_EQ(gPickedTriangleCount, 3);
  EXPECT_EQ(gTriangleCount, 72);
  EXPECT_EQ(gVertexCount, 49);  // the wall's and the isolated triangle's points are gone
  EXPECT_EQ(trianglePositions(gVertices, gTriangles, gTriangleCount), expected);
}

TEST_F(TriangleRemovalTest, FastFilterCriteriaCanBeSwitchedOffOneByOne) {
  FilterScene s;
  const int n = int(s.mesh.vertices.size()), t = s.mesh.triangleCount();
  std::vector<int> ids;
  // Neighbours 0: the angle alone (the isolated triangle lies flat and stays).
  ASSERT_TRUE(findFilteredTriangles(s.mesh.triangles.data(), n, s.mesh.vertices.data(), t, meshFilterThreshold(80), 0, ids));
  EXPECT_EQ(ids, (std::vector<int>{s.wallFirst, s.wallFirst + 1}));
  // Alpha 90: the valences alone; the isolated triangle has the sum 3 and goes with any minimum above 3.
  ASSERT_TRUE(findFilteredTriangles(s.mesh.triangles.data(), n, s.mesh.vertices.data(), t, meshFilterThreshold(90), 4, ids));
  // The wall stays here although it stands upright, because at 90 degrees the angle rule removes
  // nothing.
  EXPECT_EQ(ids, (std::vector<int>{s.isolated}));
  ASSERT_TRUE(findFilteredTriangles(s.mesh.triangles.data(), n, s.mesh.vertices.data(), t, meshFilterThreshold(90), 3, ids));
  EXPECT_TRUE(ids.empty());
  // A degenerate triangle (zero normal) stays under alpha 90 and goes under any threshold above 0.0001.
  Mesh d = s.mesh;
  // Three points on one line span no area, so the triangle has no normal direction.
  const int flat = addTriangle(d, {30, 0, 0}, {31, 0, 0}, {32, 0, 0});
  ASSERT_TRUE(findFilteredTriangles(d.triangles.data(), int(d.vertices.size()), d.vertices.data(), d.triangleCount(),
                                    meshFilterThreshold(90), 0, ids));
  EXPECT_TRUE(ids.empty());
  ASSERT_TRUE(findFilteredTriangles(d.triangles.data(), int(d.vertices.size()), d.vertices.data(), d.triangleCount(),
                                    meshFilterThreshold(89.9), 0, ids));
  // The minimum of 0 keeps the valence rule out, so the flat triangle goes by its normal alone,
  // while the isolated one, which faces up, stays.
  EXPECT_EQ(ids, (std::vector<int>{s.wallFirst, s.wallFirst + 1, flat}));
}

TEST_F(TriangleRemovalTest, ScannedMeshFilterKeepsThePointsAndTheSurvivorsOrder) {
  FilterScene s;
  // Working copies, since the filter changes the arrays in place and the scene is needed unchanged
  // for the comparison.
  std::vector<Vector3f> points = s.mesh.vertices;
  std::vector<int> triangles = s.mesh.triangles;
  std::vector<ColorRGBA> colors = s.mesh.colors;
  // The scanning globals only borrow the memory of the local vectors here.
  gScannedPoints = points.data();
  gScannedTriangles = triangles.data();
  gScannedPointCount = int(points.size());
  gScannedTriangleCount = s.mesh.triangleCount();
  filterScannedMesh(0.0348995f, colors.data(), 5);
  // The counts are saved before the globals are reset. The pointers must be cleared before the
  // vectors go out of scope, or they would point at released memory.
  const int pointCount = gScannedPointCount, triangleCount = gScannedTriangleCount;
  gScannedPoints = nullptr;
  gScannedTriangles = nullptr;
  gScannedPointCount = gScannedTriangleCount = 0;
  // Unlike the filter on the model, this one leaves the point array at its full length, including
  // the points that no triangle uses any more.
  EXPECT_EQ(pointCount, int(s.mesh.vertices.size()));
  EXPECT_EQ(triangleCount, 72);
  // The survivors are moved to the front with their old point numbers, which remain valid because
  // no point was removed.
  EXPECT_EQ(std::vector<int>(triangles.begin(), triangles.begin() + 3 * 72),
            std::vector<int>(s.mesh.triangles.begin(), s.mesh.triangles.begin() + 3 * 72));
  EXPECT_EQ(points, s.mesh.vertices);
  EXPECT_FLOAT_EQ(colors[5].r, s.mesh.colors[5].r);
}

// ---- Triangles that use vertices -------------------------------------------------------------

TEST_F(TriangleRemovalTest, TrianglesUsingVerticesComeInListOrderWithoutRepeats) {
  const Mesh m = heightField(2);  // 8 triangles over 9 points
  std::vector<int> ids;
  // Vertex 4 is the centre and comes before 0 in the list, yet the result is sorted by triangle
  // number, not by the order of the vertices.
  const int listed[] = {4, 0};
  ASSERT_EQ(findTrianglesUsingVertices(listed, 2, m.triangles.data(), 8, ids), VertexTriangleSearch::Found);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4, 6, 7}));  // vertex 4's triangles; 0's are among them
  const int none[] = {42, 2000000000, -5};  // beyond the mesh: no match and no table that long
  EXPECT_EQ(findTrianglesUsingVertices(none, 3, m.triangles.data(), 8, ids), VertexTriangleSearch::NoMatch);
  // Finding nothing is reported through the return value alone, without a message.
  EXPECT_TRUE(messages().empty());
}

TEST_F(TriangleRemovalTest, TouchingEveryTriangleAsksFirstAndNoDeletesNothing) {
  const Mesh m = heightField(2);
  // The centre 4 touches six of the eight triangles; corner 2 adds triangle 2 and corner 6 adds
  // triangle 5, which makes the selection complete.
  const int corners[] = {0, 2, 6, 8, 4};
  std::vector<int> ids;
  script().messageAnswers = {platform::MessageAnswer::No};
  EXPECT_EQ(findTrianglesUsingVertices(corners, 5, m.triangles.data(), 8, ids), VertexTriangleSearch::Declined);
  // A refused selection leaves the list empty, so a caller that passed it on would delete nothing.
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "All mesh triangles will be removed using these parameters. Do you want to continue?");
  EXPECT_EQ(messages()[0].buttons, platform::MessageButtons::YesNo);

  // The same search again: with Yes it returns the full list, so the question is the only thing
  // that stops it.
  script().messageAnswers = {platform::MessageAnswer::Yes};
  EXPECT_EQ(findTrianglesUsingVertices(corners, 5, m.triangles.data(), 8, ids), VertexTriangleSearch::Found);
  EXPECT_EQ(ids.size(), 8u);
}

TEST_F(TriangleRemovalTest, CellSearchOnASurfaceMatchesTheArraySearch) {
  const Mesh m = heightField(3);
  vtkSmartPointer<vtkPolyData> surface;
  ASSERT_TRUE(meshToPolyData(surface, nullptr, m.vertices.data(), m.triangles.data(), int(m.vertices.size()),
                             m.triangleCount()));
  const int listed[] = {5, 10};
  std::vector<int> fromSurface, fromArrays;
  ASSERT_EQ(findCellsUsingPoints(surface, listed, 2, fromSurface), VertexTriangleSearch::Found);
  ASSERT_EQ(findTrianglesUsingVertices(listed, 2, m.triangles.data(), m.triangleCount(), fromArrays),
            VertexTriangleSearch::Found);
  // The surface was built in triangle order, so its cell numbers equal the triangle numbers and
  // both lists can be compared directly.
  EXPECT_EQ(fromSurface, fromArrays);
  ASSERT_TRUE(deleteCellsFromPolyData(surface, fromSurface.data(), int(fromSurface.size())));
  // Deleting the listed cells must shorten the surface by exactly their number, which shows that
  // the cells are really gone and not just marked.
  EXPECT_EQ(surface->GetNumberOfPolys(), m.triangleCount() - int(fromArrays.size()));
}

// ---- Unused points ----------------------------------------------------------------------------

TEST_F(TriangleRemovalTest, RemovingUnusedPointsAlsoMergesExactDuplicatesAndCountsBoth) {
  Mesh m = heightField(2);
  m.vertices.emplace_back(9, 9, 9);           // unused
  m.vertices.push_back(m.vertices[4]);        // a copy of the centre
  // Triangle 7 is 4, 8, 7, and its first corner now names point 10, the copy. The copy is
  // therefore in use and can disappear only by being merged with point 4.
  m.triangles[3 * 7 + 0] = int(m.vertices.size()) - 1;  // triangle 7 uses the copy instead of 4
  testsupport::setModel(m.vertices, m.triangles);
  // Recorded before the command, which renumbers the corners in the global arrays.
  const std::vector<float> shape = trianglePositions(gVertices, gTriangles, gTriangleCount);
  removeUnusedPointsCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 9);
  // Of the 11 points, one was unused and one a duplicate; both are counted together and 9 remain.
  EXPECT_EQ(gRemovedDuplicateCount, 2);
  EXPECT_EQ(gTriangleCount, 8);
  EXPECT_EQ(trianglePositions(gVertices, gTriangles, gTriangleCount), shape);
}

}  // namespace

namespace {

// ---- The fast mesh filter over the object list ------------------------------------------------

TEST_F(TriangleRemovalTest, FastFilterOverObjectsFiltersEachSurfaceAndInstallsTheirMerge) {
  // Object 0: the height field with its wall; object 1: a plain 2 x 2 height field moved aside.
  FilterScene s;
  Mesh second = heightField(2);
  // The shift keeps this surface clear of object 0, whose points reach only to x = 21, so no
  // points of the two coincide.
  for (Vector3f& v : second.vertices) v.x += 40;
  // A global array that this test allocates; freeObjectPipelines at the end releases it, and the
  // count is then set to 0 so that it no longer promises two objects.
  gObjectPipelines = new ObjectPipeline[2];
  gObjectPipelineCount = 2;
  vtkSmartPointer<vtkPolyData> a, b;
  ASSERT_TRUE(meshToPolyData(a, nullptr, s.mesh.vertices.data(), s.mesh.triangles.data(), int(s.mesh.vertices.size()),
                             s.mesh.triangleCount()));
  ASSERT_TRUE(meshToPolyData(b, nullptr, second.vertices.data(), second.triangles.data(), int(second.vertices.size()),
                             second.triangleCount()));
  // Copied into the surface each pipeline already has, so the filter changes the pipeline's data
  // and not a or b.
  gObjectPipelines[0].surface->DeepCopy(a);
  gObjectPipelines[1].surface->DeepCopy(b);

  // Neighbours 0: the angle alone, so the wall goes and the isolated flat triangle stays.
  EXPECT_EQ(applyMeshFilter(80, 0), 2);
  EXPECT_EQ(gPickedTriangleCount, 2);
  // Object 0 started with 72 + 2 + 1 = 75 triangles and lost the two of the wall.
  EXPECT_EQ(gObjectPipelines[0].surface->GetNumberOfPolys(), 73);
  EXPECT_EQ(gTriangleCount, 73 + 8);
  // The grid's 49 points, the isolated triangle's 3 and the second field's 9. The two top points
  // of the wall are dropped because nothing uses them any more.
  EXPECT_EQ(gVertexCount, 49 + 3 + 9);
  // The indices of object 1 have to be shifted past the points of object 0 in the merge; this
  // catches an index that ends up out of range.
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  freeObjectPipelines();
  gObjectPipelineCount = 0;
}

}  // namespace
