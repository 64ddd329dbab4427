// Working state of one power crust reconstruction: the run's bindings and modes, the
// site storage both hull passes read from, the corner sites, the random insertion
// order and the per-site and per-pole arrays. Everything lives in one process-wide
// RunState (runState()); resetRunState() puts it back to the state every run starts
// from, so one reconstruction runs at a time and equal input gives equal output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class vtkDataSet;
class vtkObject;
class vtkPolyData;

namespace kvtk::powercrust {

struct HullSimplex;  // a simplex of the incremental hull (defined with the hull)

// Coordinates are scaled by this and rounded to integers on the way in, divided by it
// on the way out, so that the hull's arithmetic works on integer values.
constexpr double kCoordinateScale = 1000000.0;
constexpr long kSitesPerBlock = 100000;
constexpr long kMaxSiteBlocks = 10000;
constexpr int kMaxSiteDimension = 8;

// siteIndexOf() results that are not site indices.
constexpr long kInfiniteSiteIndex = -1;
constexpr long kNoSiteIndex = -2;
constexpr long kUnknownSiteIndex = -3;

// One neighbour of a pole in the power diagram (second pass).
// Records that stay where they are while more are added (the link lists point into
// them), taken from chunks of 4096: one allocation for thousands of links.
template <class T>
class LinkStore {
 public:
  void push_back(const T& value) {
    if (used_ == kChunk || chunks_.empty()) {
      chunks_.emplace_back(new T[kChunk]);
      used_ = 0;
    }
    chunks_.back()[used_++] = value;
  }
  T& back() { return chunks_.back()[used_ - 1]; }
  size_t size() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + used_; }

 private:
  static constexpr size_t kChunk = 4096;
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t used_ = 0;
};

struct PowerEdgeLink {
  short edge = 0;       // position of the edge in the tetrahedron's edge order, 0..5
  double value = 0.0;   // how deeply the two polar balls intersect
  HullSimplex* simplex = nullptr;
  int pole = 0;         // the neighbour's pole number
  PowerEdgeLink* next = nullptr;
};

// The other pole of a site whose two poles include this one.
struct OppositePoleLink {
  int pole = 0;
  double cosine = 0.0;  // of the angle between the two poles as seen from the site
  OppositePoleLink* next = nullptr;
};

enum PoleLabel : short { kPoleUnlabelled = 0, kPoleOuter = 1, kPoleInner = 2 };

struct PoleRecord {
  PowerEdgeLink* adjacency = nullptr;
  short label = kPoleUnlabelled;
  double in = 0.0, out = 0.0;  // labelling evidence
  int heapIndex = 0;           // 0 while the pole has never been queued
};

struct PoleHeapEntry {
  int pole = 0;
  double priority = 0.0;
};

// 48-bit linear congruential generator of the drand48 family:
// X = (0x5DEECE66D X + 11) mod 2^48, draw = X / 2^48 in [0, 1).
struct Rand48 {
  uint16_t word[3] = {0, 0, 0};  // low, middle, high
  double next();
};

// Rows of `dimension` doubles in blocks of kSitesPerBlock rows, each block allocated
// when its first row is needed; at most kMaxSiteBlocks blocks.
class SiteStore {
 public:
  // Frees every block and starts an empty store of rows of `dimension` doubles.
  void reset(int dimension);
  // The row of site i, allocating its block when needed; null when i is negative or
  // beyond the table's room.
  double* newSiteSlot(long i);
  // Takes the slot of the next site and counts it; null when the table is full.
  double* append();
  // The row of site i, or null when i is not below the site count.
  double* siteAt(long i) const;
  // The index of the site whose row contains `row`: the first block (in table order)
  // holding the address decides; kNoSiteIndex for null, kUnknownSiteIndex when no
  // block holds it.
  long indexOf(const double* row) const;
  long count() const { return count_; }
  int dimension() const { return dimension_; }
  size_t blockCount() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<double[]>> blocks_;
  long count_ = 0;
  int dimension_ = 3;
};

