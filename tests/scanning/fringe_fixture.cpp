// Synthetic fringe scenes.
#include "fringe_fixture.h"

#include "core/app_state.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace fringe {

namespace {

// Gives the height at one pixel, with x and y as column and row. A negative centre coordinate
// selects the middle between the first and last pixel, (width - 1) / 2, separately for each axis;
// the plane ignores the centre and rises along x only.
double surfaceHeight(const Scene& s, int x, int y) {
  const double cx = s.centerX >= 0 ? s.centerX : (s.width - 1) / 2.0;
  const double cy = s.centerY >= 0 ? s.centerY : (s.height - 1) / 2.0;
  const double dx = x - cx, dy = y - cy, r2 = dx * dx + dy * dy;
  switch (s.surface) {
    case Surface::Plane:
      // Dividing by width - 1 puts the full peakHeight on the last column; the max keeps a
      // one-column scene from dividing by zero.
      return s.peakHeight * x / std::max(1, s.width - 1);
    case Surface::GaussianBump:
      return s.peakHeight * std::exp(-r2 / (2.0 * s.radius * s.radius));
    case Surface::SphericalCap: {
      // A sphere cut so that the cap has the given height over a disc of the given radius.
      const double h = s.peakHeight, a = s.radius;
      // The radius follows from the cap's height and footprint. With h = 1 and a = 14, R = 197 / 2
      // = 98.5: the centre gives 98.5 - 97.5 = 1, and the rim gives sqrt(9702.25 - 196) - 97.5 =
      // 0, so the cap meets the flat ground without a step. A height of 0 would divide by zero
      // here.
      const double R = (a * a + h * h) / (2.0 * h);
      return r2 < a * a ? std::sqrt(R * R - r2) - (R - h) : 0.0;
    }
  }
  return 0.0;
}

// The default limits of -1 and -1 make an empty range, so such a scene has fringes in every row.
bool inBand(const Scene& s, int y) { return y >= s.bandTop && y < s.bandBottom; }

// Intensities of every step on the 0..255 scale, noise included.
std::vector<cv::Mat> intensities(const Scene& s, int steps) {
  const Truth t = truth(s);
  const std::vector<double> shifts = phaseShifts(steps);
  // One generator runs through all the steps, so the noise differs from image to image, while a
  // second call with the same scene repeats it exactly.
  std::mt19937 random(s.seed);
  // A normal distribution needs a positive deviation, so 1.0 fills in for a scene without noise;
  // it is then never drawn from.
  std::normal_distribution<double> noise(0.0, s.noise > 0 ? s.noise : 1.0);
  std::vector<cv::Mat> out;
  for (int i = 0; i < steps; ++i) {
    cv::Mat m(s.height, s.width, CV_64FC1);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        double v = s.average;
        // Rows in the band keep the flat average but still receive noise below.
        if (!inBand(s, y)) v += s.modulation * std::cos(2.0 * M_PI * t.phase.at<double>(y, x) + shifts[i]);
        if (s.noise > 0) v += noise(random);
        m.at<double>(y, x) = v;
      }
    out.push_back(m);
  }
  return out;
}

}  // namespace

std::vector<double> phaseShifts(int steps) {
  if (steps == 3) return {-2.0 * M_PI / 3.0, 0.0, 2.0 * M_PI / 3.0};
  std::vector<double> shifts;
  // Any count other than 3 advances by a quarter period; the fifth image, a full period on,
  // repeats the first one apart from noise.
  for (int i = 0; i < steps; ++i) shifts.push_back(i * M_PI / 2.0);
  return shifts;
}

Truth truth(const Scene& s) {
  Truth t;
  t.height.create(s.height, s.width, CV_64FC1);
  t.phase.create(s.height, s.width, CV_64FC1);
  t.fringeMask.create(s.height, s.width, CV_8UC1);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const double h = surfaceHeight(s, x, y);
      // At pitch 16, column 24 of a vertical pattern has a carrier of 1.5 cycles. The phase stays
      // unwrapped, so it can be compared with an unwrapping result.
      const double carrier = (s.verticalFringes ? x : y) / s.pitch;
      t.height.at<double>(y, x) = h;
      t.phase.at<double>(y, x) = carrier + s.phasePerHeight * h;
      t.fringeMask.at<unsigned char>(y, x) = inBand(s, y) ? 0 : 1;
    }
  return t;
}

std::vector<cv::Mat> greySteps(const Scene& s, int steps, int depth) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& m : intensities(s, steps)) {
    // Declared inside the loop because pushing a cv::Mat copies only its header; one shared matrix
    // could leave every entry showing the last step.
    cv::Mat converted;
    m.convertTo(converted, depth == CV_8U ? CV_8UC1 : CV_32FC1);  // 8-bit rounds and clamps
    out.push_back(converted);
  }
  return out;
}

std::vector<cv::Mat> colourSteps(const Scene& s, int steps) {
  std::vector<cv::Mat> out;
  // The same seed gives these images the same noise as greySteps, and the albedo scales the
  // unrounded intensity.
  for (const cv::Mat& m : intensities(s, steps)) {
    cv::Mat colour(s.height, s.width, CV_8UC3);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const double v = m.at<double>(y, x);
        // The albedo is stored R, G, B and the pixel B, G, R, hence the reversed indices: an
        // intensity of 200 with the default albedo gives B 60, G 120, R 180.
        colour.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(v * s.albedo[2]),
                                               cv::saturate_cast<uchar>(v * s.albedo[1]),
                                               cv::saturate_cast<uchar>(v * s.albedo[0]));
      }
    out.push_back(colour);
  }
  return out;
}

