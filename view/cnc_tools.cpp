// The CNC tools in the view.
#include "view/cnc_tools.h"

#include "cnc/cnc_state.h"
#include "cnc/material_removal.h"
#include "view/view_state.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>

namespace {

// Draws the selected CNC tools and triggers the cut. drawCuttingTools is the frame's entry: it
// leaves early without loaded or selected tools, draws the boxes for the two-tool setup, lets
// drawToolsAndCut draw the shafts and balls and call cutWorkpiece, and then adds the tool models
// that are switched on. Positions, radii and the tool angle come from the shared CNC state, which
// is read afresh each frame; of these, this code itself writes only gToolAngle. The drawing
// helpers save and restore the matrix around their own transforms.
constexpr int kSlices = 20;
constexpr int kStacks = 20;
const GLfloat kShaftGrey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
const GLfloat kSecondToolGrey[4] = {0.2f, 0.2f, 0.2f, 1.0f};
const GLfloat kBitModelColour[4] = {0.391f, 0.588f, 0.604f, 1.0f};
const GLfloat kMillModelColour[4] = {0.0f, 0.7f, 0.7f, 1.0f};

// With lighting on, GL takes the surface colour from the material, not from glColor.
void diffuse(const GLfloat colour[4]) { glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour); }

// A shaft of the given radius along local +z with its end disc at the origin.
void drawShaft(GLUquadric* q, float radius) {
  // A GLU cylinder starts at z = 0, grows towards +z and is open at both ends; the disc closes the
  // lower one.
  gluCylinder(q, radius, radius, kToolShaftLength, kSlices, kStacks);
  drawDisc(0, 0, radius);
}

// A ball end: the sphere at the reference point and the shaft again above it.
void drawBallEnd(GLUquadric* q, const Matrix4f& placement, float radius) {
  glPushMatrix();
  glMultMatrixf(placement.m);
  // Centred on the placement's origin with the shaft's own radius, so the lower half stands out
  // below the shaft as a round tip.
  gluSphere(q, radius, kSlices, kStacks);
  gluCylinder(q, radius, radius, kToolShaftLength, kSlices, kStacks);
  glPopMatrix();
}

void drawPlacedShaft(GLUquadric* q, const Matrix4f& placement, float radius) {
  glPushMatrix();
  glMultMatrixf(placement.m);
  drawShaft(q, radius);
  glPopMatrix();
}

// The six quads of a box given by its eight corners (corner k has x from bit 0, y from
// bit 1 and the far end from bit 2 of k).
void drawBoxQuads(const Vector3f c[8]) {
  // Each face walks round its edge, so neighbouring entries differ in one bit: 0, 1, 3, 2. In
  // counting order 0, 1, 2, 3 the quad would cross itself.
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  glBegin(GL_QUADS);
  for (const auto& face : faces)
    for (int k : face) glVertex3f(c[k].x, c[k].y, c[k].z);
  glEnd();
}

void drawBoxWithState(const Vector3f corners[8], const ColorRGBA& color, bool depthWrites) {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // With depth writes off, the box does not hide what is drawn behind it later. The attribute pop
  // below brings the mask back.
  if (!depthWrites) glDepthMask(GL_FALSE);
  glColor4f(color.r, color.g, color.b, color.a);
  drawBoxQuads(corners);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
  glPopAttrib();
}

// The tool model at a tool: translate, turn by the tool angle about y, then `shift` along z.
void drawToolModel(float x, float y, float z, float shift, int triangleCount, const Vector3f* vertices,
                   const Vector3f* faceNormals, const int* triangles) {
  // GL applies the last transform to a vertex first: the shift runs along the tool's own z, then
  // the turn, then the move to the tool. A shift of 15 therefore tilts with the tool.
  glPushMatrix();
  glTranslatef(x, y, z);
  glRotatef(-gToolAngle, 0, 1, 0);
  glTranslatef(0, 0, shift);
  drawFlatTriangles(triangleCount, vertices, faceNormals, triangles);
  glPopMatrix();
}

void drawBitModelAt(float x, float y, float z) {
  diffuse(kBitModelColour);
  drawToolModel(x, y, z, 15.0f, gBitModelTriangleCount, gBitModelVertices, gBitModelFaceNormals, gBitModelTriangles);
}

void drawMillModelAt(float x, float y, float z) {
  diffuse(kMillModelColour);
  drawToolModel(x, y, z, 0.0f, gMillModelTriangleCount, gMillModelVertices, gMillModelFaceNormals,
                gMillModelTriangles);
}

}  // namespace

void drawDisc(float cx, float cy, float radius) {
  // 0.31415927 is a twentieth of a full turn, 18 degrees. Each pass turns the last corner by it,
  // which needs one sine and cosine for the whole disc: radius 2 starts at (2, 0) and goes on to
  // about (1.90, 0.62).
  const float c = std::cos(0.31415927f), s = std::sin(0.31415927f);
  float ox = radius, oy = 0;
  glBegin(GL_POLYGON);
  // Faces -z, away from the shaft that rises towards +z.
  glNormal3f(0, 0, -1);
  for (int i = 0; i < 20; ++i) {
    glVertex3f(cx + ox, cy + oy, 0);
    const float nx = ox * c - oy * s;
    oy = ox * s + oy * c;
    ox = nx;
  }
  glEnd();
}

