// Phase to points and the scanned grid mesh: the five models inverted in closed form, the
// carrier of the reference-free geometry, unplaceable pixels, the synthetic bump end to
// end, the grid triangle rule and the two ways a scan becomes an ordinary model.
#include "fringe_fixture.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The scan geometry saved without centring or rotations, switches and buffers cleared after.
class PhaseToPoints : public fringe::ScanFixture {};

// ---- The five models ----------------------------------------------------------------------

TEST(PhaseModels, KnownHeightAndPositionComeBackFromTheirPhase) {
  // Grid 101 x 81 on a 100 x 80 mm plane: 1 mm pixels, period a = 16 mm.
  const int cols = 101, rows = 81;
  const float P = 16, D = 60, Do = 10, L = 200;
  const double theta = std::atan((D - Do) / L), a = 16.0;
  const double cs = std::cos(theta), sn = std::sin(theta);
  struct Case {
    int model;
    int column;
    double z, x;  // wanted height; wanted x (models 3..5; models 1, 2 give x0)
  } cases[] = {{1, 30, 7.5, 0}, {1, 80, -4.0, 0}, {2, 20, 12.0, 0}, {2, 70, -3.0, 0}, {3, 60, 9.0, 14.0},
               {3, 10, -6.0, -35.0}, {4, 75, 1.5, 30.0}, {5, 20, 5.0, -25.0}, {5, 90, 4.0, 33.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "model " << k.model << " column " << k.column);
    const PhaseModel model(k.model, cols, rows, P, D, Do, L, 100, 80);
    const double x0 = (k.column - 0.5 * cols) * 1.0, z = k.z;
    double d = 0, lateral = 0;  // object minus reference; object minus row middle
    switch (k.model) {
      case 1: {
        const double rho = x0 * cs * sn + L;
        const double q = L / z - 1 + cs * D * sn / rho;
        d = L * L * D * cs / ((a / cs) * rho * rho * q);
        break;
      }
      case 2: d = z * sn / a; break;
      case 3: d = -(z * D / (L - z)) / a; lateral = k.x / a; break;
      case 4: {
        const double u = z * sn;
        d = u / a;
        lateral = (k.x / a - z * std::tan(theta) + u) / (1 - 5.7 * a * z / (L - z));
        ASSERT_GT(lateral, 0) << "the case must take the positive branch";
        break;
      }
      case 5: {
        const double u = z * D / (L - z);
        d = u / a;
        lateral = x0 <= 0 ? k.x / a - u + (5.4 * x0 * z + z * D) / (L - z) : k.x / a - u + (z * D - 13 * x0 * z) / (L - z);
        break;
      }
    }
    const float pr = 0.25f;  // any reference phase: only differences count
    const PhaseModel::Result r = model.evaluate(k.column, pr + float(d), pr, pr + float(d) - float(lateral));
    ASSERT_TRUE(r.finite);
    EXPECT_NEAR(r.z, z, 1e-4 * std::fabs(z));
    const double wantX = k.model <= 2 ? x0 : k.x;
    EXPECT_NEAR(r.x, wantX, 1e-4 * std::max(1.0, std::fabs(wantX)));
  }
}

TEST(PhaseModels, FlatPixelsAreOnThePlaneAndUnknownModelsGiveNothing) {
  for (int m = 1; m <= 5; ++m) {
    const PhaseModel model(m, 11, 11, 16, 60, 0, 200, 10, 10);
    const PhaseModel::Result r = model.evaluate(3, 0.3f, 0.3f, 0.3f);
    EXPECT_TRUE(r.finite) << m;
    EXPECT_EQ(r.z, 0.0f) << m;
    EXPECT_EQ(r.difference, 0.0f) << m;
  }
  EXPECT_FALSE(PhaseModel(6, 11, 11, 16, 60, 0, 200, 10, 10).known());
  // Camera and projector on one axis (D = Do): model 2 cannot place a raised pixel.
  EXPECT_FALSE(PhaseModel(2, 11, 11, 16, 60, 60, 200, 10, 10).evaluate(3, 0.5f, 0.3f, 0.3f).finite);
}

// ---- Small maps made by hand -------------------------------------------------------------

