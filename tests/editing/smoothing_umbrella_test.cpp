// The umbrella smoothing filters on small meshes (known values, border holding, vertices
// without neighbours, degenerate triangles), against VTK's Laplacian smoother, their
// shrinkage on a closed sphere, and the Apply frame on the global model.
#include "editing/smoothing_frame.h"
#include "editing/smoothing_umbrella.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/topology.h"
#include "core/topology_build.h"
#include "core/vtk_bridge.h"
#include "formats/ply.h"
#include "tests/core/mesh_generators.h"
#include "tests/editing/prepared_mesh.h"
#include "tests/support/test_support.h"

#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkPolyData.h>
#include <vtkSmoothPolyDataFilter.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using meshgen::Mesh;

// A mesh with its rings and border mask, ready for the steps.
struct Smoothable : PreparedMesh {
  using PreparedMesh::PreparedMesh;
  UmbrellaMesh mesh(bool holdBorders) {
    UmbrellaMesh m;
    m.positions = positions.data();
    m.vertexCount = static_cast<int>(positions.size());
    m.triangles = triangles.data();
    m.triangleCount = static_cast<int>(triangles.size() / 3);
    m.rings = rings.data();
    m.held = holdBorders ? border.data() : nullptr;
    return m;
  }
  void run(UmbrellaFilter filter, int iterations, float first, float second, bool holdBorders) {
    UmbrellaParams p;
    p.filter = filter;
    p.iterations = iterations;
    p.first = first;
    p.second = second;
    ASSERT_TRUE(runUmbrellaSmoothing(mesh(holdBorders), p));
  }
};

struct FilterCase {
  const char* name;
  UmbrellaFilter filter;
  float first, second;
};
// Each filter with its dialog defaults.
const FilterCase kFilters[] = {
    {"Laplacian", UmbrellaFilter::Laplacian, 0.0f, 0.0f},
    {"WeightedAngle", UmbrellaFilter::WeightedAngle, 0.9f, 0.0f},
    {"LaplacianHc", UmbrellaFilter::LaplacianHc, 1.0f, 0.5f},
    {"Taubin", UmbrellaFilter::Taubin, 0.5f, -0.53f},
};

