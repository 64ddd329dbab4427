// The ring and adjacency build split over ranges side by side against the build in one
// range: every split gives the same lists in the same order, only the calling thread
// reports progress, and a build stopped by a throw leaves no ring pointing at a list.
// (Also built with ThreadSanitizer in test_cnc_tsan.)
#include "core/topology_build.h"
#include "tests/core/mesh_generators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Built {
  std::vector<VertexRing> rings;
  RingStore store;
  std::vector<TriangleAdjacency> adjacency;
  int borders = -1;
};

Built build(const meshgen::Mesh& m, const TopologySplit& split, Built into = {}) {
  into.rings.resize(m.vertices.size());
  into.adjacency.resize(static_cast<std::size_t>(m.triangleCount()));
  EXPECT_TRUE(buildTopology(m.triangles.data(), m.triangleCount(), static_cast<int>(m.vertices.size()),
                            into.rings.data(), &into.store, into.adjacency.data(), &into.borders, split));
  return into;
}

// The first difference between two builds, or "" when they agree in every list.
std::string firstDifference(const Built& a, const Built& b) {
  std::ostringstream out;
  if (a.borders != b.borders) out << "border edges " << a.borders << " / " << b.borders;
  for (std::size_t v = 0; out.tellp() == 0 && v < a.rings.size(); ++v) {
    const VertexRing &p = a.rings[v], &q = b.rings[v];
    if (p.triangles != q.triangles || p.triangleCount != q.triangleCount) out << "triangles of vertex " << v << " ";
    if (p.neighbours != q.neighbours || p.neighbourCount != q.neighbourCount) out << "neighbours of vertex " << v;
  }
  for (std::size_t t = 0; out.tellp() == 0 && t < a.adjacency.size(); ++t)
    for (int e = 0; e < 3; ++e)
      if (a.adjacency[t].neighbour[e] != b.adjacency[t].neighbour[e] ||
          a.adjacency[t].opposite[e] != b.adjacency[t].opposite[e]) {
        out << "edge " << e << " of triangle " << t;
        break;
      }
  return out.str();
}

// A grid with its triangles shuffled (so a vertex's triangles lie in different ranges),
// then what real meshes hold besides: degenerate triangles, repeated ones, an edge used by
// three, and a fan of 60 triangles round one vertex (a list too long to search).
constexpr int kSide = 150;
constexpr int kFanCentre = (kSide + 1) * (kSide + 1) / 2;

meshgen::Mesh awkwardMesh() {
  meshgen::Mesh m = meshgen::grid(kSide, kSide);
  std::mt19937 rng(57);
  std::vector<int> order(static_cast<std::size_t>(m.triangleCount()));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<int> shuffled;
  for (int t : order) shuffled.insert(shuffled.end(), m.triangles.begin() + 3 * t, m.triangles.begin() + 3 * t + 3);
  m.triangles = shuffled;
  const int n = static_cast<int>(m.vertices.size());
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int i = 0; i < 300; ++i) {
    const int a = pick(rng), b = pick(rng);
    const int at = static_cast<int>(rng() % m.triangles.size()) / 3 * 3;
    const int u = m.triangles[at], v = m.triangles[at + 1], w = m.triangles[at + 2];
    if (i % 3 == 0) m.triangles.insert(m.triangles.end(), {a, a, b});  // two corners on one point
    if (i % 3 == 1) m.triangles.insert(m.triangles.end(), {u, v, w});
    if (i % 3 == 2) m.triangles.insert(m.triangles.end(), {u, v, b});
  }
  const auto fan = [&](int centre, int spokes) {
    const int first = static_cast<int>(m.vertices.size());
    for (int i = 0; i <= spokes; ++i) m.vertices.emplace_back(static_cast<float>(i), -1.0f, 0.0f);
    for (int i = 0; i < spokes; ++i) m.triangles.insert(m.triangles.end(), {centre, first + i, first + i + 1});
  };
  fan(kFanCentre, 60);
  return m;
}

