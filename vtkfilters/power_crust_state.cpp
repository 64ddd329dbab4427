// Working state of a power crust run: site storage, corner sites, insertion order,
// per-site and per-pole arrays, assertion reports.
#include "vtkfilters/power_crust_state.h"

#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkObject.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <sstream>

namespace kvtk::powercrust {

namespace {

RunState gRunState;
// Recognised by its address alone, so it must stay a single object outside the site blocks.
double gInfinity[kMaxSiteDimension] = {};

// Scaled coordinates must stay integers a double holds exactly.
constexpr double kLargestScaledCoordinate = 9007199254740992.0;  // 2^53

// The extremes start inverted, so the first site stored sets both the minimum and the maximum.
void resetExtremes(RunState& s) {
  for (int a = 0; a < kMaxSiteDimension; ++a) {
    s.minCoordinate[a] = DBL_MAX;
    s.maxCoordinate[a] = -DBL_MAX;
  }
}

bool scaleCoordinates(const double* in, int n, double* out) {
  for (int a = 0; a < n; ++a) {
    if (!std::isfinite(in[a])) return false;
    // Rounds to the nearest integer with halves going up: 1.2345678 becomes 1234567.8, then
    // 1234568.
    out[a] = std::floor(in[a] * kCoordinateScale + 0.5);
    // A finite input can still overflow to infinity when scaled, and this test refuses that as
    // well. The limit is about 9.007e9 in input units.
    if (!(std::fabs(out[a]) <= kLargestScaledCoordinate)) return false;
  }
  return true;
}

// Stores already scaled coordinates as the next site and follows the extremes.
bool storeSite(const double* scaled, int n) {
  RunState& s = gRunState;
  double* row = s.sites.append();
  if (!row) return false;
  // New blocks are uninitialised, so coordinates beyond n must be cleared here.
  std::fill(row, row + s.sites.dimension(), 0.0);
  for (int a = 0; a < n; ++a) {
    row[a] = scaled[a];
    s.minCoordinate[a] = std::min(s.minCoordinate[a], scaled[a]);
    s.maxCoordinate[a] = std::max(s.maxCoordinate[a], scaled[a]);
  }
  ++s.inputSitesRead;
  return true;
}

}  // namespace

double Rand48::next() {
  const uint64_t x = uint64_t(word[0]) | (uint64_t(word[1]) << 16) | (uint64_t(word[2]) << 32);
  // The product may wrap at 64 bits without harm, because the mask keeps only the low 48 bits. A
  // 48-bit y fits a double exactly, so the draw stays below 1.
  const uint64_t y = (0x5DEECE66Dull * x + 11u) & ((uint64_t(1) << 48) - 1);
  word[0] = uint16_t(y);
  word[1] = uint16_t(y >> 16);
  word[2] = uint16_t(y >> 32);
  return std::ldexp(double(y), -48);
}

void SiteStore::reset(int dimension) {
  blocks_.clear();
  count_ = 0;
  dimension_ = std::clamp(dimension, 1, kMaxSiteDimension);
}

double* SiteStore::newSiteSlot(long i) {
  if (i < 0) return nullptr;
  const long block = i / kSitesPerBlock;
  if (block >= kMaxSiteBlocks) return nullptr;
  // Site 250000 belongs to block 2, row 50000, and any lower block still absent is allocated too.
  // Growing the vector moves only the block pointers, so row addresses already handed out stay
  // valid until reset().
  while (long(blocks_.size()) <= block)
    blocks_.emplace_back(new double[size_t(kSitesPerBlock) * size_t(dimension_)]);
  return blocks_[size_t(block)].get() + (i % kSitesPerBlock) * dimension_;
}

double* SiteStore::append() {
  double* row = newSiteSlot(count_);
  if (row) ++count_;
  return row;
}

double* SiteStore::siteAt(long i) const {
  if (i < 0 || i >= count_) return nullptr;
  return blocks_[size_t(i / kSitesPerBlock)].get() + (i % kSitesPerBlock) * dimension_;
}

long SiteStore::indexOf(const double* row) const {
  if (!row) return kNoSiteIndex;
  // The address may belong to a different allocation, where the built-in < gives no dependable
  // order; std::less does.
  const std::less<const double*> before;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const double* first = blocks_[b].get();
    const double* end = first + size_t(kSitesPerBlock) * size_t(dimension_);
    if (!before(row, first) && before(row, end))
      return long(b) * kSitesPerBlock + long((row - first) / dimension_);
  }
  return kUnknownSiteIndex;
}

RunState::RunState() { resetExtremes(*this); }

RunState& runState() { return gRunState; }

// Assigning a fresh state frees the old arrays but keeps the object in place, so references
// obtained from runState() remain usable.
void resetRunState() { gRunState = RunState(); }

void beginSitePass(int dimension) {
  RunState& s = gRunState;
  s.siteDimension = std::clamp(dimension, 1, kMaxSiteDimension);
  // Exactly one of the two modes is on after this call: dimension 3 selects the lifted one, any
  // other dimension the power one.
  s.liftedMode = s.siteDimension == 3;
  s.powerMode = !s.liftedMode;
  s.sites.reset(s.siteDimension);
  s.inputSitesRead = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not. The coordinate
  // extremes are deliberately not listed among the resets: they carry over from pass to pass.
  std::vector<long>().swap(s.shuffle);
  s.shuffleCounter = 0;
}

double* pointAtInfinity() { return gInfinity; }

double* newSiteSlot(long i) { return gRunState.sites.newSiteSlot(i); }
double* siteAt(long i) { return gRunState.sites.siteAt(i); }
long siteCount() { return gRunState.sites.count(); }

