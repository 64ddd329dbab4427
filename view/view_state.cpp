// View state definitions with their start values, and its part of the scene resets.
#include "view/view_state.h"

#include "core/geometry.h"
#include "view/lights.h"
#include "view/shaders.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <FL/Fl_Slider.H>

// Holds the globals that the view's frame, input and reset code share, with start values that
// stand before a GL context exists. Scene changes go through three resets: one sets plain flags
// and, when asked, the camera, while the other two also drop GL resources and restore the lights
// and material. GL names use 0 for none, which is what the frame code tests before using a
// texture.
float gViewDistance = 0.0f;
float gViewPanX = 0.0f, gViewPanY = 0.0f;
float gViewRotX = 0.0f, gViewRotY = 15.0f, gViewRotZ = 0.0f;
float gProjectorDistance = 0.0f;
int gParallelProjection = 0;
int gNoTextureProjection = 1;
int gAnimating = 0;
float gAnimationAngle = 0.0f;
float gAnimationDirection = 1.0f;
float gCubeSpinAngle = 0.0f;
unsigned char gDefaultView = 1;
unsigned char gViewTop = 0, gViewBottom = 0, gViewFront = 0, gViewBack = 0, gViewRight = 0, gViewLeft = 0;

// setCameraProjection stores the viewport before it branches, but returns from a parallel frame
// before storing the two matrices, which then keep the last perspective frame's values.
int gSavedViewport[4] = {0, 0, 0, 0};
float gSavedProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float gSavedModelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float gProjectorMatrices[4][16] = {};

int gShowVertexNormals = 0, gShowFaceNormals = 0, gShowBoundingBox = 0, gShowMeshEdges = 0, gCullBackFaces = 0,
    gShowCube = 0, gShowBorderEdges = 0;
int gFlatShading = 1;
int gColorsOn = 0;
int gTransparencyOn = 0;
int gAdditiveBlending = 0;
int gSilhouetteEdges = 0;
int gShowTriangleIds = 0;
int gLightEnabled[5] = {1, 0, 0, 0, 0};

unsigned gModelTexture = 0;
unsigned gBackgroundTexture = 0;
unsigned gShaderProgram = 0;
unsigned gVertexBuffer = 0, gNormalBuffer = 0, gColorBuffer = 0, gIndexBuffer = 0, gOffsetBuffer = 0;
unsigned gTexCoordBuffer = 0, gUvBuffer = 0;

int gTextureFlatSurfaces = 1;
int gTextureImportedUvs = 0;

char gFpsText[64] = "";

float gVertexNormalLength = kDefaultNormalLength;
float gFaceNormalLength = kDefaultNormalLength;
float gDotSize = kDefaultDotSize;
float gPointSize = kDefaultPointSize;
float gAxisSize = kDefaultAxisSize;
float gGridSize = kDefaultGridSize;
float gGridLength = kDefaultGridLength;
float gAnimationSpeed = kDefaultAnimationSpeed;
float gBackgroundTopColor[3] = {kDefaultBackgroundTopGrey, kDefaultBackgroundTopGrey, kDefaultBackgroundTopGrey};
float gBackgroundBottomColor[3] = {kDefaultBackgroundBottomGrey, kDefaultBackgroundBottomGrey,
                                   kDefaultBackgroundBottomGrey};

Fl_Slider* gPointDetailSlider = nullptr;

// The slider value is cut to a whole number and held at 1 or more, so a loop stepping by it moves
// on: 3.7 gives 3, and 0.4 gives 0, then 1.
int pointDetailStep() {
  if (!gPointDetailSlider) return 1;
  int step = static_cast<int>(gPointDetailSlider->value());
  return step < 1 ? 1 : step;
}

bool viewGlContextCurrent() { return glXGetCurrentContext() != nullptr; }

namespace {
void resetLightsAndMaterial() {
  gLightEnabled[0] = 1;
  gLightEnabled[1] = gLightEnabled[2] = gLightEnabled[3] = 0;
  applyMaterial(gDefaultMaterial);
}

// Deleting needs a current context, but the name is zeroed either way, so a repeated call does
// nothing.
void deleteTexture(unsigned& texture) {
  if (texture && viewGlContextCurrent()) glDeleteTextures(1, &texture);
  texture = 0;
}
}  // namespace

void resetViewStateForNewScene(bool resetCamera) {
  // applyRenderModeFlags sets the show and cull flags from the toolbar switches during a frame, so
  // these values last only where the switches agree.
  gParallelProjection = gShowCube = gCullBackFaces = gShowMeshEdges = 0;
  gShowVertexNormals = gShowFaceNormals = gShowBorderEdges = 0;
  gFlatShading = 1;
  gTransparencyOn = 0;
  gNoTextureProjection = 1;
  gTextureFlatSurfaces = 1;
  gTextureImportedUvs = 0;
  gShowOffsetSurface = 0;
  if (resetCamera) {
    gDefaultView = 1;
    gViewTop = gViewBottom = gViewFront = gViewBack = gViewRight = gViewLeft = 0;
    // The eye stands at gViewDistance plus the sum of the extents, so 0 still leaves room: extents
    // 10, 20 and 30 put it at z = 60.
    gViewDistance = gProjectorDistance = gViewPanX = gViewPanY = gViewRotX = gViewRotZ = 0.0f;
    gViewRotY = 15.0f;
  }
}

void releaseViewResourcesForNewScene() {
  gColorsOn = 0;
  resetLightsAndMaterial();
  // Back to fixed-function drawing; the program and its shaders are released.
  removeShaderProgram();
  deleteTexture(gModelTexture);
}

// Unlike the release for a new scene, this leaves gColorsOn and the shader program as they are.
void resetViewForClearedModel() {
  deleteTexture(gModelTexture);
  gTransparencyOn = 0;
  gTextureImportedUvs = 0;
  resetLightsAndMaterial();
  gNoTextureProjection = 1;
}
