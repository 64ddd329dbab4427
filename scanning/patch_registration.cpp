// Curvature-feature registration (see patch_registration.h).
#include "scanning/patch_registration.h"

#include "core/alloc_errors.h"
#include "core/console.h"
#include "core/vtk_bridge.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCurvatures.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkVertexGlyphFilter.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// The bounds check lets callers pass computed indexes such as count - 2, which is negative for a
// short list. The returned surface belongs to the entry's normals filter; callers must not delete
// it.
vtkPolyData* entrySurface(int i) {
  if (!gObjectPipelines || i < 0 || i >= gObjectPipelineCount || !gObjectPipelines[i].normals) return nullptr;
  return gObjectPipelines[i].normals->GetOutput();
}

// A zero vector stays zero instead of becoming NaN. intersectLineWithTriangle relies on this: a
// triangle without area gets a zero normal, hence a zero denominator, and is rejected.
void normalise(double v[3]) {
  const double length = vtkMath::Norm(v);
  if (length != 0)
    for (int i = 0; i < 3; ++i) v[i] /= length;
}

void subtract(const double a[3], const double b[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// Returns the filter and not its output, so that the caller can keep it in the object entry and
// the output lives as long as the filter.
vtkSmartPointer<vtkCurvatures> curvatureOf(vtkPolyData* surface, bool maximum) {
  auto filter = vtkSmartPointer<vtkCurvatures>::New();
  filter->SetInputData(surface);
  if (maximum)
    filter->SetCurvatureTypeToMaximum();
  else
    filter->SetCurvatureTypeToMinimum();
  // Flat or noisy scan regions make the filter warn once per point; the values are still
  // usable for picking features, so the warnings are kept off the console.
  const int warnings = vtkObject::GetGlobalWarningDisplay();
  // The switch is global to all VTK objects, so the previous setting is read first and put back
  // right after the update.
  vtkObject::GlobalWarningDisplayOff();
  filter->Update();
  vtkObject::SetGlobalWarningDisplay(warnings);
  return filter;
}

}  // namespace

// Picks points that bend strongly either way. With threshold 0.1, a maximum of 0.15 or a minimum
// of -0.2 selects the point, while 0.05 with -0.05 does not; a value equal to the threshold is
// left out. The ids are point indexes in ascending order.
std::vector<int> selectCurvatureFeatureIds(vtkPolyData* maxCurvature, vtkPolyData* minCurvature, double threshold) {
  std::vector<int> ids;
  if (!maxCurvature || !minCurvature) return ids;
  vtkDataArray* kMax = maxCurvature->GetPointData()->GetScalars();
  vtkDataArray* kMin = minCurvature->GetPointData()->GetScalars();
  if (!kMax || !kMin) return ids;
  const vtkIdType n = std::min(kMax->GetNumberOfTuples(), kMin->GetNumberOfTuples());
  for (vtkIdType i = 0; i < n; ++i)
    if (kMax->GetComponent(i, 0) > threshold || kMin->GetComponent(i, 0) < -threshold) ids.push_back(static_cast<int>(i));
  return ids;
}

// Cuts the endless line through p and q with the triangle's plane, then tests on which side of
// each edge the cut x lies. On success n is the unit normal and x the hit. For corners (0,0,0),
// (1,0,0), (0,1,0), p = (0.25,0.25,1) and q = (0.25,0.25,0), n is (0,0,1), t is -1 / -1 = 1 and x
// is (0.25,0.25,0).
bool intersectLineWithTriangle(const double t1[3], const double t2[3], const double t3[3], const double p[3],
                               const double q[3], double n[3], double x[3]) {
  double a[3], b[3];
  subtract(t3, t2, a);
  subtract(t1, t2, b);
  vtkMath::Cross(a, b, n);
  normalise(n);
  double toCorner[3], line[3];
  subtract(t1, p, toCorner);
  subtract(q, p, line);
  const double denominator = vtkMath::Dot(n, line);
  if (denominator == 0) return false;  // the line runs along the plane
  // t is not limited to 0..1, so a hit behind p or beyond q counts too; the caller limits the
  // distance.
  const double t = vtkMath::Dot(n, toCorner) / denominator;
  for (int i = 0; i < 3; ++i) x[i] = p[i] + t * line[i];
  const double* corners[3] = {t1, t2, t3};
  double m[3][3];
  for (int k = 0; k < 3; ++k) {
    double edge[3], toX[3];
    subtract(corners[(k + 1) % 3], corners[k], edge);
    subtract(x, corners[k], toX);
    vtkMath::Cross(toX, edge, m[k]);
    normalise(m[k]);
  }
  // The three vectors stand upright on the plane, so two positive products mean that all three
  // point the same way and x is inside. A hit exactly on an edge makes a zero vector and is
  // refused.
  return vtkMath::Dot(m[0], m[1]) > 0 && vtkMath::Dot(m[1], m[2]) > 0;
}

// Pairs each feature point with the spot where the line along its normal meets the target, looking
// only at triangles around the nearest target point. Both landmark lists are refilled in step, so
// equal indexes form a pair. Returns the mean pair distance, or NaN without pairs or normals.
double findNormalCorrespondences(vtkPolyData* moving, vtkPolyData* target, vtkPointLocator* locator,
                                 vtkPoints* sourceLandmarks, vtkPoints* targetLandmarks, const std::vector<int>& ids,
                                 double radius, double delta) {
  sourceLandmarks->Reset();
  targetLandmarks->Reset();
  vtkDataArray* normals = moving->GetPointData()->GetNormals();
  if (!normals) return std::numeric_limits<double>::quiet_NaN();
  // GetPointCells below needs the point-to-cell links.
  target->BuildLinks();
  auto cells = vtkSmartPointer<vtkIdList>::New();
  double sum = 0;
  for (int id : ids) {
    if (id < 0 || id >= moving->GetNumberOfPoints()) continue;
    double p[3], n[3], q[3], dist2 = 0;
    moving->GetPoint(id, p);
    normals->GetTuple(id, n);
    for (int i = 0; i < 3; ++i) q[i] = p[i] + radius * n[i];
    const vtkIdType nearest = locator->FindClosestPointWithinRadius(radius, p, dist2);
    if (nearest < 0) continue;
    target->GetPointCells(nearest, cells);
    bool taken = false;
    double hit[3];
    for (vtkIdType c = 0; c < cells->GetNumberOfIds() && !taken; ++c) {
      const vtkIdType* pts = nullptr;
      vtkIdType count = 0;
      target->GetCellPoints(cells->GetId(c), count, pts);
      // The intersection test works on triangles; cells with another number of points are skipped.
      if (count != 3) continue;
      double t1[3], t2[3], t3[3], triangleNormal[3];
      target->GetPoint(pts[0], t1);
      target->GetPoint(pts[1], t2);
      target->GetPoint(pts[2], t3);
      // The absolute value accepts triangles of either winding, and delta sets how parallel the
      // normals must be. The loop stops at the first accepted triangle, so hit still holds its
      // point afterwards.
      if (intersectLineWithTriangle(t1, t2, t3, p, q, triangleNormal, hit) &&
          std::fabs(vtkMath::Dot(n, triangleNormal)) > delta)
        taken = true;
    }
    if (!taken) continue;
    const double d = std::sqrt(vtkMath::Distance2BetweenPoints(p, hit));
    // A nearest vertex within the radius does not guarantee a hit within it, as the line may meet
    // the triangle farther away. Written as a negation, the test also drops a NaN distance.
    if (!(d < radius)) continue;
    sourceLandmarks->InsertNextPoint(p);
    targetLandmarks->InsertNextPoint(hit);
    sum += d;
  }
  const vtkIdType pairs = sourceLandmarks->GetNumberOfPoints();
  return pairs == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(pairs);
}

std::array<double, 16> computeRigidLandmarkMatrix(vtkPoints* source, vtkPoints* target) {
  // The identity goes back when there are no pairs or the counts differ, so a round without pairs
  // leaves the object in place.
  std::array<double, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!source || !target || source->GetNumberOfPoints() == 0 ||
      source->GetNumberOfPoints() != target->GetNumberOfPoints())
    return m;
  auto landmarks = vtkSmartPointer<vtkLandmarkTransform>::New();
  landmarks->SetSourceLandmarks(source);
  landmarks->SetTargetLandmarks(target);
  landmarks->SetModeToRigidBody();
  landmarks->Update();
  vtkMatrix4x4* matrix = landmarks->GetMatrix();
  // Stored row by row, with the translation in elements 3, 7 and 11. applyMatrixToObject reads
  // this layout.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = matrix->GetElement(r, c);
  return m;
}

