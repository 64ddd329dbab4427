// Landmark and ICP registration of the model's two parts.
#include "reconstruction/part_registration.h"

#include "core/app_state.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/normals.h"
#include "core/prompts.h"
#include "core/transforms.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/surface_reconstruction.h"

#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkLinearTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkVertexGlyphFilter.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// The copy keeps index order, so point id i stays vertex i; the landmark pairing and the
// write-back of moved points both rely on that.
vtkSmartPointer<vtkPoints> pointsOf(const Vector3f* points, int count) {
  auto result = vtkSmartPointer<vtkPoints>::New();
  result->SetNumberOfPoints(count);
  for (int i = 0; i < count; ++i) result->SetPoint(i, points[i].x, points[i].y, points[i].z);
  return result;
}

vtkSmartPointer<vtkPolyData> polyDataWith(vtkPoints* points) {
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  return result;
}

// The points with one vertex cell each (the form the transforms and the filter want).
vtkSmartPointer<vtkPolyData> withVertexCells(vtkPolyData* input) {
  auto glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
  glyphs->SetInputData(input);
  glyphs->Update();
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  // The shallow copy shares the filter's arrays but is an object of its own, so it stays valid
  // after the filter is released on return.
  copy->ShallowCopy(glyphs->GetOutput());
  return copy;
}

// Moves `input` by the transform and writes the matrix (column order) and the moved points.
void writeResults(vtkPolyData* input, vtkLinearTransform* transform, int count, Vector3f* out, double matrix[16]) {
  auto filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  filter->SetInputData(input);
  filter->SetTransform(transform);
  filter->Update();
  // When the caller inverted the transform, this is the matrix that carries Target onto Source,
  // although `input` is still the Source points.
  vtkMatrix4x4* m = transform->GetMatrix();
  double columns[16];
  // VTK addresses elements as (row, column); storing by column puts the translation, elements
  // (0,3), (1,3) and (2,3), at indices 12, 13 and 14.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) columns[4 * c + r] = m->GetElement(r, c);
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->ShallowCopy(filter->GetOutput());
  // The throw lands in the calling worker's handler, which reports it and returns false.
  if (moved->GetNumberOfPoints() != count) throw std::runtime_error("registration lost points");
  std::vector<Vector3f> points(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    double p[3];
    moved->GetPoint(i, p);
    points[i] = Vector3f(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
  }
  // Both outputs are written last, after everything that can throw, so a failure leaves them
  // untouched. `out` may also be the array the Source points came from, since VTK works on its own
  // copy.
  std::copy(columns, columns + 16, matrix);
  std::copy(points.begin(), points.end(), out);
}

}  // namespace

int registrationSplit() {
  // The stored value matters beyond this call: registerModelParts takes its split from
  // gOldVertexCount, not from this function's result.
  if (gReconstructedFirstPartCount > 0 && gReconstructedFirstPartCount <= gVertexCount)
    gOldVertexCount = gReconstructedFirstPartCount;
  // With 300 vertices and a stale count of 500 the split is 300: everything is Source and Target
  // is empty. gOldVertexCount itself keeps the stale value.
  if (gOldVertexCount < 0 || gOldVertexCount > gVertexCount) return gVertexCount;
  return gOldVertexCount;
}

