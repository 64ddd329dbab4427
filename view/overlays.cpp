// Overlays, labels and text of the 3D view.
#include "view/overlays.h"

#include "core/app_state.h"
#include "core/geometry.h"
#include "core/window_state.h"
#include "core/mesh_model.h"
#include "view/gl_scope.h"
#include "view/presets.h"
#include "view/view_state.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// Draws helper graphics over the 3D view with immediate-mode OpenGL and GLUT bitmap text. Labels
// share one path: formatLabel makes the text, drawLabel3D or drawOverlayText sets colour and
// raster position, and drawBitmapString emits the characters. The axis gizmo and corner cube first
// replace the camera through setOverlayProjection, so their size does not depend on the model,
// whereas the grid and 3D labels use the matrices already in force. Model bounds, switches and
// view angles are read from globals and not changed.
void enableSmoothLines() {
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Size of the view window that is current, or the view size when there is none.
void currentWindowSize(int& w, int& h) {
  w = gViewWidth;
  h = gViewHeight;
  if (glut_window) {
    w = glut_window->w();
    h = glut_window->h();
  }
}
}  // namespace

// The first snprintf only measures, the second writes. "(%.2f" with 1.5 measures 5, so 6 bytes are
// reserved for "(1.50" and its terminator, which the resize then drops. An empty result or a
// format error gives an empty string. The format must take exactly one double.
std::string formatLabel(const char* format, double value) {
  int n = std::snprintf(nullptr, 0, format, value);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, value);
  text.resize(static_cast<size_t>(n));
  return text;
}

void setOverlayLineState() {
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glDepthFunc(GL_LEQUAL);
  // Squeezes depth slightly towards the viewer: 0.5 becomes 0.49995. Lines lying exactly on a
  // surface drawn with the full range then pass the GL_LEQUAL test instead of flickering through
  // it.
  glDepthRange(0.0, 0.9999);
  glLineWidth(1.0f);
  glColor3ub(230, 230, 230);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_POLYGON_SMOOTH);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

// Sets fixed values for drawing filled, lit surfaces; it does not bring back whatever state was in
// force before setOverlayLineState.
void restoreSurfaceState() {
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_LIGHTING);
  glShadeModel(GL_SMOOTH);
}

// Each character moves the raster position on, so the caller must set that position first; a null
// text draws nothing.
void drawBitmapString(const char* text) {
  if (!text) return;
  for (const char* c = text; *c; ++c) {
    // The toolkit's bitmap fonts draw a blank without moving on: move by its width here.
    if (*c == ' ')
      glBitmap(0, 0, 0, 0, static_cast<GLfloat>(glutBitmapWidth(GLUT_BITMAP_HELVETICA_12, ' ')), 0, nullptr);
    else
      glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, static_cast<unsigned char>(*c));
  }
}