// Moves the surface and turns its normals by hand with the upper 3 x 3 part, leaving the
// translation out. That suits rigid matrices; scaling would change the normals' lengths. The
// turned normals are computed first, because the surface is the output of the very filter that is
// rerun below.
void applyMatrixToObject(const std::array<double, 16>& matrix, int index) {
  vtkPolyData* surface = entrySurface(index);
  if (!surface) return;
  vtkSmartPointer<vtkDoubleArray> rotated;
  if (vtkDataArray* normals = surface->GetPointData()->GetNormals()) {
    rotated = vtkSmartPointer<vtkDoubleArray>::New();
    rotated->SetNumberOfComponents(3);
    rotated->SetName("Normals");
    rotated->SetNumberOfTuples(normals->GetNumberOfTuples());
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i) {
      double n[3], r[3];
      normals->GetTuple(i, n);
      for (int row = 0; row < 3; ++row)
        r[row] = matrix[row * 4] * n[0] + matrix[row * 4 + 1] * n[1] + matrix[row * 4 + 2] * n[2];
      rotated->SetTuple(i, r);
    }
  }
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->SetMatrix(matrix.data());
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  // The copy cuts the surface loose from its filter, which would otherwise end up fed by its own
  // output.
  copy->DeepCopy(surface);
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputData(copy);
  moved->SetTransform(transform);
  moved->ReleaseDataFlagOn();
  moved->Update();
  // The entry's own normals filter takes the moved copy; splitting stays off so that the
  // rotated normals keep matching the points one to one.
  vtkPolyDataNormals* normalsFilter = gObjectPipelines[index].normals;
  normalsFilter->SetInputConnection(moved->GetOutputPort());
  normalsFilter->ComputePointNormalsOff();
  normalsFilter->SplittingOff();
  normalsFilter->Update();
  vtkPolyData* out = normalsFilter->GetOutput();
  // The normals are attached only if the filter kept the number of points; otherwise they would
  // belong to the wrong points.
  if (rotated && rotated->GetNumberOfTuples() == out->GetNumberOfPoints()) out->GetPointData()->SetNormals(rotated);
}

