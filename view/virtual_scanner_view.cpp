// The virtual scanner's GL view and the virtual model import.
#include "view/virtual_scanner_view.h"

#include "core/console.h"
#include "formats/obj.h"
#include "formats/path_utils.h"
#include "formats/ply.h"
#include "formats/staged_mesh.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "view/frame_pacing.h"

#include <FL/Fl.H>
#include <FL/gl.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Draws the virtual scanner's scene in a GL window: a reference plane and a model, lit from the
// projector's place and covered with a pattern slide by projective texturing. While a capture
// runs, each drawn frame is also one step of it: draw picks the slide from the shared frame
// counter, reads the picture back into the capture images and finally has the phase computed. An
// FLTK check, run after event batches, keeps frames coming through an idle callback during a
// capture and otherwise redraws only when the watched state differs from the last frame's. Set-up,
// parameters, slides and capture buffers are globals that draw both reads and writes. Creating the
// view registers the check and destroying it removes both callbacks. Model files enter through a
// separate import that reads OBJ or PLY and installs the mesh.
VirtualScannerView* gVirtualScannerView = nullptr;

namespace {

// Half the height of the plane in world units. The fields of view and the collimated box in draw,
// and the corners in drawSetupOverview, write the same 6 as a literal, so a change here must reach
// them too.
constexpr float kPlaneHalfHeight = 6.0f;
constexpr double kDegrees = 57.29577951308232;

// Indices 0, 5, 10 and 15 are the diagonal. The matrices here are column-major, as glLoadMatrixf
// expects, so a translation sits in elements 12 to 14.
void identity(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// f is the cotangent of half the vertical angle: 90 degrees gives 1, and a narrower angle gives
// more and so magnifies. Element 11 copies the distance ahead of the eye into w, which makes the
// later division shrink far things. zNear must be above zero and differ from zFar.
void perspective(float m[16], double fovyDegrees, double aspect, double zNear, double zFar) {
  const double f = 1.0 / std::tan(fovyDegrees / kDegrees / 2);
  identity(m);
  m[0] = static_cast<float>(f / aspect);
  m[5] = static_cast<float>(f);
  m[10] = static_cast<float>((zFar + zNear) / (zNear - zFar));
  m[11] = -1.0f;
  m[14] = static_cast<float>(2 * zFar * zNear / (zNear - zFar));
  m[15] = 0.0f;
}

// Maps the box to -1..1 on each axis and leaves w at 1, so size does not change with distance.
// With l = -8 and r = 8, m[0] is 1/8 and m[12] is 0, which takes x = 8 to 1.
void orthographic(float m[16], double l, double r, double b, double t, double n, double f) {
  identity(m);
  m[0] = static_cast<float>(2 / (r - l));
  m[5] = static_cast<float>(2 / (t - b));
  m[10] = static_cast<float>(-2 / (f - n));
  m[12] = static_cast<float>(-(r + l) / (r - l));
  m[13] = static_cast<float>(-(t + b) / (t - b));
  m[14] = static_cast<float>(-(f + n) / (f - n));
}

// Look from eye at the origin, up (0, 1, 0).
void lookAtOrigin(float m[16], double ex, double ey, double ez) {
  // f points from the eye to the origin, s to the right and u upwards. They become the rows of the
  // rotation, with f negated because GL looks down the negative z axis. The eye must be off the y
  // axis, where f is parallel to up and the cross product has no length.
  double f[3] = {-ex, -ey, -ez};
  double len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= len;
  const double up[3] = {0, 1, 0};
  double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& v : s) v /= len;
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  identity(m);
  for (int i = 0; i < 3; ++i) {
    m[4 * i + 0] = static_cast<float>(s[i]);
    m[4 * i + 1] = static_cast<float>(u[i]);
    m[4 * i + 2] = static_cast<float>(-f[i]);
  }
  // The translation is the eye expressed in the new axes and negated, so that the eye itself lands
  // at the origin.
  m[12] = static_cast<float>(-(s[0] * ex + s[1] * ey + s[2] * ez));
  m[13] = static_cast<float>(-(u[0] * ex + u[1] * ey + u[2] * ez));
  m[14] = static_cast<float>(f[0] * ex + f[1] * ey + f[2] * ez);
}

void initScannerGl() {
  glClearColor(0, 0, 0, 0);
  glClearAccum(0, 0, 0, 0);
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  // With culling on, the winding of the plane, the cubes and the model decides what is seen: faces
  // must run counter-clockwise when viewed from outside.
  glEnable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glDepthRange(0, 1);
  glEnable(GL_NORMALIZE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  // Smoothed points and lines carry their edge coverage in alpha, so they need this blending.
  // Surfaces drawn with alpha 1 stay opaque.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Point and line smoothing only: polygon smoothing would blend the model's silhouette
  // into the plane and put false fringes into the captured frames.
  glEnable(GL_POINT_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glLineWidth(1);
}

// Two triangles in z = 0, wound to face +z, so the plane is culled when seen from behind. The
// width follows the window: h = 6 at an aspect of 4/3 gives w = 8. The white set here stays the
// current colour, and a model without colours of its own is then drawn in it.
void drawReferencePlane(float h, float aspect) {
  const float w = h * aspect;
  glColor4f(1, 1, 1, 1);
  glBegin(GL_TRIANGLES);
  glNormal3f(0, 0, 1);
  glVertex3f(-w, h, 0);
  glVertex3f(-w, -h, 0);
  glVertex3f(w, h, 0);
  glVertex3f(w, h, 0);
  glVertex3f(-w, -h, 0);
  glVertex3f(w, -h, 0);
  glEnd();
}

void drawVirtualScanModel(bool smooth) {
  const VirtualScanModel& m = gVirtualModel;
  if (m.empty()) return;
  const bool colors = !m.colors.empty();
  // Smooth shading sends one normal per vertex and can draw straight from the arrays. Flat shading
  // needs a different normal for the same vertex in each of its faces, so that path below sends
  // the corners one by one.
  if (smooth) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Vector3f), m.vertices.data());
    glNormalPointer(GL_FLOAT, sizeof(Vector3f), m.vertexNormals.data());
    if (colors) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_FLOAT, sizeof(ColorRGBA), m.colors.data());
    }
    // The count is of indices, not triangles: two triangles make 6. The pointers refer to the
    // model's own vectors, which GL reads during this call.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m.triangles.size()), GL_UNSIGNED_INT, m.triangles.data());
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    return;
  }
  glBegin(GL_TRIANGLES);
  for (int t = 0; t < m.triangleCount(); ++t) {
    const Vector3f& n = m.faceNormals[t];
    glNormal3f(n.x, n.y, n.z);
    for (int j = 0; j < 3; ++j) {
      const int i = m.triangles[3 * t + j];
      if (colors) glColor4f(m.colors[i].r, m.colors[i].g, m.colors[i].b, m.colors[i].a);
      glVertex3f(m.vertices[i].x, m.vertices[i].y, m.vertices[i].z);
    }
  }
  glEnd();
}