// Object maps of rows x cols, all unwrapped and well modulated, phase from f(r, c).
template <class F>
void setObjectMaps(int rows, int cols, F phase) {
  ASSERT_TRUE(allocateObjectPhaseMaps(rows, cols));
  ASSERT_TRUE(allocateScannedArrays(rows * cols));
  gUnwrapMap.setTo(cv::Scalar(kUnwrappedMarker));
  gObjectModulationMask.setTo(cv::Scalar(0));
  gColorMap.setTo(cv::Scalar(0.2, 0.4, 0.6));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) gObjectPhase.at<float>(r, c) = phase(r, c);
}

TEST_F(PhaseToPoints, CarrierIsSkewPeriodsAcrossTheImageInEitherDirection) {
  const int rows = 24, cols = 32;
  const float pitch = 8;
  for (int vertical : {1, 0}) {
    SCOPED_TRACE(vertical ? "vertical fringes" : "horizontal fringes");
    // A flat plate: its phase is the carrier alone, so every height is 0.
    setObjectMaps(rows, cols, [&](int r, int c) { return (vertical ? c : r) / pitch; });
    gVerticalFringes = vertical;
    gPhaseOffsetScale = (vertical ? cols : rows) / pitch;
    gPhaseDepthScale = -30.48f;
    const int n = convertPhaseToPointsWithoutReference(31, gScannedPoints, gScannedColors, 23, 1);
    ASSERT_EQ(n, rows * cols);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(gScannedPoints[i].z, 0.0f, 1e-4) << i;
    EXPECT_FLOAT_EQ(gScannedPoints[n - 1].x, 31.0f);
    EXPECT_FLOAT_EQ(gScannedPoints[n - 1].y, 23.0f);
    EXPECT_FLOAT_EQ(gScannedColors[0].g, 0.4f);
  }
}

TEST_F(PhaseToPoints, PixelsThatCannotBePlacedMakeNoPointAndLeaveTheGrid) {
  setObjectMaps(8, 8, [](int, int c) { return c < 4 ? 0.0f : 0.3f; });
  ASSERT_TRUE(allocateReferencePhaseMaps(8, 8));
  gReferencePhase.setTo(cv::Scalar(0));
  gObjectModulationMask.at<uchar>(0, 0) = 1;  // poorly modulated: no point
  gUnwrapMap.at<float>(0, 1) = 0;              // not reached: no point
  gPhaseModel = 2;
  // D = Do: the raised half has no finite height.
  int n = convertPhaseToPointsWithReference(gScannedPoints, gScannedColors, gReferencePhase, 16, 60, 60, 200, 7, 7,
                                            1, 1, 1, 1, false);
  EXPECT_EQ(n, 8 * 4 - 2);
  for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(gScannedPoints[i].z));
  EXPECT_EQ(gUnwrapMap.at<float>(3, 6), 0.0f) << "the dropped pixel leaves the unwrapped set";
  EXPECT_EQ(gPixelPointIndex.at<int>(3, 6), -1);
  EXPECT_EQ(gPixelPointIndex.at<int>(0, 0), -1);
  EXPECT_EQ(gPixelPointIndex.at<int>(0, 2), 0);

  // Remove Ref.: the flat half lies on the reference plane and goes.
  setObjectMaps(8, 8, [](int, int c) { return c < 4 ? 0.0f : 0.3f; });
  n = convertPhaseToPointsWithReference(gScannedPoints, gScannedColors, gReferencePhase, 16, 60, 0, 200, 7, 7, 1, 1,
                                        1, 1, true);
  EXPECT_EQ(n, 8 * 4);
  EXPECT_EQ(gUnwrapMap.at<float>(2, 1), 0.0f);
  EXPECT_EQ(countGridTriangles(gUnwrapMap, 1), 2 * 7 * 3);
}

// ---- The grid rule ------------------------------------------------------------------------

