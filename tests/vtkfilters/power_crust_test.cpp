// Power crust foundations: the exact orientation test and tetrahedron centres, the
// run state with its site storage, corner sites and insertion order.
#include "vtkfilters/power_crust_predicates.h"
#include "tests/vtkfilters/error_log.h"
#include "vtkfilters/power_crust_state.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace pc = kvtk::powercrust;

namespace {

// Returns -1, 0 or 1, so that determinants computed in different ways can be compared by side
// alone. A NaN gives 0, because both comparisons are false.
int sign(double v) { return (v > 0) - (v < 0); }

// Exact determinant of integer-valued points (|coordinate differences| < 2^38).
int exactSign(const double* a, const double* b, const double* c, const double* d) {
  // 128 bits are needed: with differences below 2^38 a 2x2 minor stays below 2^77 and the sum of
  // three products below 2^117, while 64 bits would overflow. The cast to int64_t drops any
  // fraction, so the result is exact only for whole numbers.
  __int128 m[3][3];
  const double* rows[3] = {a, b, c};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[r][k] = (__int128)(int64_t)(rows[r][k] - d[k]);
  // Expansion along the first row, with d subtracted from each of the other points. naiveOrient
  // uses the same rows in the same order, so the signs of the two can be compared directly.
  const __int128 det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  return (det > 0) - (det < 0);
}

// The same determinant in ordinary rounded doubles. It serves only to show that the random cases
// are hard enough to defeat plain arithmetic.
double naiveOrient(const double* a, const double* b, const double* c, const double* d) {
  const double m[3][3] = {{a[0] - d[0], a[1] - d[1], a[2] - d[2]},
                          {b[0] - d[0], b[1] - d[1], b[2] - d[2]},
                          {c[0] - d[0], c[1] - d[1], c[2] - d[2]}};
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Squared distance, left without a root: the power of a point to a ball is this value minus the
// squared radius, so the centre tests can use it directly.
double dist2(const double* p, const double* q) {
  return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Orientation test

TEST(PowerCrustPredicates, ConstantsComeFromTheMachineArithmetic) {
  pc::initPredicates();
  const pc::PredicateConstants& k = pc::predicateConstants();
  // 2^-53 is half the gap between 1 and the next larger double, which is the largest relative
  // error of one rounded operation.
  const double e = std::ldexp(1.0, -53);
  EXPECT_EQ(k.epsilon, e);
  // Multiplying by 2^27 + 1 lets a 53-bit double be split into two halves short enough that
  // products of halves are exact.
  EXPECT_EQ(k.splitter, std::ldexp(1.0, 27) + 1.0);
  // The comparisons are exact, so the bounds must match to the last bit. A, B and the result bound
  // scale with e (A is about 7.8e-16), while C scales with e squared (about 3.2e-31).
  EXPECT_EQ(k.o3dErrBoundA, (7.0 + 56.0 * e) * e);
  EXPECT_EQ(k.o3dErrBoundB, (3.0 + 28.0 * e) * e);
  EXPECT_EQ(k.o3dErrBoundC, (26.0 + 288.0 * e) * e * e);
  EXPECT_EQ(k.resultErrBound, (3.0 + 8.0 * e) * e);
}

TEST(PowerCrustPredicates, OrientationSignAndValueOfPlainCases) {
  struct Case {
    const char* name;
    double d[3];
    double expected;  // a, b, c fixed counter-clockwise in the plane z = 0
  } cases[] = {
      {"below the plane", {0.2, 0.3, -1.0}, 1.0},
      {"above the plane", {0.2, 0.3, 2.0}, -2.0},
      {"in the plane, inside the triangle", {0.25, 0.25, 0.0}, 0.0},
      {"in the plane, far outside", {1e9, -3e9, 0.0}, 0.0},
      {"on a vertex", {1.0, 0.0, 0.0}, 0.0},
  };
  // With a at the origin and b and c as unit vectors, the determinant reduces to minus the z of d.
  // So z = -1 gives 1, z = 2 gives -2, and x and y have no influence, however large they are.
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  for (const Case& k : cases) {
    EXPECT_EQ(pc::orient3d(a, b, c, k.d), k.expected) << k.name;
    EXPECT_EQ(pc::orient3dExact(a, b, c, k.d), k.expected) << k.name;
  }
}

// Large integer coordinates: the rounded determinant is unreliable there, an exact
// 128-bit determinant is the reference. Half of the cases are exactly coplanar.
TEST(PowerCrustPredicates, SignMatchesExactIntegerDeterminant) {
  // The fixed seed makes a failing case number repeatable with the same standard library.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> coord(-(int64_t(1) << 36), int64_t(1) << 36);
  std::uniform_int_distribution<int64_t> small(-3, 3);
  int naiveWrong = 0, coplanarCases = 0;
  for (int n = 0; n < 4000; ++n) {
    double p[4][3];
    for (int k = 0; k < 3; ++k) p[0][k] = double(coord(rng));
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      // The shift brings the directions down to about 2^24. Steps of at most 3 along each then
      // keep the points whole numbers far below 2^53, so the sums are exact and the points lie
      // exactly in one plane.
      u[k] = double(coord(rng) >> 12);
      v[k] = double(coord(rng) >> 12);
    }
    // The other three points are p[0] plus whole multiples of u and v, so all four share a plane.
    // Multipliers may repeat or be 0, which also yields coincident and collinear points.
    for (int i = 1; i < 4; ++i) {
      const double s = double(small(rng)), t = double(small(rng));
      for (int k = 0; k < 3; ++k) p[i][k] = p[0][k] + s * u[k] + t * v[k];
    }
    // Only odd n can leave the plane, along axis n % 3. The 2000 even cases remain coplanar, so
    // the count of more than 1000 required below holds whatever the generator draws.
    if (n % 2) p[3][n % 3] += double(small(rng));  // nudge off the plane (or not)
    const int expected = exactSign(p[0], p[1], p[2], p[3]);
    coplanarCases += expected == 0;
    // Counts where plain rounding gives another sign than the exact determinant, including a
    // nonzero result for points that are coplanar.
    if (sign(naiveOrient(p[0], p[1], p[2], p[3])) != expected) ++naiveWrong;
    ASSERT_EQ(sign(pc::orient3d(p[0], p[1], p[2], p[3])), expected) << "case " << n;
    // Scaling by a power of two keeps the sign: fractional coordinates are exact too.
    double q[4][3];
    // Only the exponents change, so no bits are lost. The true determinant shrinks by 2^-120,
    // which is still far above the smallest double.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) q[i][k] = std::ldexp(p[i][k], -40);
    ASSERT_EQ(sign(pc::orient3d(q[0], q[1], q[2], q[3])), expected) << "scaled case " << n;
  }
  EXPECT_GT(coplanarCases, 1000);
  EXPECT_GT(naiveWrong, 0) << "the cases must include some that plain rounding gets wrong";
}

// Points next to the plane x - 2y + z = 0 by a few units of the last place: the sign
// is that of i - 2j + k, and the determinant is antisymmetric in all four points, so
// every ordering (which changes the point that is subtracted and with it the rounding
// of the differences) must agree.
TEST(PowerCrustPredicates, NearlyCoplanarPointsInEveryOrder) {
  const double u = std::ldexp(1.0, -52);
  // All three satisfy x - 2y + z = 0 exactly: 12 - 24 + 12, 24 - 48 + 24 and 1 - 4 + 3. The plane
  // is thus known without any rounding.
  const double b[3] = {12, 12, 12}, c[3] = {24, 24, 24}, d[3] = {1, 2, 3};
  const double clear[3] = {0, 0, 10};  // clearly on the positive side of the plane
  // The sign convention is measured with a point that is far off the plane (0 - 0 + 10 = 10), so
  // the expected signs below don't depend on knowing the handedness. A zero here would make every
  // expectation 0, hence the assertion that follows.
  const int positiveSide = sign(pc::orient3d(clear, b, c, d));
  ASSERT_NE(positiveSide, 0);
  int perm[4] = {0, 1, 2, 3};
  std::vector<std::vector<int>> orders;
  // next_permutation starts from sorted order and returns false after the last arrangement. The do
  // loop stores the order before advancing, so the identity is included and all 24 orders are
  // collected.
  do orders.emplace_back(perm, perm + 4);
  while (std::next_permutation(perm, perm + 4));
  int zeros = 0;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      for (int k = 0; k < 12; ++k) {
        // Doubles in [0.5, 1) are 2^-53 apart, so each step of u is two units and these sums are
        // exact.
        const double a[3] = {0.5 + i * u, 0.5 + j * u, 0.5 + k * u};
        // The halves cancel (0.5 - 1 + 0.5), leaving (i - 2j + k) * u. For example i = 2, j = 1, k
        // = 0 lies exactly in the plane, while i = 3 with the same j and k is one u to the
        // positive side.
        const int expected = positiveSide * sign(double(i - 2 * j + k));
        zeros += expected == 0;
        const double* pts[4] = {a, b, c, d};
        for (const std::vector<int>& o : orders) {
          // Each inverted pair flips the parity: order 1 0 2 3 has one inversion and gives -1,
          // order 1 2 0 3 has two and gives 1. Multiplying the computed sign by it undoes the
          // effect of the reordering.
          int parity = 1;
          for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y)
              if (o[x] > o[y]) parity = -parity;
          const double value = pc::orient3d(pts[o[0]], pts[o[1]], pts[o[2]], pts[o[3]]);
          ASSERT_EQ(sign(value) * parity, expected)
              << "i " << i << " j " << j << " k " << k << " order " << o[0] << o[1] << o[2] << o[3];
        }
      }
  EXPECT_GT(zeros, 0);
}

// ---------------------------------------------------------------------------------
// Tetrahedron centres

TEST(PowerCrustCentres, CircumcentreIsEquidistantAndStableUnderSwaps) {
  struct Case {
    const char* name;
    double p[4][3];
    bool centroidIsCentre;
  } cases[] = {
      {"regular", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, true},
      {"regular, moved", {{101, 1, 1}, {101, -1, -1}, {99, 1, -1}, {99, -1, 1}}, true},
      {"corner of a box", {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 6}}, false},
      {"skewed", {{0.3, -1.2, 4.0}, {2.5, 0.1, 3.3}, {-0.7, 2.2, 5.1}, {1.1, 0.4, 0.2}}, false},
  };
  for (const Case& k : cases) {
    const double *a = k.p[0], *b = k.p[1], *c = k.p[2], *d = k.p[3];
    double offset[3];
    // The centre comes back as an offset from the first point, so a has to be added before
    // distances are taken. For the box corner the offset is (1, 2, 3) and the squared radius 14.
    const double det = pc::tetCircumcenter(a, b, c, d, offset);
    // The determinant is the orientation of b, c, d seen with a as the subtracted point. Exact
    // equality is required, not just the same sign.
    EXPECT_EQ(det, pc::orient3d(b, c, d, a)) << k.name;
    ASSERT_NE(det, 0.0) << k.name;
    const double centre[3] = {a[0] + offset[0], a[1] + offset[1], a[2] + offset[2]};
    const double r2 = dist2(centre, a);
    // The tolerance is relative to the squared radius, so cases of different size are held to the
    // same accuracy.
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(dist2(centre, k.p[i]), r2, 1e-9 * r2) << k.name;
    if (k.centroidIsCentre) {
      for (int x = 0; x < 3; ++x)
        EXPECT_NEAR(centre[x], (a[x] + b[x] + c[x] + d[x]) / 4, 1e-12) << k.name;
    }
    // Swapping two of b, c, d flips the determinant and keeps the centre.
    const double* swaps[3][3] = {{c, b, d}, {d, c, b}, {b, d, c}};
    // Each entry exchanges exactly two of the three points, an odd permutation, so the determinant
    // must be negated exactly. The offset may differ by rounding only.
    for (auto& s : swaps) {
      double other[3];
      EXPECT_EQ(pc::tetCircumcenter(a, s[0], s[1], s[2], other), -det) << k.name;
      for (int x = 0; x < 3; ++x) EXPECT_NEAR(other[x], offset[x], 1e-12 * (1 + std::fabs(offset[x]))) << k.name;
    }
  }
}