void drawOverlayText(const char* text, float r, float g, float b, int y) {
  int w = 1, h = 1;
  currentWindowSize(w, h);
  GlScope scope(GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_CURRENT_BIT,
                GlScope::kProjection | GlScope::kModelview | GlScope::kUnlit);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit per pixel with the origin at the bottom left, so the shift by (2, y) below is in
  // pixels.
  glOrtho(0, w, 0, h, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(2.0f, static_cast<float>(y), 0.0f);
  // Colour has to come before glRasterPos, which latches it for the bitmaps that follow; a later
  // change would not affect the text.
  glColor3f(r, g, b);
  glRasterPos2i(0, 0);
  drawBitmapString(text);
}

// GL_ALWAYS lets the label through in front of any geometry. If the point itself falls outside the
// view volume, GL marks the raster position invalid and the whole label is dropped.
void drawLabel3D(const std::string& text, float x, float y, float z, float r, float g, float b) {
  GlScope scope(GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT, GlScope::kUnlit);
  glDepthFunc(GL_ALWAYS);
  glColor3f(r, g, b);
  glRasterPos3f(x, y, z);
  drawBitmapString(text.c_str());
}

void drawText3D(const char* format, float x, float y, float z, float r, float g, float b, double value) {
  drawLabel3D(formatLabel(format, value), x, y, z, r, g, b);
}

void drawCoordinateLabel(float x, float y, float z) {
  // formatLabel takes one value at a time, so the text is joined from three parts: 1, 2.5 and -3
  // give "(1.00, 2.50, -3.00)".
  std::string text = formatLabel("(%.2f", x) + formatLabel(", %.2f", y) + formatLabel(", %.2f)", z);
  drawLabel3D(text, x, y, z, 1, 1, 1);
}

void drawTriangleIds() {
  if (!gVertices || !gTriangles || gTriangleCount <= 0) return;
  char text[16];
  for (int i = 0; i < gTriangleCount; ++i) {
    // 3LL keeps the offset in 64 bits; a 32-bit product would overflow from triangle 715827883 on.
    const int* t = gTriangles + 3LL * i;
    // Tested before the indices are used to read gVertices. A skipped triangle still uses up its
    // number, so the ids shown stay equal to positions in gTriangles.
    if (findInvalidTriangle(t, 1, gVertexCount) >= 0) continue;
    const Vector3f& a = gVertices[t[0]];
    const Vector3f& b = gVertices[t[1]];
    const Vector3f& c = gVertices[t[2]];
    std::snprintf(text, sizeof text, "%d", i);
    drawLabel3D(text, (a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3, 1, 1, 1);
  }
}

std::vector<OverlayLabel> boundingBoxLabels(const float mn[3], const float mx[3]) {
  const float corners[8][3] = {{mn[0], mn[1], mx[2]}, {mn[0], mx[1], mx[2]}, {mx[0], mn[1], mx[2]},
                               {mx[0], mx[1], mx[2]}, {mn[0], mx[1], mn[2]}, {mx[0], mn[1], mn[2]},
                               {mx[0], mx[1], mn[2]}, {mn[0], mn[1], mn[2]}};
  std::vector<OverlayLabel> labels;
  for (const auto& c : corners)
    labels.push_back({formatLabel("(%.2f", c[0]) + formatLabel(", %.2f", c[1]) + formatLabel(", %.2f)", c[2]), c[0],
                      c[1], c[2]});
  float midY = std::fabs(mn[1] + mx[1]) / 2;
  float midX = std::fabs(mn[0] + mx[0]) / 2;
  // The figures come from gModelExtent but the positions from the box passed in, so both must
  // describe the same model.
  labels.push_back({formatLabel("Length=%.2f", gModelExtent[0]), mn[0], midY, mn[2]});
  labels.push_back({formatLabel("Width=%.2f", gModelExtent[1]), mx[0], midY, mn[2]});
  labels.push_back({formatLabel("Depth=%.2f", gModelExtent[2]), midX, mx[1], mn[2]});
  return labels;
}

void drawBoundingBoxDimensions(const float mn[3], const float mx[3]) {
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kModelview);
  if (toolbarSwitchOn(kSwitchBBoxDimensions))
    for (const OverlayLabel& label : boundingBoxLabels(mn, mx))
      drawLabel3D(label.text, label.x, label.y, label.z, 1, 1, 1);
}

// The grid is centred on the origin, not on the model, at the height of the box's bottom. If the
// largest absolute bound is 5, gGridLength 2 and gGridSize 20, it spans -10..10 in steps of 1.
void drawGrid() {
  float largest = 0.0f;
  for (int i = 0; i < 3; ++i)
    largest = std::max({largest, std::fabs(gBoundingBoxMin[i]), std::fabs(gBoundingBoxMax[i])});
  float m = gGridLength * largest;
  // Written as negated comparisons so that a NaN also ends here.
  if (!(m > 0.0f) || !(gGridSize > 0.0f)) return;
  float step = 2 * m / gGridSize;
  // A step that no longer moves u (huge grid, tiny size) would never end the loop.
  if (!(step > 0.0f) || m + step == m) return;
  float y = gBoundingBoxMin[1];
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kUnlit);
  enableSmoothLines();
  glColor4f(0.1f, 0.1f, 0.1f, 1.0f);
  glBegin(GL_LINES);
  // Each u gives two lines, one along z at x = u and one along x at z = u.
  for (float u = -m; u <= m; u += step) {
    glVertex3f(u, y, -m);
    glVertex3f(u, y, m);
    glVertex3f(-m, y, u);
    glVertex3f(m, y, u);
  }
  glEnd();
}