TEST(GridTriangles, TwoByTwoCornerCases) {
  struct Case {
    const char* name;
    bool tl, tr, bl, br;
    std::vector<std::vector<char>> triangles;  // corners by name
  } cases[] = {
      {"all four", true, true, true, true, {{'R', 'T', 'U'}, {'B', 'T', 'R'}}},
      {"BR missing", true, true, true, false, {{'B', 'T', 'U'}}},
      {"TL missing", false, true, true, true, {{'B', 'U', 'R'}}},
      {"BL missing", true, true, false, true, {{'R', 'T', 'U'}}},
      {"TR missing", true, false, true, true, {{'B', 'T', 'R'}}},
      {"diagonal only", true, false, false, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cv::Mat marks(2, 2, CV_32FC1, cv::Scalar(0));
    if (k.tl) marks.at<float>(0, 0) = kUnwrappedMarker;
    if (k.tr) marks.at<float>(0, 1) = kUnwrappedMarker;
    if (k.bl) marks.at<float>(1, 0) = kUnwrappedMarker;
    if (k.br) marks.at<float>(1, 1) = kUnwrappedMarker;
    cv::Mat table;
    const int n = numberGridPoints(table, marks, 1);
    auto id = [&](char corner) {
      switch (corner) {
        case 'T': return table.at<int>(0, 0);
        case 'U': return table.at<int>(0, 1);
        case 'B': return table.at<int>(1, 0);
        default: return table.at<int>(1, 1);
      }
    };
    int out[6] = {};
    const int t = buildGridTriangles(table, marks, 1, n, out, 2);
    ASSERT_EQ(t, static_cast<int>(k.triangles.size()));
    EXPECT_EQ(countGridTriangles(marks, 1), t);
    for (int i = 0; i < t; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(out[3 * i + j], id(k.triangles[i][j])) << i << "," << j;
  }
}

TEST(GridTriangles, StepsAndBadTablesGiveOnlyValidTriangles) {
  cv::Mat marks(7, 9, CV_32FC1, cv::Scalar(kUnwrappedMarker)), table;
  // Step 2 on 7 x 9: corners on rows 0..6 and columns 0..8, cells 3 x 4, all full.
  const int n = numberGridPoints(table, marks, 2);
  EXPECT_EQ(n, 4 * 5);
  std::vector<int> out(3 * 100);
  EXPECT_EQ(buildGridTriangles(table, marks, 2, n, out.data(), 100), 2 * 3 * 4);
  EXPECT_EQ(countGridTriangles(marks, 2), 2 * 3 * 4);
  // The last row and column only appear as far corners.
  EXPECT_EQ(countGridTriangles(marks, 1), 2 * 6 * 8);
  // A step larger than the image.
  EXPECT_EQ(countGridTriangles(marks, 9), 0);
  EXPECT_EQ(buildGridTriangles(table, marks, 12, n, out.data(), 100), 0);
  // Numbers past the point count are not corners; a table of another size gives nothing.
  EXPECT_EQ(buildGridTriangles(table, marks, 2, 7, out.data(), 100), 3);
  cv::Mat small(3, 3, CV_32SC1, cv::Scalar(0));
  EXPECT_EQ(buildGridTriangles(small, marks, 1, n, out.data(), 100), 0);
  // The capacity is never passed.
  EXPECT_EQ(buildGridTriangles(table, marks, 2, n, out.data(), 5), 5);
}

// ---- The synthetic bump end to end ---------------------------------------------------------

TEST_F(PhaseToPoints, BumpComesBackWithModelsTwoAndThree) {
  const fringe::BumpScan s = fringe::makeBumpScan();
  const int rows = s.object.height, cols = s.object.width;
  const double a = 16.0, L = 200, D = 60, sn = std::sin(std::atan(D / L));
  for (int model : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "model " << model);
    fringe::scanBump(s);
    if (HasFatalFailure()) return;
    gPhaseModel = model;
    const int n = convertPhaseToPoints();
    ASSERT_GT(n, rows * cols * 3 / 4);
    int checked = 0, worst = 0;
    double worstError = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int i = gPixelPointIndex.at<int>(r, c);
        if (i < 0) continue;
        ASSERT_LT(i, n);
        ASSERT_GE(r, s.object.bandBottom) << "no point in the band without fringes";
        const Vector3f& p = gScannedPoints[i];
        const double trueCycles = s.object.phasePerHeight * s.truth.height.at<double>(r, c);
        // The height back in fringe cycles.
        double cycles = 0;
        if (model == 2) {
          cycles = p.z * sn / a;
          EXPECT_EQ(p.x, float((c - 0.5f * cols) * 1.0f)) << r << "," << c;
        } else {
          const double u = p.z * D / (L - p.z);
          cycles = -u / a;  // this model counts the difference the other way
          const double lateral = (c - cols / 2) / 16.0 + trueCycles;
          ASSERT_NEAR(p.x / a, lateral, 0.05) << r << "," << c;
        }
        EXPECT_EQ(p.y, float((r - 0.5f * rows) * 1.0f));
        const double error = std::fabs(cycles - trueCycles);
        if (error > worstError) worstError = error, worst = r * cols + c;
        const ColorRGBA& colour = gScannedColors[i];
        ASSERT_NEAR(colour.r, s.object.albedo[0], 0.02 * s.object.albedo[0]);
        ASSERT_NEAR(colour.g, s.object.albedo[1], 0.02 * s.object.albedo[1]);
        ASSERT_NEAR(colour.b, s.object.albedo[2], 0.02 * s.object.albedo[2]);
        ++checked;
      }
    EXPECT_EQ(checked, n);
    EXPECT_LT(worstError, 0.05) << "at pixel " << worst % cols << "," << worst / cols;
  }
}