void drawCube(float size, float sy) {
  const float h = size / 2, hy = h * sy;
  const float v[8][3] = {{-h, -hy, -h}, {h, -hy, -h}, {h, hy, -h}, {-h, hy, -h},
                         {-h, -hy, h},  {h, -hy, h},  {h, hy, h},  {-h, hy, h}};
  const int f[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  glBegin(GL_QUADS);
  for (const auto& q : f)
    for (int i : q) glVertex3fv(v[i]);
  glEnd();
}

// Draws a line from each of the points to one common end. Stippling is the caller's to switch on
// and off, and the colour passed in remains current afterwards.
void stippledLinesFrom(const float (*from)[3], int count, const float to[3], float r, float g, float b) {
  glColor3f(r, g, b);
  glBegin(GL_LINES);
  for (int i = 0; i < count; ++i) {
    glVertex3fv(from[i]);
    glVertex3fv(to);
  }
  glEnd();
}

// Camera - 2: the two devices where the set-up puts them (scaled into the overview),
// turned towards the plane, and their lines of sight to the plane corners.
void drawSetupOverview() {
  const VirtualScanSetup& s = gVirtualSetup;
  const float projector[3] = {s.projectorX, s.projectorY, s.projectorZ};
  const float camera[3] = {s.cameraX, s.cameraY, s.cameraZ};
  const OverviewDeviceAngles angles = overviewDeviceAngles(projector, camera);
  // Places shrink by 2 in x and y and by 6 in z: a device at (12, 0, 36) is drawn at (6, 0, 6).
  // overviewDeviceAngles divides by the same numbers, so the two must change together or the
  // devices no longer turn to match their drawn places.
  const float p[3] = {s.projectorX / 2, s.projectorY / 2, s.projectorZ / 6};
  const float c[3] = {s.cameraX / 2, s.cameraY / 2, s.cameraZ / 6};
  glDisable(GL_LIGHT1);
  glColor3f(1, 1, 0);
  glPushMatrix();
  glTranslatef(p[0], p[1], p[2]);
  glRotatef(angles.projectorAboutY, 0, 1, 0);
  glRotatef(angles.projectorAboutZ, 0, 0, 1);
  drawCube(1.5f, 0.3f);
  glPopMatrix();
  glColor3f(0, 1, 1);
  glPushMatrix();
  glTranslatef(c[0], c[1], c[2]);
  glRotatef(angles.cameraAboutY, 0, 1, 0);
  glRotatef(angles.cameraAboutZ, 0, 0, 1);
  drawCube(1.0f, 1.0f);
  glPopMatrix();
  glEnable(GL_LINE_STIPPLE);
  // The pattern alternates single bits and each bit covers five pixels, which gives dashes and
  // gaps of five pixels.
  glLineStipple(5, 0xAAAA);
  const float corners[4][3] = {{-6, 6, 0}, {-6, -6, 0}, {6, -6, 0}, {6, 6, 0}};
  stippledLinesFrom(corners, 4, p, 1, 1, 0);
  stippledLinesFrom(corners, 4, c, 0, 1, 1);
  glDisable(GL_LINE_STIPPLE);
}

// A camera: a cube with a small one on top; a projector: a flat box.
void drawDevice(bool projector) {
  if (projector) {
    drawCube(1.5f, 0.3f);
    return;
  }
  drawCube(1.0f, 1.0f);
  glPushMatrix();
  glTranslatef(0, 0.5f, 0);
  drawCube(0.3f, 1.0f);
  glPopMatrix();
}

// Cameras 3 and 4: the two devices of the phase model side by side at z = 33, named.
void drawFixedDevicesOverview() {
  const OverviewLabels labels = overviewDeviceLabels(gPhaseModel);
  // The label text also decides the shapes: whichever side is named "Projector" gets the flat box
  // and the other the camera, so the wording in overviewDeviceLabels must stay in step with this
  // comparison.
  const bool projectorLeft = std::strcmp(labels.left, "Projector") == 0;
  const float origin[1][3] = {{0, 0, 0}};
  const float centre[3] = {0, 0, 33}, left[3] = {-6, 0, 33};
  glEnable(GL_LINE_STIPPLE);
  glLineStipple(5, 0xAAAA);
  stippledLinesFrom(origin, 1, centre, 1, 0, 0);
  stippledLinesFrom(origin, 1, left, 0, 1, 0);
  glDisable(GL_LINE_STIPPLE);
  glColor3f(0.75f, 0.75f, 0.75f);
  glPushMatrix();
  glTranslatef(left[0], left[1], left[2]);
  glRotatef(-10, 0, 1, 0);
  drawDevice(projectorLeft);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(centre[0], centre[1], centre[2]);
  drawDevice(!projectorLeft);
  glPopMatrix();
  // The raster colour is latched by glRasterPos, so the colour comes first.
  gl_font(FL_HELVETICA, 12);
  glColor3f(1, 0.3f, 0.7f);
  glRasterPos3f(-8.8f, 0, 33);
  gl_draw(labels.left);
  glColor3f(0, 0.7f, 1);
  glRasterPos3f(1, 0, 33);
  gl_draw(labels.centre);
}

// Leaves out untouched unless it already has the size w x h and three 8-bit channels, so buffers
// must be allocated beforehand. GL delivers the bottom row first, and the image is kept that way
// up.
void grabColorFrame(cv::Mat& out, int w, int h) {
  if (out.rows != h || out.cols != w || out.type() != CV_8UC3) return;
  // Rows are packed without padding to match the image: at a width of 5 a row has 15 bytes, where
  // the default alignment of 4 would write 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_BGR, GL_UNSIGNED_BYTE, out.data);
}

// Redraw on demand: a frame when something the view shows has changed, and one after
// another while the capture cycle runs (each frame is a step of it).
void (*gFrameListener)() = nullptr;
// Tells whether captureIdle is registered. It must change together with add_idle and remove_idle,
// or the callback could be added twice or not at all.
bool gCaptureIdleOn = false;

// What the picture depends on besides the capture cycle.
std::uint64_t scannerWatchedState(const VirtualScannerView& view) {
  FrameSignature s;
  const VirtualScanSetup& u = gVirtualSetup;
  for (float v : {u.cameraX, u.cameraY, u.cameraZ, u.projectorX, u.projectorY, u.projectorZ, u.modelOffsetX,
                  u.modelOffsetY, u.modelOffsetZ, u.lightIntensity})
    s.add(v);
  for (int v : {u.viewpoint, u.horizontalPatterns, gPhaseModel, gPhaseModelCollimating, gVirtualSlidesChanged,
                gVirtualParams.smooth ? 1 : 0, view.w(), view.h()})
    s.add(v);
  // The model counts through its revision number, not its vertices, so an edit that leaves the
  // number alone goes unnoticed here.
  s.add(gVirtualModelRevision);
  return s.h;
}

// Only asks for a redraw; the capture step itself happens in draw. Removing itself when there is
// nothing to do keeps the event loop from spinning.
void captureIdle(void*) {
  VirtualScannerView* view = gVirtualScannerView;
  // Stopped, or nowhere to draw: the check starts it again when both hold.
  if (!view || !gVirtualScanRunning || !view->shown()) {
    Fl::remove_idle(captureIdle);
    gCaptureIdleOn = false;
    return;
  }
  view->redraw();
}

// Runs after each batch of events (and each timer or frame).
void checkScannerView(void*) {
  VirtualScannerView* view = gVirtualScannerView;
  if (!view || !view->shown()) return;
  if (gVirtualScanRunning) {
    if (!gCaptureIdleOn) {
      gCaptureIdleOn = true;
      Fl::add_idle(captureIdle);
    }
    return;
  }
  // Compares with what the last frame really showed, so several changes within one batch of events
  // cost one redraw.
  if (scannerWatchedState(*view) != view->drawnSignature()) view->redraw();
}

}  // namespace