float distance(const Vector3f& a, const Vector3f& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Grid 4 x 4 with its centre vertex (2, 2) raised by 1; every interior vertex has six
// neighbours.
Mesh bumpGrid() {
  Mesh m = meshgen::grid(4, 4);
  m.vertices[12].z = 1.0f;
  return m;
}

TEST(UmbrellaSmoothing, BumpOnValenceSixGridGivesKnownHeights) {
  Smoothable lap(bumpGrid());
  ASSERT_EQ(lap.rings[12].neighbourCount, 6);
  lap.run(UmbrellaFilter::Laplacian, 1, 0, 0, true);
  int raised = 0;
  for (int v : {6, 7, 11, 13, 17, 18}) EXPECT_FLOAT_EQ(lap.positions[v].z, 1.0f / 6.0f) << v;
  EXPECT_FLOAT_EQ(lap.positions[12].z, 0.0f);
  for (const Vector3f& p : lap.positions) raised += p.z != 0.0f;
  EXPECT_EQ(raised, 6);

  Smoothable taubin(bumpGrid());
  taubin.run(UmbrellaFilter::Taubin, 1, 0.5f, -0.53f, true);
  EXPECT_NEAR(taubin.positions[12].z, 0.720833f, 1e-6);
}

TEST(UmbrellaSmoothing, TaubinWithLambdaOneMuZeroIsLaplacian) {
  Mesh noisy = meshgen::grid(8, 8);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (auto& v : noisy.vertices) v = Vector3f(v.x + jitter(rng), v.y + jitter(rng), jitter(rng));
  for (bool hold : {true, false}) {
    Smoothable lap(noisy), taubin(noisy);
    lap.run(UmbrellaFilter::Laplacian, 4, 0, 0, hold);
    taubin.run(UmbrellaFilter::Taubin, 4, 1.0f, 0.0f, hold);
    for (std::size_t i = 0; i < lap.positions.size(); ++i)
      EXPECT_LT(distance(lap.positions[i], taubin.positions[i]), 1e-6f) << "hold " << hold << " vertex " << i;
  }
}

TEST(UmbrellaSmoothing, SingleTriangle) {
  const Mesh tri{{{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}, {0, 1, 2}};
  for (const FilterCase& c : kFilters) {
    Smoothable s(tri);
    s.run(c.filter, 3, c.first, c.second, true);
    EXPECT_EQ(s.positions, tri.vertices) << c.name << ": held corners moved";
  }
  // Free: Laplacian puts each corner on the midpoint of the other two.
  Smoothable lap(tri);
  lap.run(UmbrellaFilter::Laplacian, 1, 0, 0, false);
  EXPECT_EQ(lap.positions[0], Vector3f(2, 1.5f, 0));
  EXPECT_EQ(lap.positions[1], Vector3f(0, 1.5f, 0));
  EXPECT_EQ(lap.positions[2], Vector3f(2, 0, 0));
  // Free: weighted angle moves each corner |delta| along the line to the centroid.
  const Vector3f centroid(4.0f / 3, 1, 0);
  for (float delta : {0.5f, -0.25f, 0.0f}) {
    Smoothable wa(tri);
    wa.run(UmbrellaFilter::WeightedAngle, 1, delta, 0, false);
    for (int k = 0; k < 3; ++k) {
      const Vector3f& before = tri.vertices[k];
      EXPECT_NEAR(distance(wa.positions[k], before), std::fabs(delta), 1e-5) << "delta " << delta;
      EXPECT_NEAR(distance(wa.positions[k], centroid), distance(before, centroid) - delta, 1e-5)
          << "delta " << delta << " corner " << k;
    }
  }
}

TEST(UmbrellaSmoothing, FlatGridInteriorStaysAndBordersOnlyWhenHeld) {
  const Mesh flat = meshgen::grid(8, 8);
  for (const FilterCase& c : kFilters) {
    for (bool hold : {true, false}) {
      Smoothable s(flat);
      s.run(c.filter, 1, c.first, c.second, hold);
      int borderMoved = 0;
      for (int i = 0; i < static_cast<int>(flat.vertices.size()); ++i) {
        const bool moved = distance(s.positions[i], flat.vertices[i]) > 1e-5f;
        const int x = i % 9, y = i / 9;
        // One iteration carries a moving border at most two rings inward.
        const bool deep = x >= 3 && x <= 5 && y >= 3 && y <= 5;
        if (s.border[i]) borderMoved += moved;
        if (hold || deep) {
          EXPECT_FALSE(moved) << c.name << " hold " << hold << " vertex " << i;
        }
      }
      if (hold) {
        EXPECT_EQ(borderMoved, 0) << c.name;
      } else {
        EXPECT_GT(borderMoved, 0) << c.name;
      }
    }
  }
}

TEST(UmbrellaSmoothing, VertexWithoutNeighboursStaysWhereItIs) {
  Mesh m = meshgen::grid(3, 3);
  m.vertices.emplace_back(5, 6, 7);  // used by no triangle
  for (const FilterCase& c : kFilters) {
    Smoothable s(m);
    s.run(c.filter, 3, c.first, c.second, false);
    EXPECT_EQ(s.positions.back(), Vector3f(5, 6, 7)) << c.name;
  }
}

TEST(UmbrellaSmoothing, WeightedAngleSkipsDegenerateTriangles) {
  // Triangle 1 repeats a corner (zero-length edge); triangle 2 is a line whose middle
  // corner lies on its centroid.
  Mesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 1, 2, 1, 3, 3, 0, 1, 4}};
  m.vertices.emplace_back(4, 0, 0);
  m.triangles.insert(m.triangles.end(), {4, 5, 6});
  Smoothable s(m);
  s.run(UmbrellaFilter::WeightedAngle, 2, 0.1f, 0, false);
  for (const Vector3f& p : s.positions)
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << p;
  EXPECT_EQ(s.positions[3], Vector3f(1, 1, 0));  // used only by the degenerate triangle
}

TEST(UmbrellaSmoothing, LaplacianHcAlphaAndBetaAct) {
  Mesh noisy = meshgen::icosphere(2);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  for (auto& v : noisy.vertices) v = Vector3f(v.x + jitter(rng), v.y + jitter(rng), v.z + jitter(rng));
  auto result = [&](float alpha, float beta) {
    Smoothable s(noisy);
    s.run(UmbrellaFilter::LaplacianHc, 3, alpha, beta, false);
    return s.positions;
  };
  auto differ = [](const std::vector<Vector3f>& a, const std::vector<Vector3f>& b) {
    float most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, distance(a[i], b[i]));
    return most;
  };
  EXPECT_GT(differ(result(1.0f, 0.5f), result(0.0f, 0.5f)), 1e-3f);
  EXPECT_GT(differ(result(0.5f, 0.5f), result(0.5f, 0.9f)), 1e-3f);
}

