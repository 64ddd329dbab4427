// Phase to points: every unwrapped, well-modulated pixel of the scan grid becomes one 3D
// point with the colour of the colour map, either without a reference (the fringe carrier
// removed and the rest scaled) or through one of five camera-projector models that turn
// the object-minus-reference phase into height and lateral position.
// Reads gObjectPhase, gReferencePhase, gObjectModulationMask, gUnwrapMap, gColorMap
// (scanning/phase_maps.h); writes gScannedPoints, gScannedColors, gPixelPointIndex,
// gScanGridStep and the model bounds (core/geometry.h).
//
// Phases are in cycles, so a phase difference times the fringe period in millimetres is a
// shift in millimetres. gPixelPointIndex holds, after a conversion, the index of the point
// made from each pixel and -1 for every pixel that made none: it always describes exactly
// the points of the last conversion.
#pragma once

#include "core/types.h"

#include <opencv2/core/mat.hpp>

// Without reference: z = (phase - carrier) x gPhaseDepthScale ("Scale"). The carrier is
// the phase the flat plate would show: gPhaseOffsetScale ("Skew") fringe periods across
// the image, t = Skew x c / cols for vertical fringes and t = Skew x r / rows for
// horizontal ones, in floating point.
extern float gPhaseOffsetScale;  // 1 until the scanning window sets it
extern float gPhaseDepthScale;   // 1 until the scanning window sets it
// Pixel step of the last conversion, used by the grid triangulation (0 before any).
extern int gScanGridStep;

// The values of the scanning window the conversion reads on every call (millimetres
// where the window says so). The window copies its controls in here.
struct ScanGeometry {
  float plateWidth = 140, plateHeight = 140;  // "Width", "Height" (W0, H0)
  float pitch = 32;                           // "P=": fringe period in pixels
  float distanceL = 200;                      // "L=": reference plane to camera/projector
  float distanceD = 60;                       // "D=": camera to projector pupil
  float axisOffset = 0;                       // "Do=": optical axes apart on the plane
  float planeWidth = 140, planeHeight = 140;  // "W=", "H="
  float scaleX = 1, scaleY = 1, scaleZ = 1;   // "X=", "Y=", "Z="
  int step = 3;                               // "Render"
  bool removeReference = false;               // "Remove Ref."
  bool barycenter = true;                     // "Barycenter"
  float rotX = 180, rotY = 0, rotZ = 0;       // "xRot", "yRot", "zRot", degrees
};
extern ScanGeometry gScanGeometry;

// One with-reference model over a grid of cols x rows pixels (models 1..5 of gPhaseModel).
class PhaseModel {
 public:
  PhaseModel(int model, int cols, int rows, float pitch, float distanceD, float axisOffset, float distanceL,
             float planeWidth, float planeHeight);
  struct Result {
    float x = 0, z = 0;
    float difference = 0;  // object minus reference (negated for model 3), 0 below 1e-4
    bool finite = false;   // false: the set-up gives no finite point here
  };
  // Pixel column c (x0 = (c - cols / 2) x pixel width); Po, Pr: object and reference
  // phase of the pixel; Pe: reference phase of the middle pixel of its row.
  Result evaluate(int c, float po, float pr, float pe) const;
  // Millimetres of one fringe period on the reference plane (pixel width x pitch).
  float periodMm() const { return a_; }
  float pixelWidth() const { return px_; }
  float pixelHeight() const { return py_; }
  bool known() const { return model_ >= 1 && model_ <= 5; }

 private:
  int model_;
  float hc_, px_, py_, a_, L_, D_;
  float cosT_ = 1, sinT_ = 0, tanT_ = 0, w_ = 1;
};

int convertPhaseToPointsWithoutReference(float plateWidth, Vector3f* points, ColorRGBA* colors, float plateHeight,
                                         int step);
int convertPhaseToPointsWithReference(Vector3f* points, ColorRGBA* colors, const cv::Mat& referencePhase,
                                      float pitch, float distanceD, float axisOffset, float distanceL,
                                      float planeWidth, float planeHeight, float scaleX, float scaleY,
                                      float scaleZ, int step, bool removeReference);

// The idle step's conversion with the geometry of gPointsWithReference or
// gPointsWithoutReference and the values of gScanGeometry: points, optional centring and
// rotations, bounds, gScanGridStep. 0 unless gPointCloudRenderingOn and gScanBuffersReady.
int convertPhaseToPoints();
// Shows the extent of each conversion (gModelExtent) where the user sees it; called at the
// end of every convertPhaseToPoints. The scanning window installs it for its "Scanned"
// output (null: nobody shows it).
extern void (*gShowScannedExtent)(const float extent[3]);

// What the last conversion wrote: its point array (and colours, when it had a colour
// map), how many points, at which step. gPixelPointIndex holds its numbering.
struct LastConversion {
  const Vector3f* points = nullptr;
  const ColorRGBA* colors = nullptr;
  int count = 0;
  int step = 0;
};
const LastConversion& lastConversion();
// Called whenever the scanned arrays or the index table go away.
void forgetLastConversion();

// Points the scanned arrays can take (the scan grid they were made for), 0 without them.
int scannedPointCapacity();
int scannedTriangleCapacity();