TEST_F(PhaseToPoints, LiveMeshFollowsTheScanAndStopStartKeepsIt) {
  const fringe::BumpScan s = fringe::makeBumpScan();
  // The model the scan set-up shows (a new scene first: it would release the scan).
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  fringe::scanBump(s);
  if (HasFatalFailure()) return;
  const int rows = s.object.height, cols = s.object.width;
  gScanGeometry.step = 3;
  ASSERT_GT(convertPhaseToPoints(), 0);
  gScannedPointCount = lastConversion().count;
  ASSERT_TRUE(beginScanTriangulation(cols, rows));
  gPhaseConversionOn = 1;
  runScanConversionStep();
  const int points = gVertexCount, triangles = gTriangleCount;
  EXPECT_EQ(points, lastConversion().count);
  EXPECT_EQ(triangles, countGridTriangles(gUnwrapMap, 3));
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);

  // Stop/Start: a new sequence changes the unwrapped set, the shown mesh stays.
  gPointCloudRenderingOn = 0;
  gUnwrapMap(cv::Rect(0, 0, cols, rows / 2)).setTo(cv::Scalar(0));
  runScanConversionStep();
  EXPECT_EQ(gVertexCount, points);
  EXPECT_EQ(gTriangleCount, triangles);

  // Triangulate Scanned Point Cloud pairs the points with the numbering they were made
  // with, not with the newer unwrap map.
  ASSERT_TRUE(triangulateScannedPointCloud());
  EXPECT_EQ(gScanningOn, 0);
  EXPECT_EQ(gModelLoaded, 1);
  EXPECT_EQ(gVertexCount, points);
  EXPECT_GT(gTriangleCount, 0);
  EXPECT_LT(gTriangleCount, triangles);
  EXPECT_EQ(findInvalidTriangle(gTriangles, gTriangleCount, gVertexCount), -1);
  EXPECT_NE(currentWindowTitle().find(" - Untitled.stl"), std::string::npos);
  EXPECT_TRUE(gUnwrapMap.empty()) << "the scan's maps are released";
  EXPECT_FALSE(triangulateScannedPointCloud()) << "nothing left to take";
}

TEST_F(PhaseToPoints, OffScanningKeepsTheShownMeshAfterItsPause) {
  const fringe::BumpScan s = fringe::makeBumpScan();
  // The model the scan set-up shows (a new scene first: it would release the scan).
  testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  fringe::scanBump(s);
  if (HasFatalFailure()) return;
  gScanGeometry.step = 4;
  ASSERT_GT(convertPhaseToPoints(), 0);
  gScannedPointCount = lastConversion().count;
  ASSERT_TRUE(beginScanTriangulation(s.object.width, s.object.height));
  gPhaseConversionOn = 1;
  runScanConversionStep();
  const int points = gVertexCount, triangles = gTriangleCount;
  ASSERT_GT(triangles, 2);
  stopScanningKeepMesh();
  EXPECT_TRUE(scanStopPending());
  EXPECT_EQ(gScanningOn, 1) << "the scan runs on during the pause";
  ASSERT_TRUE(finishScanStopNow());
  EXPECT_FALSE(scanStopPending());
  EXPECT_EQ(gScanningOn, 0);
  EXPECT_EQ(gVertexCount, points);
  EXPECT_EQ(gTriangleCount, triangles);
  ASSERT_NE(gVertexColors, nullptr);
  EXPECT_NEAR(gVertexColors[0].r, s.object.albedo[0], 0.02);
  EXPECT_NE(currentWindowTitle().find(" - Untitled.stl"), std::string::npos);
  // With the scan released there is nothing left to stop.
  stopScanningKeepMesh();
  EXPECT_FALSE(scanStopPending());
}

}  // namespace