struct RunState {
  // Bindings set by the filter before the run.
  vtkDataSet* input = nullptr;
  vtkPolyData* output = nullptr;
  vtkPolyData* medialSurface = nullptr;
  vtkObject* filter = nullptr;  // the active filter: assertion reports come from it

  // Settings and modes.
  double samplingRatio = 0.0;
  int siteDimension = 3;
  bool liftedMode = true;  // first pass: Delaunay tetrahedra as a lifted hull
  bool powerMode = false;  // second pass: regular triangulation of weighted poles

  SiteStore sites;
  double minCoordinate[kMaxSiteDimension];
  double maxCoordinate[kMaxSiteDimension];
  long inputSitesRead = 0;  // sites that came through readInputSite / readPoleSite
  double boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};  // scaled units

  // Insertion order: site count + 1 entries, the last one ends the sequence.
  std::vector<long> shuffle;
  size_t shuffleCounter = 0;
  Rand48 random{{0, 10000, 0}};

  // First pass, one entry per site.
  std::vector<HullSimplex*> firstPole, secondPole;
  std::vector<double> featureSizeBound;

  // Poles: room for two per site of the first pass.
  std::vector<PoleRecord> poles;
  std::vector<OppositePoleLink*> oppositePoles;
  int poleCount = 0;
  std::vector<PoleHeapEntry> heap;  // used from index 1
  int heapSize = 0;
  // Storage of the list links (released with the run).
  LinkStore<OppositePoleLink> oppositeLinkStore;
  LinkStore<PowerEdgeLink> edgeLinkStore;

  RunState();
};

// The one process-wide run state.
RunState& runState();

// Back to the start state of a run: bindings cleared, sites, orders and arrays freed,
// extremes reset, generator words (0, 10000, 0). Also the release at the end of a run.
void resetRunState();

// Starts a pass over sites of `dimension` coordinates (3: lifted Delaunay pass,
// 4: power pass): empties the site storage and sets the modes.
void beginSitePass(int dimension);

// The marker of the point at infinity: a fixed row whose coordinates are never used.
double* pointAtInfinity();

double* newSiteSlot(long i);
double* siteAt(long i);
long siteIndexOf(const double* row);  // kInfiniteSiteIndex for the marker in lifted or power mode
long siteCount();

// Reads point i of the input data set as the next site: each coordinate c becomes
// floor(c x kCoordinateScale + 0.5); the extremes follow. Returns false and stores
// nothing when there is no input, i is out of range, a coordinate is not finite or is
// too large to stay an exact integer once scaled, or the site table is full.
bool readInputSite(long i);
// The same for point i of the medial surface with its scalar as fourth coordinate;
// false also when the medial surface carries no scalars.
bool readPoleSite(long i);

// Copies the extremes of the three coordinates into the data box.
void captureDataBox();

// Appends the eight corner sites around the sites read so far. Returns false when the
// site table has no room for them.
bool addBoundingBoxSites();

// Fills the insertion order with a permutation of the sites (the generator's middle
// word is set to 10000 first); nextShuffledSite() hands the sites out in that order
// and null after the last one.
void makeShuffle();
double* nextShuffledSite();

// Zeroed per-site results for n sites and room for 2n poles.
void allocateSiteResults(long n);
void allocatePoleStorage(long n);

// Reports text as a VTK error of `filter` (VTK's error-macro form, the power crust's
// source path and the given line) while VTK's global warning display is on: to the
// filter's error observers, or to VTK's output window without any.
void reportFilterError(vtkObject* filter, int line, const std::string& text);

// Reports "ASSERT:" + text as a VTK error of the active filter while VTK's global
// warning display is on; otherwise does nothing.
void reportAssertion(const std::string& text);

}  // namespace kvtk::powercrust
