// Rectangle selection of vertices and triangles, and the drawing of the rectangle.
#include "editing/selection.h"

#include "core/window_state.h"
#include "core/mesh_model.h"
#include "editing/editing_state.h"

#include <GL/gl.h>

#include <algorithm>

namespace {
// Stored in all three coordinates of a vertex slot that holds no pick.
constexpr float kEmptyPickedSlot = 1e9f;

void fillEmptyVertexSlots(float* slots, long long from, long long to) {
  std::fill(slots + 3 * from, slots + 3 * to, kEmptyPickedSlot);
}

// Makes the picked vertex list hold at least `count` slots, keeping its contents. When a
// larger list cannot be made the old one stays; the caller writes at most its capacity.
void growPickedVertices(int count) {
  if (count <= gPickedVertexCapacity) return;
  // The factor 3LL makes the product 64 bits wide; in a 32-bit int it would overflow for counts
  // above 715,827,882.
  float* grown = newArrayNoThrow<float>(3LL * count);
  if (!grown) return;
  std::copy(gPickedVertices, gPickedVertices + 3LL * gPickedVertexCapacity, grown);
  // Only the added tail is filled, since the slots before it were just copied.
  fillEmptyVertexSlots(grown, gPickedVertexCapacity, count);
  releaseArray(gPickedVertices);
  gPickedVertices = grown;
  gPickedVertexCapacity = count;
}

// Works like growPickedVertices, but the added entries get no filler; gPickedTriangleCount alone
// tells which ids are valid.
void growPickedTriangles(int count) {
  if (count <= gPickedTriangleCapacity) return;
  int* grown = newArrayNoThrow<int>(count);
  if (!grown) return;
  std::copy(gPickedTriangles, gPickedTriangles + gPickedTriangleCapacity, grown);
  releaseArray(gPickedTriangles);
  gPickedTriangles = grown;
  gPickedTriangleCapacity = count;
}

// The cast turns a negative index into a very large number, so one comparison rejects both ends of
// the range: -1 becomes 4294967295.
bool validCorner(int index) { return static_cast<unsigned>(index) < static_cast<unsigned>(gVertexCount); }
}  // namespace

// ---- Projection -------------------------------------------------------------------------------

WindowProjection WindowProjection::fromMatrices(const double modelview[16], const double projection[16],
                                                const int viewport[4]) {
  WindowProjection p;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0;
      // Row r of column c sits at 4 * c + r. The projection stands on the left of the product, so
      // a point passes through the modelview matrix first.
      for (int k = 0; k < 4; ++k) s += projection[4 * k + r] * modelview[4 * c + k];
      p.matrix[4 * c + r] = s;
    }
  std::copy(viewport, viewport + 4, p.viewport);
  return p;
}

bool WindowProjection::project(const Vector3f& v, float out[3]) const {
  const double* m = matrix;
  const double x = v.x, y = v.y, z = v.z;
  // w is worked out before anything is divided by it. The test is written as !(w > 0) so that a
  // NaN is rejected along with zero and negative values; out is then left unwritten.
  const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
  // A point on or behind the eye plane has no place in the window.
  if (!(w > 0)) return false;
  const double nx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
  const double ny = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
  const double nz = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
  // Maps -1..1 to the viewport: nx = 0.5 in a viewport 800 wide starting at 0 gives 0.75 * 800 =
  // 600. Points beyond the edges are not refused, they just get coordinates outside the viewport.
  out[0] = static_cast<float>(viewport[0] + (nx * 0.5 + 0.5) * viewport[2]);
  out[1] = static_cast<float>(viewport[1] + (ny * 0.5 + 0.5) * viewport[3]);
  out[2] = static_cast<float>(nz * 0.5 + 0.5);
  return true;
}

WindowProjection currentWindowProjection() {
  double modelview[16], projection[16];
  int viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  return WindowProjection::fromMatrices(modelview, projection, viewport);
}

// Each call reads both matrices and the viewport back from OpenGL. For many vertices, take one
// WindowProjection and reuse it, as the selection loops do.
bool projectToWindow(float out[3], const Vector3f& vertex) { return currentWindowProjection().project(vertex, out); }

bool insideRectangle(float x, float y, int x0, int y0, int x1, int y1) {
  return x >= std::min(x0, x1) && x <= std::max(x0, x1) && y >= std::min(y0, y1) && y <= std::max(y0, y1);
}

// ---- Picked lists -----------------------------------------------------------------------------