// A noisy connected patch on which the order of updates cannot matter: a checkerboard of
// squares, each split into four triangles around its own centre. Every square edge is a
// border, so the centres are the only free vertices and no two of them share an edge.
Mesh noisyFanCheckerboard(int nx, int ny) {
  Mesh m = meshgen::grid(nx, ny, 0.5f);
  m.triangles.clear();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
  for (auto& v : m.vertices) v = Vector3f(v.x + jitter(rng), v.y + jitter(rng), jitter(rng));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if ((i + j) % 2) continue;
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      const int centre = static_cast<int>(m.vertices.size());
      m.vertices.emplace_back(0.5f * i + 0.25f + jitter(rng), 0.5f * j + 0.25f + jitter(rng), 3 * jitter(rng));
      m.triangles.insert(m.triangles.end(), {a, b, centre, b, c, centre, c, d, centre, d, a, centre});
    }
  return m;
}

// VTK's Laplacian smoother with relaxation 1 and fixed boundary is our border-held
// Laplacian filter. (VTK moves the points in place, one after the other, so on a patch
// where free vertices are neighbours its later points see earlier results; ours is a
// simultaneous update. The patch below has no such pairs.)
TEST(UmbrellaSmoothing, BorderHeldLaplacianMatchesVtk) {
  const Mesh noisy = noisyFanCheckerboard(10, 8);
  const int iterations = 7;
  Smoothable ours(noisy);
  ours.run(UmbrellaFilter::Laplacian, iterations, 0, 0, true);

  vtkSmartPointer<vtkPolyData> poly;
  ASSERT_TRUE(meshToPolyData(poly, nullptr, noisy.vertices.data(), noisy.triangles.data(),
                             static_cast<int>(noisy.vertices.size()), noisy.triangleCount()));
  vtkNew<vtkSmoothPolyDataFilter> smoother;
  smoother->SetInputData(poly);
  smoother->SetNumberOfIterations(iterations);
  smoother->SetRelaxationFactor(1.0);
  smoother->SetConvergence(0.0);
  smoother->BoundarySmoothingOff();
  smoother->FeatureEdgeSmoothingOff();
  smoother->Update();
  vtkPoints* out = smoother->GetOutput()->GetPoints();
  ASSERT_EQ(out->GetNumberOfPoints(), static_cast<vtkIdType>(noisy.vertices.size()));
  int moved = 0;
  for (std::size_t i = 0; i < noisy.vertices.size(); ++i) {
    double q[3];
    out->GetPoint(static_cast<vtkIdType>(i), q);
    const Vector3f& p = ours.positions[i];
    EXPECT_NEAR(p.x, q[0], 1e-5) << i;
    EXPECT_NEAR(p.y, q[1], 1e-5) << i;
    EXPECT_NEAR(p.z, q[2], 1e-5) << i;
    moved += distance(p, noisy.vertices[i]) > 1e-3f;
  }
  EXPECT_EQ(moved, 40);  // the centres
}

double enclosedVolume(const std::vector<Vector3f>& v, const std::vector<int>& t) {
  double volume = 0;
  for (std::size_t i = 0; i < t.size(); i += 3) {
    const Vector3f &a = v[t[i]], &b = v[t[i + 1]], &c = v[t[i + 2]];
    volume += (a.x * (double(b.y) * c.z - double(b.z) * c.y) - a.y * (double(b.x) * c.z - double(b.z) * c.x) +
               a.z * (double(b.x) * c.y - double(b.y) * c.x)) /
              6.0;
  }
  return volume;
}

TEST(UmbrellaSmoothing, TaubinAndHcShrinkAClosedSphereLessThanLaplacian) {
  Mesh noisy = meshgen::icosphere(3);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> scale(0.97f, 1.03f);
  for (auto& v : noisy.vertices) {
    const float s = scale(rng);
    v = Vector3f(v.x * s, v.y * s, v.z * s);
  }
  const double before = enclosedVolume(noisy.vertices, noisy.triangles);
  ASSERT_GT(before, 3.5);
  auto loss = [&](UmbrellaFilter filter, float first, float second) {
    Smoothable s(noisy);
    s.run(filter, 30, first, second, true);
    return before - enclosedVolume(s.positions, s.triangles);
  };
  const double laplacian = loss(UmbrellaFilter::Laplacian, 0, 0);
  const double taubin = loss(UmbrellaFilter::Taubin, 0.5f, -0.53f);
  const double hc = loss(UmbrellaFilter::LaplacianHc, 1.0f, 0.5f);
  EXPECT_GT(laplacian, 0.1 * before);
  EXPECT_LE(std::fabs(taubin) * 5, laplacian);
  EXPECT_LT(std::fabs(hc), laplacian);
}

// ---- Rings built side by side -------------------------------------------------------------

