// The scanned grid mesh: triangles over the camera pixel grid, the model arrays sized for
// a live scan ("ON\nTriangulation"), and the two commands that end a scan and keep its
// result as an ordinary model ("OFF\nScanning", "Triangulate Scanned Point Cloud").
// Reads gUnwrapMap and gPixelPointIndex (scanning/phase_maps.h) and the last conversion
// (scanning/phase_to_points.h); writes gScannedTriangles and, when a scan ends, the model.
//
// A cell of step s at pixel (r, c) has the corners TL (r, c), TR (r, c + s), BL (r + s, c)
// and BR (r + s, c + s); cells are visited row by row while r < rows - s, c < cols - s.
// When TL and BR are valid it gives (BR, TL, TR) if TR is valid and (BL, TL, BR) if BL is;
// otherwise, when TR and BL are valid, (BL, TL, TR) if TL is and (BL, TR, BR) if BR is.
#pragma once

#include "core/types.h"

#include <opencv2/core/mat.hpp>

// Numbers the pixels r = 0, s, ... and c = 0, s, ... marked unwrapped, row by row from 0,
// into table (rows x cols CV_32SC1, -1 elsewhere); returns the count.
int numberGridPoints(cv::Mat& table, const cv::Mat& unwrapMap, int step);
// Triangles the cell rule makes over the unwrapped pixels at this step.
int countGridTriangles(const cv::Mat& unwrapMap, int step);
// Writes the cell rule's triangles (3 ints each, at most capacity triangles) with the
// table's numbers as corners. A corner is valid when it is marked unwrapped and its
// number names one of pointCount points. Returns the count (0 for a step of the image's
// size or more, or a table that is not of the map's size).
int buildGridTriangles(const cv::Mat& table, const cv::Mat& unwrapMap, int step, int pointCount, int* triangles,
                       long long capacity);

// gScannedTriangles over the grid of the last conversion.
void triangulateScannedGrid();


// "ON\nTriangulation": the model arrays become sized for a width x height grid (the
// caller then copies the scanned points in) and scanning is on. Nothing without a model
// of points or an unwrap map; a grid too large for memory is refused with a message.
bool beginScanTriangulation(int width, int height);
// The model becomes an empty mesh with room for a width x height scan grid (3 triangles a
// pixel), every colour `fill`; counts 0, so nothing stale is drawn. A grid too large for
// memory is refused with a message and the model stays as it was.
bool sizeModelForScanGrid(int width, int height, const ColorRGBA& fill = ColorRGBA(0.6f, 0.6f, 0.6f, 1.0f));

// "OFF\nScanning": after two seconds (a timer; the user interface keeps running, so the
// scan in flight can land) the scan's points, colours and triangles become an ordinary
// model "Untitled.stl" and the scan buffers are released. Nothing unless a live mesh with
// at least 3 points and 3 triangles is shown.
void stopScanningKeepMesh();
bool scanStopPending();
// Runs a pending stop at once (the timer's work); false when none was pending.
bool finishScanStopNow();
void cancelPendingScanStop();

// "Triangulate Scanned Point Cloud": the points of the last conversion, triangulated over
// their own grid at their own step, become an ordinary model "Untitled.stl". Returns
// false (nothing changed) without a conversion to take.
bool triangulateScannedPointCloud();

// Patch mode off: the patch list released and the pattern switching no longer stopping
// after each sequence.
void endScanPatchMode();

// A scan that is running (live mesh, point cloud, virtual scanner, or a stop in its pause)
// ends now, before another file replaces the model: its mesh is kept as "OFF\nScanning"
// keeps it, without the pause; without a mesh the scan just stops. False when no scan ran.
bool stopRunningScanNow();

// Installed by the scanning windows (app/scanning_session.cpp): run whenever a scan ends,
// after the scan flags are cleared; the controls go back to where the next scan can start
// and the live camera module closes.
extern void (*gOnScanEnded)();