// A determinant of exactly 0 is how both centre functions report that no centre exists. Callers
// can test for it without a tolerance, even for the tilted case, where 2 - 2 * 1 + 0 puts the
// first point exactly in the plane.
TEST(PowerCrustCentres, FlatTetrahedraHaveNoCentre) {
  const double u = std::ldexp(1.0, -52);
  struct Case {
    const char* name;
    double p[4][3];
  } cases[] = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"on a line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}},
      {"coincident", {{3, 3, 3}, {3, 3, 3}, {1, 2, 3}, {0, 0, 1}}},
      {"tilted plane near rounding", {{0.5 + 2 * u, 0.5 + u, 0.5}, {12, 12, 12}, {24, 24, 24}, {1, 2, 3}}},
  };
  for (const Case& k : cases) {
    // Starting from 7 shows that the function really writes a zero offset and doesn't just leave
    // the array as it was.
    double offset[3] = {7, 7, 7};
    EXPECT_EQ(pc::tetCircumcenter(k.p[0], k.p[1], k.p[2], k.p[3], offset), 0.0) << k.name;
    EXPECT_EQ(offset[0], 0.0) << k.name;
    // The fourth numbers are arbitrary on purpose: flatness depends on x, y and z alone, so no
    // choice of weights may turn these into a valid tetrahedron.
    const double w[4][4] = {{k.p[0][0], k.p[0][1], k.p[0][2], 0.5},
                            {k.p[1][0], k.p[1][1], k.p[1][2], -1},
                            {k.p[2][0], k.p[2][1], k.p[2][2], 2},
                            {k.p[3][0], k.p[3][1], k.p[3][2], 0}};
    EXPECT_EQ(pc::tetPowerCenter(w[0], w[1], w[2], w[3], offset), 0.0) << k.name;
  }
}