bool computeLandmarkRegistration(int direction, const Vector3f* source, int sourceCount, const Vector3f* target,
                                 int targetCount, Vector3f* out, double matrix[16]) {
  // Pairs are made by index, so unequal counts have no meaning here; the equality test also rules
  // out an empty target.
  if (!source || !target || !out || sourceCount < 1 || sourceCount != targetCount) return false;
  try {
    auto sourcePoints = pointsOf(source, sourceCount);
    auto targetPoints = pointsOf(target, targetCount);
    auto sourceData = polyDataWith(sourcePoints);
    auto landmarks = vtkSmartPointer<vtkLandmarkTransform>::New();
    landmarks->SetSourceLandmarks(sourcePoints);
    landmarks->SetTargetLandmarks(targetPoints);
    // Inverse swaps the two landmark sets, so the fit is solved from Target to Source. It has to
    // come before the update.
    if (direction == kTargetToSource) landmarks->Inverse();
    // Rigid mode allows rotation and translation only; VTK's default mode would also scale the
    // part.
    landmarks->SetModeToRigidBody();
    landmarks->Update();
    writeResults(withVertexCells(sourceData), landmarks, sourceCount, out, matrix);
    return true;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
}

bool computeIcpRegistration(int direction, const Vector3f* source, int sourceCount, const Vector3f* target,
                            int targetCount, Vector3f* out, double matrix[16]) {
  // VTK would only complain on its error output and leave the identity: say it once here.
  if (!source || !target || !out || sourceCount < 1 || targetCount < 1) {
    consoleLine("ICP registration needs points in both parts (Source %d, Target %d).", sourceCount, targetCount);
    return false;
  }
  try {
    auto sourceData = polyDataWith(pointsOf(source, sourceCount));
    // VTK's closest-point search finds nothing in a one-point cloud and pulls the moving
    // part towards the origin; every closest point is that one point, so the answer is
    // the shift of the moving part's centre onto it.
    const bool sourceToTarget = direction == kSourceToTarget;
    // Only the fixed part is tested, Target or Source depending on the direction. A single moving
    // point against a larger fixed part goes through the normal ICP below.
    if ((sourceToTarget ? targetCount : sourceCount) == 1) {
      const Vector3f* moving = sourceToTarget ? source : target;
      const int movingCount = sourceToTarget ? sourceCount : targetCount;
      const Vector3f& onto = sourceToTarget ? target[0] : source[0];
      double centre[3] = {0, 0, 0};
      for (int i = 0; i < movingCount; ++i) {
        centre[0] += moving[i].x;
        centre[1] += moving[i].y;
        centre[2] += moving[i].z;
      }
      auto shift = vtkSmartPointer<vtkTransform>::New();
      // Moving points (0,0,0) and (2,0,0) with the fixed point (5,1,0): the centre is (1,0,0), the
      // shift (4,1,0), and the points land on (4,1,0) and (6,1,0).
      shift->Translate(onto.x - centre[0] / movingCount, onto.y - centre[1] / movingCount,
                       onto.z - centre[2] / movingCount);
      writeResults(sourceData, shift, sourceCount, out, matrix);
      return true;
    }
    auto targetData = polyDataWith(pointsOf(target, targetCount));
    auto icp = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
    // ICP looks for closest points on the cells of its target, and Inverse swaps the two inputs,
    // so both need vertex cells.
    icp->SetSource(withVertexCells(sourceData));
    icp->SetTarget(withVertexCells(targetData));
    if (direction == kTargetToSource) icp->Inverse();
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    // A larger moving part is sampled down to about this many points for the fit; the resulting
    // matrix is still applied to every Source point.
    icp->SetMaximumNumberOfLandmarks(200);
    // The mean distance check stays off, as it is by default in VTK, so no early stop applies and
    // this is the number of passes run.
    icp->SetMaximumNumberOfIterations(100);
    icp->Update();
    writeResults(sourceData, icp, sourceCount, out, matrix);
    return true;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
}

bool registerModelParts(int method, int direction) {
  consoleLine("nbV = %d", gVertexCount);
  consoleLine("oldnbV = %d", gOldVertexCount);
  if (!gVertices || gVertexCount < 0) return false;
  // An unusable count falls back to the whole model as Source, as in registrationSplit. Target is
  // then empty and either worker refuses.
  const int split = (gOldVertexCount < 0 || gOldVertexCount > gVertexCount) ? gVertexCount : gOldVertexCount;
  // The worker gets a copy as both input and output, so gVertices is not touched until it has
  // succeeded.
  std::vector<Vector3f> source(gVertices, gVertices + split);
  std::vector<Vector3f> target(gVertices + split, gVertices + gVertexCount);
  double matrix[16];
  const auto worker = method == kRegisterIcp ? computeIcpRegistration : computeLandmarkRegistration;
  if (!worker(direction, source.data(), split, target.data(), gVertexCount - split, source.data(), matrix))
    return false;
  // For the other direction `source` holds Source points moved by the Target's transform, which
  // are of no use; only the matrix is taken and applied to the vertices from `split` on.
  if (direction == kSourceToTarget)
    std::copy(source.begin(), source.end(), gVertices);
  else
    transformPointsByMatrix4d(matrix, gVertexCount, gVertices, split);
  return true;
}

void runPartRegistration(int method, int direction) {
  if (refuseWhileScanning()) return;
  // This must run before registerModelParts, because it may update the gOldVertexCount that
  // function reads.
  const int split = registrationSplit();
  const bool hasMesh = gVertices && gTriangles && gVertexCount > 0 && gTriangleCount > 0;
  if (method == kRegisterLandmark) {
    // Ten vertices split at 5 pass (5 and 5); split at 4 they are refused (6 against 4). An empty
    // model also passes, as 0 equals 0, and is stopped by the next check.
    if (gVertexCount - split != split) {
      platform::showMessage("Error", "Number of points in Source and Target should be same.",
                            platform::MessageIcon::Information);
      return;
    }
    if (!gVertices || gVertexCount == 0) return;
  } else if (!hasMesh) {
    return;
  }
  // The workers handle their own exceptions; this catches those from copying the parts in
  // registerModelParts.
  try {
    registerModelParts(method, direction);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return;
  }
  updateModelBounds();
  unsigned changes = kChangedPositions;
  // Normals depend on the positions, so they are recomputed after the move. A point cloud, which
  // only the landmark method lets through, has no triangles to derive them from and is marked for
  // positions alone.
  if (hasMesh) {
    if (gFaceNormals) computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    if (gVertexNormals) updateVertexNormals();
    changes |= kChangedNormals;
  }
  markModelChanged(changes);
}