void setOverlayProjection() {
  glViewport(0, 0, gViewWidth, gViewHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Gives 75 pixels per unit at any window size: a width of 600 covers -4..4. Overlays thus keep
  // their pixel size when the window is resized.
  glOrtho(-gViewWidth / 150.0, gViewWidth / 150.0, -gViewHeight / 150.0, gViewHeight / 150.0, 0, 100000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, 10, 0, 0, 0, 0, 1, 0);
}

void drawLineSegment(const float points[6]) {
  // With a buffer bound, glVertexPointer would read the address of points as an offset into that
  // buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, points);
  glDrawArrays(GL_LINES, 0, 2);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void drawColoredLine(const float p0[3], const float p1[3], float r, float g, float b) {
  GlScope scope(0, GlScope::kModelview | GlScope::kUnlit);
  enableSmoothLines();
  glColor3f(r, g, b);
  glBegin(GL_LINES);
  glVertex3fv(p0);
  glVertex3fv(p1);
  glEnd();
}

// Proportions follow gAxisSize: arms end at 0.4, the balls reach 0.427 and the letters start at
// 0.5, so they do not meet. Without a depth test, what is drawn later covers what came before.
void drawAxisGizmo() {
  const float a = gAxisSize;
  struct Axis {
    const char* letter;
    float color[3];
    float dir[3];
  };
  const Axis axes[3] = {{"Y", {0.7f, 0, 0}, {0, 1, 0}}, {"X", {0, 0.7f, 0}, {1, 0, 0}}, {"Z", {0, 0.7f, 1}, {0, 0, 1}}};
  GlScope scope(0, GlScope::kModelview | GlScope::kUnlit);
  glDisable(GL_DEPTH_TEST);
  enableSmoothLines();
  for (const Axis& axis : axes) {
    glColor3fv(axis.color);
    glRasterPos3f(axis.dir[0] * a / 2, axis.dir[1] * a / 2, axis.dir[2] * a / 2);
    drawBitmapString(axis.letter);
  }
  for (const Axis& axis : axes) {
    glColor3fv(axis.color);
    const float tip[3] = {axis.dir[0] * 0.4f * a, axis.dir[1] * 0.4f * a, axis.dir[2] * 0.4f * a};
    const float segment[6] = {0, 0, 0, tip[0], tip[1], tip[2]};
    drawLineSegment(segment);
    // Limits the shift to this ball; otherwise the next arm would start from this tip instead of
    // the origin.
    GlScope tipScope(0, GlScope::kModelview);
    glTranslatef(tip[0], tip[1], tip[2]);
    glutSolidSphere(0.027 * a, 10, 10);
  }
}

void drawAxisOverlay() {
  if (!toolbarSwitchOn(kSwitch3DAxis)) return;
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kProjection | GlScope::kModelview);
  setOverlayProjection();
  applyViewPreset();
  // Only turns are added here, not pan or distance, and they must follow setOverlayProjection,
  // which resets the model-view matrix.
  glRotatef(gViewRotX, 1, 0, 0);
  glRotatef(gAnimating ? gAnimationAngle : gViewRotY, 0, 1, 0);
  // The tip balls must be filled even if the model was last drawn as lines.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  drawAxisGizmo();
}

void drawCornerCube() {
  if (!gShowCube) return;
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kProjection | GlScope::kModelview | GlScope::kUnlit);
  setOverlayProjection();
  glDisable(GL_DEPTH_TEST);
  enableSmoothLines();
  glColor3f(1, 1, 1);
  // Shifting before turning makes the cube spin about its own centre. At width 600 the left edge
  // is -4 and the centre -3.75, so it stays close to the edge as the window grows.
  glTranslatef(-gViewWidth / 160.0f, -gViewHeight / 183.0f, 0.0f);
  glRotatef(gCubeSpinAngle, 1, 0, 0);
  glRotatef(gCubeSpinAngle, 0, 0, 1);
  glutWireCube(0.5);
}
