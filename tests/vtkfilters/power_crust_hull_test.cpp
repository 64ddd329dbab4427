// Power crust hull: the randomized incremental hull checked against independent
// computations (brute-force empty spheres with exact integer determinants, Euler's
// formula over all faces, volumes, VTK's own Delaunay tetrahedralization).
#include "vtkfilters/power_crust_hull.h"
#include "tests/vtkfilters/error_log.h"
#include "vtkfilters/power_crust_state.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkDelaunay3D.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace pc = kvtk::powercrust;

namespace {

using Int = __int128;
using Site = std::array<double, 4>;

enum class Mode { Plain, Lifted, Power };

Int determinant(std::vector<std::vector<Int>> m) {
  const size_t n = m.size();
  if (n == 1) return m[0][0];
  Int total = 0;
  for (size_t c = 0; c < n; ++c) {
    std::vector<std::vector<Int>> minor;
    for (size_t r = 1; r < n; ++r) {
      std::vector<Int> row;
      for (size_t k = 0; k < n; ++k)
        if (k != c) row.push_back(m[r][k]);
      minor.push_back(row);
    }
    const Int term = m[0][c] * determinant(minor);
    total += (c % 2 ? -term : term);
  }
  return total;
}

int sign(Int v) { return (v > 0) - (v < 0); }

// A built hull with its sites, its facets as site index lists (-1: infinity).
struct Hull {
  Mode mode = Mode::Lifted;
  int siteDimension = 3;
  std::vector<Site> sites;
  pc::HullSimplex* root = nullptr;
  std::vector<pc::HullSimplex*> facets;
  int dimension = 0;