namespace {
// atan(num / den) in degrees, with den = 0 read as an infinite slope.
float slopeDegrees(float num, float den) {
  if (den == 0) return num > 0 ? 90.0f : (num < 0 ? -90.0f : 0.0f);
  return static_cast<float>(std::atan(static_cast<double>(num) / den) * kDegrees);
}
}  // namespace

// Gives the turns for the boxes of drawSetupOverview from their shrunken places. For a projector
// at (12, 0, 36) the slopes are 6/6 and 6/0: -45 degrees about y, and 90 + 90 = 180 about z. The
// flat projector box takes that extra quarter turn; the camera does not.
OverviewDeviceAngles overviewDeviceAngles(const float projector[3], const float camera[3]) {
  OverviewDeviceAngles a;
  a.projectorAboutY = -slopeDegrees(projector[2] / 6, projector[0] / 2);
  a.projectorAboutZ = slopeDegrees(projector[2] / 6, projector[1] / 2) + 90.0f;
  a.cameraAboutY = -slopeDegrees(camera[2] / 6, camera[0] / 2);
  a.cameraAboutZ = slopeDegrees(camera[2] / 6, camera[1] / 2);
  return a;
}

OverviewLabels overviewDeviceLabels(int phaseModel) {
  // Models 3 and 5 align the projector with the object: it stands in the centre.
  if (phaseModel == 3 || phaseModel == 5) return {"Camera", "Projector"};
  return {"Projector", "Camera"};
}

