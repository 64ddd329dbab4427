// State of the 3D view that other subsystems read or reset: camera and navigation,
// render flags, menu toggles, display settings and GL resources of the model.
#pragma once

// Camera and navigation.
extern float gViewDistance;
extern float gViewPanX, gViewPanY;
extern float gViewRotX, gViewRotY, gViewRotZ;
extern float gProjectorDistance;
extern int gParallelProjection;
extern int gNoTextureProjection;
// Turntable animation (Animate switch): the angle replaces gViewRotY while it runs.
extern int gAnimating;
extern float gAnimationAngle;
extern float gAnimationDirection;  // +1 or -1
// Angle of the spinning cube overlay, advanced by the idle step.
extern float gCubeSpinAngle;
// View presets: 1 while no preset is active.
extern unsigned char gDefaultView;
extern unsigned char gViewTop, gViewBottom, gViewFront, gViewBack, gViewRight, gViewLeft;

// Matrices kept for picking (refreshed by perspective frames only) and the four matrices
// of projective texturing: projector projection, projector view, camera projection,
// camera view.
extern int gSavedViewport[4];
extern float gSavedProjection[16];
extern float gSavedModelview[16];
extern float gProjectorMatrices[4][16];

// Render flags (mirrors of the toolbar switches, and menu toggles).
extern int gShowVertexNormals, gShowFaceNormals, gShowBoundingBox, gShowMeshEdges, gCullBackFaces, gShowCube,
    gShowBorderEdges;
extern int gFlatShading;
extern int gColorsOn;
extern int gTransparencyOn;
extern int gAdditiveBlending;
extern int gSilhouetteEdges;
extern int gShowTriangleIds;
// Five light switches (lights 1 to 5).
extern int gLightEnabled[5];

// GL objects of the model (0 = none). gOffsetBuffer holds the offset surface.
extern unsigned gModelTexture;
extern unsigned gBackgroundTexture;
extern unsigned gShaderProgram;
extern unsigned gVertexBuffer, gNormalBuffer, gColorBuffer, gIndexBuffer, gOffsetBuffer;
extern unsigned gTexCoordBuffer, gUvBuffer;

// Texturing modes: generated coordinates swizzled per face direction, imported UVs.
extern int gTextureFlatSurfaces;
extern int gTextureImportedUvs;

// The main window's point-detail slider (the shell builds it; null before).
class Fl_Slider;
extern Fl_Slider* gPointDetailSlider;
// Value of the main window's point-detail slider: in points mode every n-th vertex is
// drawn (1 while the slider does not exist).
int pointDetailStep();

// Frame counter text ("FPS: ..."), empty until the first second has passed.
extern char gFpsText[64];

// True while a GL context of the program is current on this thread.
bool viewGlContextCurrent();

// ---- Display settings kept in the settings file. Their start values are here so the view
// and the settings file's fall-backs share them.
constexpr float kDefaultNormalLength = 48.0f;  // normal segments are 1/48 of the extent vector
constexpr float kDefaultDotSize = 5.5f;
constexpr float kDefaultPointSize = 1.5f;
constexpr float kDefaultAxisSize = 1.5f;
constexpr float kDefaultGridSize = 10.01f;
constexpr float kDefaultGridLength = 3.0f;
constexpr float kDefaultAnimationSpeed = 0.5f;  // degrees per idle step
constexpr float kDefaultBackgroundTopGrey = 0.7f;
constexpr float kDefaultBackgroundBottomGrey = 0.3f;
extern float gVertexNormalLength;
extern float gFaceNormalLength;
extern float gDotSize;
extern float gPointSize;
extern float gAxisSize;
extern float gGridSize;
extern float gGridLength;
extern float gAnimationSpeed;
extern float gBackgroundTopColor[3];
extern float gBackgroundBottomColor[3];

// ---- The view's part of the scene resets (connectViewToModel registers them with the core).
// Render flags, the camera (when asked), lights and material, shader, textures.
void resetViewStateForNewScene(bool resetCamera);
void releaseViewResourcesForNewScene();
// The part of clearModel that touches GL state (texture, lights, material).
void resetViewForClearedModel();
