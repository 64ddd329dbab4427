// The 3D view window: a GLUT-style child of the main window, its one-time GL state, the
// reshape and display callbacks, the camera, the per-frame render modes, the background,
// the silhouette outline, the status line with its text rows and the frame counter.
// Reads the model, the toolbar switches and the view state; draws one frame per call.
#pragma once

class Fl_Glut_Window;

// Creates the view as a child of the current group at (x, y) with size w x h, sets up its
// GL state and callbacks, and returns its window number. The GL set-up happens at once
// when the parent is already on screen, else with the first frame.
int createViewWindow(int x, int y, int w, int h);
extern int gViewWindowId;
extern Fl_Glut_Window* gViewWindow;

// The display mode the view asks for, reduced to what the X server offers: flags are
// given up in the order multisample, accumulation, alpha, stencil.
unsigned chooseViewDisplayMode(unsigned wanted);

// Loads the GL entry points once a context is current; false when that failed. GL 2.0
// features (shader programs) are used only when their entry points exist.
bool initGlLoader();
int initViewGlState();

// Makes the view's context current for a menu or dialog command that runs outside the
// frame; false when there is no view on screen (and so no context).
bool viewContextReady();

// GLUT callbacks of the view.
// Asks the 3D view to draw a new frame (nothing while it does not exist).
void requestViewRedraw();
void viewDisplay();
// The frame viewDisplay shows, before the buffers are swapped: the whole frame, or the kept
// scene under the overlays when only they move.
void drawDisplayFrame();
// The scene under the overlays must be drawn again by the next frame (requestViewRedraw
// says so too); without it a frame of the moving cube alone reuses the last scene.
void markViewSceneChanged();
// Frames of viewDisplay that drew the scene (the others reused it under the overlays).
unsigned long long viewScenesDrawn();
void viewReshape(int width, int height);
void viewIdle();
void viewKeyboard(unsigned char key, int x, int y);
void viewSpecialKey(int key, int x, int y);
void viewMouse(int button, int state, int x, int y);
void viewMotion(int x, int y);

// One frame into the back buffer, without swapping and without re-registering the idle
// step (viewDisplay, screenshots and tests use it).
void drawViewFrame();
// Its two parts: the scene (background, model, tools, planes, axis) and the overlays over
// it (the spinning cube and the texts).
void drawViewScene();
void drawViewOverlays();

void setCameraProjection(double x, double y, double z);
// The closest distance from the camera to the scene's centre for a scene of extent sum s.
double minimumCameraDistance(double s);
void setProjectorCamera(double px, double py, double pz, double ex, double ey, double ez);
void applyRenderModeFlags();
void drawBackground(float topR, float topG, float topB, float bottomR, float bottomG, float bottomB);
void drawSilhouetteOutline();
void drawFpsCounter();
// Starts the frame counter afresh (its next call measures from then).
void resetFrameCounter();
// Applies the busy flags to gStatusText (the last set flag of the list wins).
void applyBusyStatusText();
// Far plane of the parallel projection for the sum S of the extent components.
double parallelFarPlane(double extentSum);