  std::vector<long> vertices(pc::HullSimplex* s) const {
    std::vector<long> v;
    for (int i = 0; i < dimension; ++i) v.push_back(pc::siteIndexOf(s->neigh[i].vert));
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::vector<long>> finiteFacets() const {
    std::vector<std::vector<long>> out;
    for (auto* f : facets) {
      auto v = vertices(f);
      if (v.front() >= 0) out.push_back(v);
    }
    return out;
  }
  std::vector<std::vector<long>> infiniteFacets() const {  // infinity dropped
    std::vector<std::vector<long>> out;
    for (auto* f : facets) {
      auto v = vertices(f);
      if (v.front() < 0) out.emplace_back(v.begin() + 1, v.end());
    }
    return out;
  }
  // Height of a site over the lifting paraboloid / its weight.
  Int height(long i) const {
    const Site& p = sites[size_t(i)];
    if (mode == Mode::Power) return Int(p[3]);
    Int h = 0;
    for (int a = 0; a < 3; ++a) h += Int(p[a]) * Int(p[a]);
    return h;
  }
};

// Sites go into the run state's store; `order` empty: the run's own shuffle.
Hull buildHull(Mode mode, const std::vector<Site>& sites, std::vector<long> order = {},
               bool addCorners = false) {
  Hull h;
  h.mode = mode;
  h.siteDimension = mode == Mode::Power ? 4 : 3;
  pc::releaseHullStorage();
  pc::resetRunState();
  pc::beginSitePass(h.siteDimension);
  pc::RunState& rs = pc::runState();
  if (mode == Mode::Plain) rs.liftedMode = rs.powerMode = false;
  for (const Site& s : sites) {
    double* row = rs.sites.append();
    for (int a = 0; a < h.siteDimension; ++a) row[a] = s[size_t(a)];
    for (int a = 0; a < 3; ++a) {
      rs.minCoordinate[a] = std::min(rs.minCoordinate[a], s[size_t(a)]);
      rs.maxCoordinate[a] = std::max(rs.maxCoordinate[a], s[size_t(a)]);
    }
    ++rs.inputSitesRead;
  }
  if (addCorners) pc::addBoundingBoxSites();
  for (long i = 0; i < pc::siteCount(); ++i) {
    const double* row = pc::siteAt(i);
    Site s{};
    for (int a = 0; a < h.siteDimension; ++a) s[size_t(a)] = row[a];
    h.sites.push_back(s);
  }
  pc::SiteSupplier supplier;
  size_t next = 0;
  if (order.empty()) {
    pc::makeShuffle();
    supplier = [] { return pc::nextShuffledSite(); };
  } else {
    supplier = [&] { return next < order.size() ? pc::siteAt(order[next++]) : nullptr; };
  }
  h.root = pc::buildConvexHull(supplier, [](const double* p) { return pc::siteIndexOf(p); },
                               h.siteDimension, mode == Mode::Lifted);
  h.dimension = pc::hullDimension();
  if (h.root)
    pc::visitHull(h.root, [&](pc::HullSimplex* s) -> void* {
      h.facets.push_back(s);
      return nullptr;
    });
  return h;
}

// Neighbour links are mutual and neighbours share all vertices but one.
void expectConsistentAdjacency(const Hull& h) {
  const std::set<pc::HullSimplex*> facetSet(h.facets.begin(), h.facets.end());
  ASSERT_EQ(facetSet.size(), h.facets.size()) << "a facet visited twice";
  for (auto* f : h.facets) {
    for (int i = 0; i < h.dimension; ++i) {
      pc::HullSimplex* n = f->neigh[i].simp;
      ASSERT_TRUE(facetSet.count(n)) << "neighbour is not a hull facet";
      int back = 0, shared = 0;
      for (int j = 0; j < h.dimension; ++j) {
        back += n->neigh[j].simp == f;
        for (int k = 0; k < h.dimension; ++k) shared += n->neigh[j].vert == f->neigh[k].vert;
      }
      EXPECT_EQ(back, 1);
      EXPECT_EQ(shared, h.dimension - 1);
      for (int j = 0; j < h.dimension; ++j) EXPECT_NE(n->neigh[j].vert, f->neigh[i].vert);
    }
  }
}

// The facets form a simplicial sphere of dimension - 1: the alternating count of all
// their faces is its Euler characteristic.
void expectEulerCharacteristic(const Hull& h) {
  std::set<std::vector<long>> faces;
  for (auto* f : h.facets) {
    const auto v = h.vertices(f);
    for (unsigned mask = 1; mask < (1u << v.size()); ++mask) {
      std::vector<long> face;
      for (size_t k = 0; k < v.size(); ++k)
        if (mask & (1u << k)) face.push_back(v[k]);
      faces.insert(face);
    }
  }
  long chi = 0;
  for (const auto& face : faces) chi += face.size() % 2 ? 1 : -1;
  const int sphereDimension = h.dimension - 1;
  EXPECT_EQ(chi, 1 + (sphereDimension % 2 ? -1 : 1)) << "facets " << h.facets.size();
}

// Coordinates that vary among the sites (the hull's flat for coplanar input).
std::vector<int> varyingAxes(const Hull& h) {
  std::vector<int> axes;
  for (int a = 0; a < 3; ++a)
    for (const Site& s : h.sites)
      if (s[size_t(a)] != h.sites[0][size_t(a)]) {
        axes.push_back(a);
        break;
      }
  return axes;
}

// Side of q against the lifted hyperplane of a finite facet, relative to "up".
int liftedSide(const Hull& h, const std::vector<long>& facet, long q, const std::vector<int>& axes) {
  auto row = [&](long i) {
    std::vector<Int> r;
    for (int a : axes) r.push_back(Int(h.sites[size_t(i)][size_t(a)]) - Int(h.sites[size_t(facet[0])][size_t(a)]));
    r.push_back(h.height(i) - h.height(facet[0]));
    return r;
  };
  std::vector<std::vector<Int>> m;
  for (size_t k = 1; k < facet.size(); ++k) m.push_back(row(facet[k]));
  auto withQ = m;
  withQ.push_back(row(q));
  std::vector<Int> up(axes.size() + 1, 0);
  up.back() = 1;
  m.push_back(up);
  return sign(determinant(withQ)) * sign(determinant(m));
}

// Every finite facet is a lower facet whose lifted hyperplane has no site below it:
// for Delaunay input an empty circumsphere, for weighted sites an empty orthosphere.
// Returns the number of flat facets (sites in one plane: on cocircular input the hull
// may cone a site over a boundary ridge in its own plane); they have no sphere.
int expectEmptySpheres(const Hull& h) {
  const auto axes = varyingAxes(h);
  EXPECT_EQ(axes.size() + 1, size_t(h.dimension));
  int flat = 0;
  for (const auto& facet : h.finiteFacets()) {
    std::vector<std::vector<Int>> m;
    for (size_t k = 1; k < facet.size(); ++k) {
      std::vector<Int> r;
      for (int a : axes) r.push_back(Int(h.sites[size_t(facet[k])][size_t(a)]) - Int(h.sites[size_t(facet[0])][size_t(a)]));
      m.push_back(r);
    }
    if (determinant(m) == 0) {
      ++flat;
      continue;
    }
    for (long q = 0; q < long(h.sites.size()); ++q)
      if (liftedSide(h, facet, q, axes) < 0) {
        ADD_FAILURE() << "site " << q << " inside a facet's sphere";
        return flat;
      }
  }
  return flat;
}

// Orientation of a triangle and a point (exact), 6 x the signed volume.
Int orient(const Site& a, const Site& b, const Site& c, const Site& d) {
  std::vector<std::vector<Int>> m;
  for (const Site* p : {&a, &b, &c})
    m.push_back({Int((*p)[0]) - Int(d[0]), Int((*p)[1]) - Int(d[1]), Int((*p)[2]) - Int(d[2])});
  return determinant(m);
}
Int absolute(Int v) { return v < 0 ? -v : v; }

// The finite tetrahedra fill the convex hull exactly: their volumes add up to the
// hull's, measured as a fan of the boundary triangles from one site.
void expectTetrahedraFillTheHull(const Hull& h) {
  ASSERT_EQ(h.dimension, 4) << "no tetrahedra below full dimension";
  Int tets = 0, hull = 0;
  for (const auto& t : h.finiteFacets())
    tets += absolute(orient(h.sites[size_t(t[0])], h.sites[size_t(t[1])], h.sites[size_t(t[2])], h.sites[size_t(t[3])]));
  for (const auto& t : h.infiniteFacets())
    hull += absolute(orient(h.sites[size_t(t[0])], h.sites[size_t(t[1])], h.sites[size_t(t[2])], h.sites[0]));
  EXPECT_GT(tets, 0);
  EXPECT_EQ(tets, hull);
}

// Every distinct site is a vertex of the triangulation.
void expectAllDistinctSitesUsed(const Hull& h) {
  std::set<Site> distinct(h.sites.begin(), h.sites.end());
  std::set<Site> used;
  for (auto* f : h.facets)
    for (long v : h.vertices(f))
      if (v >= 0) used.insert(h.sites[size_t(v)]);
  EXPECT_EQ(used.size(), distinct.size());
}

// All the independent checks of a full-dimensional triangulation; the number of flat
// facets it holds.
int expectValidTetrahedralization(const Hull& h) {
  EXPECT_NE(h.root, nullptr);
  EXPECT_EQ(h.dimension, 4);
  if (!h.root || h.dimension != 4) return 0;
  expectConsistentAdjacency(h);
  expectEulerCharacteristic(h);
  const int flat = expectEmptySpheres(h);
  EXPECT_LT(flat, long(h.finiteFacets().size()));
  expectTetrahedraFillTheHull(h);
  return flat;
}

std::vector<Site> randomSites(int n, unsigned seed, double range) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> coord(0, long(range));
  std::vector<Site> out;
  for (int i = 0; i < n; ++i) out.push_back({double(coord(rng)), double(coord(rng)), double(coord(rng)), 0.0});
  return out;
}

std::vector<Site> cospherical(double scale) {
  // All integer points at distance 3 from the origin, plus the cube (+-1, +-1, +-1) x 5 / 3
  // is not integral, so take radius 3's own set: (+-3,0,0) and the permutations of (+-1,+-2,+-2).
  std::vector<Site> out;
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y)
      for (int z = -3; z <= 3; ++z)
        if (x * x + y * y + z * z == 9) out.push_back({x * scale, y * scale, z * scale, 0.0});
  return out;
}