// Needs a current context. Returns an empty string when everything is there, otherwise the lacking
// features joined by "; ", with the last separator cut off.
std::string findMissingVirtualScannerFeatures(int viewWidth, int viewHeight) {
  std::string missing;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  // A version that is absent or does not parse leaves 0.0 and so counts as too old; "1.2" is
  // reported, while "2.1" passes.
  if (version) std::sscanf(version, "%d.%d", &major, &minor);
  if (major < 1 || (major == 1 && minor < 3)) missing += "OpenGL 1.3 (texture generation, BGR read-back); ";
  GLint depthBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  if (depthBits <= 0) missing += "a depth buffer; ";
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  if (maxTexture < viewWidth || maxTexture < viewHeight) missing += "textures as large as the view; ";
  // Empties the queue of earlier errors, so that an error found after the two calls below can only
  // come from them.
  while (glGetError() != GL_NO_ERROR) {
  }
  const float plane[4] = {1, 0, 0, 0};
  glTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glTexGenfv(GL_Q, GL_EYE_PLANE, plane);
  if (glGetError() != GL_NO_ERROR) missing += "eye-linear texture generation; ";
  if (!missing.empty()) missing.resize(missing.size() - 2);
  return missing;
}

// Only the display mode is chosen here. No context exists yet, so the GL set-up, the feature check
// and the textures wait for the first draw.
VirtualScannerView::VirtualScannerView(int x, int y, int w, int h, const char* label)
    : Fl_Gl_Window(x, y, w, h, label) {
  mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
}

