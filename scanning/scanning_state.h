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

extern int gPhaseDataReady, gPhaseModelOne, gPhaseModelTwo, gPhaseScanRunning;
extern int gPointCloudRenderingOn, gScanTriangulationOn, gVirtualScanRenderingOn, gVirtualScanTriangulationOn,
    gScanMeshFilterOn, gScanPatchesOn;
extern int gModelIsPointCloud, gShowScanPoints, gScanPointCloud;
extern int gVirtualScanRunning;
extern int gScannerViewWidth, gScannerViewHeight;
extern int gScannerWindowId;

// The current 2D image (null while there is none).
extern cv::Mat* gCurrentImage;

// Selections of the scanning module that resetScene returns to their first entries.
extern std::string gUnwrappingMethod;       // "Quality-G"
extern std::string gPhaseToCoordinateModel; // "   2 - Aligned Camera (Perspective)"
extern std::string gVirtualScannerCamera;   // "Camera - 1"
extern int gFringeVertical;                 // 1: vertical fringes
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
// Registers these with the core (app/connect.cpp calls it).
void connectScanningToModel();
