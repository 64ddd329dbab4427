// The own subdivision schemes: modified Loop and Butterfly against VTK's filters on a
// closed regular mesh, counts and topology of all four schemes, the Bi-tri cases, the
// array growth and its failure, and the degenerate inputs.
#include "tests/editing/mesh_checks.h"
#include "tests/support/test_support.h"

#include "core/mesh_model.h"
#include "editing/primitives.h"
#include "editing/subdivision.h"

#include <vtkButterflySubdivisionFilter.h>
#include <vtkCellArray.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using meshchecks::closedAndOriented;
using meshchecks::eulerCharacteristic;
using meshchecks::farthestNearest;
using meshchecks::modelTriangles;
using meshchecks::modelVertices;
using platform::testing::messages;
using testsupport::setModel;

// Runs the subdivision passes on the global model arrays and reads the same globals back. A mesh
// comes from setModel or a create function, and a pass runs through its command callback with null
// arguments, or directly where its return value matters. Expected results are either VTK's output
// for the same input or positions and index lists worked out by hand. The small inputs are
// compared by exact vertex number and triangle order, so a pass that numbers its new vertices
// differently fails even if the shape is right.
class SubdivisionTest : public testsupport::ModelTest {};

// One VTK subdivision step of the given arrays; returns the output points.
template <class Filter>
std::vector<Vector3f> vtkSubdivided(const std::vector<Vector3f>& vertices, const std::vector<int>& triangles) {
  // The points go in with the numbering of the input vector, so the triangle indices can be passed
  // on unchanged.
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (const Vector3f& p : vertices) points->InsertNextPoint(p.x, p.y, p.z);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  // The index list is flat, three entries per triangle, so its size has to be a multiple of three
  // or the last read runs past the end.
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    const vtkIdType ids[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    cells->InsertNextCell(3, ids);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetPolys(cells);
  auto filter = vtkSmartPointer<Filter>::New();
  filter->SetInputData(poly);
  filter->SetNumberOfSubdivisions(1);
  filter->Update();
  // Only positions are returned, in the numbering VTK gave them, so a caller should not pair them
  // with the model's vertices by index.
  std::vector<Vector3f> out;
  vtkPolyData* result = filter->GetOutput();
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i) {
    double p[3];
    result->GetPoint(i, p);
    out.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  }
  return out;
}