class PowerCrustHull : public ::testing::Test {
 protected:
  void TearDown() override {
    pc::releaseHullStorage();
    pc::resetRunState();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Delaunay tetrahedralizations (lifted mode) of random and degenerate point sets

TEST_F(PowerCrustHull, DelaunayTetrahedraHaveEmptySpheresAndFillTheHull) {
  struct Case {
    const char* name;
    std::vector<Site> sites;
    bool corners;
    bool flatAllowed;  // cocircular sites
  };
  std::vector<Site> withDuplicates = randomSites(60, 7, 1000);
  for (int i = 0; i < 20; ++i) withDuplicates.push_back(withDuplicates[size_t(i * 2)]);
  std::vector<Site> grid;  // many cospherical groups of eight and coplanar fours
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 3; ++z) grid.push_back({x * 100.0, y * 100.0, z * 100.0, 0.0});
  std::vector<Site> sphereAndCentre = cospherical(1000);
  sphereAndCentre.push_back({0, 0, 0, 0});
  const Case cases[] = {
      {"random", randomSites(100, 1, 100000), false, false},
      {"random with corner sites", randomSites(100, 2, 100000), true, true},
      {"duplicates", withDuplicates, false, false},
      {"cospherical", cospherical(1000), false, true},
      {"cospherical with centre and corners", sphereAndCentre, true, true},
      {"grid", grid, false, true},
      {"tiny: four sites", randomSites(4, 3, 50), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hull h = buildHull(Mode::Lifted, c.sites, {}, c.corners);
    const int flat = expectValidTetrahedralization(h);
    if (!c.flatAllowed) {
      EXPECT_EQ(flat, 0);
    }
    expectAllDistinctSitesUsed(h);
  }
}

TEST_F(PowerCrustHull, CoplanarSitesGiveThePlanarDelaunayTriangulation) {
  std::vector<Site> sites = randomSites(80, 11, 5000);
  for (Site& s : sites) s[2] = 250;  // one plane
  for (int i = 0; i < 5; ++i) sites.push_back(sites[size_t(i)]);  // and duplicates
  const Hull h = buildHull(Mode::Lifted, sites);
  ASSERT_NE(h.root, nullptr);
  EXPECT_EQ(h.dimension, 3) << "the lifted sites and infinity span only three dimensions";
  expectConsistentAdjacency(h);
  expectEulerCharacteristic(h);
  EXPECT_EQ(expectEmptySpheres(h), 0);
  expectAllDistinctSitesUsed(h);
  // Planar triangulation: T = 2n - 2 - b with b boundary vertices (the infinite edges).
  const long b = long(h.infiniteFacets().size());
  EXPECT_EQ(long(h.finiteFacets().size()), 2 * 80 - 2 - b);
}

TEST_F(PowerCrustHull, DuplicatesAndInsertionOrderDoNotChangeTheTetrahedra) {
  const std::vector<Site> base = randomSites(100, 5, 100000);
  auto tetSet = [](const Hull& h) {
    std::set<std::vector<Site>> out;
    for (const auto& t : h.finiteFacets()) {
      std::vector<Site> v;
      for (long i : t) v.push_back(h.sites[size_t(i)]);
      std::sort(v.begin(), v.end());
      out.insert(v);
    }
    return out;
  };
  const auto reference = tetSet(buildHull(Mode::Lifted, base));
  std::vector<Site> doubled = base;
  doubled.insert(doubled.end(), base.begin(), base.end());
  std::vector<long> reversed;
  for (long i = long(base.size()) - 1; i >= 0; --i) reversed.push_back(i);
  EXPECT_EQ(tetSet(buildHull(Mode::Lifted, doubled)), reference);
  EXPECT_EQ(tetSet(buildHull(Mode::Lifted, base, reversed)), reference);
}

TEST_F(PowerCrustHull, SitesThatStartInAFlatRaiseTheDimensionOneByOne) {
  // In insertion order: a spot twice, a line, a plane, then space.
  const std::vector<Site> sites = {
      {0, 0, 0, 0}, {0, 0, 0, 0}, {100, 0, 0, 0}, {300, 0, 0, 0}, {-50, 0, 0, 0},
      {0, 200, 0, 0}, {70, 90, 0, 0}, {-30, -60, 0, 0}, {10, 20, 500, 0}, {60, 70, -90, 0},
      {-80, 40, 30, 0}, {200, -100, 80, 0},
  };
  std::vector<long> order;
  for (long i = 0; i < long(sites.size()); ++i) order.push_back(i);
  const Hull h = buildHull(Mode::Lifted, sites, order);
  EXPECT_EQ(expectValidTetrahedralization(h), 0);
  expectAllDistinctSitesUsed(h);
}

// VTK's Delaunay3D builds inside a bounding triangulation of its own, which can drop
// slivers on the convex hull; eight far guard points (not cospherical) keep the hull
// away from the samples, and the tetrahedra among the samples are compared.
TEST_F(PowerCrustHull, MatchesVtkDelaunay3DOnPointsInGeneralPosition) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int samples = 300;
  vtkNew<vtkPoints> points;
  for (int i = 0; i < samples; ++i) points->InsertNextPoint(unit(rng), unit(rng), unit(rng));
  const double guards[8][3] = {{-3.1, -2.9, -3.05}, {3.2, -3.0, -2.95}, {-2.85, 3.1, -3.2}, {3.05, 2.9, -3.1},
                               {-3.0, -3.15, 3.1}, {2.95, -3.05, 2.9}, {-3.2, 2.95, 3.0}, {3.1, 3.2, 3.15}};
  for (const auto& g : guards) points->InsertNextPoint(g);
  vtkNew<vtkPolyData> input;
  input->SetPoints(points);

  pc::releaseHullStorage();
  pc::resetRunState();
  pc::beginSitePass(3);
  pc::runState().input = input;
  for (long i = 0; i < input->GetNumberOfPoints(); ++i) ASSERT_TRUE(pc::readInputSite(i));
  pc::makeShuffle();
  pc::HullSimplex* root = pc::buildConvexHull([] { return pc::nextShuffledSite(); },
                                              [](const double* p) { return pc::siteIndexOf(p); }, 3, true);
  ASSERT_NE(root, nullptr);
  std::set<std::vector<long>> ours;
  long total = 0;
  pc::visitHull(root, [&](pc::HullSimplex* s) -> void* {
    std::vector<long> v;
    for (int i = 0; i < 4; ++i) v.push_back(pc::siteIndexOf(s->neigh[i].vert));
    std::sort(v.begin(), v.end());
    total += v.front() >= 0;
    if (v.front() >= 0 && v.back() < samples) ours.insert(v);
    return nullptr;
  });

  vtkNew<vtkDelaunay3D> delaunay;
  delaunay->SetInputData(input);
  delaunay->Update();
  vtkUnstructuredGrid* grid = delaunay->GetOutput();
  std::set<std::vector<long>> theirs;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    std::vector<long> v(ids, ids + n);
    std::sort(v.begin(), v.end());
    if (v.back() < samples) theirs.insert(v);
  }
  EXPECT_GT(ours.size(), size_t(samples));
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours, theirs);
  EXPECT_GE(total, grid->GetNumberOfCells());
}