TEST(TopologyBuild, EverySplitGivesTheOneRangeLists) {
  const meshgen::Mesh m = awkwardMesh();
  const Built serial = build(m, TopologySplit{1});
  // The mesh has what the cases are about.
  EXPECT_GT(serial.rings[kFanCentre].neighbourCount, 60);
  EXPECT_GT(serial.borders, 600);
  for (int parts : {0, 2, 3, 7, 16, 61}) {
    SCOPED_TRACE(parts);
    EXPECT_EQ(firstDifference(build(m, TopologySplit{parts}), serial), "");
  }
  // Rings that held another mesh's lists are rewritten in full.
  Built stale = build(meshgen::grid(40, 700), TopologySplit{1});
  stale.rings.resize(m.vertices.size());
  EXPECT_EQ(firstDifference(build(m, TopologySplit{5}, std::move(stale)), serial), "");
}

TEST(TopologyBuild, RingsAloneAndAdjacencyAloneAgreeWithTheJointBuild) {
  const meshgen::Mesh m = awkwardMesh();
  const Built both = build(m, TopologySplit{4});
  const int n = static_cast<int>(m.vertices.size());
  Built alone;
  alone.rings.resize(m.vertices.size());
  EXPECT_TRUE(buildTopology(m.triangles.data(), m.triangleCount(), n, alone.rings.data(), &alone.store, nullptr,
                            nullptr, TopologySplit{3}));
  std::vector<TriangleAdjacency> adjacency(static_cast<std::size_t>(m.triangleCount()));
  int borders = -1;
  EXPECT_TRUE(buildTopology(m.triangles.data(), m.triangleCount(), n, nullptr, nullptr, adjacency.data(), &borders,
                            TopologySplit{6}));
  alone.adjacency = adjacency;
  alone.borders = borders;
  EXPECT_EQ(firstDifference(alone, both), "");
}

TEST(TopologyBuild, ACornerOffTheVertexListBuildsNothingWhereverItIs) {
  const meshgen::Mesh good = awkwardMesh();
  const int n = static_cast<int>(good.vertices.size());
  for (int bad : {n, -1}) {
    for (long long at : {0LL, static_cast<long long>(good.triangles.size()) - 1}) {
      meshgen::Mesh m = good;
      m.triangles[static_cast<std::size_t>(at)] = bad;
      std::vector<VertexRing> rings(m.vertices.size());
      rings[0].neighbourCount = 77;
      std::vector<TriangleAdjacency> adjacency(static_cast<std::size_t>(m.triangleCount()));
      int borders = -1;
      RingStore store;
      EXPECT_FALSE(buildTopology(m.triangles.data(), m.triangleCount(), n, rings.data(), &store, adjacency.data(),
                                 &borders, TopologySplit{4}));
      EXPECT_EQ(rings[0].neighbourCount, 77);
      EXPECT_EQ(borders, 0);
    }
  }
}

// Progress goes to the progress bar, which only the calling thread may touch.
std::thread::id gCaller;
std::atomic<int> gReports{0}, gForeignReports{0};
void recordReport(long long done, long long total) {
  ++gReports;
  if (std::this_thread::get_id() != gCaller || done < 0 || done > total) ++gForeignReports;
}

