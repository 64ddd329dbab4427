// Coincident-point merge, duplicate triangles and the de-duplication helpers.
#include "core/duplicates.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/topology.h"
#include "formats/ply.h"
#include "reconstruction/merge_duplicates.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>

namespace {

using testsupport::ModelTest;
using testsupport::setModel;

class DuplicatesTest : public ModelTest {};

// UV of a soup vertex derived from its position, so a UV that followed the wrong vertex shows.
float uOf(const Vector3f& p) { return p.x + 2 * p.y; }
float vOf(const Vector3f& p) { return p.z + 0.5f; }

TEST_F(DuplicatesTest, TriangleSoupCubeMergesToEightVerticesWithEveryPerVertexArray) {
  meshgen::Mesh cube{testsupport::cubeVertices(), testsupport::cubeTriangles()};
  meshgen::Mesh soup = meshgen::triangleSoup(cube);
  ASSERT_EQ(soup.vertices.size(), 36u);
  setModel(soup.vertices, soup.triangles);
  gVertexUVs = newArrayNoThrow<float>(2 * 36);
  allocateTexCoords();
  gOffsetSurface = newArrayNoThrow<Vector3f>(36);
  gVertexColors = newArrayNoThrow<ColorRGBA>(36);
  for (int i = 0; i < 36; ++i) {
    const Vector3f& p = gVertices[i];
    gVertexUVs[2 * i] = uOf(p);
    gVertexUVs[2 * i + 1] = vOf(p);
    for (int k = 0; k < 3; ++k) gTexCoords[3 * i + k] = p.x * 10 + k;
    gOffsetSurface[i] = Vector3f(p.x + 5, p.y, p.z);
    gVertexColors[i] = ColorRGBA(p.x, p.y, p.z, 0.25f + 0.5f * p.x);
  }
  allocateVertexRings(gVertexCount);
  gVertexRingsStale = 0;
  gAdjacencyStale = 0;

  ASSERT_TRUE(mergeModelDuplicatePoints());

  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_EQ(gVertexRings, nullptr);
  EXPECT_EQ(gVertexRingsStale, 1);
  EXPECT_EQ(gAdjacencyStale, 1);
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& p = gVertices[i];
    EXPECT_EQ(gVertexUVs[2 * i], uOf(p)) << i;
    EXPECT_EQ(gVertexUVs[2 * i + 1], vOf(p)) << i;
    EXPECT_EQ(gTexCoords[3 * i + 2], p.x * 10 + 2) << i;
    EXPECT_EQ(gOffsetSurface[i].x, p.x + 5) << i;
    EXPECT_EQ(gVertexColors[i].a, 0.25f + 0.5f * p.x) << i;
  }
  // The command recomputes the normals and counts what it removed.
  removeDuplicatePointsCb(nullptr, nullptr);
  EXPECT_EQ(gRemovedDuplicateCount, 0);
  // The merged cube is closed and keeps its outward winding.
  std::vector<int> tris(gTriangles, gTriangles + 36);
  EXPECT_TRUE(meshgen::consistentlyWound(tris));
  recomputeBorderEdges();
  EXPECT_EQ(gBorderEdgeCount, 0);
  for (int i = 0; i < gVertexCount; ++i) {
    const Vector3f& n = gVertexNormals[i];
    const Vector3f& p = gVertices[i];
    EXPECT_GT(n.x * (p.x - 0.5f) + n.y * (p.y - 0.5f) + n.z * (p.z - 0.5f), 0.0f) << i;
  }
  setModel(soup.vertices, soup.triangles);
  removeDuplicatePointsCb(nullptr, nullptr);
  EXPECT_EQ(gRemovedDuplicateCount, 28);
}