// ---------------------------------------------------------------------------------
// Regular triangulations (power mode) and plain convex hulls

TEST_F(PowerCrustHull, PowerModeGivesTheRegularTriangulation) {
  std::vector<Site> sites = randomSites(120, 9, 20000);
  std::mt19937 rng(3);
  std::uniform_int_distribution<long> weight(0, 4000000);
  // Weight = squared length - squared radius; radius 0 is the Delaunay case.
  std::vector<Site> unweighted = sites, weighted = sites;
  for (size_t i = 0; i < sites.size(); ++i) {
    const double sq = sites[i][0] * sites[i][0] + sites[i][1] * sites[i][1] + sites[i][2] * sites[i][2];
    unweighted[i][3] = sq;
    weighted[i][3] = sq - double(weight(rng));
  }
  const Hull lifted = buildHull(Mode::Lifted, sites);
  const auto liftedTets = lifted.finiteFacets();
  const Hull power = buildHull(Mode::Power, unweighted);
  EXPECT_EQ(power.finiteFacets(), liftedTets) << "zero radii give the Delaunay tetrahedra";

  const Hull regular = buildHull(Mode::Power, weighted);
  EXPECT_EQ(expectValidTetrahedralization(regular), 0);
}

TEST_F(PowerCrustHull, PlainModeBuildsTheConvexHullAndItsVisibilityTest) {
  std::vector<Site> sites = randomSites(200, 21, 10000);
  const std::vector<Site> cube = {{0, 0, 0, 0}, {0, 0, 900, 0}, {0, 900, 0, 0}, {0, 900, 900, 0},
                                  {900, 0, 0, 0}, {900, 0, 900, 0}, {900, 900, 0, 0}, {900, 900, 900, 0}};
  for (const auto& input : {sites, cube}) {
    const Hull h = buildHull(Mode::Plain, input);
    ASSERT_NE(h.root, nullptr);
    ASSERT_EQ(h.dimension, 3);
    expectConsistentAdjacency(h);
    expectEulerCharacteristic(h);
    std::set<long> hullVertices;
    for (auto* f : h.facets) {
      const auto v = h.vertices(f);
      hullVertices.insert(v.begin(), v.end());
      int below = 0, above = 0;
      for (const Site& q : h.sites) {
        const int s = sign(orient(h.sites[size_t(v[0])], h.sites[size_t(v[1])], h.sites[size_t(v[2])], q));
        below += s < 0;
        above += s > 0;
      }
      EXPECT_TRUE(below == 0 || above == 0) << "sites on both sides of a hull facet";
    }
    EXPECT_EQ(long(h.facets.size()), 2 * long(hullVertices.size()) - 4);
  }

  // The cube's facets: a site beyond a face sees its two triangles, one on the face's
  // plane or inside the cube sees none.
  const Hull h = buildHull(Mode::Plain, cube);
  struct Probe {
    const char* name;
    double p[3];
    int seenFacets;
  } probes[] = {
      {"beyond the x = 900 face", {1000, 450, 450}, 2},
      {"on the x = 900 plane, outside the face", {900, 1200, 450}, 2},
      {"on the x = 900 face", {900, 450, 450}, 0},
      {"inside", {450, 450, 450}, 0},
      {"beyond a corner", {1000, 1000, 1000}, 6},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    int seen = 0;
    for (auto* f : h.facets) seen += pc::facetSees(probe.p, f);
    EXPECT_EQ(seen, probe.seenFacets);
  }
}