// Deleting textures needs this window's context to be current. A view that was never drawn has no
// texture names and skips that.
VirtualScannerView::~VirtualScannerView() {
  if (gVirtualScannerView == this) gVirtualScannerView = nullptr;
  if (context() && textures_[0]) {
    make_current();
    glDeleteTextures(4, textures_);
  }
}

// Runs every frame but uploads only the first time or when the slides are flagged as changed. The
// four texture names are made once and refilled later.
void VirtualScannerView::uploadSlides() {
  if (!gVirtualSlidesChanged && textures_[0]) return;
  gVirtualSlidesChanged = 0;
  if (!textures_[0]) glGenTextures(4, textures_);
  // Slides are single-channel bytes with no padding between rows, so their width need not be a
  // multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 4; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Points outside the slide repeat its edge pixels; the default wrapping would tile the pattern
    // over them.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const cv::Mat& slide = gVirtualPatternSlides[i];
    // A missing slide becomes one white texel, which leaves the lit colours unchanged when the
    // texture is multiplied in.
    if (slide.empty()) {
      const unsigned char white = 255;
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 1, 1, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, &white);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, slide.cols, slide.rows, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   slide.data);
    }
  }
  glBindTexture(GL_TEXTURE_2D, textures_[boundSlide_]);
}

