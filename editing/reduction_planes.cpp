// Drawing of the cutting planes of the data reduction.
#include "editing/reduction_planes.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "editing/editing_state.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Spinner.H>
#include <GL/gl.h>

#include <cmath>

namespace {
// The z component is 0 because both planes contain the z axis. A pick on that axis, or a depth
// equal to the top of the box, makes x and y 0; the length test then gives the zero vector instead
// of dividing by zero.
void storeUnitNormal(float x, float y, float out[3]) {
  const float length = std::sqrt(x * x + y * y);
  if (length < 1e-6f) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = x / length;
  out[1] = y / length;
  out[2] = 0.0f;
}

// The direction (px, py) turned by `angle` about z, with the sine and cosine in float.
void turnedDirection(float px, float py, float angle, float& u, float& w) {
  // The angle is in radians: (1, 0) turned by pi/2 gives (0, 1).
  const float c = std::cos(angle), s = std::sin(angle);
  u = px * c - py * s;
  w = px * s + py * c;
}

// One side of the quad lies on the z axis and the other stands at (x, y), so the plane ends at
// that point and does not continue beyond it.
void drawPlane(float x, float y, float zLow, float zHigh) {
  glBegin(GL_POLYGON);
  glVertex3f(0.0f, 0.0f, zLow);
  glVertex3f(0.0f, 0.0f, zHigh);
  glVertex3f(x, y, zHigh);
  glVertex3f(x, y, zLow);
  glEnd();
}
}  // namespace

void computeCuttingPlaneNormals(float px, float py, float zmax, float depth, float angle, float green[3],
                                float red[3]) {
  // For the pick (3, 4), zmax 10 and depth 5, height is 5 and the green vector is (20, -15), which
  // becomes (0.8, -0.6, 0). A depth above zmax makes height negative and turns both normals round.
  const float height = zmax - depth;
  float u = 0, w = 0;
  turnedDirection(px, py, angle, u, w);
  storeUnitNormal(height * py, -height * px, green);
  storeUnitNormal(height * w, -height * u, red);
}

void drawCuttingPlanes(const float boxMin[3], const float boxMax[3], const Vector3f& pick, float depth, float angle) {
  (void)boxMin;  // the planes reach from the depth to the top of the box only
  const float zmax = boxMax[2];
  float u = 0, w = 0;
  turnedDirection(pick.x, pick.y, angle, u, w);
  glColor4f(0.0f, 0.5f, 0.0f, 0.5f);
  drawPlane(pick.x, pick.y, depth, zmax);
  glColor4f(0.5f, 0.0f, 0.0f, 0.5f);
  drawPlane(u, w, depth, zmax);
  // The normals are stored as part of drawing, so this function leaves their last values in place
  // while the planes are hidden.
  computeCuttingPlaneNormals(pick.x, pick.y, zmax, depth, angle, gCuttingPlaneNormal1, gCuttingPlaneNormal2);
}

// The pointer tests come before value() is called. drawReductionPlanes also relies on them when it
// reads the depth spinner.
bool cuttingPlanesShown() {
  return gPointPicked && gModelLoaded && gCuttingDepthSpinner && gCuttingPlanesToggle &&
         gCuttingPlanesToggle->value();
}

void setTranslucentPlaneState() {
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // With GL_ONE the scene keeps its full colour and each plane adds its colour times alpha, here
  // 0.5 * 0.5 = 0.25 in one channel. Sums do not depend on the order in which the two planes are
  // drawn.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
}

void drawReductionPlanes() {
  if (!cuttingPlanesShown()) return;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  setTranslucentPlaneState();
  drawCuttingPlanes(gBoundingBoxMin, gBoundingBoxMax, gPickPoint,
                    static_cast<float>(gCuttingDepthSpinner->value()), static_cast<float>(gCuttingDepth));
  glPopMatrix();
  glPopAttrib();
}
