// Vertex rings, triangle adjacency, border edges and the cache protocol.
#include "core/topology.h"
#include "core/app_state.h"
#include "core/duplicates.h"
#include "core/features.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"
#include "tests/core/mesh_generators.h"
#include "tests/support/test_support.h"
#include "view/model_sync.h"
#include "view/view_state.h"

#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <random>
#include <stdexcept>

namespace {

using testsupport::ModelTest;
using testsupport::setModel;

class TopologyTest : public ModelTest {};

struct AdjacencyCase {
  const char* name;
  std::vector<Vector3f> vertices;
  std::vector<int> triangles;
  int borderCount;
  // Entry e of a row belongs to the edge from corner e to corner (e + 1) % 3; -1 marks a border
  // edge. In {0, 1, 2} with neighbour {0, 2, 3} the shared edge 2-0 is entry 2, so the row reads
  // {-1, -1, 1}.
  std::vector<std::array<int, 3>> neighbours;  // per triangle
};

TEST_F(TopologyTest, AdjacencyAndBorderEdgesOfSmallMeshes) {
  const std::vector<Vector3f> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
  const AdjacencyCase cases[] = {
      {"one triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 3, {{-1, -1, -1}}},
      {"two triangles sharing an edge", quad, {0, 1, 2, 0, 2, 3}, 4, {{-1, -1, 1}, {0, -1, -1}}},
      {"closed tetrahedron",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2},
       0,
       {{3, 2, 1}, {0, 2, 3}, {0, 3, 1}, {1, 2, 0}}},
      // Edge 0-2 is used by triangles 0, 1 and 2: each records the lowest other one.
      {"edge shared by three triangles", quad, {0, 1, 2, 0, 2, 3, 2, 0, 4}, 6, {{-1, -1, 1}, {0, -1, -1}, {0, -1, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setModel(c.vertices, c.triangles);
    // The ring array must have room for gVertexCount entries before the build, and it has to exist
    // when recomputeBorderEdges runs, because the border flags read at the end of the loop are
    // stored in the rings.
    allocateVertexRings(gVertexCount);
    ASSERT_TRUE(
        buildVertexRingsFrom(gVertices, gTriangles, gVertexCount, gTriangleCount, gVertexRings, gVertexRingStore));
    // Cleared so that the 1 expected after applyModelChanges can only come from the announced
    // change. The closed tetrahedron goes through the same check, so the flag is raised even with
    // zero border edges.
    gShowBorderEdges = 0;
    recomputeBorderEdges();
    EXPECT_EQ(gBorderEdgeCount, c.borderCount);
    // The border lines are announced, and the view's next frame shows them.
    EXPECT_TRUE(pendingModelChanges() & kChangedBorderEdges);
    applyModelChanges();
    EXPECT_EQ(gShowBorderEdges, 1);
    ASSERT_NE(gTriangleAdjacency, nullptr);
    for (int t = 0; t < gTriangleCount; ++t)
      for (int e = 0; e < 3; ++e) EXPECT_EQ(gTriangleAdjacency[t].neighbour[e], c.neighbours[t][e]) << t << "/" << e;
    // With no border edge, no vertex may carry the flag; the open meshes have their flags checked
    // in other tests.
    if (c.borderCount == 0) {
      for (int v = 0; v < gVertexCount; ++v) EXPECT_EQ(gVertexRings[v].border, 0);
    }
  }
}

TEST_F(TopologyTest, BorderLinesAndOppositeCornersFollowTriangleOrder) {
  setModel({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  // The rings are allocated but not filled here: the border flags checked below come from
  // recomputeBorderEdges and do not need the triangle or neighbour lists.
  allocateVertexRings(gVertexCount);
  recomputeBorderEdges();
  // Triangle 0 across its edge 2-0 sees triangle 1, whose free corner is 3, and back.
  EXPECT_EQ(gTriangleAdjacency[0].opposite[2], 3);
  EXPECT_EQ(gTriangleAdjacency[1].opposite[0], 1);
  ASSERT_EQ(gBorderEdgeCount, 4);
  // Two points per border edge, walking the triangles in order and each triangle's edges in order:
  // 0-1 and 1-2 from triangle 0, then 2-3 and 3-0 from triangle 1. The shared edge 0-2 is skipped
  // in both.
  const Vector3f expected[8] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gBorderEdgeLines[i].x, expected[i].x) << i;
    EXPECT_EQ(gBorderEdgeLines[i].y, expected[i].y) << i;
  }
  for (int v = 0; v < 4; ++v) EXPECT_EQ(gVertexRings[v].border, 1);
  // The result is a pair allocated with new[], free corner first and triangle second, which the
  // caller must delete. Edge 0-1 belongs to triangle 0 alone, so both are -1; edge 2-0 seen from
  // triangle 0 gives corner 3 of triangle 1.
  int* across = findTriangleAcrossEdge(0, 1, 0);
  EXPECT_EQ(across[0], -1);
  EXPECT_EQ(across[1], -1);
  delete[] across;
  across = findTriangleAcrossEdge(2, 0, 0);
  EXPECT_EQ(across[0], 3);
  EXPECT_EQ(across[1], 1);
  delete[] across;
}

TEST_F(TopologyTest, RingsListTrianglesAscendingAndNeighboursInEdgeOrder) {
  // A fan around vertex 0 plus an unused vertex 6.
  setModel({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {9, 9, 9}},
           {0, 1, 2, 0, 2, 3, 3, 4, 0, 5, 1, 0});
  // Local rings and store keep this build apart from the model's cached ones, so neither stale
  // flags nor an earlier build play a part.
  std::vector<VertexRing> rings(gVertexCount);
  RingStore store;
  ASSERT_TRUE(buildVertexRingsFrom(gVertices, gTriangles, gVertexCount, gTriangleCount, rings.data(), store));
  EXPECT_EQ(rings[0].triangles, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(rings[0].neighbours, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rings[0].neighbourCount, 5);
  // Vertex 1 meets edges 0-1 and 1-2 in triangle 0, then 5-1 and 1-0 in triangle 3. In that order,
  // with the second 0 dropped, the list is 0, 2, 5; a sorted list would look the same here, but
  // the order comes from the walk.
  EXPECT_EQ(rings[1].neighbours, (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(rings[6].neighbourCount, 0);
  EXPECT_EQ(rings[6].triangleCount, 0);
  EXPECT_TRUE(rings[6].neighbours.empty());
}

// The same rings and adjacency as VTK's cell links give, on a mesh with repeated corners,
// degenerate triangles and an edge used by several triangles.
TEST_F(TopologyTest, MatchesCellLinksOfVtk) {
  // A fixed seed keeps the mesh the same from run to run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  // Corners are drawn from 0 to 59 while the mesh has 64 vertices, so vertices 60 to 63 stay
  // unused and their empty rings are compared as well.
  std::uniform_int_distribution<int> pick(0, 59);
  std::vector<int> tris;
  for (int t = 0; t < 400; ++t) {
    int a = pick(rng), b = pick(rng), c = pick(rng);
    if (t % 37 == 0) b = a;  // degenerate
    tris.insert(tris.end(), {a, b, c});
  }
  const int nv = 64, nt = 400;
  vtkNew<vtkPolyData> pd;
  vtkNew<vtkPoints> pts;
  pts->SetNumberOfPoints(nv);
  // The positions only give VTK valid points. Rings and adjacency depend on indices alone, which
  // is why buildVertexRingsFrom can be given nullptr for the vertices below.
  for (int i = 0; i < nv; ++i) pts->SetPoint(i, i, 0, 0);
  vtkNew<vtkCellArray> cells;
  for (int t = 0; t < nt; ++t) {
    vtkIdType ids[3] = {tris[3 * t], tris[3 * t + 1], tris[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  pd->SetPoints(pts);
  pd->SetPolys(cells);
  // GetPointCells reads these links, so they have to be built after the cells are in place.
  pd->BuildLinks();

  std::vector<VertexRing> rings(nv);
  RingStore store;
  ASSERT_TRUE(buildVertexRingsFrom(nullptr, tris.data(), nv, nt, rings.data(), store));
  for (int p = 0; p < nv; ++p) {
    vtkNew<vtkIdList> cellIds;
    pd->GetPointCells(p, cellIds);
    std::vector<int> expectTris, expectNbrs;
    for (vtkIdType k = 0; k < cellIds->GetNumberOfIds(); ++k) {
      expectTris.push_back(static_cast<int>(cellIds->GetId(k)));
      vtkCell* cell = pd->GetCell(cellIds->GetId(k));
      for (int e = 0; e < cell->GetNumberOfEdges(); ++e) {
        vtkCell* edge = cell->GetEdge(e);
        vtkIdType a = edge->GetPointId(0), b = edge->GetPointId(1);
        // Finds the far end of an edge that touches p, or -1 when it does not. On a collapsed edge
        // a and b are both p, so p is expected in its own neighbour list; the search that follows
        // keeps the first sighting of each neighbour.
        int other = a == p ? int(b) : (b == p ? int(a) : -1);
        if (other >= 0 && std::find(expectNbrs.begin(), expectNbrs.end(), other) == expectNbrs.end())
          expectNbrs.push_back(other);
      }
    }
    EXPECT_EQ(rings[p].triangles, expectTris) << p;
    EXPECT_EQ(rings[p].neighbours, expectNbrs) << p;
  }

  std::vector<TriangleAdjacency> adj(nt);
  // Starts at a value no count can have, so a build that forgets to write the border count cannot
  // pass the comparison at the end.
  int borders = -1;
  ASSERT_TRUE(buildTriangleAdjacencyFrom(tris.data(), nt, nv, adj.data(), &borders));
  int expectBorders = 0;
  for (int i = 0; i < nt; ++i) {
    vtkIdType npts;
    const vtkIdType* ids;
    pd->GetCellPoints(i, npts, ids);
    for (int c = 0; c < 3; ++c) {
      vtkNew<vtkIdList> edge, nbrs;
      edge->InsertNextId(ids[c]);
      edge->InsertNextId(ids[(c + 1) % 3]);
      pd->GetCellNeighbors(i, edge, nbrs);
      // The first neighbour VTK lists is the one the adjacency must record when several triangles
      // use the edge. An empty list means a border edge, counted once per triangle side.
      int expected = nbrs->GetNumberOfIds() > 0 ? static_cast<int>(nbrs->GetId(0)) : -1;
      if (expected < 0) ++expectBorders;
      EXPECT_EQ(adj[i].neighbour[c], expected) << i << "/" << c;
      if (expected >= 0) {
        EXPECT_EQ(adj[i].opposite[c], oppositeVertexInNeighbour(i, tris.data(), expected));
      }
    }
  }
  EXPECT_EQ(borders, expectBorders);
}

TEST_F(TopologyTest, VertexWithMoreThan9999NeighboursHasAnEmptyRingThatReadersSurvive) {
  // A fan of 10,001 triangles around vertex 0.
  const int n = 10001;
  std::vector<Vector3f> v = {{0, 0, 0}};
  std::vector<int> t;
  // Runs to n inclusive: 10,001 triangles need 10,002 rim points. No triangle joins the last rim
  // point to the first, so vertex 1 has just vertices 0 and 2 as neighbours, while the centre has
  // 10,002 and exceeds the limit.
  for (int i = 0; i <= n; ++i) {
    double a = 2 * M_PI * i / (n + 1);
    v.emplace_back(float(std::cos(a)), float(std::sin(a)), 0.01f * float(i % 3));
  }
  for (int i = 0; i < n; ++i) t.insert(t.end(), {0, 1 + i, 2 + i});
  setModel(v, t);
  gVertexRingsStale = 1;
  ensureVertexRings();
  ensureTriangleAdjacency();
  ASSERT_NE(gVertexRings, nullptr);
  EXPECT_EQ(gVertexRings[0].neighbourCount, 0);
  EXPECT_EQ(gVertexRings[0].triangleCount, 0);
  EXPECT_TRUE(gVertexRings[0].neighbours.empty());
  EXPECT_EQ(gVertexRings[1].neighbourCount, 2);
  // Every reader of rings copes with the empty list.
  Vector3f before = gVertices[0];
  computeFeatureAngleVertexNormals(0.5f);
  susanSmoothVertices(1.0f, 1.0f, true);
  EXPECT_EQ(gVertices[0].x, before.x);
  EXPECT_GT(meanSquaredEdgeLength(gVertexRings, gVertices, gVertexCount), 0.0f);
  // A value the search would not produce: if it is still there afterwards, the empty ring of
  // vertex 0 left the output untouched.
  int out = -7;
  findCoincidentIncidentTriangle(0, 0, -1, &out);
  EXPECT_EQ(out, -7);
}

TEST_F(TopologyTest, CacheProtocolRebuildsOnlyWhenStale) {
  meshgen::Mesh g = meshgen::grid(3, 3);
  setModel(g.vertices, g.triangles);
  ensureVertexRings();
  ensureTriangleAdjacency();
  EXPECT_EQ(gVertexRingsStale, 0);
  EXPECT_EQ(gAdjacencyStale, 0);
  EXPECT_EQ(gComputingTopology, 0);
  // Three cells along each of four sides give 4 * 3 = 12 border edges, and the 16 vertices less
  // the 4 inner ones give 12 border vertices.
  EXPECT_EQ(gBorderEdgeCount, 12);
  // Corners and sides are border vertices, the four inner ones are not.
  int borderVertices = 0;
  for (int i = 0; i < gVertexCount; ++i) borderVertices += gVertexRings[i].border;
  EXPECT_EQ(borderVertices, 12);
  // The address serves as the sign of a rebuild: a second request while the rings are current must
  // hand back the same array.
  VertexRing* rings = gVertexRings;
  ensureVertexRings();
  EXPECT_EQ(gVertexRings, rings);
  // Freeing also marks the data stale, so the next ensure call builds again instead of trusting
  // released arrays.
  freeVertexRings();
  freeTriangleAdjacency();
  EXPECT_EQ(gVertexRingsStale, 1);
  EXPECT_EQ(gAdjacencyStale, 1);
}

// Everything the cache holds after a build, for comparing two ways of building it.
struct TopologySnapshot {
  std::vector<Vector3f> vertices;
  std::vector<std::vector<int>> ringTriangles, ringNeighbours;
  std::vector<int> borderFlags, adjacency;
  std::vector<Vector3f> borderLines;
  // Exact comparison, floats and list order included: two ways of building must agree in numbering
  // and order, not merely describe the same surface.
  bool operator==(const TopologySnapshot& o) const {
    return vertices == o.vertices && ringTriangles == o.ringTriangles && ringNeighbours == o.ringNeighbours &&
           borderFlags == o.borderFlags && adjacency == o.adjacency && borderLines == o.borderLines;
  }
};

// Reads the globals, so rings and adjacency must both be current. It copies the contents, since
// the next setModel replaces what the arrays hold.
TopologySnapshot snapshotTopology() {
  TopologySnapshot s;
  s.vertices.assign(gVertices, gVertices + gVertexCount);
  for (int v = 0; v < gVertexCount; ++v) {
    s.ringTriangles.push_back(gVertexRings[v].triangles.toVector());
    s.ringNeighbours.push_back(gVertexRings[v].neighbours.toVector());
    s.borderFlags.push_back(gVertexRings[v].border);
  }
  for (int t = 0; t < gTriangleCount; ++t)
    for (int e = 0; e < 3; ++e)
      s.adjacency.insert(s.adjacency.end(), {gTriangleAdjacency[t].neighbour[e], gTriangleAdjacency[t].opposite[e]});
  // Each border edge has two end points in the line array, hence twice the count.
  s.borderLines.assign(gBorderEdgeLines, gBorderEdgeLines + 2LL * gBorderEdgeCount);
  return s;
}

// Rings and adjacency asked for together come out as the two asked for one after the
// other: on a triangle soup (the merge numbers the points anew, so both are built in one
// walk) and on the merged mesh with its adjacency current from the open (only the rings).
TEST_F(TopologyTest, RingsAndAdjacencyTogetherMatchThemOneAfterTheOther) {
  meshgen::Mesh soup = meshgen::triangleSoup(meshgen::grid(7, 5));
  setModel(soup.vertices, soup.triangles);
  removeDuplicatePointsCb(nullptr, nullptr);
  // Copied out of the globals now, because the later installs overwrite the model. The cases below
  // hold references to soup and merged, which outlive the loop.
  const meshgen::Mesh merged{{gVertices, gVertices + gVertexCount}, {gTriangles, gTriangles + 3LL * gTriangleCount}};
  ASSERT_EQ(gVertexCount, 48);
  const struct {
    const char* name;
    const meshgen::Mesh& mesh;
    bool opened;  // the adjacency built after the load
  } cases[] = {{"soup", soup, false}, {"soup after the open", soup, true}, {"merged after the open", merged, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the case back to its starting state before each of the two builds, so the second cannot
    // profit from what the first left in the cache.
    auto install = [&] {
      setModel(c.mesh.vertices, c.mesh.triangles);
      if (c.opened) recomputeBorderEdgesAfterLoad();
    };
    install();
    ensureVertexRings();
    ensureTriangleAdjacency();
    const TopologySnapshot apart = snapshotTopology();
    install();
    ensureVertexRingsAndAdjacency();
    EXPECT_EQ(gVertexRingsStale, 0);
    EXPECT_EQ(gAdjacencyStale, 0);
    EXPECT_EQ(gComputingTopology, 0);
    EXPECT_TRUE(snapshotTopology() == apart);
    // A 7 by 5 grid has 2 * (7 + 5) = 24 border edges. The soup reaches that number only because
    // its points are merged first; unmerged, the sides of its 70 triangles would give 210.
    EXPECT_EQ(gBorderEdgeCount, 24);
  }
}

// A report that throws at its call number sThrowAt (counting from 0); sReports counts.
int sThrowAt = -1, sReports = 0;
void throwingReport(long long, long long) {
  // The count goes up on the throwing call too. With sThrowAt at -1 nothing matches, and the
  // function merely counts.
  if (sReports++ == sThrowAt) throw std::runtime_error("stopped");
}

// Rings asked for alone or with the adjacency: a build that does not finish leaves them
// stale and empty. One that throws (in the rings or in the adjacency) shows the memory
// message, ends nothing and leaves the model as it was; one that meets a corner off the
// vertex list says so; either way the request says no, and the next one after the mesh
// is mended builds them.
TEST_F(TopologyTest, RingsOfABuildThatDoesNotFinishStayStale) {
  const meshgen::Mesh m = meshgen::grid(40, 30);
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "rings and adjacency" : "rings");
    auto ensure = [&] { return together ? ensureVertexRingsAndAdjacency() : ensureVertexRings(); };
    setModel(m.vertices, m.triangles);
    // The previous hook is kept and put back after the throwing runs, so the later builds in this
    // pass and other tests do not report here.
    const topology_testing::Report before = topology_testing::setBuildProgress(throwingReport);
    sThrowAt = -1;
    sReports = 0;
    EXPECT_TRUE(ensure());
    // The undisturbed run tells how many reports a build makes; the loop below then stops a fresh
    // build at each of them in turn.
    const int reports = sReports;
    EXPECT_GT(reports, together ? 4 : 1);
    for (int at = 0; at < reports; ++at) {
      SCOPED_TRACE(testing::Message() << "throw at report " << at << " of " << reports);
      setModel(m.vertices, m.triangles);
      platform::testing::clearRecords();
      sThrowAt = at;
      sReports = 0;
      // Preset to true, so that the false expected below has to come from the request itself.
      bool built = true;
      EXPECT_NO_THROW(built = ensure());
      EXPECT_FALSE(built);
      ASSERT_EQ(platform::testing::messages().size(), 1u);
      EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #11");
      EXPECT_EQ(gVertexRingsStale, 1);
      EXPECT_EQ(gComputingTopology, 0);
      EXPECT_EQ(std::vector<Vector3f>(gVertices, gVertices + gVertexCount), m.vertices);
      EXPECT_EQ(std::vector<int>(gTriangles, gTriangles + 3LL * gTriangleCount), m.triangles);
    }
    topology_testing::setBuildProgress(before);

    setModel(m.vertices, m.triangles);
    // Index 7 is the middle corner of triangle 2 (7 = 3 * 2 + 1), and the value lies past the last
    // vertex, gVertexCount - 1.
    gTriangles[7] = gVertexCount + 3;
    EXPECT_FALSE(ensure());
    EXPECT_EQ(gVertexRingsStale, 1);
    ASSERT_NE(gVertexRings, nullptr);
    // The ring array still exists after the refusal, so readers may index it, but the sum over its
    // lists must be zero: no half-built ring is left.
    int listed = 0;
    for (int v = 0; v < gVertexCount; ++v) listed += gVertexRings[v].triangleCount + gVertexRings[v].neighbourCount;
    EXPECT_EQ(listed, 0);
    std::copy(m.triangles.begin(), m.triangles.end(), gTriangles);
    EXPECT_TRUE(ensure());
    EXPECT_EQ(gVertexRingsStale, 0);
    EXPECT_EQ(gVertexRings[0].triangleCount, 2);
    EXPECT_EQ(gComputingTopology, 0);
  }
}

TEST_F(TopologyTest, BorderEdgesAfterLoadAndCommandRefusalWhileScanning) {
  setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  recomputeBorderEdgesAfterLoad();
  EXPECT_EQ(gBorderEdgeCount, 3);
  EXPECT_EQ(gAdjacencyStale, 0);

  gScanningOn = 1;
  // The lines are dropped and the count zeroed so that a recompute would show. While scanning, the
  // count stays 0 and one warning appears; the same command afterwards finds the 3 edges again.
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  recomputeBorderEdgesCb(nullptr, nullptr);
  gScanningOn = 0;
  EXPECT_EQ(gBorderEdgeCount, 0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  recomputeBorderEdgesCb(nullptr, nullptr);
  EXPECT_EQ(gBorderEdgeCount, 3);
}

TEST_F(TopologyTest, EdgePairsAreSortedAndDeduplicatedInOrder) {
  const int tris[] = {2, 0, 1, 1, 2, 3};
  int pairs[12];
  ASSERT_EQ(collectSortedTriangleEdges(tris, pairs, 2), 6);
  // Each pair has its smaller index first, while the pairs stay in triangle order: edge 2-0
  // becomes 0, 2 and edge 3-1 becomes 1, 3. Edge 1-2 appears twice, once per triangle.
  EXPECT_EQ(std::vector<int>(pairs, pairs + 12), (std::vector<int>{0, 2, 0, 1, 1, 2, 1, 2, 2, 3, 1, 3}));
  EXPECT_EQ(uniqueIntPairs(6, pairs), 5);
  EXPECT_EQ(std::vector<int>(pairs, pairs + 10), (std::vector<int>{0, 2, 0, 1, 1, 2, 2, 3, 1, 3}));
  // Pairs are compared as they stand: 1, 2 and 2, 1 count as different, which is why edges are
  // sorted beforehand. The third pair is dropped although it does not directly follow its twin.
  int swapped[] = {1, 2, 2, 1, 1, 2};
  EXPECT_EQ(uniqueIntPairs(3, swapped), 2);
}

TEST_F(TopologyTest, BadCornerIndexBuildsNothing) {
  // Corner 5 is off a list of three vertices; both builders must report failure, and the adjacency
  // one is also given no place for the border count.
  const int tris[] = {0, 1, 5};
  std::vector<VertexRing> rings(3);
  RingStore store;
  EXPECT_FALSE(buildVertexRingsFrom(nullptr, tris, 3, 1, rings.data(), store));
  std::vector<TriangleAdjacency> adj(1);
  EXPECT_FALSE(buildTriangleAdjacencyFrom(tris, 1, 3, adj.data(), nullptr));
}

}  // namespace