// Repeats pairing, fitting and moving until the mean distance settles or the iterations run out,
// and returns the rounds done. At least one round runs, even with iterations 0, because the limit
// is tested at the end.
int registerObjectOnto(int index, vtkPolyData* target, vtkPointLocator* locator, int iterations, double radius,
                       double curvatureThreshold, double tolerance, double delta) {
  vtkPolyData* moving = entrySurface(index);
  if (!moving || !target || !locator) return 0;
  ObjectPipeline& entry = gObjectPipelines[index];
  entry.curvatureA = curvatureOf(moving, true);
  entry.curvatureB = curvatureOf(moving, false);
  // Chosen once and reused in every round: the ids stay usable because moving the object does not
  // split points.
  const std::vector<int> ids =
      selectCurvatureFeatureIds(entry.curvatureA->GetOutput(), entry.curvatureB->GetOutput(), curvatureThreshold);
  if (target->GetNumberOfPolys() == 0) return 0;
  auto sourceLandmarks = vtkSmartPointer<vtkPoints>::New();
  auto targetLandmarks = vtkSmartPointer<vtkPoints>::New();
  int k = 0;
  // Holds the means of the last five rounds. Round 6 is compared with round 1, as 6 % 5 = 1, and
  // round 7 with round 2. Until then change stays 1.0, so a tolerance below 1 cannot end the loop
  // before round 6.
  double ring[5] = {0, 0, 0, 0, 0};
  double change = 1.0;
  // A NaN mean (no pairs) ends the rounds once it enters the change: NaN > tolerance fails.
  do {
    ++k;
    const double mean = findNormalCorrespondences(entrySurface(index), target, locator, sourceLandmarks,
                                                  targetLandmarks, ids, radius, delta);
    applyMatrixToObject(computeRigidLandmarkMatrix(sourceLandmarks, targetLandmarks), index);
    if (k >= 6) change = std::fabs(mean - ring[k % 5]);
    ring[k % 5] = mean;
  } while (change > tolerance && k < iterations);
  return k;
}