// Where nothing merges, the merge would only number the points by first use: the model keeps
// its numbering and what was built for it. Anything merged, unused or collapsed renumbers.
TEST_F(DuplicatesTest, OnlyAMergeThatChangesTheMeshRenumbersIt) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<Vector3f> vertices;
    std::vector<int> triangles;
    bool rewritten;
  } cases[] = {
      {"points in first-use order", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, false},
      {"points against first-use order", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {3, 2, 1, 3, 1, 0}, false},
      {"an unused point", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}}, {0, 1, 2}, true},
      {"two points alike", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}}, {0, 1, 2, 3, 2, 4}, true},
      {"0 and -0", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-0.0f, 0, 0}, {0, 1, 0}}, {0, 1, 2, 3, 2, 4}, true},
      {"a triangle naming a point twice",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {0, 1, 2, 0, 2, 3, 3, 2, 3},
       true},
      // A NaN point used once is one point, as any other.
      {"a NaN point used once", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {nan, 1, 0}}, {0, 1, 2, 0, 2, 3}, false},
      // One pair merges and the NaN point, used twice, counts twice: the count stays.
      {"a merge the NaN point hides",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {nan, 0, 0}},
       {0, 1, 4, 3, 2, 4},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(c.vertices, c.triangles);
    recomputeBorderEdges();
    gAdjacencyStale = 0;
    bool rewritten = !c.rewritten;
    ASSERT_TRUE(mergeModelDuplicatePoints(&rewritten));
    EXPECT_EQ(rewritten, c.rewritten);
    EXPECT_EQ(gAdjacencyStale, c.rewritten ? 1 : 0);
    if (!c.rewritten) {
      EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3 * gTriangleCount), c.triangles);
      EXPECT_NE(gTriangleAdjacency, nullptr);
    }
  }
}

