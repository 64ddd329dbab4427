// The normal-based, point-neighbourhood and edge-length smoothing filters: fixed points
// (planes, a cube), zero sums that must not turn into NaN, the median against the mean on
// one outlying normal, the closest-point pull against a brute-force search, Susan against
// the plain umbrella operator, the edge-length steps on a single triangle and a grid, and
// the Applies on the global model.
#include "editing/smoothing_edges.h"
#include "editing/smoothing_filters.h"
#include "editing/smoothing_neighbours.h"
#include "editing/smoothing_normals.h"
#include "editing/smoothing_umbrella.h"

#include "core/mesh_model.h"
#include "core/normals.h"
#include "core/topology.h"
#include "tests/core/mesh_generators.h"
#include "tests/editing/prepared_mesh.h"
#include "tests/support/test_support.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using meshgen::Mesh;

// A mesh with the topology and face normals the filters read.
struct Prepared : PreparedMesh {
  // One normal per triangle, in triangle order. The filters write their smoothed normals back into
  // this vector through the pointer that mesh() hands out.
  std::vector<Vector3f> normals;

  // The base class is built first, so positions and triangles are already filled when the face
  // normals are computed from them.
  explicit Prepared(const Mesh& m) : PreparedMesh(m), normals(static_cast<std::size_t>(m.triangleCount())) {
    computeFaceNormals(positions.data(), triangles.data(), triangleCount(), normals.data());
  }
  // Returns a view that owns nothing: its pointers lead into this object's vectors, so a filter
  // changes the Prepared itself, and the view is good only while the object lives and its vectors
  // are not resized. A null held pointer means that no vertex is held; otherwise the border mask
  // is passed and border vertices stay put.
  NormalMesh mesh(bool holdBorders = false) {
    NormalMesh m;
    m.positions = positions.data();
    m.vertexCount = static_cast<int>(positions.size());
    m.triangles = triangles.data();
    m.triangleCount = static_cast<int>(triangles.size() / 3);
    m.faceNormals = normals.data();
    m.rings = rings.data();
    m.adjacency = adjacency.data();
    m.held = holdBorders ? border.data() : nullptr;
    return m;
  }
};

bool allFinite(const std::vector<Vector3f>& v) {
  return std::all_of(v.begin(), v.end(),
                     [](const Vector3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); });
}

// With a tolerance of 0 the values must be equal, and a NaN fails at any tolerance. The size check
// returns from this helper only, so the calling test carries on after it fails.
void expectNear(const std::vector<Vector3f>& got, const std::vector<Vector3f>& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << "entry " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << "entry " << i;
    EXPECT_NEAR(got[i].z, want[i].z, tolerance) << "entry " << i;
  }
}