// A torus has no border, so border rules play no part in the comparison with VTK.
TEST_F(SubdivisionTest, ModifiedSchemesMatchVtkOnAClosedRegularTorus) {
  struct Case {
    const char* name;
    void (*command)(Fl_Widget*, void*);
    bool interpolating;
  } cases[] = {{"Loop", loopModifiedCb, false}, {"Butterfly", butterflyModifiedCb, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(createTorus(12, 2.0f, 0.5f));
    const std::vector<Vector3f> before = modelVertices();
    const std::vector<int> beforeTriangles = modelTriangles();
    // Counted before the command replaces the model. Splitting each triangle in four adds one
    // vertex per edge, which gives v + e vertices, 4t triangles and 2e + 3t edges. The Euler
    // characteristic v + e - (2e + 3t) + 4t is again v - e + t, so it must still be 0 afterwards.
    const int v = gVertexCount, t = gTriangleCount, e = meshchecks::undirectedEdgeCount();
    ASSERT_EQ(eulerCharacteristic(), 0);
    // The filter is picked by the case's name: anything but "Loop" gets the Butterfly filter, so a
    // further scheme needs its own branch.
    const std::vector<Vector3f> expected =
        std::string(c.name) == "Loop" ? vtkSubdivided<vtkLoopSubdivisionFilter>(before, beforeTriangles)
                                      : vtkSubdivided<vtkButterflySubdivisionFilter>(before, beforeTriangles);
    c.command(nullptr, nullptr);
    EXPECT_EQ(gTriangleCount, 4 * t);
    EXPECT_EQ(gVertexCount, v + e);
    EXPECT_EQ(eulerCharacteristic(), 0);
    EXPECT_TRUE(closedAndOriented());
    EXPECT_GT(meshchecks::signedVolume(), 0);
    const std::vector<Vector3f> got = modelVertices();
    ASSERT_EQ(got.size(), expected.size());
    // The two results are compared as point sets because their numbering may differ. Both
    // directions are needed, as one alone would not notice points of the other set that have no
    // partner.
    EXPECT_LT(farthestNearest(expected, got), 1e-5);
    EXPECT_LT(farthestNearest(got, expected), 1e-5);
    // Butterfly interpolates: the old vertices stay exactly where they were (the topology
    // build before the pass may number them anew).
    const std::vector<Vector3f> oldPart(got.begin(), got.begin() + v);
    if (c.interpolating) {
      // Exact zero is right here: an interpolating scheme leaves an old position alone, so even a
      // rounding difference would mean it had been recomputed.
      EXPECT_EQ(farthestNearest(before, oldPart), 0.0);
      EXPECT_EQ(farthestNearest(oldPart, before), 0.0);
    }
    if (!c.interpolating) {
      // Loop smooths the old vertices as well as adding new ones, so at least one of them must
      // have moved noticeably.
      EXPECT_GT(farthestNearest(before, oldPart), 1e-3);
    }
  }
}

TEST_F(SubdivisionTest, LoopOfAnIsolatedTriangleUsesMidpointsAndValenceTwo) {
  const Vector3f p0(0, 0, 0), p1(4, 0, 0), p2(0, 4, 0);
  setModel({p0, p1, p2}, {0, 1, 2});
  loopModifiedCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 6);
  ASSERT_EQ(gTriangleCount, 4);
  // With two neighbours a corner keeps 1 - 2 * 0.09375 = 0.8125 of itself. So p0.x becomes 0.09375
  // * 4 = 0.375, and p1.x becomes 0.8125 * 4 = 3.25.
  const float beta = 0.09375f, self = 1 - 2 * beta;
  EXPECT_NEAR(gVertices[0].x, self * p0.x + beta * (p1.x + p2.x), 1e-6);
  EXPECT_NEAR(gVertices[1].x, self * p1.x + beta * (p0.x + p2.x), 1e-6);
  EXPECT_NEAR(gVertices[2].y, self * p2.y + beta * (p0.y + p1.y), 1e-6);
  // Edge vertices in edge order p0p1, p1p2, p2p0: plain midpoints on a border.
  EXPECT_EQ(gVertices[3], Vector3f(2, 0, 0));
  EXPECT_EQ(gVertices[4], Vector3f(2, 2, 0));
  EXPECT_EQ(gVertices[5], Vector3f(0, 2, 0));
  // Corner p0 triangle in place, the centre triangle, then the p1 and p2 corners.
  const std::vector<int> expected = {0, 3, 5, 3, 4, 5, 1, 4, 3, 2, 5, 4};
  EXPECT_EQ(modelTriangles(), expected);
  // All four normals pointing to +z shows that the parts kept the counter-clockwise winding of the
  // input.
  for (int t = 0; t < gTriangleCount; ++t) EXPECT_NEAR(gFaceNormals[t].z, 1.0f, 1e-6) << t;
}

TEST_F(SubdivisionTest, LoopKeepsAVertexWithoutNeighboursInPlace) {
  // A fan of more triangles around vertex 0 than a ring may list leaves its ring empty.
  std::vector<Vector3f> v = {Vector3f(0, 0, 0)};
  std::vector<int> t;
  // One triangle more than the ring limit, the smallest fan that overflows it.
  const int spokes = kMaxRingEntries + 1;
  for (int i = 0; i <= spokes; ++i) {
    const double a = 2 * M_PI * i / spokes;
    // The loop adds spokes + 1 rim points, so the last one lies practically on the first at (1, 0)
    // but has its own index. The rim's mean is therefore off the centre, and a vertex 0 averaged
    // with its neighbours would shift.
    v.emplace_back(float(std::cos(a)), float(std::sin(a)), 0.0f);
  }
  for (int i = 1; i <= spokes; ++i) t.insert(t.end(), {0, i, i + 1});
  setModel(v, t);
  loopModifiedCb(nullptr, nullptr);
  ASSERT_EQ(gTriangleCount, 4 * spokes);
  // A weight divided by a neighbour count of zero would show up here as a NaN or an infinity.
  for (int i = 0; i < gVertexCount; ++i)
    ASSERT_TRUE(std::isfinite(gVertices[i].x) && std::isfinite(gVertices[i].y) && std::isfinite(gVertices[i].z)) << i;
  EXPECT_EQ(gVertices[0], Vector3f(0, 0, 0));
}