// The merge numbers points, drops collapsed triangles and unused points exactly as
// vtkCleanPolyData does with tolerance 0.
TEST_F(DuplicatesTest, MergeMatchesVtkCleanPolyData) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(0, 3);
  const int nv = 300, nt = 500;
  std::vector<Vector3f> v(nv);
  std::vector<ColorRGBA> colors(nv);
  for (int i = 0; i < nv; ++i) {
    v[i] = Vector3f(float(coord(rng)), float(coord(rng)) * 0.5f, float(coord(rng)) - 1.0f);
    if (i % 17 == 0) v[i].z = -0.0f * v[i].z;  // signed zeros merge with zeros
    colors[i] = ColorRGBA(i / 300.0f, 0.5f, 1.0f - i / 300.0f, 1.0f);
  }
  std::uniform_int_distribution<int> pick(0, nv - 51);  // the last 50 points are unused
  std::vector<int> tris;
  for (int t = 0; t < nt; ++t) tris.insert(tris.end(), {pick(rng), pick(rng), pick(rng)});

  vtkNew<vtkPolyData> pd;
  vtkNew<vtkPoints> pts;
  pts->SetDataTypeToDouble();
  for (const auto& p : v) pts->InsertNextPoint(p.x, p.y, p.z);
  vtkNew<vtkCellArray> cells;
  for (int t = 0; t < nt; ++t) {
    vtkIdType ids[3] = {tris[3 * t], tris[3 * t + 1], tris[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  vtkNew<vtkFloatArray> rgb;
  rgb->SetName("Colors");
  rgb->SetNumberOfComponents(3);
  for (const auto& c : colors) rgb->InsertNextTuple3(c.r, c.g, c.b);
  pd->SetPoints(pts);
  pd->SetPolys(cells);
  pd->GetPointData()->AddArray(rgb);
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(pd);
  clean->SetTolerance(0.0);
  clean->ConvertPolysToLinesOn();
  clean->ConvertStripsToPolysOn();
  clean->PointMergingOn();
  clean->Update();
  vtkPolyData* out = clean->GetOutput();

  std::vector<Vector3f> mv = v;
  std::vector<ColorRGBA> mc = colors;
  std::vector<int> mt = tris;
  int outV = 0, outT = 0;
  ASSERT_EQ(mergeDuplicatePoints(mv.data(), nv, mc.data(), mt.data(), nt, mv.data(), mc.data(), mt.data(), &outV,
                                 &outT),
            1);
  ASSERT_EQ(outV, out->GetNumberOfPoints());
  auto* outColors = vtkFloatArray::SafeDownCast(out->GetPointData()->GetArray("Colors"));
  ASSERT_NE(outColors, nullptr);
  for (int i = 0; i < outV; ++i) {
    double p[3];
    out->GetPoint(i, p);
    EXPECT_EQ(mv[i].x, p[0]) << i;
    EXPECT_EQ(mv[i].y, p[1]) << i;
    EXPECT_EQ(mv[i].z, p[2]) << i;
    EXPECT_EQ(mc[i].r, outColors->GetComponent(i, 0)) << i;
  }
  ASSERT_EQ(outT, out->GetNumberOfPolys());
  vtkIdType npts;
  const vtkIdType* ids;
  vtkCellArray* polys = out->GetPolys();
  polys->InitTraversal();
  for (int t = 0; t < outT; ++t) {
    ASSERT_TRUE(polys->GetNextCell(npts, ids));
    ASSERT_EQ(npts, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mt[3 * t + k], ids[k]) << t;
  }
  EXPECT_GT(out->GetNumberOfLines() + out->GetNumberOfVerts(), 0);  // collapsed cells existed
}

// A soup large enough that the positions are indexed in several shares side by side: the
// result is the one a single pass in corner order gives.
TEST_F(DuplicatesTest, LargeSoupMergesAsOnePassInCornerOrderWould) {
  const meshgen::Mesh g = meshgen::grid(300, 350);  // 210,000 triangles, 631,200 corners
  std::vector<Vector3f> soup;
  for (int v : g.triangles) soup.push_back(g.vertices[v]);
  const int corners = static_cast<int>(soup.size());
  std::vector<int> soupTriangles(corners);
  for (int i = 0; i < corners; ++i) soupTriangles[i] = i;

  // One pass in corner order over the grid's own numbering.
  std::vector<int> expectedSource, numberOf(g.vertices.size(), -1), expectedTriangles;
  for (int c = 0; c < corners; ++c) {
    int& n = numberOf[g.triangles[c]];
    if (n < 0) {
      n = static_cast<int>(expectedSource.size());
      expectedSource.push_back(c);
    }
    expectedTriangles.push_back(n);
  }

  MergedPoints m;
  ASSERT_TRUE(mergeCoincidentPoints(soup.data(), corners, soupTriangles.data(), g.triangleCount(), m));
  EXPECT_EQ(m.sourceOfPoint.size(), g.vertices.size());
  EXPECT_EQ(m.sourceOfPoint, expectedSource);
  EXPECT_EQ(m.triangles, expectedTriangles);
  EXPECT_EQ(m.degenerateCells, 0);
}

// The merge by definition: one walk over the uses (corners in triangle order, or the
// points in order), a number for each position at its first use, a new number at every use
// of a point with a NaN; triangles whose three numbers are not all different are dropped.
MergedPoints mergeInOneWalk(const std::vector<Vector3f>& v, const std::vector<int>& t) {
  MergedPoints m;
  std::map<std::array<float, 3>, int> numberOf;
  std::vector<int> ids;
  const int uses = t.empty() ? static_cast<int>(v.size()) : static_cast<int>(t.size());
  for (int u = 0; u < uses; ++u) {
    const int src = t.empty() ? u : t[u];
    const Vector3f& p = v[src];
    const bool nan = std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
    // 0 and -0 are the same position.
    const std::array<float, 3> key{p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    auto found = nan ? numberOf.end() : numberOf.find(key);
    int id;
    if (found != numberOf.end()) {
      id = found->second;
    } else {
      id = static_cast<int>(m.sourceOfPoint.size());
      m.sourceOfPoint.push_back(src);
      if (!nan) numberOf[key] = id;
    }
    ids.push_back(id);
  }
  for (std::size_t i = 0; i + 2 < ids.size() && !t.empty(); i += 3) {
    if (ids[i] != ids[i + 1] && ids[i + 1] != ids[i + 2] && ids[i] != ids[i + 2])
      m.triangles.insert(m.triangles.end(), ids.begin() + i, ids.begin() + i + 3);
    else
      ++m.degenerateCells;
  }
  return m;
}

// The merge in ranges of at least each of minPerPart gives the one-walk result. Asked to
// stop where nothing merges, it stops exactly when the full merge would only number every
// point by first use and no point has a NaN; else it gives the full merge.
void expectMergeAsOneWalk(const std::vector<Vector3f>& vertices, const std::vector<int>& triangles,
                          std::initializer_list<long long> minPerPart) {
  const MergedPoints expected = mergeInOneWalk(vertices, triangles);
  const bool anyNaN = std::any_of(vertices.begin(), vertices.end(), [](const Vector3f& p) {
    return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
  });
  const bool nothingMerges =
      !anyNaN && expected.degenerateCells == 0 && expected.sourceOfPoint.size() == vertices.size();
  for (long long perPart : minPerPart) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE("ranges of at least " + std::to_string(perPart) + (stop ? ", stopping where nothing merges" : ""));
      MergedPoints m;
      ASSERT_TRUE(mergeCoincidentPoints(vertices.data(), static_cast<int>(vertices.size()),
                                        triangles.empty() ? nullptr : triangles.data(),
                                        static_cast<int>(triangles.size() / 3), m, perPart, stop));
      EXPECT_EQ(m.nothingMerges, stop && nothingMerges);
      if (m.nothingMerges) {
        EXPECT_TRUE(m.sourceOfPoint.empty());
        EXPECT_TRUE(m.triangles.empty());
        continue;
      }
      EXPECT_EQ(m.sourceOfPoint, expected.sourceOfPoint);
      EXPECT_EQ(m.triangles, expected.triangles);
      EXPECT_EQ(m.degenerateCells, expected.degenerateCells);
    }
  }
}

// Work cut into ranges as small as one triangle or point: positions repeated across range
// borders, repeats inside one triangle, NaN points, -0, triangles that collapse, points no
// triangle uses. Every split gives the one-walk result.
TEST_F(DuplicatesTest, MergeInRangesEqualsOneWalkForEverySplit) {
  const float nan = std::nanf("");
  // A mesh as a corner soup: corner i is point i; every nanEvery-th point gets a NaN.
  auto soupOf = [&](const meshgen::Mesh& m, std::vector<Vector3f>& soup, std::vector<int>& corners,
                    std::size_t nanEvery) {
    for (int c : m.triangles) {
      corners.push_back(static_cast<int>(soup.size()));
      soup.push_back(m.vertices[c]);
      if (nanEvery && soup.size() % nanEvery == 0) soup.back().y = nan;
    }
  };
  const meshgen::Mesh g = meshgen::grid(5, 4);
  std::vector<Vector3f> gridSoup;
  std::vector<int> gridCorners;
  soupOf(g, gridSoup, gridCorners, 0);
  // The soup backwards: the first use of each position is a later copy of it.
  std::vector<int> reversedCorners(gridCorners.rbegin(), gridCorners.rend());
  // Large enough for the positions to be indexed in several buckets, with NaN points among
  // them, in corner order and backwards.
  std::vector<Vector3f> bigSoup;
  std::vector<int> bigCorners;
  soupOf(meshgen::grid(160, 150), bigSoup, bigCorners, 9973);
  std::vector<int> bigReversed(bigCorners.rbegin(), bigCorners.rend());
  // A shared grid where nothing merges, its points in shuffled order, and the same grid with
  // one thing that does change it at the far end of the arrays (where the last range and
  // bucket are): a point alike the first one, a point no triangle uses, a triangle naming a
  // point twice.
  meshgen::Mesh shuffled = meshgen::grid(160, 150);
  {
    std::vector<int> newIndex(shuffled.vertices.size());
    for (std::size_t i = 0; i < newIndex.size(); ++i) newIndex[i] = static_cast<int>(i);
    std::shuffle(newIndex.begin(), newIndex.end(), std::mt19937(5));
    std::vector<Vector3f> moved(shuffled.vertices.size());
    for (std::size_t i = 0; i < newIndex.size(); ++i) moved[newIndex[i]] = shuffled.vertices[i];
    shuffled.vertices = moved;
    for (int& c : shuffled.triangles) c = newIndex[c];
  }
  meshgen::Mesh withTwin = shuffled, withUnused = shuffled, withRepeat = shuffled;
  withTwin.vertices.push_back(withTwin.vertices.front());
  withTwin.triangles.back() = static_cast<int>(withTwin.vertices.size()) - 1;
  withUnused.vertices.push_back({-1, -1, -1});
  withRepeat.triangles.back() = withRepeat.triangles[withRepeat.triangles.size() - 3];
  struct Case {
    const char* name;
    std::vector<Vector3f> vertices;
    std::vector<int> triangles;
  } cases[] = {
      {"grid soup", gridSoup, gridCorners},
      {"grid soup, corners backwards", gridSoup, reversedCorners},
      {"shared grid with unused points", g.vertices, g.triangles},
      {"large soup with NaN points", bigSoup, bigCorners},
      {"large soup with NaN points, corners backwards", bigSoup, bigReversed},
      {"repeats inside triangles and across borders",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {2, 2, 2}, {0, 1, 0}, {-0.0f, 0, 0}},
       {0, 1, 2, 3, 4, 5, 1, 3, 6, 7, 6, 5, 2, 2, 5, 5, 6, 0, 4, 0, 7, 3, 5, 6}},
      {"NaN points used twice",
       {{nan, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {0, nan, 0}, {3, 3, 3}},
       {0, 1, 2, 0, 3, 2, 4, 5, 1, 4, 4, 5, 0, 5, 3}},
      {"every triangle collapses", {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2, 1, 0, 2, 2, 2, 2}},
      {"point set",
       {{1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {nan, 0, 0}, {2, 0, 0}, {-0.0f, 0, 0}, {0, 0, 0}, {nan, 0, 0}},
       {}},
      {"point set where nothing merges", {{1, 0, 0}, {0, 0, 0}, {0, 0, -1}, {2, 0, 0}}, {}},
      {"shuffled grid where nothing merges", shuffled.vertices, shuffled.triangles},
      {"shuffled grid, a point alike the first", withTwin.vertices, withTwin.triangles},
      {"shuffled grid, a point unused", withUnused.vertices, withUnused.triangles},
      {"shuffled grid, a triangle naming a point twice", withRepeat.vertices, withRepeat.triangles},
      {"-0 beside 0", {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {-0.0f, 0, -0.0f}}, {0, 1, 2, 4, 3, 0}},
      {"a NaN point used once", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 1, 0}}, {0, 1, 2, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectMergeAsOneWalk(c.vertices, c.triangles, {1, 2, 3, 5, kMergeMinPerPart});
  }
}

// The scanned bunny as read (a shared mesh) and as a corner soup, in ranges as the program
// cuts them and in ranges of a few triangles.
TEST_F(DuplicatesTest, ScannedBunnyMergesAsOneWalk) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  ASSERT_TRUE(importPlyFile(testsupport::sharedDataPath("ply/bun_zipper.ply").c_str()));
  const meshgen::Mesh bunny{std::vector<Vector3f>(gVertices, gVertices + gVertexCount),
                            std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount)};
  const meshgen::Mesh soup = meshgen::triangleSoup(bunny);
  for (const meshgen::Mesh* m : {&bunny, &soup}) {
    SCOPED_TRACE(m == &bunny ? "as read" : "as a corner soup");
    expectMergeAsOneWalk(m->vertices, m->triangles, {7, kMergeMinPerPart});
  }
}

