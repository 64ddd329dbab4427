// Scan patches (see scan_patches.h).
#include "scanning/scan_patches.h"

#include "core/app_state.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "scanning/patch_registration.h"
#include "scanning/scanning_state.h"

#include <vtkAppendPolyData.h>
#include <vtkCleanPolyData.h>
#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkPointLocator.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkTransformPolyDataFilter.h>

#include <vtkMath.h>

#include <algorithm>
#include <cmath>
#include <new>

const char* const kTooManyPatchesText = "You have scanned too many patches. You are exceeding the limit.";
int gAlignPatches = 0;
int gOptimizedAlign = 1;
float gAlignRadius = 5;
float gAlignIterations = 100;

namespace {

// Takes either a pipeline connection or plain data, and the data is used only when input is null.
// Splitting is off so that sharp edges do not duplicate points. Update runs here because
// patchSurface reads the output without updating it.
vtkSmartPointer<vtkPolyDataNormals> normalsOf(vtkAlgorithmOutput* input, vtkPolyData* data) {
  auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
  if (input) normals->SetInputConnection(input);
  else normals->SetInputData(data);
  normals->ComputePointNormalsOn();
  normals->ComputeCellNormalsOff();
  normals->SplittingOff();
  normals->Update();
  return normals;
}

// The index is checked against the capacity, not the stored count, so callers choose indices from
// gObjectPipelineCount themselves. Counts of 0 or 1 lead to -1 or -2, which give null. The surface
// is borrowed from the stored filter and must not be kept once that entry is replaced.
vtkPolyData* patchSurface(int i) {
  if (!gObjectPipelines || i < 0 || i >= kScanPatchCapacity || !gObjectPipelines[i].normals) return nullptr;
  return gObjectPipelines[i].normals->GetOutput();
}

}  // namespace

int scanPatchCount() { return gObjectPipelineCount; }

bool startScanPatches() {
  freeObjectPipelines();
  gObjectPipelines = new (std::nothrow) ObjectPipeline[kScanPatchCapacity];
  if (!gObjectPipelines) return false;
  gObjectPipelineCount = 0;
  gScanPatchesOn = 1;
  return true;
}

// Alignment is switched off with the mode, while gOptimizedAlign, the radius and the iterations
// keep their values for the next session.
void stopScanPatches() {
  freeObjectPipelines();
  gObjectPipelineCount = 0;
  gScanPatchesOn = 0;
  gAlignPatches = 0;
}

