// Exact-sign orientation test (floating-point filter, exact expansion arithmetic when
// the filter cannot decide) and the tetrahedron centres built on it.
#include "vtkfilters/power_crust_predicates.h"

#include <cmath>
#include <vector>

// The error-free transformations below rely on every product and sum being rounded
// on its own: fused multiply-adds would break them.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace kvtk::powercrust {

namespace {

PredicateConstants gConstants;
bool gConstantsReady = false;

// An expansion: doubles of increasing magnitude whose exact sum is the value; no two
// components overlap, zero components are dropped.
using Expansion = std::vector<double>;

inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

inline void twoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x;
  const double av = x + bv;
  y = (a - av) + (bv - b);
}

inline void split(double a, double& hi, double& lo) {
  const double c = gConstants.splitter * a;
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

// x + y == a * b exactly (Dekker's product with the splitter).
inline void twoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// e + b, exactly.
Expansion growExpansion(const Expansion& e, double b) {
  Expansion h;
  h.reserve(e.size() + 1);
  double q = b;
  for (double component : e) {
    double sum, tail;
    twoSum(q, component, sum, tail);
    q = sum;
    if (tail != 0.0) h.push_back(tail);
  }
  if (q != 0.0 || h.empty()) h.push_back(q);
  if (h.size() == 1 && h[0] == 0.0) h.clear();
  return h;
}

Expansion sum(const Expansion& e, const Expansion& f) {
  Expansion h = e;
  for (double component : f) h = growExpansion(h, component);
  return h;
}

Expansion negate(Expansion e) {
  for (double& component : e) component = -component;
  return e;
}

// e * b, exactly.
Expansion scale(const Expansion& e, double b) {
  Expansion h;
  if (e.empty() || b == 0.0) return h;
  h.reserve(2 * e.size());
  double q, tail;
  twoProduct(e[0], b, q, tail);
  if (tail != 0.0) h.push_back(tail);
  for (size_t i = 1; i < e.size(); ++i) {
    double product1, product0;
    twoProduct(e[i], b, product1, product0);
    double sum1, sum0;
    twoSum(q, product0, sum1, sum0);
    if (sum0 != 0.0) h.push_back(sum0);
    double sum2;
    twoSum(product1, sum1, q, sum2);
    if (sum2 != 0.0) h.push_back(sum2);
  }
  if (q != 0.0) h.push_back(q);
  return h;
}

Expansion product(const Expansion& e, const Expansion& f) {
  Expansion h;
  for (double component : f) h = sum(h, scale(e, component));
  return h;
}

Expansion difference(double a, double b) {
  double x, y;
  twoDiff(a, b, x, y);
  Expansion e;
  if (y != 0.0) e.push_back(y);
  if (x != 0.0) e.push_back(x);
  return e;
}

// The value of an expansion rounded once: smallest components first, so the sum
// keeps the sign of the largest component and is 0 only for the empty expansion.
double approximate(const Expansion& e) {
  double value = 0.0;
  for (double component : e) value += component;
  return value;
}

}  // namespace

void initPredicates() {
  // Halve until 1 + epsilon rounds to 1; the splitter grows by one bit every other
  // halving (volatile keeps the comparisons in double precision).
  volatile double check = 1.0, lastCheck;
  double half = 0.5;
  double epsilon = 1.0;
  double splitter = 1.0;
  bool everyOther = true;
  do {
    lastCheck = check;
    epsilon *= half;
    if (everyOther) splitter *= 2.0;
    everyOther = !everyOther;
    check = 1.0 + epsilon;
  } while (check != 1.0 && check != lastCheck);
  splitter += 1.0;

  PredicateConstants& k = gConstants;
  k.epsilon = epsilon;
  k.splitter = splitter;
  k.resultErrBound = (3.0 + 8.0 * epsilon) * epsilon;
  k.ccwErrBoundA = (3.0 + 16.0 * epsilon) * epsilon;
  k.ccwErrBoundB = (2.0 + 12.0 * epsilon) * epsilon;
  k.ccwErrBoundC = (9.0 + 64.0 * epsilon) * epsilon * epsilon;
  k.o3dErrBoundA = (7.0 + 56.0 * epsilon) * epsilon;
  k.o3dErrBoundB = (3.0 + 28.0 * epsilon) * epsilon;
  k.o3dErrBoundC = (26.0 + 288.0 * epsilon) * epsilon * epsilon;
  k.iccErrBoundA = (10.0 + 96.0 * epsilon) * epsilon;
  k.iccErrBoundB = (4.0 + 48.0 * epsilon) * epsilon;
  k.iccErrBoundC = (44.0 + 576.0 * epsilon) * epsilon * epsilon;
  k.ispErrBoundA = (16.0 + 224.0 * epsilon) * epsilon;
  k.ispErrBoundB = (5.0 + 72.0 * epsilon) * epsilon;
  k.ispErrBoundC = (71.0 + 1408.0 * epsilon) * epsilon * epsilon;
  gConstantsReady = true;
}