float distance(const Vector3f& a, const Vector3f& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A tilted plane: a 6 x 6 grid on z = 0.3 x + 0.2 y.
Mesh tiltedPlane() {
  Mesh m = meshgen::grid(6, 6, 0.5f);
  // z is linear in x and y, so the face normals are all parallel to (-0.3, -0.2, 1) up to
  // rounding.
  for (Vector3f& v : m.vertices) v.z = 0.3f * v.x + 0.2f * v.y;
  return m;
}

// A grid with a smooth bump and a little noise (the same every run).
Mesh noisyBump(int side = 8, float step = 1.0f) {
  Mesh m = meshgen::grid(side, side, step);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (Vector3f& v : m.vertices) {
    // The bump is laid out in units of step and scaled back afterwards, so its shape is the same
    // at any size. With side 8 and step 0.05 the centre is at grid position (4, 4), the peak is
    // about 0.05 high and the noise stays within 0.0025.
    const float dx = v.x / step - side / 2.0f, dy = v.y / step - side / 2.0f;
    v.z = step * (std::exp(-(dx * dx + dy * dy) / 6.0f) + noise(random));
  }
  return m;
}

Mesh cube() {
  Mesh m;
  m.vertices = testsupport::cubeVertices();
  m.triangles = testsupport::cubeTriangles();
  return m;
}

// ---- Normal filters -------------------------------------------------------------------

enum class Filter { FaceNormals, FaceNormalsEnhanced, Belyaev, Mean, Median };

// The first two cases change normals only and take no notice of borders here; the other three also
// move vertices and run with the border held. The numbers 0.3 and 5.0 are passed to both face
// normal cases, though they enter the expected values only when features are enhanced.
void runFilter(Prepared& p, Filter f) {
  switch (f) {
    case Filter::FaceNormals: smoothFaceNormals(p.mesh(), 3, false, 0.3f, 5.0f); break;
    case Filter::FaceNormalsEnhanced: smoothFaceNormals(p.mesh(), 3, true, 0.3f, 5.0f); break;
    case Filter::Belyaev: runBelyaevSmoothing(p.mesh(true), BelyaevParams{}); break;
    case Filter::Mean: runNormalFilter(p.mesh(true), NormalFilter::Mean, 3, 1.0f); break;
    case Filter::Median: runNormalFilter(p.mesh(true), NormalFilter::Median, 3, 1.0f); break;
  }
}

TEST(NormalFilters, APlaneIsAFixedPointOfEveryFilter) {
  for (Filter f : {Filter::FaceNormals, Filter::FaceNormalsEnhanced, Filter::Belyaev, Filter::Mean, Filter::Median}) {
    SCOPED_TRACE(static_cast<int>(f));
    Prepared p(tiltedPlane());
    // The filters work in place, so the starting state has to be copied before the run. On a plane
    // the averaged normals equal the old ones, and the offset n . (c - p) from a vertex to a
    // triangle's centroid is zero, so neither vector may change beyond rounding.
    const std::vector<Vector3f> positions = p.positions, normals = p.normals;
    runFilter(p, f);
    expectNear(p.positions, positions, 1e-5f);
    expectNear(p.normals, normals, 1e-5f);
  }
}

TEST(NormalFilters, ACubeIsAFixedPointOfBelyaevBelowNinetyDegrees) {
  // Triangles on different cube faces have normals with cosine 0, which is below cos(delta) for
  // each of these angles; even cos 89 degrees is about 0.0175. Only coplanar triangles are
  // averaged together, so the cube's edges stay sharp.
  for (float delta : {0.5f, 10.0f, 45.0f, 89.0f}) {
    SCOPED_TRACE(delta);
    Prepared p(cube());
    const std::vector<Vector3f> positions = p.positions;
    BelyaevParams params;
    params.deltaDegrees = delta;
    runBelyaevSmoothing(p.mesh(), params);
    expectNear(p.positions, positions, 1e-6f);
  }
}

// ---- Values on a three-triangle strip ---------------------------------------------------
//
// T0 = (0, 1, 2), T1 = (1, 3, 2), T2 = (1, 4, 3): T1 shares an edge with T0 and with T2; T0
// and T2 meet at vertex 1 only. The face normals are given by hand (the filters only read
// them), so the expected values below follow from the filters' definitions alone.
struct Strip : PreparedMesh {
  // Not computed from the positions, and so free to disagree with them: the tests choose these
  // normals to get results that can be worked out by hand.
  std::vector<Vector3f> normals;
  Strip(std::vector<Vector3f> faceNormals, float scale = 1.0f)
      : PreparedMesh(makeMesh(scale)), normals(std::move(faceNormals)) {}
  static Mesh makeMesh(float scale) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.3f}, {3, 0, 0}};
    // Only the positions are scaled. The normals keep their length, so the same three can be used
    // at each scale.
    for (Vector3f& v : m.vertices) v = Vector3f(v.x * scale, v.y * scale, v.z * scale);
    m.triangles = {0, 1, 2, 1, 3, 2, 1, 4, 3};
    return m;
  }
  // Takes the caller's mask instead of the computed border: all five vertices lie on the strip's
  // border, so holding the border would leave nothing to move.
  NormalMesh mesh(const unsigned char* held = nullptr) {
    NormalMesh m;
    m.positions = positions.data();
    m.vertexCount = vertexCount();
    m.triangles = triangles.data();
    m.triangleCount = triangleCount();
    m.faceNormals = normals.data();
    m.rings = rings.data();
    m.adjacency = adjacency.data();
    m.held = held;
    return m;
  }
};