// ---------------------------------------------------------------------------------
// Visits, adjacency failures, record pools

TEST_F(PowerCrustHull, HullVisitsReachEachFacetOnceAndCanStopEarly) {
  const Hull h = buildHull(Mode::Lifted, randomSites(60, 13, 10000), {}, true);
  ASSERT_NE(h.root, nullptr);
  for (int round = 0; round < 3; ++round) {
    std::map<pc::HullSimplex*, int> count;
    pc::visitHull(h.root, [&](pc::HullSimplex* s) -> void* {
      ++count[s];
      return nullptr;
    });
    EXPECT_EQ(count.size(), h.facets.size());
    for (const auto& [s, n] : count) EXPECT_EQ(n, 1);
  }
  int visited = 0;
  void* found = pc::visitHull(h.root, [&](pc::HullSimplex* s) -> void* { return ++visited == 5 ? s : nullptr; });
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(visited, 5);
  // A visit through peaks as well reaches the whole history, facets included.
  long all = 0;
  pc::visitTriangulation(h.root, [&](pc::HullSimplex*) -> void* { ++all; return nullptr; },
                         [](pc::HullSimplex*, int) { return true; });
  EXPECT_GT(all, long(h.facets.size()));
}

TEST_F(PowerCrustHull, AdjacencyLookupsReportFailures) {
  const Hull h = buildHull(Mode::Lifted, randomSites(20, 17, 1000));
  ASSERT_GE(h.facets.size(), 2u);
  vtkNew<vtkPolyData> filter;
  ErrorLog log(filter);
  std::vector<std::string>& seen = log.texts;
  pc::runState().filter = filter;
  const int wasOn = vtkObject::GetGlobalWarningDisplay();
  vtkObject::GlobalWarningDisplayOn();

  pc::HullSimplex* f = h.facets[0];
  pc::HullSimplex* n = f->neigh[2].simp;
  EXPECT_EQ(pc::oppositeSimplex(f, n), &f->neigh[2]);
  EXPECT_EQ(pc::oppositeVertex(f, f->neigh[1].vert), &f->neigh[1]);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(pc::oppositeSimplex(f, f), nullptr);
  double elsewhere[4] = {};
  EXPECT_EQ(pc::oppositeVertex(f, elsewhere), nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("ASSERT:adjacency failure!"), std::string::npos) << seen[0];
  vtkObject::SetGlobalWarningDisplay(wasOn);
}