TEST_F(SubdivisionTest, ThreeSplitAddsTheCentroidAndKeepsOrientation) {
  setModel({Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 3, 0)}, {0, 1, 2});
  threeSplitCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 4);
  ASSERT_EQ(gTriangleCount, 3);
  EXPECT_EQ(gVertices[3], Vector3f(1, 1, 0));
  // One triangle per old edge, p0p1, p2p0 and p1p2, each running in its old direction and closed
  // by the centroid, vertex 3.
  const std::vector<int> expected = {0, 1, 3, 2, 0, 3, 1, 2, 3};
  EXPECT_EQ(modelTriangles(), expected);
  for (int t = 0; t < 3; ++t) EXPECT_NEAR(gFaceNormals[t].z, 1.0f, 1e-6) << t;
}

TEST_F(SubdivisionTest, BitriCasesFollowTheEdgeOrder) {
  // A right triangle with legs 3 and 4 in every corner order, and an equilateral one.
  const Vector3f A(0, 0, 0), B(3, 0, 0), C(0, 4, 0);
  // The height of an equilateral triangle of side 1. It is rounded, and the classifier must still
  // report case 0.
  const float h = std::sqrt(3.0f) / 2;
  struct Case {
    Vector3f p0, p1, p2;
    int expected;
  } cases[] = {{A, B, C, 6}, {B, C, A, 3}, {C, A, B, 2}, {A, C, B, 4}, {C, B, A, 1}, {B, A, C, 5},
               {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0.5f, h, 0), 0},
               // Two equal longest edges take the second forms.
               {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(1, 3, 0), 6},
               {Vector3f(0, 0, 0), Vector3f(1, 3, 0), Vector3f(2, 0, 0), 3}};
  // The case encodes the longest and the second longest edge. A, B, C has p0p1 = 3, p1p2 = 5 and
  // p2p0 = 4, so p1p2 then p2p0 gives 6; B, C, A has 5, 4 and 3, so p0p1 then p1p2 gives 3. Any
  // change to this numbering also changes which split is made.
  for (const Case& c : cases) EXPECT_EQ(classifyBitriCase(c.p0, c.p1, c.p2), c.expected) << c.p0 << c.p1 << c.p2;
}

TEST_F(SubdivisionTest, BitriSplitsALoneTriangleAsItsCaseSays) {
  struct Case {
    const char* name;
    std::vector<Vector3f> corners;
    std::vector<Vector3f> added;
    std::vector<int> triangles;
  } cases[] = {
      // 3-4-5, case 6: the longest edge p1p2 then p2p0 are bisected.
      {"right", {Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 4, 0)},
       {Vector3f(1.5f, 2, 0), Vector3f(0, 2, 0)}, {0, 1, 3, 0, 3, 4, 3, 2, 4}},
      // Equilateral, case 0: split at the centroid.
      {"equilateral", {Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(1.5f, 3 * std::sqrt(3.0f) / 2, 0)},
       {Vector3f(1.5f, std::sqrt(3.0f) / 2, 0)}, {0, 1, 3, 2, 0, 3, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(c.corners, {0, 1, 2});
    bitriCb(nullptr, nullptr);
    ASSERT_EQ(gVertexCount, 3 + static_cast<int>(c.added.size()));
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      // New vertices are numbered from 3, after the corners, in the order the case adds them. For
      // the right triangle, vertex 3 is the middle of p1p2 and vertex 4 the middle of p2p0.
      EXPECT_NEAR(gVertices[3 + i].x, c.added[i].x, 1e-6);
      EXPECT_NEAR(gVertices[3 + i].y, c.added[i].y, 1e-6);
    }
    EXPECT_EQ(modelTriangles(), c.triangles);
    for (int t = 0; t < gTriangleCount; ++t) EXPECT_NEAR(gFaceNormals[t].z, 1.0f, 1e-6) << t;
  }
}