TEST(NormalFilterValues, FaceNormalPassesUpdateInPlaceInIndexOrder) {
  // Three perpendicular normals make the order of updates visible. In place, T1 adds (0.7071, 0,
  // 0.7071), (1, 0, 0) and (0, 1, 0), which normalises to (0.8125, 0.4760, 0.3366). Had it read
  // the old T0, it would come out as 0.5774 in each component.
  const std::vector<Vector3f> start = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    const char* name;
    bool enhance;
    std::vector<Vector3f> want;
  } cases[] = {
      // T0 = |n0 + n1|; T1 adds the new T0 and the old T2; T2 adds the new T1.
      {"one pass", false, {{0.7071068f, 0, 0.7071068f}, {0.8125199f, 0.4759631f, 0.3365568f},
                           {0.4729130f, 0.8590585f, 0.1958870f}}},
      // Then normalise(5 s + 0.3 (s - n)) with s the normal before the pass.
      {"one pass, features enhanced", true, {{-0.0416575f, 0, 0.9991319f}, {0.9994024f, -0.0282232f, -0.0199568f},
                                             {-0.0281238f, 0.9995366f, -0.0116493f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strip strip(start);
    const std::vector<Vector3f> positions = strip.positions;
    // Enhancement has to wait until the whole pass is done. T1's enhanced value is built from the
    // plain smoothed normal (0.8125, 0.4760, 0.3366), which itself used T0's smoothed normal and
    // not T0's enhanced one.
    smoothFaceNormals(strip.mesh(), 1, c.enhance, 0.3f, 5.0f);
    expectNear(strip.normals, c.want, 2e-6f);
    expectNear(strip.positions, positions, 0.0f);
  }
}

TEST(NormalFilterValues, BelyaevAveragingWeighsByTheSquaredCosineExcess) {
  // Normals turned about x by 0, 20 and 60 degrees; Delta 30 degrees. Each triangle meets
  // itself three times, an edge neighbour twice and a corner neighbour once, with weight
  // (cos - cos 30)^2 when the cosine reaches cos 30: T0 turns to 3.3172 degrees, T1 to
  // 16.6828, and T2, alone within 30 degrees of itself, stays at 60.
  const float d = float(M_PI / 180.0);
  // The normals all lie in the y-z plane, so the angle between two of them is simply the
  // difference of their degrees.
  auto turned = [&](float degrees) { return Vector3f(0, std::sin(degrees * d), std::cos(degrees * d)); };
  Strip strip({turned(0), turned(20), turned(60)});
  std::vector<Vector3f> work;
  // The sums read the normals from before the step, unlike the in-place passes above. T0 weighs
  // itself 3 * (1 - 0.8660)^2 = 0.05385 and T1 2 * (0.9397 - 0.8660)^2 = 0.01085, which turns it
  // by 3.3172 degrees. T1 sees the mirror image of this and lands at 20 - 3.3172 = 16.6828; an
  // already turned T0 would spoil that symmetry.
  averageNormalsBelyaev(strip.mesh(), belyaevThreshold(30.0f), work);
  expectNear(strip.normals, {turned(3.3171890f), turned(16.6828110f), turned(60)}, 2e-6f);
}

TEST(NormalFilterValues, MeshFittingMovesEachVertexByTheMeanOfItsTrianglesPlaneOffsets) {
  // Normals (0, 0, 1), (0, 0, 1), (0.6, 0, 0.8); centroids (1/3, 1/3, 0), (2/3, 2/3, 0.1),
  // (5/3, 1/3, 0.1). Vertex 4 (one triangle): n (n . (c - p)) = -0.72 n. Vertex 1 (three):
  // (0 + (0, 0, 0.1) + 0.48 n2) / 3. Vertex 3 is held in the second case.
  const std::vector<Vector3f> normals = {{0, 0, 1}, {0, 0, 1}, {0.6f, 0, 0.8f}};
  // Vertex 2 averages offsets of 0 and 0.1 along z, so it rises by 0.05. Vertex 3 gets (0, 0,
  // -0.2) from T1 and 0.24 * (0.6, 0, 0.8) = (0.144, 0, 0.192) from T2; half their sum is (0.072,
  // 0, -0.004), which takes (1, 1, 0.3) to (1.072, 1, 0.296).
  const std::vector<Vector3f> free = {
      {0, 0, 0}, {1.096f, 0, 0.1613333f}, {0, 1, 0.05f}, {1.072f, 1, 0.296f}, {2.568f, 0, -0.576f}};
  const unsigned char holdThree[5] = {0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    float scale;
    const unsigned char* held;
  } cases[] = {
      {"unit size", 1.0f, nullptr},
      {"scanner size", 1e-3f, nullptr},
      {"millimetre size", 1e3f, nullptr},
      {"vertex 3 held", 1.0f, holdThree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strip strip(normals, c.scale);
    std::vector<Vector3f> want;
    for (const Vector3f& v : free) want.emplace_back(v.x * c.scale, v.y * c.scale, v.z * c.scale);
    // Holding vertex 3 changes its own entry alone. The others keep their free values, because
    // offsets are measured from the positions before the step and not from neighbours that have
    // already moved.
    if (c.held) want[3] = strip.positions[3];
    std::vector<Vector3f> centroids, next;
    fitVerticesToNormals(strip.mesh(c.held), centroids, next);
    // The tolerance grows and shrinks with the model. A fixed 2e-6 would be loose for a strip of
    // size 1e-3 and out of reach for float coordinates in the thousands.
    expectNear(strip.positions, want, 2e-6f * c.scale);
    expectNear(strip.normals, normals, 0.0f);
  }
}

TEST(NormalFilters, ZeroNormalSumsKeepTheFaceNormal) {
  // A regular tetrahedron: every face normal plus its three neighbours' sums to zero.
  const float s = 1.0f;
  Mesh tetra;
  tetra.vertices = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
  // Each face shares an edge with the other three, so a face's neighbourhood is the entire solid.
  tetra.triangles = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
  Prepared p(tetra);
  const std::vector<Vector3f> normals = p.normals;
  // A zero sum has no direction to normalise. When the face normal is kept instead, s - n is zero
  // as well, and the enhancement reduces to normalise(5 s) = s, so both passes leave the normals
  // alone.
  smoothFaceNormals(p.mesh(), 2, true, 0.3f, 5.0f);
  EXPECT_TRUE(allFinite(p.normals));
  expectNear(p.normals, normals, 1e-6f);

  // Delta 0: every Belyaev weight vanishes; the normals stay and nothing turns NaN.
  Prepared bump(noisyBump());
  BelyaevParams params;
  // cos 0 is 1, so even a triangle's own term has the weight (1 - 1)^2 = 0, and dividing by the
  // sum of weights would be 0 / 0.
  params.deltaDegrees = 0.0f;
  runBelyaevSmoothing(bump.mesh(), params);
  EXPECT_TRUE(allFinite(bump.positions));
  EXPECT_TRUE(allFinite(bump.normals));
}

TEST(NormalFilters, TheMedianIgnoresOneTiltedNormalWhereTheMeanDoesNot) {
  const Vector3f up(0, 0, 1);
  const Vector3f tilted(0.6f, 0.0f, 0.8f);
  struct Case {
    NormalFilter filter;
    bool neighbourExact;
  } cases[] = {{NormalFilter::Median, true}, {NormalFilter::Mean, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter == NormalFilter::Median ? "median" : "mean");
    Prepared p(meshgen::grid(6, 6));
    // Two triangles per cell: row 3, column 3 of a grid with 6 cells per row gives 2 * 21 = 42,
    // far enough from the border to have a full neighbourhood.
    const int odd = 2 * (3 * 6 + 3);  // an interior triangle
    // Only the normal is tilted and the positions stay flat. The step must therefore work from the
    // normals it is given; recomputing them from the positions first would wipe out the tilt.
    p.normals[static_cast<std::size_t>(odd)] = tilted;
    const int neighbour = p.adjacency[static_cast<std::size_t>(odd)].neighbour[0];
    // Checked before use, since a negative entry would index outside the normals.
    ASSERT_GE(neighbour, 0);
    const std::vector<Vector3f> positions = p.positions;
    NormalFilterWork work;
    normalFilterStep(p.mesh(), c.filter, 1.0f, work);
    // The odd triangle's own normal is not in its neighbourhood: both give the plane's.
    expectNear({p.normals[static_cast<std::size_t>(odd)]}, {up}, 1e-6f);
    const Vector3f n = p.normals[static_cast<std::size_t>(neighbour)];
    if (c.neighbourExact) {
      // Exact equality is asked for: the outlier must leave no trace at all, not even a small one.
      // With the normals back at (0, 0, 1) on a flat mesh the vertex offsets are zero too, so the
      // positions are compared with tolerance 0.
      EXPECT_EQ(n.x, 0.0f);
      EXPECT_EQ(n.y, 0.0f);
      EXPECT_EQ(n.z, 1.0f);
      expectNear(p.positions, positions, 0.0f);
    } else {
      EXPECT_GT(n.x, 1e-3f);
      EXPECT_LT(n.z, 1.0f);
    }
  }
}

TEST(NormalFilters, DeltaScalesTheMeanFiltersDisplacement) {
  Prepared full(noisyBump()), half(noisyBump());
  const std::vector<Vector3f> start = full.positions;
  NormalFilterWork work;
  computeFaceNormals(full.positions.data(), full.triangles.data(), full.mesh().triangleCount, full.normals.data());
  normalFilterStep(full.mesh(), NormalFilter::Mean, 1.0f, work);
  // Both meshes start with the same positions and normals, so the filtered normals agree and delta
  // is the sole difference. It acts on the displacement, so 0.5 must move each vertex half as far.
  normalFilterStep(half.mesh(), NormalFilter::Mean, 0.5f, work);
  float moved = 0.0f;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const float d = distance(full.positions[i], start[i]);
    moved = std::max(moved, d);
    EXPECT_NEAR(distance(half.positions[i], start[i]), 0.5f * d, 1e-5f) << "vertex " << i;
  }
  // Guards against an empty success: if nothing moved, half of nothing would match as well.
  EXPECT_GT(moved, 1e-3f);
}

TEST(NormalFilters, HeldBorderVerticesKeepTheirPositions) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*run)(Prepared&);
  } cases[] = {
      {"belyaev", [](Prepared& p) { runBelyaevSmoothing(p.mesh(true), BelyaevParams{}); }},
      {"mean", [](Prepared& p) { runNormalFilter(p.mesh(true), NormalFilter::Mean, 3, 1.0f); }},
      {"median", [](Prepared& p) { runNormalFilter(p.mesh(true), NormalFilter::Median, 3, 1.0f); }},
      {"susan",
       [](Prepared& p) {
         // Susan takes vertex normals, which have to be gathered from the face normals first. It
         // receives no mask either: its border switch relies on the flags stored in the rings.
         std::vector<Vector3f> n(p.positions.size());
         computeVertexNormals(p.normals.data(), p.triangles.data(), p.vertexCount(), p.triangleCount(), n.data());
         SusanWork work;
         susanSmoothVertices(p.positions.data(), p.vertexCount(), p.rings.data(), n.data(), 10.0f, 10.0f, true, work);
       }},
      {"closest points",
       [](Prepared& p) {
         std::string error;
         runClosestPointPull(p.positions.data(), p.vertexCount(), 3, 6, 0.5f, p.border.data(), &error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p(noisyBump());
    const std::vector<Vector3f> start = p.positions;
    c.run(p);
    int movedInside = 0;
    for (std::size_t i = 0; i < start.size(); ++i) {
      if (p.border[i]) {
        // Held means not touched, hence an exact 0 here, whereas an inner vertex counts as moved
        // only beyond 1e-6.
        EXPECT_EQ(distance(p.positions[i], start[i]), 0.0f) << "border vertex " << i;
      } else if (distance(p.positions[i], start[i]) > 1e-6f) {
        ++movedInside;
      }
    }
    EXPECT_GT(movedInside, 0);
  }
}

// ---- Closest-point pull and Susan -----------------------------------------------------

std::vector<Vector3f> randomCloud(int n) {
  // The fixed seed gives the same cloud on each call. z covers only a fifth of the range of x and
  // y, which makes a thin slab whose thickness the Apply test below can measure.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vector3f> cloud;
  for (int i = 0; i < n; ++i) cloud.emplace_back(u(random), u(random), 0.2f * u(random));
  return cloud;
}

TEST(ClosestPointPull, OneClosestPointOrWeightZeroMovesNothing) {
  struct Case {
    int closest;
    // Three ways to stand still: no points to average, a point that is its own single nearest, and
    // a real mean over six points that is given no weight.
    float weight;
  } cases[] = {{0, 1.0f}, {1, 1.0f}, {6, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closest);
    std::vector<Vector3f> cloud = randomCloud(300);
    const std::vector<Vector3f> start = cloud;
    std::string error;
    ASSERT_TRUE(runClosestPointPull(cloud.data(), 300, 3, c.closest, c.weight, nullptr, &error)) << error;
    expectNear(cloud, start, 0.0f);
  }
}

TEST(ClosestPointPull, WeightOnePutsEveryPointOnTheMeanOfItsNearest) {
  const int n = 400, k = 5;
  std::vector<Vector3f> cloud = randomCloud(n);
  std::vector<Vector3f> want(cloud.size());
  for (int i = 0; i < n; ++i) {
    // The list includes point i itself at distance 0, so k = 5 means the point and its four
    // nearest others. Sorting pairs settles equal distances by the lower index.
    std::vector<std::pair<float, int>> byDistance;
    for (int j = 0; j < n; ++j) byDistance.emplace_back(distance(cloud[i], cloud[j]), j);
    std::sort(byDistance.begin(), byDistance.end());
    Vector3f sum;
    for (int j = 0; j < k; ++j) {
      const Vector3f& q = cloud[static_cast<std::size_t>(byDistance[static_cast<std::size_t>(j)].second)];
      sum = Vector3f(sum.x + q.x, sum.y + q.y, sum.z + q.z);
    }
    want[static_cast<std::size_t>(i)] = Vector3f(sum.x / k, sum.y / k, sum.z / k);
  }
  std::string error;
  // A single iteration, because the expected means are taken from the starting cloud; a second one
  // would average points that have already moved.
  ASSERT_TRUE(runClosestPointPull(cloud.data(), n, 1, k, 1.0f, nullptr, &error)) << error;
  expectNear(cloud, want, 1e-6f);
}

TEST(ClosestPointPull, HeldPointsStay) {
  std::vector<Vector3f> cloud = randomCloud(100);
  const std::vector<Vector3f> start = cloud;
  std::vector<unsigned char> held(100, 0);
  // Every third point is held, from 0 to 99: 34 stay exactly and the other 66 must each move.
  for (int i = 0; i < 100; i += 3) held[static_cast<std::size_t>(i)] = 1;
  std::string error;
  ASSERT_TRUE(runClosestPointPull(cloud.data(), 100, 2, 8, 0.7f, held.data(), &error)) << error;
  for (int i = 0; i < 100; ++i) {
    if (held[static_cast<std::size_t>(i)]) {
      EXPECT_EQ(distance(cloud[i], start[i]), 0.0f) << i;
    } else {
      EXPECT_GT(distance(cloud[i], start[i]), 0.0f) << i;
    }
  }
}

// The uniform umbrella operator: mean of (v_j - v_i) over the ring.
std::vector<Vector3f> umbrella(const std::vector<Vector3f>& v, const std::vector<VertexRing>& rings) {
  std::vector<Vector3f> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const VertexRing& r = rings[i];
    Vector3f s;
    for (int k = 0; k < r.neighbourCount; ++k) {
      const Vector3f& q = v[static_cast<std::size_t>(r.neighbours[static_cast<std::size_t>(k)])];
      s = Vector3f(s.x + q.x - v[i].x, s.y + q.y - v[i].y, s.z + q.z - v[i].z);
    }
    // A vertex with an empty ring is skipped to avoid dividing by zero, and keeps the value its
    // entry was created with.
    if (r.neighbourCount > 0) out[i] = Vector3f(s.x / r.neighbourCount, s.y / r.neighbourCount, s.z / r.neighbourCount);
  }
  return out;
}

std::vector<Vector3f> vertexNormals(const Prepared& p) {
  std::vector<Vector3f> n(p.positions.size());
  computeVertexNormals(p.normals.data(), p.triangles.data(), static_cast<int>(p.positions.size()),
                       static_cast<int>(p.normals.size()), n.data());
  return n;
}

TEST(SusanSmoothing, AVeryWideSigmaIsTheSecondOrderUmbrella) {
  Prepared p(noisyBump(6, 0.5f));
  const std::vector<Vector3f> normals = vertexNormals(p);
  const std::vector<Vector3f> u = umbrella(p.positions, p.rings);
  // The operator is applied to the umbrella vectors and not to moved positions. The expected step
  // is p - 0.5 * U(U(p)), taken for all vertices from the same starting state.
  const std::vector<Vector3f> uu = umbrella(u, p.rings);
  std::vector<Vector3f> want = p.positions;
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = Vector3f(want[i].x - 0.5f * uu[i].x, want[i].y - 0.5f * uu[i].y, want[i].z - 0.5f * uu[i].z);
  SusanWork work;
  // With both sigmas at 1e6 the differences in length and angle no longer count, so ring
  // neighbours weigh alike. Borders are left free, since the expected values move border vertices
  // too.
  susanSmoothVertices(p.positions.data(), static_cast<int>(p.positions.size()), p.rings.data(), normals.data(), 1e6f,
                      1e6f, false, work);
  expectNear(p.positions, want, 1e-5f);
}

// A width can vanish because sigma is zero, because the normals are parallel, or for both reasons
// at once. The rows cover the three cases, and only finiteness is asked for.
TEST(SusanSmoothing, ZeroSigmasAndParallelNormalsGiveNoNaN) {
  struct Case {
    Mesh mesh;
    float sigma;
  } cases[] = {{noisyBump(), 0.0f}, {meshgen::grid(4, 4), 10.0f}, {meshgen::grid(4, 4), 0.0f}};
  for (const Case& c : cases) {
    Prepared p(c.mesh);
    const std::vector<Vector3f> normals = vertexNormals(p);
    SusanWork work;
    susanSmoothVertices(p.positions.data(), static_cast<int>(p.positions.size()), p.rings.data(), normals.data(),
                        c.sigma, c.sigma, true, work);
    EXPECT_TRUE(allFinite(p.positions));
  }
}

// ---- Edge-length filters --------------------------------------------------------------

TEST(EdgeLengthSmoothing, ASingleTriangleMovesByItsNormalisedEdgeSum) {
  Mesh tri;
  tri.vertices = {{0, 0, 0}, {2, 0, 0}, {0.5f, 1.5f, 0}};
  tri.triangles = {0, 1, 2};
  const float lambda = 0.3f;
  std::vector<Vector3f> want = tri.vertices;
  // Vertex 0 has the edge vectors (2, 0) and (0.5, 1.5) with lengths 2 and 1.5811. It moves by 0.3
  // * (2.5, 1.5) / 3.5811 = (0.2094, 0.1257). Reading from tri.vertices and not from want keeps
  // the three moves independent of each other.
  for (int i = 0; i < 3; ++i) {
    const Vector3f& p = tri.vertices[static_cast<std::size_t>(i)];
    const Vector3f& a = tri.vertices[static_cast<std::size_t>((i + 1) % 3)];
    const Vector3f& b = tri.vertices[static_cast<std::size_t>((i + 2) % 3)];
    const float l = distance(a, p) + distance(b, p);
    want[static_cast<std::size_t>(i)] = Vector3f(p.x + lambda * (a.x + b.x - 2 * p.x) / l,
                                                 p.y + lambda * (a.y + b.y - 2 * p.y) / l, 0.0f);
  }
  // The borders flag differs between the two steps: fujiwaraSmoothStep needs it to move border
  // vertices at all, while borderSmoothStep uses it to leave out the interior. A lone triangle has
  // border vertices only, so just the second row stands still.
  struct Case {
    const char* name;
    bool fujiwara, borders;
    bool moves;
  } cases[] = {{"fujiwara, borders on", true, true, true},
               {"fujiwara, borders off", true, false, false},
               {"borders only", false, true, true},
               {"borders, whole mesh", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p(tri);
    EdgeSmoothWork work;
    if (c.fujiwara) fujiwaraSmoothStep(p.mesh(), work, lambda, c.borders);
    else borderSmoothStep(p.mesh(), work, lambda, c.borders);
    expectNear(p.positions, c.moves ? want : tri.vertices, 1e-6f);
  }
}

TEST(EdgeLengthSmoothing, BordersOnlyNeverMovesAnInteriorVertex) {
  Prepared p(noisyBump());
  const std::vector<Vector3f> start = p.positions;
  EdgeSmoothWork work;
  // Repeated so that an interior vertex would also be caught if it began to move only after the
  // border around it had shifted.
  for (int k = 0; k < 4; ++k) borderSmoothStep(p.mesh(), work, 0.7f, true);
  int movedBorder = 0;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (!p.border[i]) {
      EXPECT_EQ(distance(p.positions[i], start[i]), 0.0f) << "interior vertex " << i;
    } else if (distance(p.positions[i], start[i]) > 0.0f) {
      ++movedBorder;
    }
  }
  EXPECT_GT(movedBorder, 0);
}

TEST(EdgeLengthSmoothing, NoVertexMovesFurtherThanItsShortestEdge) {
  // A grid of step 0.05 under the default lambdas (0.8, 0.7 model units).
  for (bool fujiwara : {true, false}) {
    SCOPED_TRACE(fujiwara);
    Prepared p(noisyBump(8, 0.05f));
    const std::vector<Vector3f> start = p.positions;
    // Starts above any edge length in the grid, so the first edge seen at a vertex replaces it.
    // Edges shared by two triangles are met twice, which does not change a minimum.
    std::vector<float> shortest(start.size(), 1e9f);
    for (std::size_t t = 0; t < p.triangles.size(); t += 3)
      for (int e = 0; e < 3; ++e) {
        const int a = p.triangles[t + static_cast<std::size_t>(e)], b = p.triangles[t + (e + 1) % 3];
        const float l = distance(start[static_cast<std::size_t>(a)], start[static_cast<std::size_t>(b)]);
        shortest[static_cast<std::size_t>(a)] = std::min(shortest[static_cast<std::size_t>(a)], l);
        shortest[static_cast<std::size_t>(b)] = std::min(shortest[static_cast<std::size_t>(b)], l);
      }
    EdgeSmoothWork work;
    // The normalised edge sum is at most 1 long, so lambda 0.8 on its own would allow a move of up
    // to 0.8, sixteen times the grid step of 0.05. The step has to be limited by the local edge
    // length.
    if (fujiwara) fujiwaraSmoothStep(p.mesh(), work, 0.8f, true);
    else borderSmoothStep(p.mesh(), work, 0.7f, false);
    for (std::size_t i = 0; i < start.size(); ++i)
      EXPECT_LE(distance(p.positions[i], start[i]), shortest[i] * 1.0001f) << "vertex " << i;
    EXPECT_TRUE(allFinite(p.positions));
  }
}

// ---- Applies on the global model ------------------------------------------------------

class SmoothingFilterApply : public testsupport::ModelTest {};

// Returns a copy, so it stays valid when a later setModel or Apply changes the global arrays.
std::vector<Vector3f> modelPositions() { return {gVertices, gVertices + gVertexCount}; }

// Positions in lexicographic order: the Apply's ring build may renumber the vertices.
std::vector<Vector3f> sorted(std::vector<Vector3f> v) {
  std::sort(v.begin(), v.end(), [](const Vector3f& a, const Vector3f& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  });
  return v;
}

TEST_F(SmoothingFilterApply, OneApplyOfTwoIterationsEqualsTwoOfOne) {
  const Mesh m = noisyBump();
  for (NormalFilter f : {NormalFilter::Mean, NormalFilter::Median}) {
    testsupport::setModel(m.vertices, m.triangles);
    ASSERT_TRUE(applyNormalFilter(f, 2, 1.0f, true));
    const std::vector<Vector3f> once = modelPositions();
    testsupport::setModel(m.vertices, m.triangles);
    ASSERT_TRUE(applyNormalFilter(f, 1, 1.0f, true));
    ASSERT_TRUE(applyNormalFilter(f, 1, 1.0f, true));
    // Compared without sorting, so the vertex numbering after two Applies must match that after
    // one, as well as the positions. Tolerance 0 also rules out any state lost or rounded between
    // the Applies.
    expectNear(modelPositions(), once, 0.0f);
    // One entry must differ from the input, or a filter that does nothing would pass.
    EXPECT_NE(sorted(once)[40].z, sorted(m.vertices)[40].z);
  }
}

TEST_F(SmoothingFilterApply, SurfaceOptimizationSmoothsAPointCloudWithoutTriangles) {
  const std::vector<Vector3f> cloud = randomCloud(200);
  testsupport::setModel(cloud, {});
  ASSERT_EQ(gTriangleCount, 0);
  ClosestPointParams params;
  ASSERT_TRUE(applySurfaceOptimization(params));
  const std::vector<Vector3f> after = modelPositions();
  ASSERT_EQ(after.size(), cloud.size());
  EXPECT_TRUE(allFinite(after));
  float spreadBefore = 0, spreadAfter = 0;
  // Sums do not depend on the order of the points, so no sorting is needed. Pulling points towards
  // local means flattens the slab, and the total of |z| must fall by more than a fifth.
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    spreadBefore += std::fabs(cloud[i].z);
    spreadAfter += std::fabs(after[i].z);
  }
  EXPECT_LT(spreadAfter, 0.8f * spreadBefore);
}