TEST_F(PowerCrustHull, PoolsHandOutZeroedRecordsInAddressOrderAndReuseThem) {
  pc::releaseHullStorage();
  pc::HullSimplex* a = pc::newSimplex();
  pc::HullSimplex* b = pc::newSimplex();
  EXPECT_LT(a, b);
  EXPECT_EQ(pc::liveSimplexCount(), 2);
  pc::simplexCentre(a)[0] = 5.0;
  a->status = pc::kSimplexCentred;
  a->edgeMarks[3] = 1;
  pc::releaseSimplex(a);
  pc::HullSimplex* again = pc::newSimplex();
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->centre, nullptr);
  EXPECT_EQ(again->status, 0);
  EXPECT_EQ(again->edgeMarks[3], 0);

  pc::HullBasis* basis = pc::newBasis();
  EXPECT_EQ(basis->refCount, 1);
  ++basis->refCount;
  pc::HullBasis* slot = basis;
  pc::releaseBasis(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(pc::liveBasisCount(), 1) << "one reference left";
  slot = basis;
  pc::releaseBasis(&slot);
  EXPECT_EQ(pc::liveBasisCount(), 0);

  // More records than one block holds.
  for (long i = 0; i < pc::kRecordsPerBlock + 10; ++i) ASSERT_NE(pc::newSimplex(), nullptr);
  pc::releaseHullStorage();
  EXPECT_EQ(pc::liveSimplexCount(), 0);
}

