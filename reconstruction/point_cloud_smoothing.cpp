// smoothCloudStep and smoothPointCloudObjects. The neighbour queries of a pass run side by
// side on a static point locator (its queries are safe from several threads).
#include "reconstruction/point_cloud_smoothing.h"

#include "core/alloc_errors.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/vtk_bridge.h"

#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace {

// The neighbour count as an int between 0 and the cloud's size.
int neighbourCount(double closestPoints, int n) {
  // The negated test also turns away NaN, for which every comparison is false, before it can reach
  // the integer cast.
  if (!(closestPoints > 0)) return 0;
  // The minimum is taken as a double before the cast, so a huge count cannot overflow int. With n
  // = 5, a setting of 7.9 gives 5, 3.9 gives 3 and 0.5 gives 0.
  return static_cast<int>(std::min<double>(std::trunc(closestPoints), n));
}

// Null after the message has been shown, so a caller only has to return.
ModelArray<Vector3f> workArray(int n) {
  ModelArray<Vector3f> array(newArrayNoThrow<Vector3f>(n));
  if (!array) showAllocationError(1);
  return array;
}

}  // namespace

// Writes the points over the model's points; grows the per-vertex arrays when they are
// smaller (the colours of the existing vertices kept, new vertices given the last one's).
bool writeModelPoints(const std::vector<Vector3f>& points) {
  const int n = static_cast<int>(points.size());
  // With no more points than the model holds, the arrays are reused as they are and just the count
  // shrinks.
  if (n > gVertexCount || !gVertices) {
    // Every new array is obtained before an old one is released, so a failed allocation leaves the
    // model whole.
    ModelArray<Vector3f> vertices(newArrayNoThrow<Vector3f>(n));
    ModelArray<Vector3f> normals(newArrayNoThrow<Vector3f>(n));
    ModelArray<ColorRGBA> colors(gVertexColors ? newArrayNoThrow<ColorRGBA>(n) : nullptr);
    if (!vertices || !normals || (gVertexColors && !colors)) {
      showAllocationError(1);
      return false;
    }
    if (gVertexColors) {
      // With 3 coloured vertices growing to 5, entries 0 to 2 are copied and entries 3 and 4 take
      // the colour of vertex 2. White is used when there is no vertex to take a colour from.
      const int kept = std::min(gVertexCount, n);
      std::copy(gVertexColors, gVertexColors + kept, colors.get());
      const ColorRGBA last = kept > 0 ? gVertexColors[kept - 1] : ColorRGBA{1, 1, 1, 1};
      std::fill(colors.get() + kept, colors.get() + n, last);
      releaseArray(gVertexColors);
      gVertexColors = colors.release();
    }
    releaseArray(gVertices);
    gVertices = vertices.release();
    releaseArray(gVertexNormals);
    gVertexNormals = normals.release();
    // Arrays of one entry per vertex that would now be too short.
    releaseArray(gOffsetSurface);
    releaseArray(gTexCoords);
    releaseArray(gVertexUVs);
    releaseArray(gVertexNormalLines);
    freeVertexRings();
    markModelChanged(kChangedEverything);
  }
  std::copy(points.begin(), points.end(), gVertices);
  gVertexCount = n;
  // The bounds update takes no arguments, so the points and the count must both be in place before
  // it runs.
  updateModelBounds();
  markModelChanged(kChangedPositions | kChangedTriangles);
  return true;
}

