// State of the 3D view that other subsystems read or reset: camera and navigation,
// render flags, menu toggles and GL resources of the model.
#pragma once

// Camera and navigation.
extern float gViewDistance;
extern float gViewPanX, gViewPanY;
extern float gViewRotX, gViewRotY, gViewRotZ;
extern float gProjectorDistance;
extern int gParallelProjection;
extern int gNoTextureProjection;
// View presets: 1 while no preset is active.
extern unsigned char gDefaultView;
extern unsigned char gViewTop, gViewBottom, gViewFront, gViewBack, gViewRight, gViewLeft;

// Render flags (mirrors of the toolbar switches, and menu toggles).
extern int gShowVertexNormals, gShowFaceNormals, gShowBoundingBox, gShowMeshEdges, gCullBackFaces, gShowCube,
    gShowBorderEdges;
extern int gFlatShading;
extern int gColorsOn;
extern int gTransparencyOn;
extern int gShowOffsetSurface;
// Five light switches (lights 1 to 5).
extern int gLightEnabled[5];

// GL objects of the model (0 = none).
extern unsigned gModelTexture;
extern unsigned gShaderProgram;
extern unsigned gVertexBuffer, gNormalBuffer, gColorBuffer, gIndexBuffer, gOffsetBuffer;

// Texturing modes.
extern int gTextureFlatSurfaces;
extern int gTextureImportedUvs;

// True while a GL context of the program is current on this thread.
bool viewGlContextCurrent();