TEST_F(PowerCrustHull, EmptyInputAndBadDimensionsGiveNoHull) {
  EXPECT_EQ(buildHull(Mode::Plain, {}).root, nullptr) << "plain mode needs a first site";
  const Hull lifted = buildHull(Mode::Lifted, {});
  ASSERT_NE(lifted.root, nullptr) << "lifted mode starts from infinity";
  EXPECT_EQ(lifted.dimension, 0);
  EXPECT_EQ(pc::buildConvexHull([] { return nullptr; }, [](const double*) { return 0L; }, 8, true), nullptr);
  EXPECT_EQ(pc::buildConvexHull([] { return nullptr; }, [](const double*) { return 0L; }, 0, false), nullptr);
}

TEST(PowerCrustHullConstants, ErrorBoundIsTheSinglePrecisionValue) {
  EXPECT_FLOAT_EQ(float(pc::basisErrorBound()), 1.0950316e-11f);
  EXPECT_FLOAT_EQ(float(pc::basisErrorBoundSquared()), 1.1990942e-22f);
  const short expected[4][6] = {{0, 0, 0, 1, 1, 2}, {1, 2, 3, 2, 3, 3}, {2, 3, 1, 3, 0, 0}, {3, 1, 2, 0, 2, 1}};
  for (int e = 0; e < 6; ++e) {
    std::set<short> positions;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(pc::kTetEdge[r][e], expected[r][e]);
      positions.insert(pc::kTetEdge[r][e]);
    }
    EXPECT_EQ(positions.size(), 4u) << "each edge row names all four positions";
  }
}

