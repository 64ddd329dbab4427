// Rigid and scaling transforms of the model's positions, and the mirrors.
// Reads and writes gVertices, gTriangles (winding only), the normals and the bounds.
#include "editing/transforms.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool transformAllowed() {
  if (gScanningOn) {
    platform::showMessage("Warning", "Real-time surface scanning is ON, please stop it first.",
                          platform::MessageIcon::Information);
    return false;
  }
  return gVertices && gVertexCount > 0;
}

// Reverses the corner order of the triangles whose corners all lie in [first, last).
void reverseWinding(int first, int last) {
  if (!gTriangles) return;
  for (int t = 0; t < gTriangleCount; ++t) {
    int* c = gTriangles + 3LL * t;
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && c[k] >= first && c[k] < last;
    if (inside) std::swap(c[0], c[2]);
  }
}

// The model changed its positions (and maybe winding): bounds when asked, normals when
// there are triangles, and the view's copies.
void finishTransform(bool refreshBounds, bool windingChanged) {
  if (refreshBounds) updateModelBounds();
  unsigned marks = kChangedPositions;
  if (gTriangleCount > 0 && gFaceNormals) {
    computeFaceNormals(gVertices, gTriangles, gTriangleCount, gFaceNormals);
    updateVertexNormals();
    marks |= kChangedNormals;
  }
  if (windingChanged) {
    marks |= kChangedTriangles;
    freeTriangleAdjacency();
  }
  markMeshRewritten();
  markModelChanged(marks);
}

}  // namespace

TransformPart chooseTransformPart(bool oldMeshOn, bool newMeshOn) {
  const int oldCount = std::clamp(gOldVertexCount, 0, std::max(0, gVertexCount));
  if (oldMeshOn) return {0, oldCount, false};
  if (newMeshOn) return {oldCount, gVertexCount, false};
  return {0, gVertexCount, true};
}

bool translateModel(float x, float y, float z, bool& oldMeshOn, bool& newMeshOn) {
  if (!transformAllowed()) return false;
  const TransformPart part = chooseTransformPart(oldMeshOn, newMeshOn);
  if (oldMeshOn) newMeshOn = false;
  else if (newMeshOn) oldMeshOn = false;
  for (int i = part.first; i < part.last; ++i) {
    gVertices[i].x += x;
    gVertices[i].y += y;
    gVertices[i].z += z;
  }
  finishTransform(part.all, false);
  return true;
}

bool rotateModel(float xDegrees, float yDegrees, float zDegrees, bool oldMeshOn, bool newMeshOn) {
  if (!transformAllowed()) return false;
  const TransformPart part = chooseTransformPart(oldMeshOn, newMeshOn);
  const float ax = static_cast<float>(xDegrees / 57.29577951308232);
  const float ay = static_cast<float>(yDegrees / 57.29577951308232);
  const float az = static_cast<float>(zDegrees / 57.29577951308232);
  const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
  const float sz = std::sin(az), cz = std::cos(az);
  for (int i = part.first; i < part.last; ++i) {
    const float x = gVertices[i].x, y = gVertices[i].y, z = gVertices[i].z;
    const float y1 = y * cx + z * sx, z1 = z * cx - y * sx;
    const float x2 = x * cy - z1 * sy, z2 = z1 * cy + x * sy;
    const float x3 = x2 * cz + y1 * sz, y3 = y1 * cz - x2 * sz;
    gVertices[i] = Vector3f(x3, y3, z2);
  }
  finishTransform(part.all, false);
  return true;
}

bool scaleModel(float factor, bool oldMeshOn, bool newMeshOn) {
  if (!transformAllowed()) return false;
  const TransformPart part = chooseTransformPart(oldMeshOn, newMeshOn);
  scalePoints(part.last - part.first, gVertices + part.first, factor);
  // A negative factor is a mirror through the origin: the surface keeps its outside.
  if (factor < 0) reverseWinding(part.first, part.last);
  finishTransform(part.all, factor < 0);
  return true;
}

bool fitModelInUnitBox() {
  if (!transformAllowed()) return false;
  // The stored box may be stale after a part transform: measure the model as it is.
  updateModelBounds();
  const float* mn = gBoundingBoxMin;
  const float* mx = gBoundingBoxMax;
  if (mx[0] - mn[0] <= 0 && mx[1] - mn[1] <= 0 && mx[2] - mn[2] <= 0) return false;
  normalizeToUnitBox(gVertexCount, gVertices, mn[0], mn[1], mn[2], mx[0], mx[1], mx[2]);
  finishTransform(true, false);
  return true;
}

bool mirrorModel(int axis) {
  if (axis < 0 || axis > 2 || !transformAllowed()) return false;
  for (int i = 0; i < gVertexCount; ++i) {
    float* c[3] = {&gVertices[i].x, &gVertices[i].y, &gVertices[i].z};
    *c[axis] = -*c[axis];
  }
  reverseWinding(0, gVertexCount);
  finishTransform(true, true);
  return true;
}

void fitMeshInUnitBoxCb(Fl_Widget*, void*) { fitModelInUnitBox(); }
void mirrorYZCb(Fl_Widget*, void*) { mirrorModel(0); }
void mirrorXZCb(Fl_Widget*, void*) { mirrorModel(1); }
void mirrorXYCb(Fl_Widget*, void*) { mirrorModel(2); }
