// The 3D view window and its frame: one frame per display call, drawn on demand (see
// view/frame_pacing.h).
#include "view/view_window.h"

#include "view/camera_texture.h"

#include "cnc/cnc_state.h"
#include "core/app_state.h"
#include "core/command_gate.h"
#include "core/console.h"
#include "core/progress.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/object_list.h"
#include "core/window_state.h"
#include "core/topology.h"
#include "editing/editing_state.h"
#include "editing/reduction_planes.h"
#include "platform/platform.h"
#include "scanning/scanning_state.h"
#include "view/clip_planes.h"
#include "view/cnc_tools.h"
#include "view/draw_model.h"
#include "view/frame_pacing.h"
#include "view/gl_scope.h"
#include "view/lights.h"
#include "view/model_sync.h"
#include "view/overlays.h"
#include "view/presets.h"
#include "view/view_input.h"
#include "view/view_state.h"

#include <GL/glew.h>
#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Group.H>
#include <FL/glut.H>
#include <GL/glu.h>
#include <opencv2/core/mat.hpp>

#include <cmath>
#include <cstdio>

int gViewWindowId = 0;
Fl_Glut_Window* gViewWindow = nullptr;

// Defined with the VTK pipelines (core/vtk_bridge.h, which pulls in the VTK headers).
extern int gObjectPipelineCount;

namespace {
bool gGlLoaderReady = false;
bool gGlStateReady = false;

// The sum S of the extent components: the scale of the scene.
double extentSum() { return double(gModelExtent[0]) + gModelExtent[1] + gModelExtent[2]; }

void ensureViewGlState() {
  if (gGlStateReady || !viewGlContextCurrent()) return;
  initGlLoader();
  initViewGlState();
  // The toolkit builds the bitmap font's display lists on first use, and some drivers
  // leave an error behind while doing so; build them now, outside any frame.
  gl_font(FL_HELVETICA, 12);
  while (glGetError() != GL_NO_ERROR) {
  }
  gGlStateReady = true;
}

// Projective texturing: bias matrix mapping -1..1 to 0..1.
const float kBiasMatrix[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};

void multiplyColumnMajor(const float a[16], const float b[16], float out[16]) {
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
      r[4 * c + row] = s;
    }
  for (int i = 0; i < 16; ++i) out[i] = r[i];
}

struct BusyText {
  const int* flag;
  const char* text;
};
// In this order; the last set flag wins.
const BusyText kBusyTexts[] = {{&gBusyGenerating, "Generating meshes (Please wait...)"},
                               {&gBusyDecimating, "Decimating meshes (Please wait...)"},
                               {&gBusyFillingHoles, "Filling holes (Please wait...)"},
                               {&gBusySmoothing, "Smoothing meshes (Please wait...)"},
                               {&gBusySmoothingPoints, "Smoothing point clouds (Please wait...)"},
                               {&gBusySubdividing, "Subdividing meshes (Please wait...)"},
                               {&gBusyMerging, "Merging meshes (Please wait...)"},
                               {&gBusyVoxelizing, "Voxelizing meshes (Please wait...)"},
                               {&gBusyRegistering, "Registering meshes (Please wait...)"},
                               {&gBusyFiltering, "Filtering points/meshes (Please wait...)"},
                               {&gBusyReadingFiles, "Reading files (Please wait...)"}};

void drawCountRow(const char* format, int value, int y) {
  if (value <= 0) return;
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  drawOverlayText(text, 1, 1, 1, y);
}

void drawTextRows() {
  drawCountRow("Removed Triangles: %d", gRemovedTriangleCount, 215);
  drawCountRow("Removed Vertices: %d", gRemovedDuplicateCount, 200);
  drawCountRow("Picked Triangles: %d", gPickedTriangleCount, 185);
  drawCountRow("Picked Vertices: %d", gPickedVertexCount, 170);
  drawCountRow("Vertices: %d", gVertexCount, 155);
  drawCountRow("Faces: %d", gTriangleCount, 140);
  // Without an object list, the batch objects or scan patches kept as VTK pipelines.
  drawCountRow("Objects: %d", gObjectCount >= 1 ? gObjectCount : gObjectPipelineCount, 125);
  drawFpsCounter();
  applyBusyStatusText();
  drawOverlayText(gStatusText, 1, 1, 1, 5);
}

// Frame counter state.
double gFpsLastUpdate = -1.0;
int gFpsFrames = 0;

void setLightSwitches() {
  for (int i = 0; i < 5; ++i) {
    if (gLightEnabled[i])
      glEnable(GL_LIGHT0 + i);
    else
      glDisable(GL_LIGHT0 + i);
  }
}
}  // namespace