TEST(PowerCrustCentres, PowerCentreHasEqualPowerToTheFourBalls) {
  // The fourth coordinate is the squared distance from the origin minus the squared radius, not
  // the radius itself. The first point with r2 = 0.5 gets 0.09 + 1.44 + 16 - 0.5 = 17.03.
  auto weighted = [](double x, double y, double z, double r2, double* out) {
    out[0] = x, out[1] = y, out[2] = z, out[3] = x * x + y * y + z * z - r2;
  };
  const double pts[4][3] = {{0.3, -1.2, 4.0}, {2.5, 0.1, 3.3}, {-0.7, 2.2, 5.1}, {1.1, 0.4, 0.2}};
  struct Case {
    const char* name;
    double r2[4];
  } cases[] = {
      {"no radius", {0, 0, 0, 0}},
      {"equal radii", {2.25, 2.25, 2.25, 2.25}},
      {"different radii", {0.5, 3.0, 1.25, 0.1}},
  };
  double circumOffset[3];
  const double circumDet = pc::tetCircumcenter(pts[0], pts[1], pts[2], pts[3], circumOffset);
  for (const Case& k : cases) {
    double w[4][4];
    for (int i = 0; i < 4; ++i) weighted(pts[i][0], pts[i][1], pts[i][2], k.r2[i], w[i]);
    double offset[3];
    // The radii don't enter the determinant, so it must equal the circumcentre's exactly for each
    // set of radii.
    EXPECT_EQ(pc::tetPowerCenter(w[0], w[1], w[2], w[3], offset), circumDet) << k.name;
    const double centre[3] = {w[0][0] + offset[0], w[0][1] + offset[1], w[0][2] + offset[2]};
    const double power0 = dist2(centre, pts[0]) - k.r2[0];
    for (int i = 1; i < 4; ++i)
      EXPECT_NEAR(dist2(centre, pts[i]) - k.r2[i], power0, 1e-9 * (1 + std::fabs(power0))) << k.name;
    // Equal radii lower all four powers by the same amount, so the centre of equal power is the
    // circumcentre.
    if (k.r2[0] == k.r2[1] && k.r2[1] == k.r2[2] && k.r2[2] == k.r2[3]) {
      for (int x = 0; x < 3; ++x) EXPECT_NEAR(offset[x], circumOffset[x], 1e-9) << k.name;
    }
  }
}