bool allocatePickedVertices(int count) {
  // The old list goes first, so a negative count or a failed allocation leaves no list, with
  // capacity and count both 0.
  releasePickedVertices();
  if (count < 0) return false;
  gPickedVertices = newArrayNoThrow<float>(3LL * count);
  if (!gPickedVertices) return false;
  fillEmptyVertexSlots(gPickedVertices, 0, count);
  gPickedVertexCapacity = count;
  return true;
}

bool allocatePickedTriangles(int count) {
  releasePickedTriangles();
  if (count < 0) return false;
  gPickedTriangles = newArrayNoThrow<int>(count);
  if (!gPickedTriangles) return false;
  gPickedTriangleCapacity = count;
  gPickedTriangleListCurrent = 1;
  return true;
}

void releasePickedVertices() {
  releaseArray(gPickedVertices);
  gPickedVertexCapacity = 0;
  gPickedVertexCount = 0;
}

void releasePickedTriangles() {
  releaseArray(gPickedTriangles);
  gPickedTriangleCapacity = 0;
  gPickedTriangleCount = 0;
}

// ---- Selection --------------------------------------------------------------------------------

void selectVerticesInRectangle(int x0, int y0, int x1, int y1, const WindowProjection& projection) {
  // This early return leaves the previous gPickedVertexCount as it was; it does not clear the
  // selection.
  if (!gPickedVertices || !gVertices || gVertexCount <= 0) return;
  growPickedVertices(gVertexCount);
  int picked = 0;
  float w[3];
  // The capacity test matters when growPickedVertices could not enlarge the list: picking then
  // stops at the last slot instead of writing past it.
  for (int i = 0; i < gVertexCount && picked < gPickedVertexCapacity; ++i) {
    // project() must come first, because w holds no usable coordinates when it fails.
    if (!projection.project(gVertices[i], w) || !insideRectangle(w[0], w[1], x0, y0, x1, y1)) continue;
    // Picks are packed from slot 0 over the earlier ones. Slots after the new count are not reset
    // and may still hold older positions, so readers must go by gPickedVertexCount.
    float* slot = gPickedVertices + 3LL * picked++;
    slot[0] = gVertices[i].x;
    slot[1] = gVertices[i].y;
    slot[2] = gVertices[i].z;
  }
  gPickedVertexCount = picked;
}

void selectVerticesInRectangle(int x0, int y0, int x1, int y1) {
  selectVerticesInRectangle(x0, y0, x1, y1, currentWindowProjection());
}

void selectTrianglesInRectangle(int x0, int y0, int x1, int y1, const WindowProjection& projection) {
  if (!gPickedTriangles || !gTriangles || !gVertices || gTriangleCount <= 0) return;
  growPickedTriangles(gTriangleCount);
  int picked = 0;
  float w[3];
  for (int t = 0; t < gTriangleCount && picked < gPickedTriangleCapacity; ++t) {
    const int* corners = gTriangles + 3LL * t;
    // The loop ends at the first corner that fails. validCorner has to precede the projection,
    // since it guards the access to gVertices. One corner behind the eye is enough to reject the
    // triangle.
    bool inside = true;
    for (int c = 0; c < 3 && inside; ++c)
      inside = validCorner(corners[c]) && projection.project(gVertices[corners[c]], w) &&
               insideRectangle(w[0], w[1], x0, y0, x1, y1);
    if (inside) gPickedTriangles[picked++] = t;
  }
  gPickedTriangleCount = picked;
  gPickedTriangleListCurrent = 1;
}

void selectTrianglesInRectangle(int x0, int y0, int x1, int y1) {
  selectTrianglesInRectangle(x0, y0, x1, y1, currentWindowProjection());
}

// ---- Drawing ----------------------------------------------------------------------------------

void drawSelectionRectangle(int x0, int y0, int x1, int y1) {
  // The attribute stack keeps the viewport, the matrix mode and the culling switch, but not the
  // matrices themselves; the projection therefore needs its own push and pop.
  glPushAttrib(GL_VIEWPORT_BIT | GL_TRANSFORM_BIT | GL_ENABLE_BIT);
  // The winding of the quad follows the drag direction: culling would hide half of them.
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, gViewWidth, gViewHeight);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit equals one pixel: in a view 800 wide, x = 400 falls in the middle.
  glOrtho(0, gViewWidth, 0, gViewHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBegin(GL_QUADS);
  glVertex2i(x0, y0);
  glVertex2i(x0, y1);
  glVertex2i(x1, y1);
  glVertex2i(x1, y0);
  glEnd();
  // glPopMatrix acts on the current matrix mode, so the projection must be selected again before
  // the pop.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}