// ---- Window ---------------------------------------------------------------------------------

unsigned chooseViewDisplayMode(unsigned wanted) {
  const unsigned optional[] = {GLUT_MULTISAMPLE, GLUT_ACCUM, GLUT_ALPHA, GLUT_STENCIL};
  unsigned mode = wanted;
  for (unsigned flag : optional) {
    if (Fl_Gl_Window::can_do(static_cast<int>(mode))) return mode;
    mode &= ~flag;
  }
  return mode;
}

int createViewWindow(int x, int y, int w, int h) {
  const unsigned mode = chooseViewDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_ACCUM | GLUT_ALPHA | GLUT_DEPTH |
                                              GLUT_STENCIL | GLUT_MULTISAMPLE);
  glutInitWindowPosition(x, y);
  glutInitWindowSize(w, h);
  glutInitDisplayMode(mode);
  Fl_Group* parent = Fl_Group::current();
  Fl_Window* top = parent ? (parent->as_window() ? parent->as_window() : parent->window()) : nullptr;
  if (top && top->top_window()) top = top->top_window();
  if (!top || top->shown()) {
    // The usual GLUT way: the window is mapped and its context made current at once.
    gViewWindowId = glutCreateWindow("");
    gViewWindow = glut_window;
  } else {
    // The parent is not on screen yet: a context cannot be made current before it is,
    // so the window is only created here and set up with its first frame.
    gViewWindow = new Fl_Glut_Window(x, y, w, h, "");
    gViewWindow->resizable(gViewWindow);
    gViewWindowId = gViewWindow->number;
    glutSetWindow(gViewWindowId);
  }
  gViewWidth = w;
  gViewHeight = h;
  glutDisplayFunc(viewDisplay);
  glutReshapeFunc(viewReshape);
  glutKeyboardFunc(viewKeyboard);
  glutMouseFunc(viewMouse);
  glutMotionFunc(viewMotion);
  glutSpecialFunc(viewSpecialKey);
  installViewInput();
  installFramePacing();
  if (gViewWindow->shown()) ensureViewGlState();
  return gViewWindowId;
}

bool initGlLoader() {
  if (gGlLoaderReady) return true;
  if (!viewGlContextCurrent()) return false;
  glewExperimental = GL_TRUE;
  GLenum result = glewInit();
  if (result != GLEW_OK) {
    consoleLine("OpenGL entry points could not be loaded: %s",
                reinterpret_cast<const char*>(glewGetErrorString(result)));
    return false;
  }
  // glewInit may leave an error of its own behind.
  while (glGetError() != GL_NO_ERROR) {
  }
  consoleLine("OpenGL %s (%s)", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  if (!GLEW_VERSION_2_0) consoleLine("OpenGL 2.0 is not available: shader programs are switched off.");
  gGlLoaderReady = true;
  return true;
}

int initViewGlState() {
  glClearColor(0.0f, 0.28f, 0.49f, 0.0f);
  glClearAccum(0, 0, 0, 0);
  glEnable(GL_DEPTH_TEST);
  glClearDepth(1.0);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_POLYGON_SMOOTH);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glLineWidth(1.0f);
  applyMaterial(gDefaultMaterial);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_NORMALIZE);
  glEnable(GL_TEXTURE_2D);
  return 1;
}

namespace {
// Frames after a change of the view's size that draw the whole scene. Some GL drivers (the
// software rasteriser among them) take a window's new size with the first swap after it,
// so the first frame may fill the old size only, and the kept scene copy with it; the
// frame after that swap fills the new size.
int gFramesAfterResize = 0;

void redrawAfterResize(void*) { requestViewRedraw(); }
}  // namespace