// The finite positions, in order.
std::vector<Vector3f> finitePositions(const std::vector<Vector3f>& v) {
  // Non-finite points are dropped before sorting, since a NaN breaks the strict ordering that
  // std::sort requires and would never compare equal afterwards.
  std::vector<Vector3f> out;
  for (const Vector3f& p : v)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) out.push_back(p);
  return sorted(out);
}

TEST_F(SmoothingFilterApply, AFailedClosestPointSearchStopsTheApplyWithTheModelUnmoved) {
  Mesh cloud;
  cloud.vertices = randomCloud(50);
  cloud.vertices[17].y = std::nanf("");
  Mesh mesh = noisyBump(4);
  mesh.vertices[7].z = std::nanf("");
  for (const Mesh* m : {&cloud, &mesh}) {
    SCOPED_TRACE(m->triangles.empty() ? "point cloud" : "mesh");
    testsupport::setModel(m->vertices, m->triangles);
    // Records from the row before would otherwise add to the count, which must be exactly one
    // message for this Apply.
    platform::testing::clearRecords();
    EXPECT_FALSE(applySurfaceOptimization(ClosestPointParams{}));
    expectNear(finitePositions(modelPositions()), finitePositions(m->vertices), 0.0f);
    ASSERT_EQ(platform::testing::messages().size(), 1u);
    EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #11");
  }
}