void smoothCloudStep(vtkPolyData* polyData, double closestPoints, double weight) {
  if (!polyData || !polyData->GetPoints()) return;
  const int n = static_cast<int>(polyData->GetNumberOfPoints());
  if (n <= 0) return;
  // Means go to their own array because every mean must read the positions from before the pass.
  // Writing in place would make the result depend on the order of the points.
  ModelArray<Vector3f> positions = workArray(n);
  if (!positions) return;
  ModelArray<Vector3f> means = workArray(n);
  if (!means) return;
  if (!copyVtkPoints(polyData->GetPoints(), positions.get(), n)) return;

  // The locator holds the points that are numbers; a point with a NaN or infinite
  // coordinate is nobody's neighbour and stays where it is.
  auto finitePoints = vtkSmartPointer<vtkPoints>::New();
  // Maps a locator id to an index in positions. If point 1 of four is NaN, this holds 0, 2, 3, and
  // locator id 1 means point 2.
  std::vector<int> original;
  for (int i = 0; i < n; ++i) {
    const Vector3f& p = positions[i];
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    finitePoints->InsertNextPoint(p.x, p.y, p.z);
    original.push_back(i);
  }
  const bool allFinite = static_cast<int>(original.size()) == n;
  // Capped by the finite points, since they are all the locator can return.
  const int k = neighbourCount(closestPoints, static_cast<int>(original.size()));
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(allFinite ? polyData->GetPoints() : finitePoints.GetPointer());
  auto locator = vtkSmartPointer<vtkStaticPointLocator>::New();
  locator->SetDataSet(cloud);
  // Built before the threads start, as a query on an unbuilt locator would build it from inside
  // several threads at once.
  if (k > 0) locator->BuildLocator();
  // Each index belongs to one range, so the threads write separate entries of means and just read
  // positions and the locator.
  forEachRange(n, 2048, [&](int, long long first, long long last) {
    // One list per range, because a query writes its result into it.
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (long long i = first; i < last; ++i) {
      const Vector3f& p = positions[i];
      ids->Reset();
      if (k > 0 && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
        const double at[3] = {p.x, p.y, p.z};
        locator->FindClosestNPoints(k, at, ids);
      }
      const vtkIdType found = ids->GetNumberOfIds();
      // Reached when k is 0 or the point is not finite. A mean equal to the point itself gives no
      // movement below.
      if (found == 0) {
        means[i] = p;
        continue;
      }
      Vector3f sum(0.0f, 0.0f, 0.0f);
      for (vtkIdType j = 0; j < found; ++j) {
        const Vector3f& q = positions[original[ids->GetId(j)]];
        sum.x += q.x;
        sum.y += q.y;
        sum.z += q.z;
      }
      const float inverse = static_cast<float>(1.0 / static_cast<double>(found));
      means[i] = Vector3f(sum.x * inverse, sum.y * inverse, sum.z * inverse);
    }
  });

  // Neighbours at x = 0, 3 and 6 have mean 3, so with weight 0.5 the point at 0 moves to 1.5.
  // Weights above 1 are not capped and carry a point past its mean.
  if (weight > 0) {
    ModelArray<Vector3f> differences = workArray(n);
    if (!differences) return;
    const float w = static_cast<float>(weight);
    for (int i = 0; i < n; ++i) {
      // Besides saving work, this keeps an infinite coordinate from becoming infinity minus
      // infinity, which is NaN.
      if (means[i].x == positions[i].x && means[i].y == positions[i].y && means[i].z == positions[i].z) continue;
      differences[i] = Vector3f(means[i].x - positions[i].x, means[i].y - positions[i].y, means[i].z - positions[i].z);
      positions[i].x += w * differences[i].x;
      positions[i].y += w * differences[i].y;
      positions[i].z += w * differences[i].z;
    }
  }
  vtkSmartPointer<vtkPolyData> moved;
  if (!meshToPolyData(moved, nullptr, positions.get(), nullptr, n, 0)) return;
  // The object's own poly data takes the moved points, so whatever holds it sees them.
  polyData->ShallowCopy(moved);
}

