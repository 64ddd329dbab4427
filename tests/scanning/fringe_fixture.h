// Synthetic fringe scenes with their ground truth: phase-shifted grey and colour image
// sequences of known surfaces (a tilted plane, a Gaussian bump, a spherical cap), with an
// optional band without fringes and optional intensity noise, and the true height and
// unwrapped phase of every pixel. Every scanning step is checked against these.
//
// The phase of a pixel, in cycles, is the carrier (x / pitch for vertical fringes, y / pitch
// for horizontal ones) plus phasePerHeight times the surface height. Step i shows
// average + modulation * cos(2 pi phase + shift_i) on the 0..255 scale, with the shifts
// -120, 0, +120 degrees for 3 steps and 0, 90, 180, 270 (, 360) degrees for 4 and 5.
#pragma once

#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace fringe {

enum class Surface { Plane, GaussianBump, SphericalCap };

struct Scene {
  int width = 96, height = 72;
  double pitch = 16.0;            // pixels per fringe period
  bool verticalFringes = true;
  Surface surface = Surface::GaussianBump;
  double peakHeight = 1.0;        // bump / cap height; for the plane, the rise over the width
  double radius = 14.0;           // bump sigma / cap footprint radius, pixels
  double phasePerHeight = 2.0;    // cycles per unit of height
  double average = 127.5, modulation = 120.0;
  int bandTop = -1, bandBottom = -1;  // rows [top, bottom) show no fringes (flat average)
  double noise = 0.0;             // standard deviation of added intensity noise
  unsigned seed = 7;
  cv::Vec3d albedo = {0.9, 0.6, 0.3};  // colour of the surface in R, G, B
  double centerX = -1, centerY = -1;   // bump / cap centre, pixels; negative: the image centre
};

struct Truth {
  cv::Mat height;      // CV_64FC1
  cv::Mat phase;       // CV_64FC1, unwrapped, cycles
  cv::Mat fringeMask;  // CV_8UC1, 1 where the scene shows fringes
};

// The phase shifts, in radians, of a sequence of `steps` images.
std::vector<double> phaseShifts(int steps);

Truth truth(const Scene& scene);
// One-channel sequence, CV_8UC1 (rounded, clamped) or CV_32FC1 (exact values).
std::vector<cv::Mat> greySteps(const Scene& scene, int steps, int depth = CV_8U);
// Colour sequence, CV_8UC3 in B, G, R: the grey intensity times the albedo.
std::vector<cv::Mat> colourSteps(const Scene& scene, int steps);

// Step images of one pixel with the given phase (cycles), as a 1 x 1 image each.
std::vector<cv::Mat> pixelSteps(double phase, int steps, int depth, double average = 127.5,
                                double modulation = 120.0);

// The distance of a from b in cycles, wrapped into [-0.5, 0.5].
double cycleDistance(double a, double b);

// A phase in cycles wrapped into [-0.5, 0.5), as float.
float wrapValue(double v);
// A rows x cols CV_32FC1 map of the wrapped values of truePhase(row, column).
cv::Mat wrappedField(int rows, int cols, const std::function<double(int, int)>& truePhase);

// The scan of a Gaussian bump on a 320 x 240 grid (pitch 16, 1.5 cycles at the top,
// centred away from the unwrapping seed, a band without fringes along the top) and of
// the flat reference plane, with the object's truth.
struct BumpScan {
  Scene object, reference;
  Truth truth;
};
BumpScan makeBumpScan();
// Wraps and unwraps both sequences into the object and reference maps, sizes the scanned
// arrays and sets a geometry of 1 mm pixels (L = 200, D = 60, no axis offset, unit
// scales, reference kept). Fails the calling test when a step does.
void scanBump(const BumpScan& s);
// The geometry scanBump sets: 1 mm pixels, L = 200, D = 60, no axis offset, unit scales,
// reference kept.
void setBumpGeometry(int rows, int cols);

// Fixture of the unwrapping tests: the default residue threshold and method, the scan
// buffers released afterwards.
class UnwrapFixture : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    gResidueThreshold = 0.1f;
    gUnwrapMethod = UnwrapMethod::QualityGuided;
  }
  void TearDown() override {
    releaseAllScanBuffers();
    gResidueThreshold = 0.1f;
    gUnwrapMethod = UnwrapMethod::QualityGuided;
    testsupport::ModelTest::TearDown();
  }
};

// Fixture of the scan conversion tests: the geometry without centring or rotations (step
// 1), restored afterwards with the scan switches off and the scan buffers released.
class ScanFixture : public UnwrapFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  ScanGeometry savedGeometry_;
};

}  // namespace fringe