const PredicateConstants& predicateConstants() {
  if (!gConstantsReady) initPredicates();
  return gConstants;
}

namespace {

// Exact determinant of the 3 x 3 matrix of expansions m (rows a - d, b - d, c - d),
// expanded along the z column: adz (bdx cdy - cdx bdy) + bdz (cdx ady - adx cdy)
// + cdz (adx bdy - bdx ady).
Expansion determinant(const Expansion (&m)[3][3]) {
  auto minor = [&](int r, int s) {  // m[r].x m[s].y - m[s].x m[r].y
    return sum(product(m[r][0], m[s][1]), negate(product(m[s][0], m[r][1])));
  };
  return sum(sum(product(m[0][2], minor(1, 2)), product(m[1][2], minor(2, 0))),
             product(m[2][2], minor(0, 1)));
}

}  // namespace

double orient3dExact(const double* a, const double* b, const double* c, const double* d) {
  if (!gConstantsReady) initPredicates();
  const double* rows[3] = {a, b, c};
  Expansion m[3][3];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[r][k] = difference(rows[r][k], d[k]);
  return approximate(determinant(m));
}

double orient3d(const double* a, const double* b, const double* c, const double* d) {
  if (!gConstantsReady) initPredicates();
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;

  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  const double errBound = gConstants.o3dErrBoundA * permanent;
  if (det > errBound || -det > errBound) return det;

  // Second stage: the exact determinant of the rounded differences. Its value decides
  // when it clears the second error bound (which covers the rounding of the
  // differences), and is the exact answer when no difference was rounded.
  const double rounded[3][3] = {{adx, ady, adz}, {bdx, bdy, bdz}, {cdx, cdy, cdz}};
  const double* rows[3] = {a, b, c};
  Expansion m[3][3];
  bool differencesExact = true;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      if (rounded[r][k] != 0.0) m[r][k].push_back(rounded[r][k]);
      double x, tail;
      twoDiff(rows[r][k], d[k], x, tail);
      differencesExact = differencesExact && tail == 0.0;
    }
  const double estimate = approximate(determinant(m));
  const double errBoundB = gConstants.o3dErrBoundB * permanent;
  if (differencesExact || estimate >= errBoundB || -estimate >= errBoundB) return estimate;

  // Last stage: exact arithmetic on the differences with their rounding errors.
  return orient3dExact(a, b, c, d);
}

namespace {

// Shared by both centres: offset = (l_b (ca x da) + l_c (da x ba) + l_d (ba x ca)) / (2 det)
// with ba = b - a etc. and l_x the (possibly power-corrected) squared lengths.
double centreOffset(const double* a, const double* b, const double* c, const double* d,
                    double lb, double lc, double ld, double offset[3]) {
  const double det = orient3d(b, c, d, a);
  if (det == 0.0) {
    offset[0] = offset[1] = offset[2] = 0.0;
    return det;
  }
  const double ba[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ca[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double da[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  const double caXda[3] = {ca[1] * da[2] - ca[2] * da[1], ca[2] * da[0] - ca[0] * da[2],
                           ca[0] * da[1] - ca[1] * da[0]};
  const double daXba[3] = {da[1] * ba[2] - da[2] * ba[1], da[2] * ba[0] - da[0] * ba[2],
                           da[0] * ba[1] - da[1] * ba[0]};
  const double baXca[3] = {ba[1] * ca[2] - ba[2] * ca[1], ba[2] * ca[0] - ba[0] * ca[2],
                           ba[0] * ca[1] - ba[1] * ca[0]};
  const double f = 0.5 / det;
  for (int i = 0; i < 3; ++i) offset[i] = (lb * caXda[i] + lc * daXba[i] + ld * baXca[i]) * f;
  return det;
}

double squaredDistance(const double* p, const double* q) {
  const double x = p[0] - q[0], y = p[1] - q[1], z = p[2] - q[2];
  return x * x + y * y + z * z;
}

double squaredRadius(const double* p) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - p[3]; }

}  // namespace

double tetCircumcenter(const double* a, const double* b, const double* c, const double* d,
                       double offset[3]) {
  return centreOffset(a, b, c, d, squaredDistance(b, a), squaredDistance(c, a),
                      squaredDistance(d, a), offset);
}

double tetPowerCenter(const double* a, const double* b, const double* c, const double* d,
                      double offset[3]) {
  const double ra = squaredRadius(a);
  return centreOffset(a, b, c, d, squaredDistance(b, a) - squaredRadius(b) + ra,
                      squaredDistance(c, a) - squaredRadius(c) + ra,
                      squaredDistance(d, a) - squaredRadius(d) + ra, offset);
}

}  // namespace kvtk::powercrust