void VirtualScannerView::draw() {
  ++framesDrawn;
  const int W = w(), H = h();
  // FLTK reports the context as invalid when it is new or the window was resized; the fixed state
  // is set again then.
  if (!valid()) {
    initScannerGl();
    glViewport(0, 0, W, H);
  }
  if (!checkedFeatures) {
    checkedFeatures = true;
    missingFeatures = findMissingVirtualScannerFeatures(W, H);
    if (!missingFeatures.empty())
      consoleLine("The virtual scanner cannot work here; this OpenGL lacks: %s", missingFeatures.c_str());
  }
  uploadSlides();
  VirtualScanSetup& s = gVirtualSetup;
  VirtualScanParameters& p = gVirtualParams;
  // The distance between the devices is taken along the axis in which the pattern varies: y for
  // horizontal patterns, x otherwise. Projector x = 0 and camera x = 6 give a distanceD of 6.
  const float b = s.horizontalPatterns ? s.projectorY : s.projectorX;
  const float c = s.horizontalPatterns ? s.cameraY : s.cameraX;
  p.distanceD = std::fabs(c - b);
  p.distanceL = s.cameraZ;
  // A device at or behind the plane gets a tiny distance instead, which keeps the division below
  // defined and the near plane above zero.
  const double pz = s.projectorZ > 0 ? s.projectorZ : 1e-3, cz = s.cameraZ > 0 ? s.cameraZ : 1e-3;
  // The angle lets a half height of 6 fill the picture at the device's z distance: pz = 36 gives 2
  // x atan(1/6), about 18.9 degrees, with the near plane at 6.
  const double fp = 2 * std::atan(6.0 / pz) * kDegrees, nearP = pz / 6;
  const double fc = 2 * std::atan(6.0 / cz) * kDegrees, nearC = cz / 6;
  p.fieldOfView = static_cast<float>(fc);
  const double aspect = H > 0 ? static_cast<double>(W) / H : 1.0;

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Viewpoints 2 to 4 look at the scene from fixed places through a narrow 11 degree angle. Any
  // other value uses the scanning camera itself.
  switch (s.viewpoint) {
    case 2: perspective(cameraProjection, 11, aspect, nearC, nearC + 10000); lookAtOrigin(cameraView, 0, 55, 150); break;
    case 3: perspective(cameraProjection, 11, aspect, nearC, nearC + 10000); lookAtOrigin(cameraView, -23, 30, 120); break;
    case 4: perspective(cameraProjection, 11, aspect, nearC, nearC + 10000); lookAtOrigin(cameraView, 30, 200, 200); break;
    default:
      perspective(cameraProjection, fc, aspect, nearC, nearC + 10000);
      lookAtOrigin(cameraView, s.cameraX, s.cameraY, s.cameraZ);
  }
  float projectorProjection[16], projectorView[16];
  // A collimating projector sends parallel rays, so its slide keeps its size at any depth. At an
  // aspect of 4/3 the box reaches 8 to each side, the half width of the plane.
  if (gPhaseModelCollimating)
    orthographic(projectorProjection, -6 * aspect, 6 * aspect, -6 * aspect, 6 * aspect, 0.01, 100000);
  else
    perspective(projectorProjection, fp, aspect, nearP, nearP + 10000);
  lookAtOrigin(projectorView, s.projectorX, s.projectorY, s.projectorZ);

  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(cameraProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(cameraView);
  glViewport(0, 0, W, H);
  const float diffuse[4] = {s.lightIntensity, s.lightIntensity, s.lightIntensity, 1};
  const float lightPosition[4] = {s.projectorX, s.projectorY, s.projectorZ, 1};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // GL transforms the position by the modelview matrix current at this call, so the camera's view
  // must already be loaded for the light to stand at the projector in world space.
  glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
  glEnable(GL_LIGHT0);

  // T = bias x projection x view of the projector; its rows are the eye planes, given
  // while the camera's view is loaded so that they act on world positions.
  static const float kBias[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
  float pb[16], t[16];
  // The factor applied first to a point is passed first. The bias comes last and moves -1..1 to
  // the 0..1 of texture coordinates: -1 becomes 0 and 0 becomes 0.5.
  multiplyMatrices(projectorProjection, kBias, pb);
  multiplyMatrices(projectorView, pb, t);
  const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
  const GLenum gens[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
  // All four coordinates are needed: the lookup divides S and T by Q, which spreads the slide with
  // distance from a perspective projector.
  for (int i = 0; i < 4; ++i) {
    float row[4];
    getMatrixRow(row, i, t);
    glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(coords[i], GL_EYE_PLANE, row);
    glEnable(gens[i]);
  }

  // Read once, because the phase step below may clear the flag within this same frame.
  const bool running = gVirtualScanRunning != 0;
  const VirtualFrameStep step = virtualFrameStep(gVirtualFrameCounter, gVirtualStepDelay);
  // A negative pattern means that this step names no slide; the last one stays bound, as it does
  // when the capture is stopped.
  if (running && step.pattern >= 0) boundSlide_ = step.pattern;
  glBindTexture(GL_TEXTURE_2D, textures_[boundSlide_]);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  // Lets the current colour set the material under lighting; without it the model's own colours
  // would have no effect.
  glEnable(GL_COLOR_MATERIAL);
  drawReferencePlane(kPlaneHalfHeight, static_cast<float>(aspect));
  if (!gVirtualModel.empty()) {
    glPushMatrix();
    // The eye planes were fixed before this shift, so the slide keeps its place in the world and
    // falls differently on the model as it moves.
    glTranslatef(s.modelOffsetX, s.modelOffsetY, s.modelOffsetZ);
    drawVirtualScanModel(p.smooth);
    glPopMatrix();
  }
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  for (GLenum g : gens) glDisable(g);
  glDisable(GL_ALPHA_TEST);

  // Read before the overview devices are drawn, so the depths belong to the plane and the model
  // alone. The rows run from the bottom up.
  if (recordDepth) {
    lastDepth.assign(static_cast<size_t>(W) * H, 1.0f);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, lastDepth.data());
  }

  if (running) {
    if (step.action == VirtualFrameAction::CaptureObject) {
      grabColorFrame(gVirtualColorCaptures[step.slot], W, H);
      // The model leaves the view: the reference frames show the bare plane.
      if (step.slot == 3) s.modelOffsetZ = -30000.0f;
    } else if (step.action == VirtualFrameAction::CaptureReference) {
      cv::Mat colour(H, W, CV_8UC3);
      grabColorFrame(colour, W, H);
      cv::Mat& grey = gVirtualGrayCaptures[step.slot];
      // Converts only into an image that already has the view's size; otherwise the slot keeps its
      // old content.
      if (grey.rows == H && grey.cols == W) cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    } else if (step.action == VirtualFrameAction::ComputePhase) {
      const ReadResult r = finishVirtualCaptureCycle();
      if (!r.ok) {
        // A cycle that produced nothing stops the capture; the window says why, once.
        consoleLine("%s", r.message.c_str());
        gVirtualScanRunning = 0;
        gVirtualScanTriangulationOn = 0;
        gVirtualScanStopReason = virtualScanSetUp() ? r.message : kVirtualScanNotSetUpText;
      }
    }
    // Progress is counted in drawn frames, not in time, so a redraw from any cause during a
    // capture moves it on by one step.
    ++gVirtualFrameCounter;
  }

  // Drawn after the capture step, so the device shapes and labels stay out of the captured images.
  // The colour record below does include them.
  if (s.viewpoint >= 2 && s.viewpoint <= 4) {
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    if (s.viewpoint == 2)
      drawSetupOverview();
    else
      drawFixedDevicesOverview();
  }
  if (recordColor) {
    lastColor.assign(static_cast<size_t>(W) * H * 3, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, lastColor.data());
  }
  // Taken at the end because this frame may itself have cleared the slide flag or moved the model;
  // an earlier value would trigger a needless extra redraw.
  drawnSignature_ = scannerWatchedState(*this);
  if (gFrameListener) gFrameListener();
}

// There is one slot: a new listener replaces the old one, and null turns the call off. It runs at
// the end of draw, before FLTK swaps the buffers.
void setVirtualScannerFrameListener(void (*listener)()) { gFrameListener = listener; }

// Any earlier view is destroyed first, which also removes its check, so the one added below is
// registered once. The parent is opened around the constructor so that the view becomes its child.
VirtualScannerView* createVirtualScannerGlWindow(Fl_Group* parent, int x, int y) {
  destroyVirtualScannerGlWindow();
  if (parent) parent->begin();
  auto* view = new VirtualScannerView(x, y, gScannerViewWidth, gScannerViewHeight, "Real-time Virtual 3D Scanner");
  if (parent) {
    parent->end();
    parent->redraw();
  }
  gVirtualScannerView = view;
  Fl::add_check(checkScannerView);
  if (parent && parent->visible_r()) view->show();
  return view;
}

// May be called when no view exists. The callbacks go first and the global pointer is cleared
// before the delete, so nothing can reach a half-destroyed view; leaving the parent first keeps
// the group from holding a dead child.
void destroyVirtualScannerGlWindow() {
  Fl::remove_check(checkScannerView);
  Fl::remove_idle(captureIdle);
  gCaptureIdleOn = false;
  if (!gVirtualScannerView) return;
  VirtualScannerView* view = gVirtualScannerView;
  gVirtualScannerView = nullptr;
  if (view->parent()) view->parent()->remove(view);
  delete view;
}

// The reader is chosen by the file's extension. A file that cannot be read returns before the
// install step, so the current model is not replaced. The caller gets a fixed text for the file
// type, not the reader's own error.
ReadResult importVirtualScanModelFile(const std::string& path) {
  static const char* kObjMessage =
      "File data doesn't match or incompatible file. Please try to match your file with the sample obj file of this "
      "software.";
  static const char* kPlyMessage = "File data doesn't match or incompatible file.";
  StagedMesh mesh;
  const char* message = nullptr;
  if (hasExtension(path, "obj")) {
    std::string error;
    message = kObjMessage;
    if (readObjFile(path.c_str(), mesh, error) != kObjLoaded) return ReadResult::failure(message);
  } else if (hasExtension(path, "ply")) {
    std::string error;
    message = kPlyMessage;
    if (!readPlyStaged(path.c_str(), &mesh, &error)) return ReadResult::failure(message);
  } else {
    return ReadResult::failure(kPlyMessage);
  }
  // The indices are copied into a vector that can be handed over, while vertices and colours are
  // moved out of the mesh, which must not be used for them afterwards.
  std::vector<int> triangles(mesh.triangleData(), mesh.triangleData() + mesh.triangleIntCount());
  std::string why;
  if (!installVirtualModel(std::move(mesh.vertices), std::move(triangles), std::move(mesh.colors), &why))
    return ReadResult::failure(message);
  return ReadResult::success();
}