// ---------------------------------------------------------------------------------
// Run state and site storage

namespace {

// The run state is shared by the whole process, so it is reset on both sides of each test.
// TearDown runs before the fixture's members are destroyed, which clears the state's input before
// input_ goes away.
class PowerCrustState : public ::testing::Test {
 protected:
  void SetUp() override { pc::resetRunState(); }
  void TearDown() override { pc::resetRunState(); }

  // Binds a poly data of the given points as the run's input and reads every point.
  void readPoints(const std::vector<std::array<double, 3>>& points) {
    for (const auto& p : points) pts_->InsertNextPoint(p.data());
    input_->SetPoints(pts_);
    pc::runState().input = input_;
    // The pass has to begin before any site is read, since it sets the number of coordinates per
    // site. The data box is captured last, once all points have been seen.
    pc::beginSitePass(3);
    for (long i = 0; i < long(points.size()); ++i) ASSERT_TRUE(pc::readInputSite(i)) << i;
    pc::captureDataBox();
  }

  // A missing site yields an empty vector, so a comparison fails normally instead of reading
  // through null. The length follows the current pass: 3 for input points, 4 for poles.
  std::vector<double> site(long i) {
    const double* row = pc::siteAt(i);
    return row ? std::vector<double>(row, row + pc::runState().sites.dimension()) : std::vector<double>{};
  }

