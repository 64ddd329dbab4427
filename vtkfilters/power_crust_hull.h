// Randomized incremental convex hull with exact visibility tests, the engine of both
// power crust passes: in lifted mode the hull of the sites lifted onto a paraboloid
// (its lower facets are the Delaunay tetrahedra), in power mode the hull of weighted
// sites (the tetrahedra of the regular triangulation). Sites come in random order from
// a supplier; each new site finds the facets it sees, a cone of new simplices is built
// over the horizon and glued to its neighbours. Visibility uses integer-valued doubles
// with reduced difference bases and an error bound, so it is exact for the scaled
// integer coordinates of the run state. Reads the modes of runState(); keeps its own
// process-wide hull state (one hull is built at a time).
#pragma once

#include "vtkfilters/power_crust_state.h"

#include <functional>

namespace kvtk::powercrust {

// Both passes work in four dimensions (three coordinates and the lift, or three and the
// weight); the records are sized for that and no more, since a run makes millions of them.
constexpr int kMaxHullDimension = 4;
constexpr long kRecordsPerBlock = 10000;
constexpr long kMaxPoolBlocks = 10000;

// Edge order of a tetrahedron, as vertex positions in the neighbour list: row 0 and 1
// are the two ends of edge e, rows 2 and 3 the other two positions in a fixed order.
extern const short kTetEdge[4][6];

// A reduced difference vector (site minus a simplex's first vertex), shared between
// simplices through its reference count.
struct HullBasis {
  HullBasis* next = nullptr;  // free list
  int refCount = 0;
  int logScale = 0;  // base-2 logarithm of the scaling applied so far
  double sqa = 0.0;  // squared norm of the raw vector a
  double sqb = 0.0;  // squared norm of the reduced vector b
  double vecs[2 * kMaxHullDimension] = {};
  double* b() { return vecs; }
  double* a() { return vecs + kMaxHullDimension; }
  const double* b() const { return vecs; }
  const double* a() const { return vecs + kMaxHullDimension; }
};

struct HullSimplex;

struct HullNeighbor {
  double* vert = nullptr;         // a site row or pointAtInfinity()
  HullSimplex* simp = nullptr;    // the simplex across from vert
  HullBasis* basis = nullptr;     // reduced difference vector of vert, or none
};

// Simplex status values.
enum : short {
  kSimplexInfinite = 0,   // has the point at infinity as a vertex
  kSimplexCentred = 1,    // centre computed
  kSimplexFlat = -1,      // flat, no centre
  kSimplexWritten = 3,    // centre written out
};

struct HullSimplex {
  HullSimplex* next = nullptr;  // free list
  double* centre = nullptr;     // three doubles owned by the simplex, none until computed
  short status = 0;
  long outputIndex = 0;         // pole number (first pass) or crust point number (second)
  short edgeMarks[6] = {};
  long mark = 0;                // insertion marks > 0, visit stamps < 0
  HullBasis* normal = nullptr;
  // The reduced vector and squared norm of normal, kept in the simplex itself: the
  // visibility test reads them for every simplex a new site meets.
  double normalB[kMaxHullDimension] = {};
  double normalSqb = 0.0;
  HullNeighbor peak;            // no peak vertex: a facet of the current hull
  HullNeighbor neigh[kMaxHullDimension];
};

using SiteSupplier = std::function<double*()>;
using SiteIndexFunction = std::function<long(const double*)>;
// A visit operation's non-null result stops the visit and is returned.
using HullVisitOperation = std::function<void*(HullSimplex*)>;
// Whether to follow simplex s's neighbour at position i (-1: its peak).
using HullNeighborTest = std::function<bool(HullSimplex*, int)>;

// Builds the hull of the sites the supplier hands out. The working dimension is
// siteDimension + 1 in lifted mode and siteDimension otherwise (at most
// kMaxHullDimension); in lifted mode or in the run state's power mode the point at
// infinity is the first vertex. Returns the root simplex; none when there is no site
// (plain mode), the dimension is out of range, or the construction failed (adjacency
// failure reported, or the record pools are full).
HullSimplex* buildConvexHull(const SiteSupplier& supplier, const SiteIndexFunction& siteIndex,
                             int siteDimension, bool lifted);

// Current number of vertices of the hull's simplices and the working dimension.
int hullDimension();
int hullWorkingDimension();

// Visits every simplex reachable from start once (peaks and neighbours that pass the
// test); a non-null result of the operation ends the visit and is returned.
void* visitTriangulation(HullSimplex* start, const HullVisitOperation& visit,
                         const HullNeighborTest& test);
// Visits exactly the facets of the hull built from root.
void* visitHull(HullSimplex* root, const HullVisitOperation& visit);

// The neighbour entry of a whose simplex is b / whose vertex is v; none (with the
// assertion "adjacency failure!" reported) when a lists no such entry.
HullNeighbor* oppositeSimplex(HullSimplex* a, const HullSimplex* b);
HullNeighbor* oppositeVertex(HullSimplex* a, const double* v);

// True when site p lies strictly beyond the supporting hyperplane of s.
bool facetSees(const double* p, HullSimplex* s);

// Basis reduction: fills the slot with p's difference vector against s (allocating
// a record when the slot is empty) and reduces it against s's first k entries.
// reduceInner returns 1 on success and 0 when 250 rounds do not settle it.
int reduceBasis(HullBasis** slot, const double* p, HullSimplex* s, int k);
int reduceInner(HullBasis* v, HullSimplex* s, int k);
// Makes sure entries 0 .. hullDimension() - 1 of s carry bases.
void getBasis(HullSimplex* s);

// Error bound of the visibility test and its square (single precision values).
double basisErrorBound();
double basisErrorBoundSquared();

// Simplex and basis records. newSimplex/newBasis give zeroed records (a basis with
// one reference); releaseSimplex zeroes a simplex (freeing its centre) and returns it;
// releaseBasis drops one reference and recycles the record at zero.
HullSimplex* newSimplex();
void releaseSimplex(HullSimplex* s);
HullBasis* newBasis();
void releaseBasis(HullBasis** slot);
// The simplex's centre storage, allocated on first use.
double* simplexCentre(HullSimplex* s);

// Records handed out by the pools and not returned (for leak checks in tests).
long liveSimplexCount();
long liveBasisCount();

// End of a pass: frees every pool block (with the centres of its simplices).
void releaseHullStorage();

}  // namespace kvtk::powercrust