// Runs work on a thread with a small stack, so that recursion as deep as the input
// is large shows up as a crash in a small test.
void runOnSmallStack(std::function<void()> work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  auto body = [](void* w) -> void* {
    (*static_cast<std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A site inserted last beyond a large hull sees about half of its facets: the cone of
// new facets is built without running the call stack out.
TEST_F(PowerCrustHull, ASiteThatSeesHalfOfALargeHullIsInserted) {
  const int n = 40000;
  std::vector<Site> sites;
  std::mt19937 rng(8);
  std::normal_distribution<double> normal;
  for (int i = 0; i < n; ++i) {
    double v[3] = {normal(rng), normal(rng), normal(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    sites.push_back({std::round(v[0] / len * 1e6), std::round(v[1] / len * 1e6), std::round(v[2] / len * 1e6), 0});
  }
  sites.push_back({0, 0, 1e8, 0});
  std::vector<long> order;
  for (long i = 0; i <= n; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end() - 1, rng);
  Hull h;
  runOnSmallStack([&] { h = buildHull(Mode::Plain, sites, order); });
  ASSERT_NE(h.root, nullptr);
  long withApex = 0;
  for (auto* f : h.facets)
    for (long v : h.vertices(f)) withApex += v == n;
  EXPECT_GT(withApex, 100) << "the far site is a vertex of a wide cone";
  EXPECT_EQ(long(h.facets.size()) % 2, 0);
  expectConsistentAdjacency(h);
}

// The per-vertex bases of a facet are a reduced orthogonal set (each reduced vector is
// orthogonal to the others and keeps at least half of its raw length), and the facet's
// normal is orthogonal to every edge of the lifted facet.
TEST_F(PowerCrustHull, FacetBasesAreReducedAndNormalsAreOrthogonalToTheFacet) {
  const Hull h = buildHull(Mode::Lifted, randomSites(40, 31, 100000), {}, true);
  ASSERT_NE(h.root, nullptr);
  int checked = 0;
  for (auto* f : h.facets) {
    const double probe[3] = {1, 2, 3};
    pc::facetSees(probe, f);  // makes sure the normal exists
    ASSERT_NE(f->normal, nullptr);
    pc::getBasis(f);
    for (int i = 1; i < h.dimension; ++i) {
      const pc::HullBasis* u = f->neigh[i].basis;
      ASSERT_NE(u, nullptr);
      EXPECT_LE(u->sqa, 2 * u->sqb);
      for (int j = 1; j < i; ++j) {
        const pc::HullBasis* w = f->neigh[j].basis;
        double d = 0;
        for (int k = 0; k < 4; ++k) d += u->b()[k] * w->b()[k];
        EXPECT_LE(d * d, 1e-18 * u->sqb * w->sqb) << "bases " << i << ", " << j;
      }
    }
    if (f->neigh[0].vert == pc::pointAtInfinity()) continue;
    for (int i = 1; i < h.dimension; ++i) {
      const double* p = f->neigh[i].vert;
      const double* q = f->neigh[0].vert;
      if (p == pc::pointAtInfinity()) continue;
      double e[4] = {p[0] - q[0], p[1] - q[1], p[2] - q[2], 0};
      e[3] = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      double d = 0, ee = 0;
      for (int k = 0; k < 4; ++k) {
        d += e[k] * f->normal->b()[k];
        ee += e[k] * e[k];
      }
      EXPECT_LE(d * d, 1e-18 * ee * f->normal->sqb);
    }
    ++checked;
  }
  EXPECT_GT(checked, 40);
}
