// The order of a power crust run's steps and the refusal of inputs that span no volume.
#include "vtkfilters/power_crust_run.h"

#include "vtkfilters/power_crust_hull.h"
#include "vtkfilters/power_crust_labels.h"
#include "vtkfilters/power_crust_output.h"
#include "vtkfilters/power_crust_poles.h"
#include "vtkfilters/power_crust_predicates.h"
#include "vtkfilters/power_crust_state.h"

#include <vtkDataSet.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <string>

namespace kvtk::powercrust {

namespace {

// The root of the second pass's hull, between labelling and output.
HullSimplex* gPowerRoot = nullptr;

// Each refusal returns through here. The release also clears the caller's bindings, so the inputs
// must be bound again before another attempt. A null failure pointer just drops the text.
bool fail(std::string* failure, const std::string& text) {
  if (failure) *failure = text;
  releasePowerCrust();
  return false;
}

using Wide = __int128;

// Whether the first n sites span a volume, decided exactly on their integer
// coordinates: a first site, one that differs, one off their line, one off their plane.
bool sitesSpanVolume(long n) {
  // One index runs through all three searches without restarting. A site passed over equals p0 or
  // lies on the line p0 p1, so it could never be the one that leaves the plane.
  const double* p0 = siteAt(0);
  long i = 1;
  const double* p1 = nullptr;
  for (; i < n && !p1; ++i) {
    const double* q = siteAt(i);
    if (q[0] != p0[0] || q[1] != p0[1] || q[2] != p0[2]) p1 = q;
  }
  if (!p1) return false;
  const double* p2 = nullptr;
  for (; i < n && !p2; ++i) {
    const double* q = siteAt(i);
    Wide u[3], w[3];
    for (int k = 0; k < 3; ++k) {
      // Scaled coordinates reach 2^53, so differences reach 2^54 and their products 2^108. That
      // overflows 64 bits and would be rounded in a double, but is exact in 128. With u = (2,0,0)
      // and w = (4,0,0) all three pairs of products agree, so q is on the line.
      u[k] = Wide(int64_t(p1[k]) - int64_t(p0[k]));
      w[k] = Wide(int64_t(q[k]) - int64_t(p0[k]));
    }
    if (u[1] * w[2] != u[2] * w[1] || u[2] * w[0] != u[0] * w[2] || u[0] * w[1] != u[1] * w[0])
      p2 = q;
  }
  if (!p2) return false;
  for (; i < n; ++i)
    if (orient3d(p0, p1, p2, siteAt(i)) != 0.0) return true;
  return false;
}

// Every field the caller sets must be listed here, or the reset at the start of a run loses it.
void copyBindings(const RunState& from, RunState& to) {
  to.input = from.input;
  to.output = from.output;
  to.medialSurface = from.medialSurface;
  to.filter = from.filter;
  to.samplingRatio = from.samplingRatio;
}

void* visitAll(HullSimplex* root, void (*operation)(HullSimplex*)) {
  return visitHull(root, [operation](HullSimplex* s) -> void* {
    operation(s);
    return nullptr;
  });
}

}  // namespace

void releasePowerCrust() {
  releaseHullStorage();
  gPowerRoot = nullptr;
  resetRunState();
}

bool runPowerCrustUntilLabelled(std::string* failure) {
  // Reset, keeping what the caller bound.
  RunState bound;
  // The release below overwrites the whole run state, so the bindings have to be copied out before
  // it and put back after it.
  copyBindings(runState(), bound);
  releasePowerCrust();
  RunState& r = runState();
  copyBindings(bound, r);
  if (!r.input || !r.output || !r.medialSurface) return fail(failure, "No Input");

  // First pass: the input points, the data box, the corners.
  beginSitePass(3);
  for (long i = 0; i < r.input->GetNumberOfPoints(); ++i)
    if (!readInputSite(i))
      return fail(failure, "Point " + std::to_string(i) +
                               " has a coordinate that is not finite or too large");
  // Taken before the corners are appended, so that n counts input points only; extractPoles later
  // uses it to leave the corners out.
  const long n = siteCount();
  if (n < 4)
    return fail(failure, "Power crust needs at least 4 points, the input has " +
                             std::to_string(n));
  if (!sitesSpanVolume(n))
    return fail(failure, "Power crust needs points that span a volume; these lie on one "
                         "plane, line or spot");
  // The extremes keep growing when the poles are read as sites, so the box of the input has to be
  // saved during this pass.
  captureDataBox();
  if (!addBoundingBoxSites()) return fail(failure, "Too many points for the site table");

  makeShuffle();
  HullSimplex* root = buildConvexHull(nextShuffledSite, siteIndexOf, 3, true);
  if (!root) return fail(failure, "The Delaunay tetrahedralization of the points failed");
  // Sized with the corners included, since they are vertices of the hull's tetrahedra too.
  allocateSiteResults(siteCount());
  initPredicates();
  visitAll(root, computeVoronoiVertex);
  // A second pole is sought opposite the first one, so the first visit must have finished for all
  // simplices.
  visitAll(root, computeSecondPole);
  allocatePoleStorage(siteCount());
  extractPoles(n);
  const int poles = r.poleCount;

  // Second pass: the weighted poles.
  releaseHullStorage();
  // Empties the per-site arrays, whose pole pointers refer to simplices of the hull just released.
  allocateSiteResults(0);
  beginSitePass(4);
  for (int i = 0; i < poles; ++i)
    if (!readPoleSite(i)) return fail(failure, "A pole could not be read back");
  if (poles < 4) return fail(failure, "Power crust found too few poles to label");
  makeShuffle();
  gPowerRoot = buildConvexHull(nextShuffledSite, siteIndexOf, 4, false);
  if (!gPowerRoot) return fail(failure, "The power diagram of the poles failed");
  visitAll(gPowerRoot, computePowerVertex);
  labelPoles();
  return true;
}

void finishPowerCrust() {
  // The root is null after a failed or already finished run, and then only the release happens.
  if (gPowerRoot) {
    writeCrust();
    visitAll(gPowerRoot, outputMedialTriangles);
  }
  releasePowerCrust();
}

bool runPowerCrust(std::string* failure) {
  if (!runPowerCrustUntilLabelled(failure)) return false;
  finishPowerCrust();
  return true;
}

}  // namespace kvtk::powercrust