namespace {

// Empty when the copy fails, which makes the tally and the joined list pass over this cloud.
std::vector<Vector3f> cloudPoints(vtkPolyData* cloud) {
  std::vector<Vector3f> points(static_cast<std::size_t>(cloud->GetNumberOfPoints()));
  if (!copyVtkPoints(cloud->GetPoints(), points.data(), static_cast<int>(points.size()))) points.clear();
  return points;
}

// The distances of the report: each point against where it was, over the points that are
// numbers at both times; the size from the points before.
class MoveTally {
 public:
  void add(const std::vector<Vector3f>& before, const std::vector<Vector3f>& after) {
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
      const Vector3f& a = before[i];
      const Vector3f& b = after[i];
      const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Drops a point that is not finite before or after; one such distance would spoil the sum
      // for the whole run.
      if (!std::isfinite(d)) continue;
      sum_ += d;
      ++counted_;
      largest_ = std::max(largest_, d);
      for (int k = 0; k < 3; ++k) {
        const double v = k == 0 ? a.x : k == 1 ? a.y : a.z;
        low_[k] = std::min(low_[k], v);
        high_[k] = std::max(high_[k], v);
      }
    }
  }
  void fill(CloudSmoothingReport& report) const {
    report.meanMove = counted_ > 0 ? sum_ / static_cast<double>(counted_) : 0.0;
    report.largestMove = largest_;
    double diagonal = 0;
    // An axis without a counted point still has low above high and adds nothing. Extents of 3, 4
    // and 0 give a size of 5.
    for (int k = 0; k < 3; ++k)
      if (high_[k] >= low_[k]) diagonal += (high_[k] - low_[k]) * (high_[k] - low_[k]);
    report.size = std::sqrt(diagonal);
  }

 private:
  double sum_ = 0, largest_ = 0;
  long long counted_ = 0;
  double low_[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high_[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

}  // namespace

CloudSmoothingOutcome smoothPointCloudObjects(int iterations, double closestPoints, double weight,
                                              CloudSmoothingReport* report) {
  CloudSmoothingReport done;
  // Cleared first so that an early return does not leave the figures of a previous run.
  if (report) *report = done;
  if (gObjectPipelineCount <= 0 || !gObjectPipelines || gTriangleCount > 0) return CloudSmoothingOutcome::NothingToDo;
  done.passes = std::max(0, iterations);
  std::vector<int> clouds;
  for (int o = 0; o < gObjectPipelineCount; ++o) {
    vtkPolyData* points = gObjectPipelines[o].surface;
    if (points && points->GetNumberOfPoints() > 2) clouds.push_back(o);
  }
  MoveTally tally;
  try {
    beginProgress();
    std::vector<Vector3f> all;
    // With 2 clouds of 5 passes there are 10 steps, and the third pass of the second cloud shows
    // (5 + 2 + 1) / 10 = 0.8.
    const double steps = static_cast<double>(clouds.size()) * std::max(1, iterations);
    for (std::size_t c = 0; c < clouds.size(); ++c) {
      vtkPolyData* points = gObjectPipelines[clouds[c]].surface;
      // Copied before the first pass, because each pass overwrites the object's points.
      const std::vector<Vector3f> before = cloudPoints(points);
      for (int pass = 0; pass < iterations; ++pass) {
        smoothCloudStep(points, closestPoints, weight);
        showProgressFraction((static_cast<double>(c) * std::max(1, iterations) + pass + 1) / steps);
      }
      const std::vector<Vector3f> after = cloudPoints(points);
      tally.add(before, after);
      ++done.clouds;
      done.points += static_cast<long long>(after.size());
      all.insert(all.end(), after.begin(), after.end());
    }
    endProgress();
    tally.fill(done);
    // Handed over before the outcome is decided, so the report is also filled when there are too
    // few points or the write fails.
    if (report) *report = done;
    if (all.size() < 3) return CloudSmoothingOutcome::TooFewPoints;
    if (!writeModelPoints(all)) return CloudSmoothingOutcome::Error;
    return CloudSmoothingOutcome::Written;
  } catch (const std::exception& e) {
    endProgress();
    tally.fill(done);
    if (report) *report = done;
    consoleLine("%s", e.what());
    reportProcessingError(0);
    return CloudSmoothingOutcome::Error;
  }
}