// The scanned bunny, smoothed with rings and adjacency built in one range and built split
// over several: the same lists, and every filter moves every vertex to the same bits.
using SplitTopologyTest = testsupport::ModelTest;

TEST_F(SplitTopologyTest, SmoothsTheBunnyBitForBit) {
  KELMAR_REQUIRE_SHARED_TESTDATA();
  ASSERT_TRUE(importPlyFile(testsupport::sharedDataPath("ply/bun_zipper.ply").c_str()));
  ASSERT_EQ(gTriangleCount, 69451);
  Mesh bunny;
  bunny.vertices.assign(gVertices, gVertices + gVertexCount);
  bunny.triangles.assign(gTriangles, gTriangles + 3LL * gTriangleCount);
  const int n = gVertexCount, t = gTriangleCount;
  struct Built {
    std::vector<VertexRing> rings;
    RingStore store;
    std::vector<TriangleAdjacency> adjacency;
    std::vector<unsigned char> held;
  };
  auto build = [&](int parts) {
    Built b;
    b.rings.resize(bunny.vertices.size());
    b.adjacency.resize(static_cast<std::size_t>(t));
    int borders = 0;
    EXPECT_TRUE(buildTopology(bunny.triangles.data(), t, n, b.rings.data(), &b.store, b.adjacency.data(), &borders,
                              TopologySplit{parts}));
    b.held = borderVertexMask(bunny.triangles.data(), t, b.adjacency.data(), n);
    return b;
  };
  const Built serial = build(1);
  // The bunny's holes: some vertices are held, most are free.
  const long long held = std::count(serial.held.begin(), serial.held.end(), 1);
  EXPECT_GT(held, 100);
  EXPECT_LT(held, n / 10);
  for (int parts : {0, 3, 8}) {
    SCOPED_TRACE(parts);
    const Built split = build(parts);
    for (int v = 0; v < n; ++v) {
      ASSERT_EQ(split.rings[v].neighbours, serial.rings[v].neighbours) << v;
      ASSERT_EQ(split.rings[v].triangles, serial.rings[v].triangles) << v;
    }
    ASSERT_EQ(0, std::memcmp(split.adjacency.data(), serial.adjacency.data(), sizeof(TriangleAdjacency) * t));
    ASSERT_EQ(split.held, serial.held);
    for (const FilterCase& f : kFilters) {
      SCOPED_TRACE(f.name);
      UmbrellaParams p;
      p.filter = f.filter;
      p.iterations = 3;
      p.first = f.first;
      p.second = f.second;
      auto smoothed = [&](const Built& b) {
        std::vector<Vector3f> positions = bunny.vertices;
        UmbrellaMesh m;
        m.positions = positions.data();
        m.vertexCount = n;
        m.triangles = bunny.triangles.data();
        m.triangleCount = t;
        m.rings = b.rings.data();
        m.held = b.held.data();
        EXPECT_TRUE(runUmbrellaSmoothing(m, p));
        return positions;
      };
      const std::vector<Vector3f> a = smoothed(serial), b = smoothed(split);
      EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(Vector3f) * a.size()));
      EXPECT_NE(0, std::memcmp(a.data(), bunny.vertices.data(), sizeof(Vector3f) * a.size()));
    }
  }
}

// ---- The Apply frame on the global model -------------------------------------------------

using SmoothingApplyTest = testsupport::ModelTest;

std::vector<Vector3f> modelPositions() { return std::vector<Vector3f>(gVertices, gVertices + gVertexCount); }

// Height of the model's vertex at (x, y); NaN when there is none.
float heightAt(float x, float y) {
  for (int i = 0; i < gVertexCount; ++i)
    if (gVertices[i].x == x && gVertices[i].y == y) return gVertices[i].z;
  return std::nanf("");
}

UmbrellaParams laplacian(int iterations) {
  UmbrellaParams p;
  p.iterations = iterations;
  return p;
}

TEST_F(SmoothingApplyTest, RefusedWhileScanningAndSilentWithoutMesh) {
  const Mesh m = bumpGrid();
  testsupport::setModel(m.vertices, m.triangles);
  gScanningOn = 1;
  EXPECT_FALSE(applyUmbrellaSmoothing(laplacian(1), true));
  gScanningOn = 0;
  EXPECT_EQ(modelPositions(), m.vertices);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Warning");
  EXPECT_EQ(gBusySmoothing, 0);

  testsupport::setModel({{1, 2, 3}}, {});
  EXPECT_FALSE(applyUmbrellaSmoothing(laplacian(1), true));
  resetScene(true);
  EXPECT_FALSE(applyUmbrellaSmoothing(laplacian(1), true));
  EXPECT_EQ(platform::testing::messages().size(), 1u);
}