  vtkNew<vtkPoints> pts_;
  vtkNew<vtkPolyData> input_;
};

using V = std::vector<double>;

}  // namespace

TEST(PowerCrustRandom, MatchesTheC48BitGenerator) {
  pc::Rand48 ours{{0, 10000, 0}};
  unsigned short theirs[3] = {0, 10000, 0};
  // erand48 advances the state array it is given, so both sequences and, after the loop, all three
  // state words must agree bit for bit.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.next(), erand48(theirs)) << i;
  EXPECT_EQ(ours.word[0], theirs[0]);
  EXPECT_EQ(ours.word[1], theirs[1]);
  EXPECT_EQ(ours.word[2], theirs[2]);
}

TEST_F(PowerCrustState, InputPointsBecomeScaledRoundedSitesAndCornersFollow) {
  // Coordinates are multiplied by 1000000 and rounded to the nearest whole number: 1234567.4
  // becomes 1234567 and 1234567.6 becomes 1234568. vtkPoints stores floats by default, but their
  // error here is about 0.06 after scaling, too small to change the rounding.
  readPoints({{1.2345674, -1.2345674, 0.0},
              {1.2345676, -1.2345676, 2.0},
              {0.0000001, 0.0000004, -2.0},
              {0.0000002, 0.0, 2.0}});  // rounds onto the third point's x and y
  ASSERT_EQ(pc::siteCount(), 4);
  EXPECT_EQ(site(0), (V{1234567, -1234567, 0}));
  EXPECT_EQ(site(1), (V{1234568, -1234568, 2000000}));
  EXPECT_EQ(site(2), (V{0, 0, -2000000}));
  EXPECT_EQ(site(3), (V{0, 0, 2000000}));  // the last point is a site too
  EXPECT_EQ(pc::runState().boxMin[0], 0);
  EXPECT_EQ(pc::runState().boxMax[0], 1234568);
  EXPECT_EQ(pc::runState().boxMin[2], -2000000);
  EXPECT_EQ(pc::runState().boxMax[2], 2000000);

  ASSERT_TRUE(pc::addBoundingBoxSites());
  ASSERT_EQ(pc::siteCount(), 12);
  // Extents: x 1234568, y 1234568, z 4000000; H = 16000000. The corners sit at half
  // of each extent plus or minus H, x choosing slowest.
  const double half = 617284, hz = 2000000, h = 16000000;
  // Index 0 takes plus H and index 1 minus H, giving 16617284 and -15382716 for x and y, 18000000
  // and -14000000 for z.
  const double ex[2] = {half + h, half - h}, ey[2] = {half + h, half - h}, ez[2] = {hz + h, hz - h};
  // The bits of the corner number choose the signs: bit 2 for x, bit 1 for y, bit 0 for z. Corner
  // 5 (binary 101) is minus in x, plus in y and minus in z.
  for (int corner = 0; corner < 8; ++corner)
    EXPECT_EQ(site(4 + corner), (V{ex[corner >> 2], ey[(corner >> 1) & 1], ez[corner & 1]})) << corner;
  EXPECT_EQ(pc::siteAt(12), nullptr);
}