bool addScanPatchFrom(const Vector3f* points, const ColorRGBA* colors, const int* triangles, int pointCount,
                      int triangleCount, std::string& why) {
  if (!gObjectPipelines) {
    why = "Patch mode is off.";
    return false;
  }
  // The list has no room beyond its entries: a further scan is refused, never written past it.
  if (gObjectPipelineCount >= kScanPatchCapacity) {
    why = kTooManyPatchesText;
    return false;
  }
  try {
    vtkSmartPointer<vtkPolyData> data;
    if (!meshToPolyData(data, colors, points, triangles, pointCount, triangleCount)) {
      why = "The scan could not be turned into a surface.";
      return false;
    }
    auto cleaner = vtkSmartPointer<vtkCleanPolyData>::New();
    cleaner->SetInputData(data);
    // At tolerance 0 only points in the same place are merged. A triangle that loses a corner this
    // way becomes a line or a point through the conversions below.
    cleaner->SetTolerance(0.0);
    cleaner->ConvertLinesToPointsOn();
    cleaner->ConvertPolysToLinesOn();
    cleaner->ConvertStripsToPolysOn();
    cleaner->Update();
    // The filter is stored, not just its output. Its input connection keeps the cleaner alive
    // after this function returns.
    gObjectPipelines[gObjectPipelineCount].normals = normalsOf(cleaner->GetOutputPort(), nullptr);
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  // The count grows only after everything succeeded, so a failed scan leaves its slot outside the
  // list and the next scan uses it again.
  ++gObjectPipelineCount;
  return true;
}

bool addScanPatch(std::string& why) {
  return addScanPatchFrom(gScannedPoints, gScannedColors, gScannedTriangles, gScannedPointCount,
                          gScannedTriangleCount, why);
}

// Only the newest patch moves; the one before it is the fixed target. With three patches, entry 2
// is fitted to entry 1 and entry 0 takes no part.
bool alignLastScanPatchClosestPoints() {
  const int k = gObjectPipelineCount;
  vtkPolyData* source = patchSurface(k - 1);
  vtkPolyData* target = patchSurface(k - 2);
  if (!source || !target) return false;
  auto icp = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
  icp->SetSource(source);
  icp->SetTarget(target);
  // A rigid fit only rotates and shifts, so the patch keeps its measured size.
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->SetMaximumNumberOfIterations(200);
  icp->SetMaximumNumberOfLandmarks(200);
  icp->SetMaximumMeanDistance(0.0001);
  // Starting with the centroids together gives the closest-point search a usable first guess when
  // the patches lie far apart.
  icp->StartByMatchingCentroidsOn();
  icp->Modified();
  icp->Update();
  auto moved = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  moved->SetInputData(source);
  moved->SetTransform(icp);
  moved->Update();
  if (!moved->GetOutput() || moved->GetOutput()->GetNumberOfPoints() == 0) return false;
  vtkSmartPointer<vtkPolyData> copy = vtkSmartPointer<vtkPolyData>::New();
  // The copy frees the stored patch from the transform filter and the old source. Normals are then
  // computed afresh for the moved surface.
  copy->DeepCopy(moved->GetOutput());
  gObjectPipelines[k - 1].normals = normalsOf(nullptr, copy);
  return true;
}

bool alignLastScanPatch() {
  if (!patchSurface(gObjectPipelineCount - 1) || !patchSurface(gObjectPipelineCount - 2)) return false;
  if (gOptimizedAlign && !alignLastScanPatchClosestPoints()) return false;
  // This stage starts from the position the closest-point stage left, or from the scanned position
  // when that stage is off. The float iteration setting is cut to a whole number.
  registerLastObjectToPrevious(static_cast<int>(gAlignIterations), gAlignRadius, 0.5, 0.0001, 0.8);
  return true;
}

bool showScanPatches(std::string& why) {
  // This limit is below the list's capacity: 98 patches are merged, while 99 are refused before
  // the model is touched.
  if (gObjectPipelineCount > 98) {
    why = kTooManyPatchesText;
    return false;
  }
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  // With a count of 0, entry 0 is still tried. In a fresh list it is empty, so nothing is appended
  // and the function returns false without setting why.
  const int n = gObjectPipelineCount == 0 ? 1 : gObjectPipelineCount;
  for (int i = 0; i < n; ++i)
    if (vtkPolyData* s = patchSurface(i)) append->AddInputData(s);
  if (append->GetNumberOfInputConnections(0) == 0) return false;
  append->Update();
  vtkPolyData* merged = append->GetOutput();
  if (!merged || merged->GetNumberOfPolys() < 3) return false;
  if (!polyDataToModel(merged)) {
    why = "There is not enough memory for the merged patches.";
    return false;
  }
  gModelLoaded = 1;
  markModelChanged(kSceneReplaced | kChangedEverything);
  return true;
}

bool removeLastScanPatch(std::string& why) {
  if (gObjectPipelineCount <= 1) return false;
  // Only the count drops; the surface stays in its slot until a new scan overwrites it or the list
  // is freed. Going from 3 to 2 shows entries 0 and 1. The count stays lowered even when showing
  // the union fails.
  --gObjectPipelineCount;
  return showScanPatches(why);
}

// Returns -1 when either patch is absent or has no points. The measure runs one way: points of b
// far from a do not count, so swapping a and b can change the result. Distances of 1 and 3 give 2.
double meanPatchDistance(int a, int b) {
  vtkPolyData* pa = patchSurface(a);
  vtkPolyData* pb = patchSurface(b);
  if (!pa || !pb || pa->GetNumberOfPoints() == 0 || pb->GetNumberOfPoints() == 0) return -1;
  auto locator = vtkSmartPointer<vtkPointLocator>::New();
  locator->SetDataSet(pb);
  locator->BuildLocator();
  double sum = 0;
  for (vtkIdType i = 0; i < pa->GetNumberOfPoints(); ++i) {
    double p[3], q[3];
    pa->GetPoint(i, p);
    pb->GetPoint(locator->FindClosestPoint(p), q);
    sum += std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
  }
  return sum / static_cast<double>(pa->GetNumberOfPoints());
}
