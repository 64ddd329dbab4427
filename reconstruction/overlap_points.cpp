// Overlap removal and merging between two point sets with VTK's point locator, and the
// command's worker on the model's two parts.
#include "reconstruction/overlap_points.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "core/vtk_bridge.h"
#include "reconstruction/mesh_tool_frame.h"

#include <vtkIdList.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <vector>

namespace {

vtkSmartPointer<vtkPolyData> pointSetOf(const Vector3f* points, int count) {
  auto vtkPts = vtkSmartPointer<vtkPoints>::New();
  vtkPts->SetDataTypeToDouble();
  vtkPts->SetNumberOfPoints(count);
  for (int i = 0; i < count; ++i) vtkPts->SetPoint(i, points[i].x, points[i].y, points[i].z);
  auto set = vtkSmartPointer<vtkPolyData>::New();
  set->SetPoints(vtkPts);
  return set;
}

// Calls visit(i, ids) for every point i of a with the ids of the points of b within radius.
// An empty b has no neighbours for anyone (the locator is not built on nothing).
template <class Visit>
void forEachNeighbourhood(const Vector3f* a, int aCount, const Vector3f* b, int bCount, double radius, Visit&& visit) {
  auto ids = vtkSmartPointer<vtkIdList>::New();
  if (bCount <= 0) {
    for (int i = 0; i < aCount; ++i) visit(i, ids.Get());
    return;
  }
  vtkSmartPointer<vtkPolyData> setB = pointSetOf(b, bCount);
  auto locator = vtkSmartPointer<vtkPointLocator>::New();
  locator->SetDataSet(setB);
  locator->BuildLocator();
  for (int i = 0; i < aCount; ++i) {
    const double x[3] = {a[i].x, a[i].y, a[i].z};
    ids->Reset();
    locator->FindPointsWithinRadius(radius, x, ids);
    visit(i, ids.Get());
  }
}

bool usableInputs(const Vector3f* a, int aCount, const Vector3f* b, int bCount, double radius) {
  return aCount >= 0 && bCount >= 0 && (a || aCount == 0) && (b || bCount == 0) && std::isfinite(radius) &&
         radius >= 0;
}

}  // namespace

bool removeOverlappingPoints(const Vector3f* a, int aCount, const Vector3f* b, int bCount, double radius,
                             Vector3f* keptA, int* keptCount) {
  if (!usableInputs(a, aCount, b, bCount, radius) || !keptA || !keptCount) return false;
  try {
    std::vector<Vector3f> kept;
    kept.reserve(aCount);
    forEachNeighbourhood(a, aCount, b, bCount, radius, [&](int i, vtkIdList* ids) {
      if (ids->GetNumberOfIds() == 0) kept.push_back(a[i]);
    });
    std::copy(kept.begin(), kept.end(), keptA);
    *keptCount = static_cast<int>(kept.size());
    return true;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
}

bool mergeOverlappingPoints(const Vector3f* a, int aCount, Vector3f* b, int bCount, double radius, Vector3f* keptA,
                            int* keptCount, int* newBCount) {
  if (!usableInputs(a, aCount, b, bCount, radius) || !keptA || !keptCount || !newBCount) return false;
  try {
    std::vector<Vector3f> kept, means;
    std::vector<char> leavesB(static_cast<size_t>(bCount), 0);
    kept.reserve(aCount);
    forEachNeighbourhood(a, aCount, b, bCount, radius, [&](int i, vtkIdList* ids) {
      const vtkIdType n = ids->GetNumberOfIds();
      if (n == 0) {
        kept.push_back(a[i]);
      } else if (n == 1) {
        const vtkIdType j = ids->GetId(0);
        leavesB[static_cast<size_t>(j)] = 1;
        const float half = 1.0f / 2.0f;
        means.push_back(Vector3f((a[i].x + b[j].x) * half, (a[i].y + b[j].y) * half, (a[i].z + b[j].z) * half));
      }
      // Two or more neighbours: the point is dropped and b stays as it is around it.
    });
    // The neighbours leave b (the rest keep their order), then the means follow.
    int count = 0;
    for (int j = 0; j < bCount; ++j)
      if (!leavesB[static_cast<size_t>(j)]) b[count++] = b[j];
    for (const Vector3f& m : means) b[count++] = m;
    std::copy(kept.begin(), kept.end(), keptA);
    *keptCount = static_cast<int>(kept.size());
    *newBCount = count;
    return true;
  } catch (const std::exception& e) {
    reportMeshToolException(e);
    return false;
  }
}

namespace {

// The triangles referred to the old numbering; a model that loses or reorders points keeps
// only its points.
void dropTriangles() {
  freeVertexRings();
  freeTriangleAdjacency();
  releaseArray(gTriangles);
  releaseArray(gFaceNormals);
  releaseArray(gBorderEdgeLines);
  gBorderEdgeCount = 0;
  gTriangleCount = gOldTriangleCount = 0;
  markModelChanged(kChangedTriangles | kChangedNormals);
}

}  // namespace

bool removeOverlapBetweenParts(double radius, int merge) {
  if (!gVertices || gVertexCount <= 0) return false;
  const int total = gVertexCount;
  const int oldCount = std::min(std::max(gOldVertexCount, 0), total);
  const int newCount = total - oldCount;
  std::vector<Vector3f> oldPart, newPart;
  try {
    oldPart.resize(static_cast<size_t>(total));
    newPart.resize(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    showAllocationError(0);
    return false;
  }
  splitOldNewVertices(oldPart.data(), newPart.data());
  // The smaller part is tested; with equal parts, the old one. Each array has room for all
  // points, so b can grow by the means.
  const bool oldIsTested = oldCount <= newCount;
  std::vector<Vector3f>& setA = oldIsTested ? oldPart : newPart;
  std::vector<Vector3f>& setB = oldIsTested ? newPart : oldPart;
  const int aCount = oldIsTested ? oldCount : newCount;
  int bCount = oldIsTested ? newCount : oldCount;

  int keptA = 0;
  const bool ran = merge ? mergeOverlappingPoints(setA.data(), aCount, setB.data(), bCount, radius, setA.data(),
                                                  &keptA, &bCount)
                         : removeOverlappingPoints(setA.data(), aCount, setB.data(), bCount, radius, setA.data(),
                                                   &keptA);
  if (!ran) return false;

  const int newTotal = keptA + bCount;
  // Whether the vertex sequence changed at all (a single-file model comes back as it was).
  bool reordered = newTotal != total;
  for (int i = 0; i < newTotal && !reordered; ++i) {
    const Vector3f& p = i < keptA ? setA[i] : setB[i - keptA];
    reordered = p.x != gVertices[i].x || p.y != gVertices[i].y || p.z != gVertices[i].z;
  }
  gModelLoaded = 0;
  if (newTotal >= 2) {
    mergeOldNewVertices(keptA, setA.data(), setB.data(), bCount);
  } else {
    // Below two points the shared write-back does nothing; write the one point left here.
    if (keptA == 1) gVertices[0] = setA[0];
    else if (bCount == 1) gVertices[0] = setB[0];
  }
  gOldVertexCount = keptA;
  gVertexCount = newTotal;
  if (reordered && gTriangles && gTriangleCount > 0) {
    consoleLine("The overlap pass changed the points: the %d triangles were dropped.", gTriangleCount);
    dropTriangles();
  }
  markModelChanged(kChangedPositions | (gVertexColors ? kChangedColors : 0u));
  gModelLoaded = 1;
  return true;
}
