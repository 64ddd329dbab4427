// The virtual scanner without its windows: the set-up (camera, projector, model offsets,
// light), the window's parameters, the capture schedule of one cycle, the 4x4 matrix
// helpers of the projective texturing, the projector slides, the set-up of every scan
// buffer for the virtual view, the end of a capture cycle (wrap, unwrap) and the
// conversion of the virtual phases into points in the units of the imported model.
// Writes the phase maps, the frame stores, the scanned arrays (scanning/phase_maps.h)
// and, on set-up, the model arrays sized for the view grid.
#pragma once

#include "core/read_result.h"

#include <opencv2/core/mat.hpp>

#include <string>

// Positions of the virtual camera and projector (scene units, the window says mm), the
// model's translation, the projector's light and the viewpoint (1 = the measuring camera,
// 2..4 overview cameras).
struct VirtualScanSetup {
  float cameraX = 0, cameraY = 0, cameraZ = 200;
  float projectorX = -60, projectorY = 0, projectorZ = 200;
  float modelOffsetX = 0, modelOffsetY = 0;
  float modelDepthSetting = 0;  // "Trans. Model in Z": taken over at the end of a cycle
  float modelOffsetZ = 0;       // what the drawing uses
  float lightIntensity = 0.3f;
  int viewpoint = 1;
  int horizontalPatterns = 0;  // baseline along y
};
extern VirtualScanSetup gVirtualSetup;

// The values of the window's spinners and switches that the capture cycle and the
// conversion read. The display writes distanceD, distanceL and fieldOfView every frame.
struct VirtualScanParameters {
  float residue = 0.1f, range = 0.01f;
  float pitch = 16, distanceL = 200, distanceD = 40, fieldOfView = 30;
  float planeWidth = 512, planeHeight = 512;
  float scaleX = 1, scaleY = 1, scaleZ = 1;
  int render = 1;
  int delay = 1;
  bool removeReference = true;  // "On-Off RP"
  bool barycenter = true;
  bool smooth = false;          // "Flat/Smooth"
};
extern VirtualScanParameters gVirtualParams;

// Capture state: frame counter n (1 .. 9 x delay), the delay of the running cycle, a
// pending save, and the flag that a new phase is ready for the conversion (cleared by it).
extern int gVirtualFrameCounter;
extern int gVirtualStepDelay;
extern int gVirtualSavePending;
extern int gVirtualFrameDrawn;
// The projector's four slides (CV_8UC1, view size), uploaded by the scanner view.
extern cv::Mat gVirtualPatternSlides[4];
extern int gVirtualSlidesChanged;

// The plane is 12 units high and 12 x width / height wide.
void virtualReferencePlaneSize(int width, int height, float* planeWidth, float* planeHeight);

// What frame n of a cycle with the given delay does: the slide to bind before drawing
// (-1: keep the bound one), and what to read back after drawing.
enum class VirtualFrameAction { None, CaptureObject, CaptureReference, ComputePhase };
struct VirtualFrameStep {
  int pattern = -1;
  VirtualFrameAction action = VirtualFrameAction::None;
  int slot = -1;  // frame store 0..3
};
VirtualFrameStep virtualFrameStep(int frame, int delay);

// Column-major 4x4 helpers: row i of m (zeros for i outside 0..3), and out = B x A with
// double sums (an exact last row when both are affine). out may alias neither input.
void getMatrixRow(float out[4], int i, const float m[16]);
void multiplyMatrices(const float a[16], const float b[16], float out[16]);

// The projector's four slides from the fringe patterns in gPatternImages slots 0..3 (made
// by generateFringePatterns, scanning/fringe_patterns.h): each float pattern as 8-bit
// (absolute values, held to 0..255). False, and out untouched, when a slot is empty or
// the four differ in size.
bool virtualSlidesFromPatterns(cv::Mat out[4]);

// Step-2 without its window: sizes every buffer for a width x height view, takes the
// slides, sets the plane size and pitch in the parameters, sizes the model for the grid
// and switches the virtual conversion on. False (with the message shown) when memory
// runs out or the size is not usable; nothing is half set up then.
bool setUpVirtualScan(int width, int height, float pitch, const cv::Mat slides[4]);

// Frame n = 9 x delay: grey object frames, the optional save, wrapping, unwrapping with
// the selected method, the next cycle's delay and model depth; n restarts. The object
// and reference frames keep the orientation they were read back in; only the saved
// copies are flipped upright.
ReadResult finishVirtualCaptureCycle();

// Whether a scan is set up (Step-2 done and its buffers not released by the end of a scan):
// only then do capture cycles produce anything. "Start/Stop" refuses otherwise.
bool virtualScanSetUp();
extern const char* const kVirtualScanNotSetUpText;
// Why the capture stopped by itself (empty: it did not); the window shows it once.
extern std::string gVirtualScanStopReason;

// Object and reference are unwrapped each from its own seed, so their difference may be
// off by whole cycles everywhere. The plane around the model has no height: the median
// whole-cycle difference of the unwrapped pixels in the view's outer band (all pixels
// when none there) is taken off the object phase. Returns the cycles removed.
int alignVirtualObjectPhase();

// Where the cycle's frames are written when "Save" was pressed (p000.bmp .. o007.bmp).
std::string virtualCaptureFolder();

// The virtual phases into gScannedPoints with the window's parameters, in scene units,
// before fitting; returns the count (0 without phases or buffers, or off Camera - 1).
int convertVirtualPhaseToScenePoints();
// Scans the ready phase once: scene points, then all of them fitted into the current box
// of the imported model (its units), bounds, centre and extent. Clears gVirtualFrameDrawn.
// Returns whether points were made.
bool convertVirtualPhaseOnce();

// Ends the virtual set-up: releases the slides, frame stores and maps, resets the set-up.
void releaseVirtualScan();
// Back to the start values of the window (close of the window).
void resetVirtualSetup();
// Everything of a virtual scan ends: set-up and parameters back to their start values,
// capture state reset, the virtual model, slides, frame stores and maps released.
void endVirtualScan();