TEST_F(DuplicatesTest, PointSetsMergeWithoutTriangles) {
  std::vector<Vector3f> v = {{1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}};
  setModel(v, {});
  removeDuplicatePointsCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 3);
  EXPECT_EQ(gVertices[0].x, 1);
  EXPECT_EQ(gVertices[1].x, 2);
  EXPECT_EQ(gVertices[2].x, 3);
  EXPECT_EQ(gRemovedDuplicateCount, 2);
}

// A scanned cloud with colours: each surviving point keeps its own colour (a colour array
// left as it was would hand the 3's colour to the 2 after the first repeat goes).
TEST_F(DuplicatesTest, PointSetColoursStayWithTheirPoints) {
  const std::vector<Vector3f> v = {{0.01f, 0, 0}, {0.02f, 0, 0}, {0.01f, 0, 0}, {0.03f, 0, 0}, {0.02f, 0, 0}};
  setModel(v, {});
  gVertexColors = newArrayNoThrow<ColorRGBA>(5);
  for (int i = 0; i < 5; ++i) gVertexColors[i] = ColorRGBA(v[i].x * 10, 0.5f, 1 - v[i].x * 10, 1);
  removeDuplicatePointsCb(nullptr, nullptr);
  ASSERT_EQ(gVertexCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gVertexColors[i].r, gVertices[i].x * 10) << i;
    EXPECT_EQ(gVertexColors[i].b, 1 - gVertices[i].x * 10) << i;
  }
}