std::vector<cv::Mat> pixelSteps(double phase, int steps, int depth, double average, double modulation) {
  std::vector<cv::Mat> out;
  for (double shift : phaseShifts(steps)) {
    const double v = average + modulation * std::cos(2.0 * M_PI * phase + shift);
    cv::Mat m(1, 1, CV_64FC1, cv::Scalar(v)), converted;
    m.convertTo(converted, depth == CV_8U ? CV_8UC1 : CV_32FC1);
    out.push_back(converted);
  }
  return out;
}

double cycleDistance(double a, double b) {
  double d = a - b;
  // Removing the nearest whole number drops full cycles: 0.95 against 0.05 gives 0.9 - 1 = -0.1.
  // The result keeps its sign, so a tolerance check needs its absolute value.
  d -= std::round(d);
  return d;
}

float wrapValue(double v) { return static_cast<float>(v - std::floor(v + 0.5)); }

cv::Mat wrappedField(int rows, int cols, const std::function<double(int, int)>& truePhase) {
  cv::Mat m(rows, cols, CV_32FC1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<float>(r, c) = wrapValue(truePhase(r, c));
  return m;
}

BumpScan makeBumpScan() {
  BumpScan s;
  s.object.width = 320;
  s.object.height = 240;
  s.object.pitch = 16;
  s.object.surface = Surface::GaussianBump;
  s.object.peakHeight = 1.0;
  // The steepest flank adds about 0.04 cycles per pixel to the carrier's 0.06, well below the half
  // cycle at which neighbouring pixels become ambiguous to unwrap.
  s.object.phasePerHeight = 1.5;  // 1.5 cycles at the top
  s.object.radius = 22;
  s.object.centerX = 230;  // away from the unwrapping seed at the image centre
  s.object.centerY = 150;
  s.object.bandTop = 0;
  s.object.bandBottom = 12;
  // Copied once the object is complete, so both share grid, pitch and carrier, and their phases
  // differ only by the bump's share.
  s.reference = s.object;
  s.reference.surface = Surface::Plane;
  s.reference.peakHeight = 0;
  // Without a band, the reference has fringes in rows 0 to 11, where the object has none.
  s.reference.bandTop = s.reference.bandBottom = -1;
  s.truth = truth(s.object);
  return s;
}

// The ASSERT macros return from this function only, so a caller has to check HasFatalFailure
// before using the maps. The order matters: maps are allocated, then wrapped into, then unwrapped.
void scanBump(const BumpScan& s) {
  const int rows = s.object.height, cols = s.object.width;
  ASSERT_TRUE(allocateObjectPhaseMaps(rows, cols));
  ASSERT_TRUE(allocateReferencePhaseMaps(rows, cols));
  WrapSettings settings;
  ASSERT_TRUE(wrapPhaseSequence(greySteps(s.object, 4), colourSteps(s.object, 4), settings, objectWrapOutputs()).ok);
  ASSERT_TRUE(wrapPhaseSequence(greySteps(s.reference, 4), {}, settings, referenceWrapOutputs()).ok);
  ASSERT_TRUE(unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap).ok);
  ASSERT_TRUE(unwrapPhase(gReferencePhase, gReferenceRangeMask, gReferenceModulationMask, nullptr).ok);
  // Room for one point per pixel, the most a conversion at step 1 can need.
  ASSERT_TRUE(allocateScannedArrays(rows * cols));
  gScanBuffersReady = 1;
  gPointCloudRenderingOn = 1;
  gPointsWithReference = 1;
  setBumpGeometry(rows, cols);
}

void setBumpGeometry(int rows, int cols) {
  gScanGeometry.pitch = 16;
  // 320 columns span 319 gaps, so the width is one less than the count.
  gScanGeometry.planeWidth = float(cols - 1);  // 1 mm pixels
  gScanGeometry.planeHeight = float(rows - 1);
  gScanGeometry.distanceL = 200;
  gScanGeometry.distanceD = 60;
  gScanGeometry.axisOffset = 0;
  gScanGeometry.scaleX = gScanGeometry.scaleY = gScanGeometry.scaleZ = 1;
  gScanGeometry.removeReference = false;
}

void ScanFixture::SetUp() {
  UnwrapFixture::SetUp();
  // Saved before the first change, so that TearDown puts back what the test found.
  savedGeometry_ = gScanGeometry;
  gScanGeometry.barycenter = false;
  gScanGeometry.rotX = gScanGeometry.rotY = gScanGeometry.rotZ = 0;
  gScanGeometry.step = 1;
}

void ScanFixture::TearDown() {
  cancelPendingScanStop();
  gScanGeometry = savedGeometry_;
  // These globals return to fixed values rather than saved ones; a test that changes a global not
  // listed here or in the base fixtures has to restore it itself.
  gPhaseModel = 2;
  gVerticalFringes = 1;
  gPhaseOffsetScale = gPhaseDepthScale = 1;
  gScanBuffersReady = gPointsWithReference = gPointsWithoutReference = 0;
  gPointCloudRenderingOn = gPhaseConversionOn = gScanningOn = gRealTimeScanActive = 0;
  gScanPatchesOn = gScanMeshFilterOn = 0;
  gScanGridWidth = gScanGridHeight = 0;
  // The base releases the scan buffers, after the switches and the grid size have been cleared.
  UnwrapFixture::TearDown();
}

}  // namespace fringe
