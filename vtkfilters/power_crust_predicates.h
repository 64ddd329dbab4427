// Exact-sign orientation test of four points and the centres of tetrahedra
// (circumcentre of four points, power centre of four weighted points).
// Reads and writes no globals apart from the predicate constants below.
#pragma once

namespace kvtk::powercrust {

// Machine constants and error bounds of the adaptive predicates. initPredicates()
// computes them by repeated halving, so they describe the arithmetic actually used.
struct PredicateConstants {
  double epsilon = 0.0;   // 2^-53 for IEEE doubles
  double splitter = 0.0;  // 2^27 + 1 for IEEE doubles
  double resultErrBound = 0.0;
  double ccwErrBoundA = 0.0, ccwErrBoundB = 0.0, ccwErrBoundC = 0.0;
  double o3dErrBoundA = 0.0, o3dErrBoundB = 0.0, o3dErrBoundC = 0.0;
  double iccErrBoundA = 0.0, iccErrBoundB = 0.0, iccErrBoundC = 0.0;
  double ispErrBoundA = 0.0, ispErrBoundB = 0.0, ispErrBoundC = 0.0;
};

// Computes the constants (once per reconstruction run; cheap). orient3d() calls it
// itself the first time when nobody has.
void initPredicates();
const PredicateConstants& predicateConstants();

// Determinant of the rows a - d, b - d, c - d: positive when d lies below the plane
// through a, b, c (a, b, c counter-clockwise seen from above), negative above, and
// exactly 0 only when the four points are coplanar. The sign is exact: a rounded
// evaluation with an error bound decides most cases, then the exact determinant of the
// rounded differences, then exact arithmetic on the differences with their errors
// (the value returned then is the exact determinant rounded once).
double orient3d(const double* a, const double* b, const double* c, const double* d);

// The same sign decision without the floating-point filter (always exact expansion
// arithmetic). Tests compare the two paths.
double orient3dExact(const double* a, const double* b, const double* c, const double* d);

// Circumcentre of the tetrahedron a, b, c, d (three doubles each) as an offset from a.
// Returns the orientation of (b, c, d, a); when it is exactly 0 the tetrahedron is
// flat, has no centre, and offset is set to 0.
double tetCircumcenter(const double* a, const double* b, const double* c, const double* d,
                       double offset[3]);

// Power centre of four weighted points (x, y, z, w; the squared radius of a weighted
// point is x^2 + y^2 + z^2 - w): the point of equal power distance to the four balls,
// as an offset from a. Returns the orientation of (b, c, d, a) over the first three
// coordinates; exactly 0 means flat (offset set to 0).
double tetPowerCenter(const double* a, const double* b, const double* c, const double* d,
                      double offset[3]);

}  // namespace kvtk::powercrust