TEST_F(DuplicatesTest, FailedMergeLeavesTheModel) {
  struct Case {
    const char* name;
    std::vector<Vector3f> vertices;
    std::vector<int> triangles;
  } cases[] = {
      {"every triangle collapses", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2}},
      {"a single point", {{4, 4, 4}, {4, 4, 4}}, {}},
      // The NaN point is its own point at each of its three uses: more than the arrays hold.
      {"a NaN point used three times",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {std::nanf(""), 0, 0}},
       {0, 1, 4, 1, 3, 4, 3, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(c.vertices, c.triangles);
    gRemovedDuplicateCount = 5;
    removeDuplicatePointsCb(nullptr, nullptr);
    EXPECT_EQ(gVertexCount, static_cast<int>(c.vertices.size()));
    EXPECT_EQ(gTriangleCount, static_cast<int>(c.triangles.size() / 3));
    EXPECT_EQ(gRemovedDuplicateCount, 0);
  }
  int n = 9, t = 9;
  Vector3f one{1, 2, 3};
  EXPECT_EQ(mergeDuplicatePoints(&one, 0, nullptr, nullptr, 0, &one, nullptr, nullptr, &n, &t), 0);
  EXPECT_EQ(n, 9);
}

// The merge finds memory short when it moves the arrays: it says so, and the model stays
// as it was, not marked rewritten; the next merge goes through.
TEST_F(DuplicatesTest, AMergeThatRunsOutOfMemoryLeavesTheModelUnrewritten) {
  meshgen::Mesh cube{testsupport::cubeVertices(), testsupport::cubeTriangles()};
  meshgen::Mesh soup = meshgen::triangleSoup(cube);
  setModel(soup.vertices, soup.triangles);
  gVertexColors = newArrayNoThrow<ColorRGBA>(36);
  for (int i = 0; i < 36; ++i) gVertexColors[i] = ColorRGBA(gVertices[i].x, gVertices[i].y, gVertices[i].z, 1);
  const std::vector<Vector3f> vertices(gVertices, gVertices + 36);
  const std::vector<ColorRGBA> colors(gVertexColors, gVertexColors + 36);
  platform::testing::clearRecords();
  bool rewritten = true;
  allocation_testing::failAllocationAfter(0);  // the scratch the arrays move through
  EXPECT_FALSE(mergeModelDuplicatePoints(&rewritten));
  allocation_testing::failAllocationAfter(-1);
  EXPECT_FALSE(rewritten);
  ASSERT_EQ(gVertexCount, 36);
  EXPECT_EQ(gTriangleCount, 12);
  EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), gVertices, [](const Vector3f& a, const Vector3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }));
  for (int i = 0; i < 36; ++i) EXPECT_EQ(gVertexColors[i].r, colors[static_cast<std::size_t>(i)].r) << i;
  EXPECT_TRUE(std::equal(soup.triangles.begin(), soup.triangles.end(), gTriangles));
  EXPECT_EQ(platform::testing::messages().size(), 1u);
  removeDuplicatePointsCb(nullptr, nullptr);
  EXPECT_EQ(gVertexCount, 8);
}