// Triangles that meet only at their common corner (a star of bow-ties) give that corner
// twice as many neighbours as triangles: more than a closed surface has, so the lists outgrow
// the room first made for them. Each ring still reads its own lists, whatever the split, and
// they stay readable for as long as the store lives.
TEST(TopologyBuild, AStarOfBowTiesListsTwoNeighboursPerTriangle) {
  constexpr int kPoints = 400;
  meshgen::Mesh star;
  star.vertices.emplace_back(0.0f, 0.0f, 0.0f);
  for (int i = 0; i < 2 * kPoints; ++i)
    star.vertices.emplace_back(std::cos(i * 0.01f), std::sin(i * 0.01f), static_cast<float>(i % 2));
  for (int i = 0; i < kPoints; ++i) star.triangles.insert(star.triangles.end(), {0, 1 + 2 * i, 2 + 2 * i});
  for (int parts : {1, 3}) {
    SCOPED_TRACE(parts);
    Built b = build(star, TopologySplit{parts});
    Built moved = std::move(b);
    const VertexRing& centre = moved.rings[0];
    ASSERT_EQ(centre.neighbourCount, 2 * kPoints);
    ASSERT_EQ(centre.triangleCount, kPoints);
    for (int i = 0; i < kPoints; ++i) {
      ASSERT_EQ(centre.neighbours[2 * i], 1 + 2 * i);
      ASSERT_EQ(centre.neighbours[2 * i + 1], 2 + 2 * i);
      ASSERT_EQ(centre.triangles[i], i);
    }
    for (int v = 1; v <= 2 * kPoints; ++v) {
      const int other = v % 2 ? v + 1 : v - 1;
      EXPECT_EQ(moved.rings[v].neighbours, (std::vector<int>{v % 2 ? 0 : other, v % 2 ? other : 0})) << v;
    }
    EXPECT_EQ(moved.borders, 3 * kPoints);
  }
}

// A report that throws at its call number gThrowAt (counting from 0); gReportCalls counts.
int gThrowAt = -1, gReportCalls = 0;
void throwingReport(long long, long long) {
  if (gReportCalls++ == gThrowAt) throw std::runtime_error("stopped");
}

// A build stopped by a throw, in the rings or in the adjacency, over rings that held an
// earlier build's lists: every ring reads as empty (read in full, so the sanitizer build
// catches a list that was let go of), the store holds nothing, and the next build is whole.
TEST(TopologyBuild, ABuildStoppedByAThrowLeavesEveryRingEmpty) {
  const meshgen::Mesh m = awkwardMesh();
  const Built whole = build(m, TopologySplit{1});
  const int n = static_cast<int>(m.vertices.size());
  for (int parts : {1, 4}) {
    gThrowAt = -1;
    gReportCalls = 0;
    build(m, TopologySplit{parts, throwingReport});
    const int reports = gReportCalls;
    ASSERT_GT(reports, 4) << "both steps report";
    for (int at = 0; at < reports; ++at) {
      SCOPED_TRACE(testing::Message() << parts << " parts, throw at report " << at << " of " << reports);
      Built b = build(m, TopologySplit{parts});
      gThrowAt = at;
      gReportCalls = 0;
      EXPECT_THROW(buildTopology(m.triangles.data(), m.triangleCount(), n, b.rings.data(), &b.store,
                                 b.adjacency.data(), &b.borders, TopologySplit{parts, throwingReport}),
                   std::runtime_error);
      long long listed = 0, sum = 0;
      for (const VertexRing& r : b.rings) {
        listed +=
            r.triangleCount + r.neighbourCount + static_cast<long long>(r.triangles.size() + r.neighbours.size());
        for (int t : r.triangles) sum += t;
        for (int v : r.neighbours) sum += v;
        listed += r.triangles.data() != nullptr || r.neighbours.data() != nullptr;
      }
      EXPECT_EQ(listed, 0) << "list entries summing to " << sum;
      EXPECT_EQ(b.store.triangles, nullptr);
      EXPECT_TRUE(b.store.neighbours.empty());
      EXPECT_EQ(b.borders, 0);
      EXPECT_EQ(firstDifference(build(m, TopologySplit{parts}, std::move(b)), whole), "");
    }
  }
  gThrowAt = -1;
}

TEST(TopologyBuild, OnlyTheCallingThreadReportsProgress) {
  gCaller = std::this_thread::get_id();
  gReports = 0;
  gForeignReports = 0;
  build(awkwardMesh(), TopologySplit{8, recordReport});
  EXPECT_GT(gReports.load(), 1);
  EXPECT_EQ(gForeignReports.load(), 0);
}

}  // namespace