int registerLastObjectToPrevious(int iterations, double radius, double curvatureThreshold, double tolerance,
                                 double delta) {
  // With fewer than two entries previous is negative, entrySurface gives null and the result is 0.
  const int newest = gObjectPipelineCount - 1, previous = gObjectPipelineCount - 2;
  vtkPolyData* target = entrySurface(previous);
  vtkPolyData* moving = entrySurface(newest);
  if (!target || !moving || !target->GetPoints() || target->GetNumberOfPoints() == 0 ||
      moving->GetNumberOfPolys() == 0)
    return 0;
  try {
    // Built once, since the target stays still while the newest object moves.
    auto locator = vtkSmartPointer<vtkPointLocator>::New();
    locator->SetDataSet(target);
    locator->BuildLocator();
    return registerObjectOnto(newest, target, locator, iterations, radius, curvatureThreshold, tolerance, delta);
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
  } catch (...) {
    reportProcessingError(0);
  }
  return 0;
}

vtkSmartPointer<vtkPolyData> registerPolyDataIcp(double matrix[16], int maxLandmarks, int maxIterations,
                                                 vtkSmartPointer<vtkPolyData> source,
                                                 vtkSmartPointer<vtkPolyData> target, double maxMeanDistance) {
  if (!source || !target || source->GetNumberOfPoints() == 0 || target->GetNumberOfPoints() == 0) return nullptr;
  try {
    // Turns the points into vertex cells, so that the closest-point search meets the target's
    // points and not spots inside its triangles. The filter is returned to keep its output alive.
    auto vertices = [](vtkPolyData* surface) {
      auto glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
      glyphs->SetInputData(surface);
      glyphs->ReleaseDataFlagOn();
      glyphs->Update();
      return glyphs;
    };
    auto sourceVertices = vertices(source);
    auto targetVertices = vertices(target);
    auto icp = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
    icp->SetSource(sourceVertices->GetOutput());
    icp->SetTarget(targetVertices->GetOutput());
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->SetMaximumNumberOfLandmarks(maxLandmarks);
    icp->SetMaximumNumberOfIterations(maxIterations);
    // Without centroid matching the search starts from the present placement, so the surfaces
    // should already lie roughly together. With the mean distance check off, the iteration count
    // ends the run.
    icp->StartByMatchingCentroidsOff();
    icp->SetMeanDistanceModeToRMS();
    icp->SetMaximumMeanDistance(maxMeanDistance);
    icp->CheckMeanDistanceOff();
    icp->Modified();
    icp->Update();
    auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    moved->SetInputData(source);
    moved->SetTransform(icp);
    moved->ReleaseDataFlagOn();
    moved->Update();
    icp->Update();
    vtkMatrix4x4* m = icp->GetMatrix();
    // Stored column by column, with the translation in elements 12, 13 and 14; this is the
    // transpose of computeRigidLandmarkMatrix's layout. When null is returned, the caller's matrix
    // has not been written.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) matrix[4 * c + r] = m->GetElement(r, c);
    // The smart pointer keeps the moved surface alive after its filter goes. It is a moved version
    // of the full source mesh, not of the vertex cells used for matching.
    vtkSmartPointer<vtkPolyData> result = moved->GetOutput();
    return result;
  } catch (const std::exception& e) {
    consoleLine("%s", e.what());
    reportProcessingError(0);
  } catch (...) {
    reportProcessingError(0);
  }
  return nullptr;
}