TEST_F(DuplicatesTest, RepeatedTrianglesKeepFirstCopiesOnly) {
  setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 2, 0, 0, 1, 2, 2, 1, 3, 0, 1, 2});
  allocateVertexRings(gVertexCount);
  removeDuplicateTrianglesCb(nullptr, nullptr);
  EXPECT_EQ(gTriangleCount, 3);
  EXPECT_EQ(gRemovedTriangleCount, 2);
  EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 9), (std::vector<int>{0, 1, 2, 1, 2, 0, 2, 1, 3}));
  EXPECT_EQ(gVertexRings, nullptr);

  setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 1, 2, 0});
  gRemovedTriangleCount = 0;
  removeDuplicateTrianglesCb(nullptr, nullptr);
  EXPECT_EQ(gTriangleCount, 2);
  EXPECT_EQ(gRemovedTriangleCount, 0);
}

TEST_F(DuplicatesTest, ToleranceIsPerAxisAndStrict) {
  struct Case {
    float dx;
    int expected;
  } cases[] = {{0.000009f, 1}, {0.00001f, 2}, {-0.000009f, 1}, {0.00002f, 2}};
  for (const auto& c : cases) {
    Vector3f p[2] = {{0, 0, 0}, {c.dx, 0, 0}};
    EXPECT_EQ(uniquePointsWithTolerance(2, p), c.expected) << c.dx;
  }
  Vector3f diagonal[2] = {{0, 0, 0}, {0.000009f, 0.000009f, 0.000009f}};
  EXPECT_EQ(uniquePointsWithTolerance(2, diagonal), 1);
  EXPECT_EQ(gRemovingDuplicates, 1);
}