TEST_F(SmoothingApplyTest, TopologyBuiltOnceAndBoundsAndNormalsRefreshed) {
  const Mesh m = bumpGrid();
  testsupport::setModel(m.vertices, m.triangles);
  freeVertexRings();
  freeTriangleAdjacency();
  ASSERT_TRUE(applyUmbrellaSmoothing(laplacian(1), true));
  // (The ring build numbers the points by first use, so they are found by place.)
  EXPECT_FLOAT_EQ(heightAt(2, 2), 0.0f);
  EXPECT_FLOAT_EQ(heightAt(2, 1), 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(heightAt(3, 3), 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(heightAt(3, 1), 0.0f);
  EXPECT_FLOAT_EQ(gBoundingBoxMax[2], 1.0f / 6.0f);  // was 1 before
  EXPECT_EQ(gVertexRingsStale, 0);
  EXPECT_EQ(gAdjacencyStale, 0);
  const VertexRing* rings = gVertexRings;
  const TriangleAdjacency* adjacency = gTriangleAdjacency;
  ASSERT_TRUE(applyUmbrellaSmoothing(laplacian(3), true));
  EXPECT_EQ(gLastProgressPercent, 100);  // the iterations report their progress
  EXPECT_EQ(gVertexRings, rings);
  EXPECT_EQ(gTriangleAdjacency, adjacency);
  // Face normals follow the new shape: every triangle still faces +z but not all straight up.
  int tilted = 0;
  for (int t = 0; t < gTriangleCount; ++t) tilted += gFaceNormals[t].z < 0.9999f;
  EXPECT_GT(tilted, 0);
  EXPECT_EQ(gBusySmoothing, 0);
}

// A filter that cannot get its work arrays ends the Apply with a message; the mesh, its
// normals and bounds stay as they were and the busy state is cleared.
TEST_F(SmoothingApplyTest, FilterWithoutMemoryLeavesTheModelAndSaysSo) {
  const Mesh m = bumpGrid();
  testsupport::setModel(m.vertices, m.triangles);
  ensureVertexRings();  // the merge renumbers once; what follows must keep that model
  const std::vector<Vector3f> before = modelPositions();
  const float top = gBoundingBoxMax[2];
  bool ran = false;
  EXPECT_FALSE(runSmoothingApply(
      [&] {
        ran = true;
        return false;
      },
      kRefreshUmbrella));
  EXPECT_TRUE(ran);
  EXPECT_EQ(modelPositions(), before);
  EXPECT_EQ(gBoundingBoxMax[2], top);
  EXPECT_EQ(gBusySmoothing, 0);
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].text, kSmoothingMemoryText);
}

// A mesh delivered as a triangle soup is merged by the first Apply; its borders are known
// for the merged numbering and held.
TEST_F(SmoothingApplyTest, BordersHeldAfterTheFirstApplyMergesDuplicates) {
  Mesh noisy = meshgen::grid(6, 6);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (auto& v : noisy.vertices) v.z = jitter(rng);
  const Mesh soup = meshgen::triangleSoup(noisy);
  testsupport::setModel(soup.vertices, soup.triangles);
  ensureTriangleAdjacency();  // current for the soup numbering, where every edge is a border
  for (UmbrellaFilter f : {UmbrellaFilter::Laplacian, UmbrellaFilter::Taubin}) {
    if (f == UmbrellaFilter::Taubin) {
      testsupport::setModel(soup.vertices, soup.triangles);
      ensureTriangleAdjacency();
    }
    gVertexRingsStale = 1;
    UmbrellaParams p = laplacian(3);
    p.filter = f;
    p.first = 0.5f;
    p.second = -0.53f;
    ASSERT_TRUE(applyUmbrellaSmoothing(p, true));
    ASSERT_EQ(gVertexCount, 49);
    int borderKept = 0, interiorMoved = 0;
    for (int i = 0; i < gVertexCount; ++i) {
      const Vector3f& p2 = gVertices[i];
      const bool onBorder = p2.x == 0 || p2.y == 0 || p2.x == 6 || p2.y == 6;
      if (onBorder) {
        bool found = false;
        for (const Vector3f& v : noisy.vertices) found = found || v == p2;
        borderKept += found;
      } else {
        bool found = false;
        for (const Vector3f& v : noisy.vertices) found = found || v == p2;
        interiorMoved += !found;
      }
    }
    EXPECT_EQ(borderKept, 24);
    EXPECT_GT(interiorMoved, 20);
  }
}

}  // namespace