void viewReshape(int width, int height) {
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  // The size the frame draws at is the window's own, however it changed: a size command,
  // a maximise, or the window manager resizing the main window (which scales the view).
  gViewWidth = width;
  gViewHeight = height;
  gFramesAfterResize = 2;
  markViewSceneChanged();
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, double(width) / height, 0.1, 5000000.0);
  gluLookAt(0, 0, 210, 0, 0, 0, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

bool viewContextReady() {
  if (gViewWindow && gViewWindow->shown()) gViewWindow->make_current();
  return viewGlContextCurrent();
}

void requestViewRedraw() {
  markViewSceneChanged();
  if (gViewWindow) gViewWindow->redraw();
}

// ---- Camera -------------------------------------------------------------------------------

double parallelFarPlane(double s) {
  if (s < 1000) return 10000.0;
  if (s > 200000) return 10000000.0;
  return 1000000.0;
}

double minimumCameraDistance(double s) { return s > 0 ? s / 30 : 0.1; }

void setCameraProjection(double x, double y, double z) {
  if (z == 0) z = 250;
  const int w = gViewWidth > 0 ? gViewWidth : 1;
  const int h = gViewHeight > 0 ? gViewHeight : 1;
  const double s = extentSum();
  // The closest the camera comes to the centre is a share of the model's size: a scan in
  // metres is seen as closely as a part in millimetres.
  const double closest = minimumCameraDistance(s);
  glViewport(0, 0, w, h);
  gSavedViewport[0] = 0;
  gSavedViewport[1] = 0;
  gSavedViewport[2] = w;
  gSavedViewport[3] = h;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (gParallelProjection) {
    const double far = parallelFarPlane(s);
    if (z < closest) z = closest;
    glOrtho(-w / 2.0 * 0.001 * z, w / 2.0 * 0.001 * z, -h / 2.0 * 0.001 * z, h / 2.0 * 0.001 * z, -s / 20, far);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(x, y, z, 0, 0, 0, 0, 1, 0);
    return;
  }
  // A model of no size would put the near plane at 0.
  double nearPlane = s / 20;
  if (!(nearPlane > 0)) nearPlane = 0.1;
  gluPerspective(45.0, double(w) / h, nearPlane, 10000000.0);
  glGetFloatv(GL_PROJECTION_MATRIX, gSavedProjection);
  gluLookAt(x, y, z < closest ? closest : z, 0, 0, 0, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, gSavedModelview);
}

void setProjectorCamera(double px, double py, double pz, double ex, double ey, double ez) {
  const int w = gViewWidth > 0 ? gViewWidth : 1;
  const int h = gViewHeight > 0 ? gViewHeight : 1;
  const double aspect = double(w) / h;
  float* projectorProjection = gProjectorMatrices[0];
  float* projectorView = gProjectorMatrices[1];
  float* cameraProjection = gProjectorMatrices[2];
  float* cameraView = gProjectorMatrices[3];
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, aspect, 0.1, 10000.0);
  glGetFloatv(GL_PROJECTION_MATRIX, cameraProjection);
  glGetFloatv(GL_PROJECTION_MATRIX, projectorProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(ex, ey, ez, 0, 0, 0, 0, 1, 0);
  glGetFloatv(GL_MODELVIEW_MATRIX, cameraView);
  glLoadIdentity();
  gluLookAt(px, py, pz, 0, 0, 0, 0, 1, 0);
  glGetFloatv(GL_MODELVIEW_MATRIX, projectorView);

  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(cameraProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(cameraView);

  float t[16];
  multiplyColumnMajor(kBiasMatrix, projectorProjection, t);
  multiplyColumnMajor(t, projectorView, t);
  const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
  const GLenum enables[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
  for (int row = 0; row < 4; ++row) {
    const float plane[4] = {t[row], t[4 + row], t[8 + row], t[12 + row]};
    glTexGeni(coords[row], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(coords[row], GL_EYE_PLANE, plane);
    glEnable(enables[row]);
  }
  glBindTexture(GL_TEXTURE_2D, gModelTexture);
}

// ---- Render modes ----------------------------------------------------------------------------

void applyRenderModeFlags() {
  if (toolbarSwitchOn(kSwitchWireframe)) {
    gShowMeshEdges = 0;
    setToolbarSwitch(kSwitchMesh, 0);
    setOverlayLineState();
  } else {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
  }
  if (gCullBackFaces)
    glEnable(GL_CULL_FACE);
  else
    glDisable(GL_CULL_FACE);
  if (toolbarSwitchOn(kSwitchSmooth)) {
    if (gVertices) {
      gFlatShading = 0;
      gStatusText = "Smooth rendering is running.";
    }
  } else if (gVertices) {
    if (gModelLoaded)
      gStatusText = "Flat rendering is running.";
    else if (gRemovingDuplicates)
      gStatusText = "Removing duplicate vertices...";
    else
      gStatusText = "Reading file...";
    gNormalsThreadOn = 0;
    gFlatShading = 1;
  }
  if (gComputingTopology && gAdjacencyStale)
    gStatusText = "Computation of adjacent info is running. This is One-Time process. (Please wait...)";
  gShowBoundingBox = toolbarSwitchOn(kSwitchBoundingBox);
  gShowVertexNormals = toolbarSwitchOn(kSwitchVertexNormals);
  gShowFaceNormals = toolbarSwitchOn(kSwitchFaceNormals);
  gShowMeshEdges = toolbarSwitchOn(kSwitchMesh);
  gCullBackFaces = !toolbarSwitchOn(kSwitchHiddenLines);
  gShowCube = toolbarSwitchOn(kSwitchCube);
  gShowBorderEdges = toolbarSwitchOn(kSwitchEdges);
}

void applyBusyStatusText() {
  // The text a busy flag or the notice put on the status line, and the one it stood in for:
  // once nothing is busy and nothing held back, that one comes back.
  static const char* shownBusy = nullptr;
  static const char* before = nullptr;
  const char* busyText = nullptr;
  for (const BusyText& busy : kBusyTexts)
    if (*busy.flag) busyText = busy.text;
  // An input held back during a command says why.
  if (const char* notice = heldInputNotice()) busyText = notice;
  // The close waiting for a save says so until the program ends.
  if (const char* closing = closingAfterSaveNotice()) busyText = closing;
  if (busyText) {
    if (gStatusText != shownBusy) before = gStatusText;
    gStatusText = shownBusy = busyText;
  } else if (shownBusy) {
    if (gStatusText == shownBusy) gStatusText = before ? before : "Running";
    shownBusy = before = nullptr;
  }
}

// ---- Background and outline ----------------------------------------------------------------

void drawBackground(float topR, float topG, float topB, float bottomR, float bottomG, float bottomB) {
  GlScope scope(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT,
                GlScope::kProjection | GlScope::kModelview);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  if (gBackgroundTexture) {
    glDisable(GL_BLEND);
    if (gCurrentImage && !gCurrentImage->empty() && gCurrentImage->channels() == 4) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, gBackgroundTexture);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
  } else {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(topR, topG, topB);
    glVertex2f(-1, 1);
    glColor3f(bottomR, bottomG, bottomB);
    glVertex2f(-1, -1);
    glColor3f(topR, topG, topB);
    glVertex2f(1, 1);
    glColor3f(bottomR, bottomG, bottomB);
    glVertex2f(1, -1);
    glEnd();
  }
}

void drawSilhouetteOutline() {
  const int w = gViewWidth, h = gViewHeight;
  const float s = static_cast<float>(extentSum());
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glDisable(GL_DEPTH_TEST);
  const int shifts[4][4] = {{-1, 0, w - 1, h}, {1, 0, w + 1, h}, {0, -1, w, h - 1}, {0, 1, w, h + 1}};
  for (const auto& v : shifts) {
    glViewport(v[0], v[1], v[2], v[3]);
    drawModelMesh();
  }
  glViewport(0, 0, w, h);
  glStencilFunc(GL_ALWAYS, 0, 0);
  drawModelMesh();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, 1, 1);
  glDisable(GL_LIGHTING);
  glColor3f(1, 0, 0);
  glRectf(-s, -s, s, s);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glDisable(GL_STENCIL_TEST);
}

// ---- Frame counter -------------------------------------------------------------------------

void resetFrameCounter() {
  gFpsLastUpdate = -1.0;
  gFpsFrames = 0;
}

void drawFpsCounter() {
  const double now = platform::tickCountMs() * 0.001;
  if (gFpsLastUpdate < 0) gFpsLastUpdate = now;
  ++gFpsFrames;
  if (now - gFpsLastUpdate > 1.0) {
    std::snprintf(gFpsText, sizeof gFpsText, "FPS: %4.2f", gFpsFrames / (now - gFpsLastUpdate));
    gFpsLastUpdate = now;
    gFpsFrames = 0;
  }
  drawOverlayText(gFpsText, 1, 1, 1, 20);
}

// ---- The frame -------------------------------------------------------------------------------

void drawViewScene() {
  ensureViewGlState();
  // What the model announced since the last frame: uploads and switches.
  applyModelChanges();
  // The newest live camera frame, when the camera shows on the model.
  refreshLiveCameraTexture();
  const double s = extentSum();
  glClearColor(gBackgroundTopColor[0], gBackgroundTopColor[1], gBackgroundTopColor[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | (gSilhouetteEdges ? GL_STENCIL_BUFFER_BIT : 0));

  {
    GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kModelview);
    drawBackground(gBackgroundTopColor[0], gBackgroundTopColor[1], gBackgroundTopColor[2], gBackgroundBottomColor[0],
                   gBackgroundBottomColor[1], gBackgroundBottomColor[2]);
  }

  applyRenderModeFlags();
  if (gModelTexture || gTexCoords) glEnable(GL_TEXTURE_2D);
  setLightSwitches();

  const bool projective = !gNoTextureProjection;
  if (!projective)
    setCameraProjection(0, 0, gViewDistance + s);
  else
    setProjectorCamera(0, 0, gProjectorDistance + s, 0, 0, gViewDistance + s);

  glPushMatrix();
  applyViewPreset();
  glTranslatef(gViewPanX, 0, 0);
  glTranslatef(0, gViewPanY, 0);
  glRotatef(gViewRotX, 1, 0, 0);
  if (gAnimating)
    glRotatef(gAnimationAngle, 0, gAnimationDirection, 0);
  else
    glRotatef(gViewRotY, 0, 1, 0);
  glRotatef(gViewRotZ, 0, 0, 1);

  // A model of points only has nothing else to show: it is drawn as points at once.
  const bool pointsOnly = gVertices && gVertexCount > 0 && (!gTriangles || gTriangleCount <= 0);
  const bool pointsPath = toolbarSwitchOn(kSwitchPoints) || pointsOnly;
  if (gModelLoaded) {
    if (pointsPath) {
      drawPointsPath();
    } else {
      drawSurfacePath();
      glDisable(GL_TEXTURE_2D);
      if (projective) {
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
        glDisable(GL_ALPHA_TEST);
      }
    }
  }
  drawCuttingTools();
  drawReductionPlanes();
  drawSectionPlanes();
  drawAxisOverlay();
  glPopMatrix();
}

void drawViewOverlays() {
  drawCornerCube();
  if (gShowCube) drawTextRows();
}

void drawViewFrame() {
  drawViewScene();
  drawViewOverlays();
}

// ---- The scene kept for the overlays ---------------------------------------------------------

namespace {
// The spinning cube and the texts over the scene change on their own; the scene under them
// only when something asks for a frame. The frame keeps a copy of the drawn scene, and a
// tick of the cube alone puts the copy back and draws the overlays on it: the same
// picture for a small part of the work.
struct SceneCopy {
  unsigned texture = 0;
  int width = 0, height = 0;
  bool valid = false;
};
SceneCopy gSceneCopy;
bool gSceneDirty = true;
unsigned long long gScenesDrawn = 0;

void keepSceneCopy() {
  const int w = gViewWidth, h = gViewHeight;
  if (w <= 0 || h <= 0) return;
  if (!gSceneCopy.texture) glGenTextures(1, &gSceneCopy.texture);
  glBindTexture(GL_TEXTURE_2D, gSceneCopy.texture);
  if (gSceneCopy.width != w || gSceneCopy.height != h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gSceneCopy.width = w;
    gSceneCopy.height = h;
  }
  glReadBuffer(GL_BACK);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  gSceneCopy.valid = glGetError() == GL_NO_ERROR;
}

void drawSceneCopy() {
  GlScope scope(GL_ALL_ATTRIB_BITS, GlScope::kProjection | GlScope::kModelview);
  glViewport(0, 0, gSceneCopy.width, gSceneCopy.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_2D, gSceneCopy.texture);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glTexCoord2f(1, 0);
  glVertex2f(1, 0);
  glTexCoord2f(0, 1);
  glVertex2f(0, 1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
}
}  // namespace

void markViewSceneChanged() { gSceneDirty = true; }
unsigned long long viewScenesDrawn() { return gScenesDrawn; }

void drawDisplayFrame() {
  ensureViewGlState();
  const bool reuse = gFramesAfterResize == 0 && !gSceneDirty && gSceneCopy.valid && gSceneCopy.width == gViewWidth &&
                     gSceneCopy.height == gViewHeight && onlyOverlaysMove();
  if (reuse) {
    drawSceneCopy();
  } else {
    gSceneDirty = false;
    drawViewScene();
    keepSceneCopy();
    ++gScenesDrawn;
  }
  drawViewOverlays();
  noteViewFrameDrawn();
  // The frame after this one's swap is asked for here: a redraw asked for while the toolkit
  // draws is cleared when it finishes.
  if (gFramesAfterResize > 0 && --gFramesAfterResize > 0) Fl::add_timeout(0.0, redrawAfterResize);
}

void viewDisplay() {
  drawDisplayFrame();
  // No idle loop: the next frame comes when something changes or the animation clock ticks.
  scheduleViewAnimation();
  if (gScannerWindowId) {
    glutSetWindow(gScannerWindowId);
    glutPostRedisplay();
    glutSetWindow(gViewWindowId);
    glutPostRedisplay();
  }
  glutSwapBuffers();
}