void drawFlatTriangles(int triangleCount, const Vector3f* v, const Vector3f* n, const int* t) {
  // Missing arrays draw nothing. The indices in t are used as they are, so each must lie within v.
  if (!v || !n || !t || triangleCount <= 0) return;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < triangleCount; ++i) {
    glNormal3f(n[i].x, n[i].y, n[i].z);
    for (int k = 0; k < 3; ++k) {
      const Vector3f& p = v[t[3 * i + k]];
      glVertex3f(p.x, p.y, p.z);
    }
  }
  glEnd();
}

void drawTranslucentBox(const Vector3f& a, const Vector3f& b, const ColorRGBA& color) {
  Vector3f corners[8];
  // Bits of k choose between a and b: k = 5 (binary 101) takes x from b, y from a and z from b,
  // the order drawBoxQuads expects.
  for (int k = 0; k < 8; ++k)
    corners[k] = Vector3f(k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z);
  drawBoxWithState(corners, color, true);
}

void drawCornerBox(const Vector3f corners[8], const ColorRGBA& color) { drawBoxWithState(corners, color, false); }

void drawToolBoxes() {
  if (!gShowBoundingBox) return;
  if (gBallMillTool) {
    // A cube around the ball: radius 3 at (10, 0, 5) reaches from (7, -3, 2) to (13, 3, 8).
    const float r = gCutterRadius;
    drawTranslucentBox(Vector3f(gToolX - r, gToolY - r, gToolZ - r), Vector3f(gToolX + r, gToolY + r, gToolZ + r),
                       ColorRGBA(0.2f, 0.9f, 0.6f, 0.2f));
  } else if (gRotatedBitTool) {
    drawCornerBox(gToolBoxCorners, ColorRGBA(0.7f, 0.4f, 0.0f, 0.8f));
    drawTranslucentBox(gToolBoxMin, gToolBoxMax, ColorRGBA(0.0f, 0.5f, 0.4f, 0.3f));
  }
}

void drawToolsAndCut() {
  const CncTool tool = selectedCncTool();
  if (tool == CncTool::None) return;
  GLUquadric* q = gluNewQuadric();
  if (q) {
    gluQuadricNormals(q, GLU_SMOOTH);
    gluQuadricTexture(q, GL_TRUE);
    // Covers the material, lighting, blending and polygon mode set below, so none of it reaches
    // later drawing.
    glPushAttrib(GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT);
    glPushMatrix();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    diffuse(kShaftGrey);
    // The angle survives only while the rotated bit is selected.
    if (tool != CncTool::RotatedBit) gToolAngle = 0;
    if (tool == CncTool::TwoTools) {
      drawPlacedShaft(q, translationPlacement(gBitX, gBitY, gBitZ), gCutterRadius);
      diffuse(kSecondToolGrey);
      const Matrix4f vertical = verticalToolPlacement(gTool2X, gTool2Y, gTool2Z);
      drawPlacedShaft(q, vertical, gCutter2Radius);
      if (gTwoToolBallMill) drawBallEnd(q, vertical, gCutter2Radius);
    } else {
      // Asked for after the angle reset above, so shaft and tool model see the same angle state.
      const Matrix4f placement = singleToolPlacement(tool);
      drawPlacedShaft(q, placement, gCutterRadius);
      if (tool == CncTool::BallMill) drawBallEnd(q, placement, gCutterRadius);
    }
    glPopMatrix();
    glPopAttrib();
    gluDeleteQuadric(q);
  }
  // Outside the quadric's block: the workpiece is cut even when GLU could not supply a quadric and
  // no shaft was drawn.
  cutWorkpiece();
}

void drawCuttingTools() {
  if (!gToolsLoaded) return;
  const CncTool tool = selectedCncTool();
  if (tool == CncTool::None) return;
  if (tool == CncTool::TwoTools) drawToolBoxes();
  drawToolsAndCut();
  glPushAttrib(GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT);
  glPushMatrix();
  glEnable(GL_LIGHTING);
  // With two tools the models sit at separate positions, the bit at the first tool and the mill at
  // the second; with a single tool both use that tool's position.
  if (tool == CncTool::TwoTools) {
    if (gShowBitModel) drawBitModelAt(gBitX, gBitY, gBitZ);
    if (gShowMillModel) drawMillModelAt(gTool2X, gTool2Y, gTool2Z);
  } else {
    if (gShowBitModel) drawBitModelAt(gToolX, gToolY, gToolZ);
    if (gShowMillModel) drawMillModelAt(gToolX, gToolY, gToolZ);
  }
  glPopMatrix();
  glPopAttrib();
}