// A flat mesh has parallel normals, so the Susan pass has no width to weigh angles with and
// moves nothing, however uneven the triangles are in the plane; the dialog's Apply runs
// that same pass, border switch off or on.
TEST_F(SmoothingFilterApply, SusanApplyLeavesAFlatUnevenMeshWhereItIs) {
  Mesh m = meshgen::grid(6, 6, 0.02f);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> shift(-0.006f, 0.006f);
  // Shifts of up to 0.006 make the triangles uneven, yet neighbours along an axis keep at least
  // 0.02 - 0.012 = 0.008 between them. z is left alone, so the mesh stays flat.
  for (Vector3f& v : m.vertices) v.x += shift(random), v.y += shift(random);
  for (bool holdBorders : {false, true}) {
    SCOPED_TRACE(holdBorders ? "borders held" : "borders free");
    testsupport::setModel(m.vertices, m.triangles);
    SusanParams params;
    params.iterations = 2;
    params.optimize = false;
    params.pull.holdBorders = holdBorders;
    ASSERT_TRUE(applySusanSmoothing(params));
    expectNear(sorted(modelPositions()), sorted(m.vertices), 0.0f);
  }
}

TEST_F(SmoothingFilterApply, FaceNormalSmoothingChangesShadingOnly) {
  const Mesh m = noisyBump();
  testsupport::setModel(m.vertices, m.triangles);
  // Copied first because the Apply rewrites gFaceNormals. The positions are compared sorted and
  // exactly, as only the normals may change.
  const std::vector<Vector3f> normalsBefore(gFaceNormals, gFaceNormals + gTriangleCount);
  ASSERT_TRUE(applyFaceNormalSmoothing(3, false, 0.3f, 5.0f));
  expectNear(sorted(modelPositions()), sorted(m.vertices), 0.0f);
  float changed = 0;
  // The largest change over the triangles is enough to show that smoothing took place.
  for (int t = 0; t < gTriangleCount; ++t) changed = std::max(changed, distance(gFaceNormals[t], normalsBefore[t]));
  EXPECT_GT(changed, 1e-3f);
}

}  // namespace