TEST_F(PowerCrustState, CornersDependOnExtentNotOnPosition) {
  // The same shape far from the origin gives the same corners: they do not follow the data.
  for (double shift : {0.0, 50.0}) {
    pc::resetRunState();
    readPoints({{shift - 1, -1, -1}, {shift + 1, 1, 1}, {shift, 0.5, -0.5}});
    ASSERT_TRUE(pc::addBoundingBoxSites());
    EXPECT_EQ(site(3), (V{1000000 + 8000000, 1000000 + 8000000, 1000000 + 8000000})) << shift;
    EXPECT_EQ(site(10), (V{1000000 - 8000000, 1000000 - 8000000, 1000000 - 8000000})) << shift;
  }
}

TEST_F(PowerCrustState, InputsThatSpanNothingStillGetEightDistinctCorners) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 3>> points;
  } cases[] = {{"no points", {}}, {"one point", {{5, 5, 5}}}, {"one spot twice", {{1, 2, 3}, {1, 2, 3}}}};
  for (const Case& k : cases) {
    pc::resetRunState();
    // readPoints appends to the shared point list, so it has to be emptied first. Otherwise the
    // sites would be read from the points of an earlier case.
    pts_->Reset();
    readPoints(k.points);
    ASSERT_TRUE(pc::addBoundingBoxSites()) << k.name;
    const long n = long(k.points.size());
    ASSERT_EQ(pc::siteCount(), n + 8) << k.name;
    std::vector<V> corners;
    for (long i = n; i < n + 8; ++i) {
      corners.push_back(site(i));
      // With no points the coordinate limits are still DBL_MAX and -DBL_MAX, and subtracting those
      // as they stand would overflow to infinity.
      for (double c : corners.back()) EXPECT_TRUE(std::isfinite(c)) << k.name;
    }
    std::sort(corners.begin(), corners.end());
    // After sorting, equal corners would be adjacent. unique returns the end only if it found
    // nothing to remove.
    EXPECT_EQ(std::unique(corners.begin(), corners.end()), corners.end()) << k.name;
  }
}

TEST_F(PowerCrustState, UnusablePointsAreRefused) {
  pts_->InsertNextPoint(1, 2, 3);
  pts_->InsertNextPoint(std::nan(""), 0, 0);
  pts_->InsertNextPoint(0, INFINITY, 0);
  pts_->InsertNextPoint(0, 0, 1e12);  // beyond exact integers once scaled
  input_->SetPoints(pts_);
  pc::beginSitePass(3);
  EXPECT_FALSE(pc::readInputSite(0)) << "no input bound";
  pc::runState().input = input_;
  // Indices 1 to 3 hold NaN, infinity and a value that scales to about 1e18, above the 2^53 up to
  // which doubles hold every whole number. Indices 4 and -1 lie outside the list of four points.
  struct Case {
    long index;
    bool ok;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, false}, {-1, false}};
  for (const Case& k : cases) EXPECT_EQ(pc::readInputSite(k.index), k.ok) << k.index;
  // A refused point must leave no trace: no site is kept for it, and the limits still come from
  // the one good point, whose z of 3 gives 3000000.
  EXPECT_EQ(pc::siteCount(), 1);
  EXPECT_EQ(pc::runState().maxCoordinate[2], 3000000);
}

TEST_F(PowerCrustState, PoleSitesCarryTheirScalarAsFourthCoordinate) {
  vtkNew<vtkPolyData> medial;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0.5, -0.25, 1.0);
  points->InsertNextPoint(2.0, 0.0, 0.0);
  medial->SetPoints(points);
  pc::runState().medialSurface = medial;
  pc::beginSitePass(4);
  EXPECT_TRUE(pc::runState().powerMode);
  EXPECT_FALSE(pc::readPoleSite(0)) << "no scalars";
  vtkNew<vtkDoubleArray> weights;
  // Weights may be negative and are scaled and rounded like coordinates: -1.5 becomes -1500000 and
  // 3.0000004 becomes 3000000. They also take part in the limits, as the fourth coordinate.
  weights->InsertNextValue(-1.5);
  weights->InsertNextValue(3.0000004);
  medial->GetPointData()->SetScalars(weights);
  ASSERT_TRUE(pc::readPoleSite(0));
  ASSERT_TRUE(pc::readPoleSite(1));
  EXPECT_FALSE(pc::readPoleSite(2));
  EXPECT_EQ(site(0), (V{500000, -250000, 1000000, -1500000}));
  EXPECT_EQ(site(1), (V{2000000, 0, 0, 3000000}));
  EXPECT_EQ(pc::runState().minCoordinate[3], -1500000);
}

