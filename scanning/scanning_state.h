// State of structured-light scanning that the rest of the program reads or resets: the
// scan arrays, the scanning step flags, the current 2D image and the selections of the
// scanning module.
#pragma once

#include "core/types.h"

#include <string>

namespace cv {
class Mat;
}

extern Vector3f* gScannedPoints;
extern ColorRGBA* gScannedColors;
extern int* gScannedTriangles;  // 3 x gScannedTriangleCount
extern int gScannedPointCount;
extern int gScannedTriangleCount;

// Flags of the scan pipeline (0 or 1):
// gScanBuffersReady: the scan arrays are sized for the grid; gPointsWithReference /
// gPointsWithoutReference: the geometry of the phase-to-points conversion (neither: none);
// gPhaseConversionOn: the idle step converts the camera / offline phase into points;
// gPointCloudRenderingOn: the conversion may run and the live mesh follows it (off while
// "Stop/Start" is checked: the model keeps the last scan); gRealTimeScanActive: the points
// are shown without triangles yet.
extern int gScanBuffersReady, gPointsWithReference, gPointsWithoutReference;
extern int gPhaseConversionOn, gRealTimeScanActive;
extern int gPointCloudRenderingOn, gVirtualScanRenderingOn, gVirtualScanTriangulationOn, gScanMeshFilterOn,
    gScanPatchesOn;
extern int gModelIsPointCloud, gShowScanPoints, gScanPointCloud;
extern int gVirtualScanRunning;
extern int gScannerViewWidth, gScannerViewHeight;
// The camera scan grid (pixels): the ROI of the last camera start or the size of the
// imported reference images. The scan buffers and reference maps are made for it; a
// captured sequence of another size is not reconstructed.
extern int gScanGridWidth, gScanGridHeight;
// A camera start adopts its ROI as the scan grid. A ROI larger than the grid the scan
// buffers were made for ends the point-cloud rendering (its flags cleared); returns true
// when a running phase conversion was so ended and the user should be told
// (kGridChangedText).
bool adoptCameraScanGrid(int width, int height);
extern const char* const kGridChangedText;
extern int gScannerWindowId;

// The current 2D image (null while there is none).
extern cv::Mat* gCurrentImage;

// Unwrapping methods, named by the words of their buttons and menu items.
enum class UnwrapMethod { QualityGuided, FloodFill, MultiLevel, Linear };
// "Quality-G", "Flood-Fill", "MultiLevel", "Linear".
const char* unwrapMethodName(UnwrapMethod method);

// Selections of the scanning module that resetScene returns to their first entries.
extern UnwrapMethod gUnwrapMethod;          // Quality-G
extern int gPhaseModel;                     // phase-to-coordinate model 1..5, 2
extern int gPhaseModelCollimating;          // 1 for models 4 and 5
extern std::string gVirtualScannerCamera;   // "Camera - 1"
extern int gVerticalFringes;                // 1: vertical fringes
// Largest change of the wrapped phase step between neighbouring pixels that unwrapping
// accepts, in cycles (the "Residue" spinners); 0.1.
extern float gResidueThreshold;
extern int gPointSetMode, gPhaseConversionMode;
extern int gVirtualScanningOn;
// Pattern textures of the virtual scanner (0 = none).
extern unsigned gVirtualPatternTextures[4];

// The scanning part of a scene reset: flags, scan arrays, the current 2D image, pattern
// textures.
void resetScanningStateForNewScene();
// Closes the scanning windows (File > New Project).
void closeScanningWindowsForNewProject();
// Releases the scanning images and phase maps before the program ends.
void releaseScanningResourcesForExit();
// The model just installed from points (a point file, a batch of point clouds) becomes a
// point set: no triangles, Points on and Smooth off, the point-cloud flags of the scan
// pipeline, the model loaded.
void finishPointSetLoad();
// Registers these with the core (app/connect.cpp calls it).
void connectScanningToModel();