// The hashed helpers give what the pairwise scans give, on clustered random data.
TEST_F(DuplicatesTest, HashedHelpersMatchPairwiseScans) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> cluster(0, 40);
  std::uniform_real_distribution<float> jitter(-0.000012f, 0.000012f);
  std::vector<Vector3f> pts(2000);
  for (auto& p : pts)
    p = Vector3f(cluster(rng) * 0.001f + jitter(rng), cluster(rng) * 0.001f + jitter(rng), 1.0f + jitter(rng));
  auto within = [](const Vector3f& a, const Vector3f& b) {
    return std::fabs(a.x - b.x) < 0.00001f && std::fabs(a.y - b.y) < 0.00001f && std::fabs(a.z - b.z) < 0.00001f;
  };
  std::vector<Vector3f> expected;
  for (const auto& p : pts) {
    bool found = false;
    for (const auto& q : expected) found = found || within(q, p);
    if (!found) expected.push_back(p);
  }
  std::vector<Vector3f> got = pts;
  const int n = uniquePointsWithTolerance(static_cast<int>(got.size()), got.data());
  ASSERT_EQ(n, static_cast<int>(expected.size()));
  for (int i = 0; i < n; ++i) EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(Vector3f)), 0) << i;

  // Remap: each corner to the last unique point within the tolerance.
  std::vector<int> tris;
  std::uniform_int_distribution<int> pick(0, 1999);
  for (int i = 0; i < 600; ++i) tris.push_back(pick(rng));
  setModel(expected, std::vector<int>(600, 0));
  gVertexCount = n;
  remapTrianglesToUniquePoints(200, expected.data(), pts.data(), tris.data());
  for (int c = 0; c < 600; ++c) {
    int last = -1;
    for (int i = 0; i < n; ++i)
      if (within(pts[tris[c]], expected[i])) last = i;
    ASSERT_GE(last, 0);
    EXPECT_EQ(gTriangles[c], last) << c;
  }

  int values[] = {5, 3, 5, 7, 3, 3, 9};
  EXPECT_EQ(uniqueInts(values, 7), 4);
  EXPECT_EQ(std::vector<int>(values, values + 4), (std::vector<int>{5, 3, 7, 9}));
}

}  // namespace