TEST_F(PowerCrustState, SiteAddressesMapBackToIndicesAcrossBlocks) {
  pc::beginSitePass(3);
  // Ten sites more than one block holds, so that a second block is opened and lookups cross the
  // boundary.
  const long n = pc::kSitesPerBlock + 10;
  for (long i = 0; i < n; ++i) {
    double* row = pc::runState().sites.append();
    ASSERT_NE(row, nullptr);
    row[0] = double(i);
  }
  EXPECT_EQ(pc::runState().sites.blockCount(), 2u);
  // An address on the stack belongs to no block, so it must be reported as unknown rather than
  // mapped to some index. It is only compared, not read.
  double outside[3];
  struct Case {
    const char* name;
    const double* row;
    long expected;
  } cases[] = {
      {"first", pc::siteAt(0), 0},
      {"last of block 0", pc::siteAt(pc::kSitesPerBlock - 1), pc::kSitesPerBlock - 1},
      {"first of block 1", pc::siteAt(pc::kSitesPerBlock), pc::kSitesPerBlock},
      {"last", pc::siteAt(n - 1), n - 1},
      {"point at infinity", pc::pointAtInfinity(), pc::kInfiniteSiteIndex},
      {"none", nullptr, pc::kNoSiteIndex},
      {"not a site", outside, pc::kUnknownSiteIndex},
  };
  for (const Case& k : cases) EXPECT_EQ(pc::siteIndexOf(k.row), k.expected) << k.name;
  EXPECT_EQ(pc::siteAt(n - 1)[0], double(n - 1));
  EXPECT_EQ(pc::siteAt(n), nullptr);
  EXPECT_EQ(pc::siteAt(-1), nullptr);

  // Outside lifted and power mode the marker is just an unknown address.
  pc::runState().liftedMode = pc::runState().powerMode = false;
  EXPECT_EQ(pc::siteIndexOf(pc::pointAtInfinity()), pc::kUnknownSiteIndex);

  // Beyond the table's room there is no slot (and nothing is allocated).
  EXPECT_EQ(pc::newSiteSlot(pc::kSitesPerBlock * pc::kMaxSiteBlocks), nullptr);
  EXPECT_EQ(pc::runState().sites.blockCount(), 2u);
}

TEST_F(PowerCrustState, ShuffleIsARepeatablePermutation) {
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i < 40; ++i) points.push_back({double(i), double(i * i % 7), double(i % 3)});
  // Builds the whole state anew and takes two shuffles in a row without a reset between them. Two
  // calls must agree, whereas the two orders inside one call differ because the generator moves
  // on.
  auto twoOrders = [&]() {
    pc::resetRunState();
    pts_->Reset();
    readPoints(points);
    EXPECT_TRUE(pc::addBoundingBoxSites());
    std::vector<std::vector<long>> orders;
    for (int pass = 0; pass < 2; ++pass) {
      pc::makeShuffle();
      std::vector<long> order;
      while (double* row = pc::nextShuffledSite()) order.push_back(pc::siteIndexOf(row));
      EXPECT_EQ(pc::nextShuffledSite(), nullptr) << "stays at the end";
      orders.push_back(order);
    }
    return orders;
  };
  const auto first = twoOrders();
  const auto second = twoOrders();
  EXPECT_EQ(first, second);

  // Independent computation with the C library's generator from the documented
  // start state (0, 10000, 0); the second order continues its low and high words.
  const long n = 48;
  unsigned short x[3] = {0, 10000, 0};
  for (int pass = 0; pass < 2; ++pass) {
    // Only the middle word is set back before each shuffle. The other two carry over from the
    // previous pass, which is why the second order is not a copy of the first.
    x[1] = 10000;
    // There is one entry more than the 48 sites. Since erand48 stays below 1, the swap partner is
    // at most n - 1, so the extra entry never moves and pop_back removes it.
    std::vector<long> expected(n + 1);
    for (long i = 0; i <= n; ++i) expected[i] = i;
    // Position i is exchanged with one from i to n - 1. At i = 0 a draw of 0.5 picks 24; at i = 47
    // the product is below 1, so the entry stays put.
    for (long i = 0; i < n; ++i) std::swap(expected[i], expected[i + long((n - i) * erand48(x))]);
    expected.pop_back();
    EXPECT_EQ(first[pass], expected) << "pass " << pass;
    std::vector<long> sorted = first[pass];
    std::sort(sorted.begin(), sorted.end());
    for (long i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
  }
  EXPECT_NE(first[0], first[1]);
}