long siteIndexOf(const double* row) {
  const RunState& s = gRunState;
  // The marker lies in no site block, so it has to be tested before the search, which would report
  // it as unknown.
  if (row == gInfinity && (s.liftedMode || s.powerMode)) return kInfiniteSiteIndex;
  return s.sites.indexOf(row);
}

bool readInputSite(long i) {
  RunState& s = gRunState;
  if (!s.input || i < 0 || i >= s.input->GetNumberOfPoints()) return false;
  double p[3];
  s.input->GetPoint(i, p);
  double scaled[3];
  if (!scaleCoordinates(p, 3, scaled)) return false;
  return storeSite(scaled, std::min(3, s.sites.dimension()));
}

bool readPoleSite(long i) {
  RunState& s = gRunState;
  if (!s.medialSurface || i < 0 || i >= s.medialSurface->GetNumberOfPoints()) return false;
  vtkDataArray* scalars = s.medialSurface->GetPointData()->GetScalars();
  if (!scalars || i >= scalars->GetNumberOfTuples() || s.sites.dimension() < 4) return false;
  double p[4];
  s.medialSurface->GetPoint(i, p);
  p[3] = scalars->GetTuple1(i);
  double scaled[4];
  if (!scaleCoordinates(p, 4, scaled)) return false;
  return storeSite(scaled, 4);
}

void captureDataBox() {
  RunState& s = gRunState;
  for (int a = 0; a < 3; ++a) {
    // Without any site read the extremes are still inverted, so the box becomes zero instead.
    s.boxMin[a] = s.inputSitesRead > 0 ? s.minCoordinate[a] : 0.0;
    s.boxMax[a] = s.inputSitesRead > 0 ? s.maxCoordinate[a] : 0.0;
  }
}

bool addBoundingBoxSites() {
  RunState& s = gRunState;
  if (s.sites.dimension() < 3) return false;
  double extent[3];
  double largest = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent[a] = s.inputSitesRead > 0 ? s.maxCoordinate[a] - s.minCoordinate[a] : 0.0;
    largest = std::max(largest, extent[a]);
  }
  // Points that span nothing would give eight coincident corners; one scaled unit
  // keeps them apart.
  const double h = 4.0 * std::max(largest, 1.0);
  // Room for all eight is checked first, so the appends below cannot return null and no partial
  // set of corners is left behind.
  if (s.sites.count() + 8 > kSitesPerBlock * kMaxSiteBlocks) return false;
  for (int corner = 0; corner < 8; ++corner) {
    // Corners bypass storeSite(), so they change neither the extremes nor inputSitesRead.
    double* row = s.sites.append();
    for (int a = 0; a < 3; ++a) {
      // The three bits of the corner number choose the signs, the highest bit for x. Corner 5,
      // binary 101, takes minus in x, plus in y and minus in z.
      const bool minus = (corner >> (2 - a)) & 1;
      row[a] = extent[a] / 2.0 + (minus ? -h : h);
    }
    for (int a = 3; a < s.sites.dimension(); ++a) row[a] = 0.0;
  }
  return true;
}

void makeShuffle() {
  RunState& s = gRunState;
  const long n = s.sites.count();
  // The extra entry holds n, which is no valid site index, so siteAt() answers null for it and
  // ends the sequence.
  s.shuffle.resize(size_t(n) + 1);
  for (long i = 0; i <= n; ++i) s.shuffle[size_t(i)] = i;
  // Only the middle word is set; the other two continue from earlier draws, so a second shuffle in
  // the same run starts from a different state.
  s.random.word[1] = 10000;
  for (long i = 0; i < n; ++i) {
    // Picks j from i to n - 1, since the draw is below 1, so the end entry at n is never moved.
    // With n = 10, i = 4 and a draw of 0.5, j is 4 + 3 = 7.
    const long j = i + long(double(n - i) * s.random.next());
    std::swap(s.shuffle[size_t(i)], s.shuffle[size_t(j)]);
  }
  s.shuffleCounter = 0;
}

double* nextShuffledSite() {
  RunState& s = gRunState;
  // Covers calls made after the end entry was consumed, which keep returning null.
  if (s.shuffleCounter >= s.shuffle.size()) return nullptr;
  return s.sites.siteAt(s.shuffle[s.shuffleCounter++]);
}

void allocateSiteResults(long n) {
  RunState& s = gRunState;
  const size_t count = size_t(std::max(n, 0L));
  s.firstPole.assign(count, nullptr);
  s.secondPole.assign(count, nullptr);
  s.featureSizeBound.assign(count, 0.0);
}

void allocatePoleStorage(long n) {
  RunState& s = gRunState;
  // Each site can contribute two poles, so 100 sites get 200 records.
  const size_t count = 2 * size_t(std::max(n, 0L));
  s.poles.assign(count, PoleRecord{});
  s.oppositePoles.assign(count, nullptr);
  s.poleCount = 0;
}

void reportFilterError(vtkObject* filter, int line, const std::string& text) {
  if (!vtkObject::GetGlobalWarningDisplay()) return;
  std::ostringstream message;
  message << "ERROR: In Hybrid\\vtkPowerCrustSurfaceReconstruction, line " << line << "\n";
  if (filter) message << filter->GetClassName() << " (" << static_cast<void*>(filter) << "): ";
  message << text << "\n\n";
  const std::string out = message.str();
  // The observer receives a pointer into the local string, which is valid only during the call, so
  // it must copy text it wants to keep.
  if (filter && filter->HasObserver(vtkCommand::ErrorEvent))
    filter->InvokeEvent(vtkCommand::ErrorEvent, const_cast<char*>(out.c_str()));
  else
    vtkOutputWindowDisplayErrorText(out.c_str());
}

void reportAssertion(const std::string& text) {
  reportFilterError(gRunState.filter, __LINE__, "ASSERT:" + text);
}

}  // namespace kvtk::powercrust