TEST_F(SubdivisionTest, EverySchemeKeepsAClosedMeshClosed) {
  struct Case {
    const char* name;
    void (*command)(Fl_Widget*, void*);
  } commands[] = {{"Loop", loopModifiedCb}, {"Butterfly", butterflyModifiedCb}, {"3-Split", threeSplitCb},
                  {"Bi-tri", bitriCb}};
  for (const Case& c : commands) {
    for (int shape = 0; shape < 2; ++shape) {
      SCOPED_TRACE(std::string(c.name) + (shape ? " sphere" : " box"));
      if (shape) ASSERT_TRUE(createSphere(2, 1.0f));
      else ASSERT_TRUE(createBox(1.0f, 1.5f, 2.0f));
      const int t = gTriangleCount;
      c.command(nullptr, nullptr);
      c.command(nullptr, nullptr);  // a second pass over the result of the first
      // Only growth is required, because the number of triangles Bi-tri makes depends on the case
      // of each triangle.
      EXPECT_GT(gTriangleCount, t);
      EXPECT_TRUE(closedAndOriented());
      EXPECT_EQ(eulerCharacteristic(), 2);
      EXPECT_GT(meshchecks::signedVolume(), 0);  // not turned inside out
    }
  }
}

TEST_F(SubdivisionTest, BitriGrowsForMeshesWithFarMoreTrianglesThanVertices) {
  // Repeated triangles over four vertices: Bi-tri needs more room than ten times the
  // vertex count.
  std::vector<int> t;
  // 80 triangles on 4 vertices, each with sides 3, 4 and 5, so the pass bisects edges instead of
  // adding centroids.
  for (int i = 0; i < 40; ++i) t.insert(t.end(), {0, 1, 2, 0, 2, 3});
  setModel({Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(3, 4, 0), Vector3f(0, 4, 0)}, t);
  bitriCb(nullptr, nullptr);
  EXPECT_GT(gVertexCount, 40);
  // An index beyond the vertex count would be reported by its triangle's number; -1 means there is
  // none.
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
}

TEST_F(SubdivisionTest, AnEmptyModelIsRefusedWithAMessage) {
  struct Case {
    const char* name;
    bool (*pass)();
  } passes[] = {{"Loop", loopSubdivideMesh}, {"Butterfly", butterflySubdivideMesh}, {"3-Split", threeSplitMesh},
                {"Bi-tri", bitriMesh}};
  for (const Case& c : passes) {
    SCOPED_TRACE(c.name);
    // Cleared for each pass, so the count of one message below belongs to this pass alone.
    platform::testing::clearRecords();
    EXPECT_FALSE(c.pass());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "Why don't you import a model first?");
    EXPECT_EQ(messages()[0].caption, "Error");
  }
}

TEST_F(SubdivisionTest, FailedGrowthKeepsTheModel) {
  setModel({Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 3, 0)}, {0, 1, 2});
  // One colour per vertex, so that the growth has a colour array to extend as well.
  gVertexColors = newArrayNoThrow<ColorRGBA>(3);
  const std::vector<int> triangles = modelTriangles();
  struct Case {
    int failingAllocation;
    const char* number;
  } cases[] = {{0, "#0"}, {1, "#2"}, {4, "#1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    platform::testing::clearRecords();
    // The three values make the command fail at different points, and the number in the caption
    // tells them apart.
    allocation_testing::failAllocationAfter(c.failingAllocation);
    threeSplitCb(nullptr, nullptr);
    // Switched off before the checks, so that neither they nor the next case run with a forced
    // failure.
    allocation_testing::failAllocationAfter(-1);
    EXPECT_EQ(gVertexCount, 3);
    EXPECT_EQ(modelTriangles(), triangles);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].caption.find(c.number), std::string::npos) << messages()[0].caption;
  }
  // The growth itself keeps old entries and makes new colours opaque black.
  ASSERT_TRUE(growMeshArrays(3, 1, 5, 2));
  // The growth went from 3 vertices and 1 triangle to 5 and 2. Vertex 1 is thus an old entry,
  // colour 4 the last new one, and gTriangles[2] the last corner of the old triangle.
  EXPECT_EQ(gVertices[1], Vector3f(3, 0, 0));
  EXPECT_EQ(gVertexColors[4].a, 1.0f);
  EXPECT_EQ(gVertexColors[4].r, 0.0f);
  EXPECT_EQ(gTriangles[2], 2);
}

}  // namespace