TEST_F(PowerCrustState, ResetGivesEveryRunTheSameStart) {
  readPoints({{1, 2, 3}, {4, 5, 6}});
  pc::allocateSiteResults(2);
  pc::allocatePoleStorage(2);
  // Two sites give room for four poles, so index 3 is the last. The value 5 is a mark that must
  // not reappear after the reset and the new allocation.
  pc::runState().poles[3].in = 5;
  pc::runState().poleCount = 4;
  pc::makeShuffle();
  pc::resetRunState();
  const pc::RunState& s = pc::runState();
  EXPECT_EQ(pc::siteCount(), 0);
  EXPECT_EQ(s.input, nullptr);
  EXPECT_TRUE(s.liftedMode);
  EXPECT_FALSE(s.powerMode);
  EXPECT_EQ(s.random.word[0], 0);
  EXPECT_EQ(s.random.word[1], 10000);
  EXPECT_EQ(s.random.word[2], 0);
  // The limits start inverted, so the first coordinate read replaces both the minimum and the
  // maximum.
  EXPECT_EQ(s.minCoordinate[0], DBL_MAX);
  EXPECT_EQ(s.maxCoordinate[3], -DBL_MAX);
  EXPECT_TRUE(s.poles.empty());
  EXPECT_EQ(pc::nextShuffledSite(), nullptr);

  // Allocating again after the reset must give cleared storage: one result per site, two poles per
  // site, and none of them counted as used yet.
  pc::allocateSiteResults(3);
  pc::allocatePoleStorage(3);
  EXPECT_EQ(s.firstPole, std::vector<pc::HullSimplex*>(3, nullptr));
  EXPECT_EQ(s.featureSizeBound, std::vector<double>(3, 0.0));
  ASSERT_EQ(s.poles.size(), 6u);
  EXPECT_EQ(s.poles[3].in, 0.0);
  EXPECT_EQ(s.oppositePoles.size(), 6u);
  EXPECT_EQ(s.poleCount, 0);
}

TEST_F(PowerCrustState, AssertionsReachTheFiltersErrorObservers) {
  vtkNew<vtkPolyData> filter;  // any VTK object stands in for the filter
  ErrorLog log(filter);
  std::vector<std::string>& seen = log.texts;
  pc::runState().filter = filter;

  // The warning switch is global to VTK, so its value is saved here and put back at the end for
  // the tests that follow.
  const int wasOn = vtkObject::GetGlobalWarningDisplay();
  vtkObject::GlobalWarningDisplayOn();
  pc::reportAssertion("adjacency failure!");
  ASSERT_EQ(seen.size(), 1u);
  // rfind with position 0 can only match at the start, so this is a prefix test. The message is
  // compared in pieces because the source location and object address in it vary.
  EXPECT_EQ(seen[0].rfind("ERROR: In ", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("\nvtkPolyData ("), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("): ASSERT:adjacency failure!\n\n"), std::string::npos) << seen[0];

  vtkObject::GlobalWarningDisplayOff();
  pc::reportAssertion("adjacency failure!");
  EXPECT_EQ(seen.size(), 1u) << "silent while warnings are off";
  vtkObject::SetGlobalWarningDisplay(wasOn);
}
