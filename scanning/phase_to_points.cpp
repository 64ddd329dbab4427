// Phase to points, without and with a reference phase.
#include "scanning/phase_to_points.h"

#include "core/geometry.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"

#include <cmath>

// Turns phase maps into a dense list of 3D points, coloured when the colour map fits, and a table
// from pixel to point. convertPhaseToPoints picks one of two conversions from global switches;
// each checks its maps and the room in the scanned arrays, then hands convertPixels a small
// function that places a single pixel. With a reference that function asks a PhaseModel for x and
// z; without one it removes a linear carrier. A pixel that gets no finite point is also cleared in
// gUnwrapMap, so a conversion changes its input. Optional centring, rotation and bounds follow in
// that order.
float gPhaseOffsetScale = 1.0f;
float gPhaseDepthScale = 1.0f;
int gScanGridStep = 0;
ScanGeometry gScanGeometry;

namespace {
// Holds borrowed pointers to the arrays last written, not copies, so it has to be reset before
// those arrays are released.
LastConversion gLast;
}
const LastConversion& lastConversion() { return gLast; }
void forgetLastConversion() { gLast = LastConversion(); }

namespace {

// Serves both as a phase difference in cycles and as a height, since zeroTiny is applied to each.
constexpr float kTiny = 0.0001f;

float zeroTiny(float v) { return std::fabs(v) < kTiny ? 0.0f : v; }

// The maps one conversion reads, checked for one size.
struct Maps {
  int rows = 0, cols = 0;
  bool colors = false;
};

bool sameSize(const cv::Mat& m, int rows, int cols) { return m.rows == rows && m.cols == cols; }

// The object phase sets the size the other maps must match, because convertPixels addresses them
// all with one flat index. On success gPixelPointIndex has that size too.
bool checkMaps(Maps& maps, const cv::Mat* reference) {
  const cv::Mat& phase = gObjectPhase;
  if (phase.empty() || phase.type() != CV_32FC1) return false;
  maps.rows = phase.rows;
  maps.cols = phase.cols;
  if (!sameSize(gUnwrapMap, maps.rows, maps.cols) || gUnwrapMap.type() != CV_32FC1) return false;
  if (!sameSize(gObjectModulationMask, maps.rows, maps.cols) || gObjectModulationMask.type() != CV_8UC1) return false;
  if (reference && (!sameSize(*reference, maps.rows, maps.cols) || reference->type() != CV_32FC1)) return false;
  // A missing or mismatched colour map is no failure: the points are still made, only without
  // colours.
  maps.colors = sameSize(gColorMap, maps.rows, maps.cols) && gColorMap.type() == CV_32FC3;
  if (!sameSize(gPixelPointIndex, maps.rows, maps.cols) || gPixelPointIndex.type() != CV_32SC1) {
    if (!allocateIntGrid(gPixelPointIndex, maps.rows, maps.cols)) return false;
  }
  return true;
}

// Pixels the step visits fit into the scanned arrays.
bool fitsScannedArrays(const Maps& maps, int step) {
  // Rounds up on each axis because row 0 and column 0 are taken: 480 x 640 pixels at step 3 give
  // 160 x 214 = 34240 points. This is the worst case, before masks drop any pixel.
  const long long taken = static_cast<long long>((maps.rows + step - 1) / step) * ((maps.cols + step - 1) / step);
  return taken <= scannedPointCapacity();
}

// Calls make(r, c, k, point) for every taken pixel; make returns false to drop the pixel.
// Writes the point, its colour and the pixel index table; returns the count.
template <class Make>
int convertPixels(const Maps& maps, int step, Vector3f* points, ColorRGBA* colors, Make make) {
  // Clears the whole table first, so pixels skipped by the step, the masks or make all read -1.
  gPixelPointIndex.setTo(cv::Scalar(-1));
  const float* unwrap = gUnwrapMap.ptr<float>();
  const unsigned char* mask = gObjectModulationMask.ptr<unsigned char>();
  const cv::Vec3f* colorMap = maps.colors ? gColorMap.ptr<cv::Vec3f>() : nullptr;
  int* index = gPixelPointIndex.ptr<int>();
  int count = 0;
  for (int r = 0; r < maps.rows; r += step)
    for (int c = 0; c < maps.cols; c += step) {
      const int k = r * maps.cols + c;
      // A nonzero mask value excludes the pixel, and the unwrap map must hold exactly the marker
      // value.
      if (mask[k] != 0 || unwrap[k] != kUnwrappedMarker) continue;
      Vector3f p;
      if (!make(r, c, k, p)) continue;
      points[count] = p;
      if (colors && colorMap) colors[count] = ColorRGBA(colorMap[k][0], colorMap[k][1], colorMap[k][2], 1.0f);
      // Point, colour and index share the old count before it goes up. A dropped pixel leaves
      // count alone, so the points stay free of gaps.
      index[k] = count++;
    }
  gLast.points = points;
  gLast.colors = colors && colorMap ? colors : nullptr;
  gLast.count = count;
  gLast.step = step;
  return count;
}

bool finite(const Vector3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Turns the points in place about the origin, first round x, then y, then z; another order gives
// another pose. A positive angle runs against the right-hand rule: 90 degrees round x takes (0, 0,
// 1) to (0, 1, 0).
void rotatePoints(Vector3f* points, int count, const ScanGeometry& g) {
  auto turn = [&](float degrees, auto apply) {
    if (degrees == 0) return;
    const float angle = static_cast<float>(degrees / 57.29577951308232);
    const float cs = std::cos(angle), sn = std::sin(angle);
    for (int i = 0; i < count; ++i) apply(points[i], cs, sn);
  };
  turn(g.rotX, [](Vector3f& p, float cs, float sn) {
    // Both new values are worked out before either is stored, since each needs the old y and z.
    const float y = p.y * cs + p.z * sn, z = p.z * cs - p.y * sn;
    p.y = y;
    p.z = z;
  });
  turn(g.rotY, [](Vector3f& p, float cs, float sn) {
    const float x = p.x * cs - p.z * sn, z = p.z * cs + p.x * sn;
    p.x = x;
    p.z = z;
  });
  turn(g.rotZ, [](Vector3f& p, float cs, float sn) {
    const float x = p.x * cs + p.y * sn, y = p.y * cs - p.x * sn;
    p.x = x;
    p.y = y;
  });
}

}  // namespace

// The capacity counts only while the global pointers still point at the start of their stores;
// otherwise it is 0 and fitsScannedArrays refuses the conversion. Null colours are accepted.
int scannedPointCapacity() {
  if (!gScannedPoints || gScannedPoints != reinterpret_cast<Vector3f*>(gScannedPointStore.data)) return 0;
  if (gScannedColors && gScannedColors != reinterpret_cast<ColorRGBA*>(gScannedColorStore.data)) return 0;
  return gScannedPointStore.rows;
}

int scannedTriangleCapacity() {
  if (!gScannedTriangles || gScannedTriangles != reinterpret_cast<int*>(gScannedTriangleStore.data)) return 0;
  return gScannedTriangleStore.rows;
}

// Needs at least two columns and two rows, as the pixel size divides by the count less one. a_
// uses px_, which must stay declared before it. A width of 140 over 141 columns gives px_ = 1, and
// pitch 32 then gives a_ = 32.
PhaseModel::PhaseModel(int model, int cols, int rows, float pitch, float distanceD, float axisOffset,
                       float distanceL, float planeWidth, float planeHeight)
    : model_(model), hc_(0.5f * cols), px_(planeWidth / static_cast<float>(cols - 1)),
      py_(planeHeight / static_cast<float>(rows - 1)), a_(px_ * pitch), L_(distanceL), D_(distanceD) {
  // With distanceD 60, axisOffset 0 and distanceL 200 the tangent is 0.3, about 16.7 degrees, and
  // w_ for model 2 is about 3.48.
  const float theta = std::atan((distanceD - axisOffset) / distanceL);
  cosT_ = std::cos(theta);
  sinT_ = std::sin(theta);
  tanT_ = std::tan(theta);
  w_ = model == 2 ? 1.0f / sinT_ : 1.0f;
}

PhaseModel::Result PhaseModel::evaluate(int c, float po, float pr, float pe) const {
  Result out;
  const float x0 = (static_cast<float>(c) - hc_) * px_;
  // Differences under the threshold become exactly 0, which the d == 0 test below and the caller's
  // removeReference test rely on.
  float d = zeroTiny(po - pr);
  const float lateral = po - pe;  // phase from the middle of the row
  float x = x0, z = 0;
  switch (model_) {
    case 1: {
      const float rho = x0 * cosT_ * sinT_ + L_;
      const float near = L_ * L_ * D_ * cosT_ / ((a_ / cosT_) * d * rho * rho);
      z = L_ / (near - cosT_ * D_ * sinT_ / rho + 1.0f);
      break;
    }
    case 2:
      z = a_ * d * w_;
      break;
    case 3: {
      // The sign flips before use, and the flipped value is also what the result reports as
      // difference.
      d = -d;
      const float u = a_ * d;
      // For u = 20, L_ = 200 and D_ = 60 the height is 4000 / 80 = 50.
      z = u * L_ / (u + D_);
      x = lateral * a_;
      break;
    }
    case 4: {
      const float u = a_ * d;
      z = u / sinT_;
      float x1 = lateral * a_;
      if (x1 < 0) x1 = ((9.6f * x1 * z / (L_ - z) + z * tanT_) - u + lateral) * a_;
      if (x1 > 0) x1 = ((z * tanT_ - 5.7f * x1 * z / (L_ - z)) - u + lateral) * a_;
      x = x1;
      break;
    }
    case 5: {
      const float u = a_ * d;
      z = u * L_ / (u + D_);
      // The column's side of the centre picks the formula; x0 = 0 takes the first one.
      x = x0 <= 0 ? (u - (5.4f * x0 * z + z * D_) / (L_ - z) + lateral) * a_
                  : (u - (z * D_ - 13.0f * x0 * z) / (L_ - z) + lateral) * a_;
      break;
    }
    default:
      // An unknown model leaves finite false, so the caller makes no point from it.
      return out;
  }
  // No phase difference: the pixel is on the reference plane (the formulas divide by d or
  // multiply it by an infinite factor there).
  if (d == 0) z = 0;
  out.x = x;
  out.z = zeroTiny(z);
  out.difference = d;
  // Tested after z was reset, so a pixel without phase difference passes as long as its x is
  // finite.
  out.finite = std::isfinite(out.x) && std::isfinite(out.z);
  return out;
}

int convertPhaseToPointsWithoutReference(float plateWidth, Vector3f* points, ColorRGBA* colors, float plateHeight,
                                         int step) {
  Maps maps;
  if (!points || step < 1 || !checkMaps(maps, nullptr) || !fitsScannedArrays(maps, step)) return 0;
  // A single column or row gets spacing 0 instead of a division by zero.
  const float px = maps.cols > 1 ? plateWidth / static_cast<float>(maps.cols - 1) : 0.0f;
  const float py = maps.rows > 1 ? plateHeight / static_cast<float>(maps.rows - 1) : 0.0f;
  const float* phase = gObjectPhase.ptr<float>();
  const bool vertical = gVerticalFringes != 0;
  const float periods = gPhaseOffsetScale, depthScale = gPhaseDepthScale;
  float* unwrap = gUnwrapMap.ptr<float>();
  return convertPixels(maps, step, points, colors, [&](int r, int c, int k, Vector3f& p) {
    // With 16 periods over 640 columns, column 320 has carrier 8; a phase of 8.25 and depth scale
    // 2 then give z = 0.5.
    const float carrier = vertical ? periods * static_cast<float>(c) / static_cast<float>(maps.cols)
                                   : periods * static_cast<float>(r) / static_cast<float>(maps.rows);
    p = Vector3f(static_cast<float>(c) * px, static_cast<float>(r) * py, zeroTiny((phase[k] - carrier) * depthScale));
    if (finite(p)) return true;
    unwrap[k] = 0;
    return false;
  });
}

int convertPhaseToPointsWithReference(Vector3f* points, ColorRGBA* colors, const cv::Mat& referencePhase,
                                      float pitch, float distanceD, float axisOffset, float distanceL,
                                      float planeWidth, float planeHeight, float scaleX, float scaleY,
                                      float scaleZ, int step, bool removeReference) {
  Maps maps;
  if (!points || step < 1 || referencePhase.empty() || !checkMaps(maps, &referencePhase) ||
      !fitsScannedArrays(maps, step))
    return 0;
  // Must come before the model is built, whose constructor divides by cols - 1 and rows - 1.
  if (maps.cols < 2 || maps.rows < 2) return 0;
  const PhaseModel model(gPhaseModel, maps.cols, maps.rows, pitch, distanceD, axisOffset, distanceL, planeWidth,
                         planeHeight);
  if (!model.known()) return 0;
  const float hr = 0.5f * maps.rows;
  const int middle = static_cast<int>(0.5f * maps.cols);
  const float* object = gObjectPhase.ptr<float>();
  const float* reference = referencePhase.ptr<float>();
  float* unwrap = gUnwrapMap.ptr<float>();
  return convertPixels(maps, step, points, colors, [&](int r, int c, int k, Vector3f& p) {
    // Every pixel of a row is measured against the reference phase at this one middle column.
    const int e = r * maps.cols + middle;
    const PhaseModel::Result m = model.evaluate(c, object[k], reference[k], reference[e]);
    // Pixels on the reference plane, and pixels the set-up cannot place (equal distances
    // give infinite heights), make no point and leave the unwrapped set.
    if (!m.finite || (removeReference && m.difference == 0)) {
      // The mark stays cleared, so switching removeReference off brings the pixel back only after
      // the unwrap map is filled again.
      unwrap[k] = 0;
      return false;
    }
    const float y = (static_cast<float>(r) - hr) * model.pixelHeight();
    p = Vector3f(m.x * scaleX, y * scaleY, m.z * scaleZ);
    // Checked again because y and the scale factors come in only after the model's own test.
    if (finite(p)) return true;
    unwrap[k] = 0;
    return false;
  });
}

void (*gShowScannedExtent)(const float extent[3]) = nullptr;

// The with-reference switch wins when both are set. The points are changed in place after
// conversion, so the pixel index table still fits them.
int convertPhaseToPoints() {
  if (!gPointCloudRenderingOn || !gScanBuffersReady) return 0;
  const ScanGeometry& g = gScanGeometry;
  int count = 0;
  if (gPointsWithReference) {
    if (gScannedPoints && !gObjectPhase.empty() && !gReferencePhase.empty())
      count = convertPhaseToPointsWithReference(gScannedPoints, gScannedColors, gReferencePhase, g.pitch,
                                                g.distanceD, g.axisOffset, g.distanceL, g.planeWidth,
                                                g.planeHeight, g.scaleX, g.scaleY, g.scaleZ, g.step,
                                                g.removeReference);
  } else if (gPointsWithoutReference) {
    if (gScannedPoints && !gObjectPhase.empty())
      count = convertPhaseToPointsWithoutReference(g.plateWidth, gScannedPoints, gScannedColors, g.plateHeight,
                                                   g.step);
  } else {
    return 0;
  }
  if (count > 0) {
    if (g.barycenter) centerPointsAtCentroid(count, gScannedPoints, gScannedPoints);
    // The turn is about the origin, so whether the points were centred before it decides the
    // pivot.
    rotatePoints(gScannedPoints, count, g);
    // Measured after the rotation, so the box describes the points as they finally lie. With no
    // points the earlier bounds remain.
    computeBoundingBox(gScannedPoints, count, gBoundingBoxMax, gBoundingBoxMin);
    for (int i = 0; i < 3; ++i) {
      gModelCenter[i] = (gBoundingBoxMax[i] + gBoundingBoxMin[i]) / 2;
      gModelExtent[i] = std::fabs(gBoundingBoxMin[i]) + std::fabs(gBoundingBoxMax[i]);
    }
  }
  // Stored even when no point was made, unlike the step in gLast, which changes only once a
  // conversion has passed its checks.
  gScanGridStep = g.step;
  if (gShowScannedExtent) gShowScannedExtent(gModelExtent);
  return count;
}
