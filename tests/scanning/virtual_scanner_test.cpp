// The virtual scanner without its windows: plane size, the capture schedule, the matrix
// helpers, the model's normalisation, scaling and refusals, the end of a capture cycle
// and the point conversion.
#include "core/bounds.h"
#include "core/mesh_model.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

class VirtualScanner : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    // The scan is ended before its buffers are released. The flags are globals that outlive a
    // test, so they are cleared for the next one.
    endVirtualScan();
    releaseAllScanBuffers();
    gScanBuffersReady = gPointCloudRenderingOn = gRealTimeScanActive = 0;
    testsupport::ModelTest::TearDown();
  }
};

// The width is 12 x view width / view height: 640 x 480 gives 16, and 300 x 600 gives 6.
TEST_F(VirtualScanner, PlaneIsTwelveHighAndKeepsTheViewAspect) {
  struct Case {
    int w, h;
    float planeW;
  } cases[] = {{640, 480, 16}, {512, 512, 12}, {300, 600, 6}};
  for (const Case& c : cases) {
    float pw = 0, ph = 0;
    virtualReferencePlaneSize(c.w, c.h, &pw, &ph);
    EXPECT_FLOAT_EQ(pw, c.planeW) << c.w << " x " << c.h;
    EXPECT_FLOAT_EQ(ph, 12.0f);
  }
}

// Frames 1 .. 9 x delay of a cycle: what each one does.
std::vector<std::string> schedule(int delay) {
  // Each entry reads frame, then o or r for object or reference with its slot, then p with the
  // pattern: "6:r1p1" is frame 6 storing reference slot 1 and asking for pattern 1. Idle frames
  // add no entry but must return pattern -1.
  std::vector<std::string> out;
  for (int n = 1; n <= 9 * delay; ++n) {
    const VirtualFrameStep s = virtualFrameStep(n, delay);
    switch (s.action) {
      case VirtualFrameAction::CaptureObject: out.push_back(std::to_string(n) + ":o" + std::to_string(s.slot) + "p" + std::to_string(s.pattern)); break;
      case VirtualFrameAction::CaptureReference: out.push_back(std::to_string(n) + ":r" + std::to_string(s.slot) + "p" + std::to_string(s.pattern)); break;
      case VirtualFrameAction::ComputePhase: out.push_back(std::to_string(n) + ":phase"); break;
      case VirtualFrameAction::None: EXPECT_EQ(s.pattern, -1) << "frame " << n << " keeps the bound slide"; break;
    }
  }
  return out;
}

TEST_F(VirtualScanner, CaptureScheduleFollowsTheDelay) {
  const std::vector<std::string> one = {"1:o0p0", "2:o1p1", "3:o2p2", "4:o3p3", "5:r0p0",
                                        "6:r1p1", "7:r2p2", "8:r3p3", "9:phase"};
  EXPECT_EQ(schedule(1), one);
  // With a delay of 3 something happens on every third frame only: objects at 3 to 12, references
  // at 15 to 24, and the phase at 27, which is 9 x 3.
  const std::vector<std::string> three = {"3:o0p0",  "6:o1p1",  "9:o2p2",  "12:o3p3", "15:r0p0",
                                          "18:r1p1", "21:r2p2", "24:r3p3", "27:phase"};
  EXPECT_EQ(schedule(3), three);
  // The cycle covers frames 1 to 9 x delay; just outside it, at 0 and 10, nothing is done.
  EXPECT_EQ(virtualFrameStep(0, 1).action, VirtualFrameAction::None);
  EXPECT_EQ(virtualFrameStep(10, 1).action, VirtualFrameAction::None);
}

TEST_F(VirtualScanner, MatrixProductMatchesADoubleProduct) {
  // The fixed seed gives the same matrices on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; ++i) a[i] = value(random), b[i] = value(random);
    // Even trials use affine matrices: in column-major order entries 3, 7, 11 and 15 are the
    // bottom row 0 0 0 1. The product must keep that row exactly, not just within the tolerance.
    const bool affine = trial % 2 == 0;
    if (affine) a[3] = a[7] = a[11] = b[3] = b[7] = b[11] = 0, a[15] = b[15] = 1;
    multiplyMatrices(a, b, out);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double expected = 0;  // (B x A)(r, c), column-major
        for (int k = 0; k < 4; ++k) expected += double(b[4 * k + r]) * double(a[4 * c + k]);
        // Each entry sums four products of at most 9, so it can reach 36, where neighbouring
        // floats are about 4e-6 apart. The tolerance must stay above that.
        EXPECT_NEAR(out[4 * c + r], expected, 1e-5) << "trial " << trial << " row " << r << " col " << c;
      }
    if (affine) {
      EXPECT_EQ(out[3], 0.0f);
      EXPECT_EQ(out[7], 0.0f);
      EXPECT_EQ(out[11], 0.0f);
      EXPECT_EQ(out[15], 1.0f);
    }
  }
  float m[16], row[4];
  for (int i = 0; i < 16; ++i) m[i] = float(i + 1);
  // Rows count from 0 and the matrix is column-major, so row 1 is entries 1, 5, 9 and 13, which
  // hold 2, 6, 10 and 14.
  getMatrixRow(row, 1, m);
  EXPECT_EQ(row[0], 2.0f);
  EXPECT_EQ(row[1], 6.0f);
  EXPECT_EQ(row[2], 10.0f);
  EXPECT_EQ(row[3], 14.0f);
  // Row 4 doesn't exist. The result must be zeros and not the values left from the call above.
  getMatrixRow(row, 4, m);
  for (float v : row) EXPECT_EQ(v, 0.0f);
}

std::vector<int> boxTriangles() { return testsupport::cubeTriangles(); }

// sx, sy and sz are the side lengths, because the cube has side 1; ox moves the box along x only.
std::vector<Vector3f> box(float sx, float sy, float sz, float ox) {
  std::vector<Vector3f> v = testsupport::cubeVertices(1.0f);
  for (Vector3f& p : v) p = Vector3f(p.x * sx + ox, p.y * sy, p.z * sz);
  return v;
}

// The largest side, 50, becomes 8, so everything is scaled by 0.16 and the side of 20 becomes 3.2.
// The shift of 100 disappears in the centring. The stored box keeps the size in file units, while
// the vertices are in scene units.
TEST_F(VirtualScanner, ImportCentresAndNormalisesToEightUnits) {
  std::string why;
  ASSERT_TRUE(installVirtualModel(box(50, 20, 10, 100), boxTriangles(), {}, &why)) << why;
  float mx[3], mn[3];
  computeBoundingBox(gVirtualModel.vertices.data(), gVirtualModel.vertexCount(), mx, mn);
  EXPECT_NEAR(mx[0] - mn[0], 8.0f, 1e-4);
  EXPECT_NEAR(mx[1] - mn[1], 8.0f * 20 / 50, 1e-4);
  EXPECT_NEAR(mx[0] + mn[0], 0.0f, 1e-4);
  EXPECT_NEAR(gVirtualModel.boxMax[0] - gVirtualModel.boxMin[0], 50.0f, 1e-3);  // "Original" in file units
  // No normals were passed in, so the import has to make one for each vertex.
  EXPECT_EQ(gVirtualModel.vertexNormals.size(), gVirtualModel.vertices.size());
}

TEST_F(VirtualScanner, RefusedModelsKeepThePreviousOne) {
  std::string why;
  ASSERT_TRUE(installVirtualModel(box(2, 2, 2, 0), boxTriangles(), {}, &why));
  // A copy, so that a refused import which changed the vertices before giving up would be noticed.
  const std::vector<Vector3f> before = gVirtualModel.vertices;
  struct Case {
    const char* name;
    std::vector<Vector3f> vertices;
    std::vector<int> triangles;
  } cases[] = {
      {"two vertices", {{0, 0, 0}, {1, 0, 0}}, {0, 1, 1}},
      {"no triangle", box(1, 1, 1, 0), {}},
      {"index out of range", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}},
      {"all points equal", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2}},
      {"not a number", {{0, 0, 0}, {1, 0, 0}, {0, NAN, 0}}, {0, 1, 2}},
  };
  for (Case& c : cases) {
    // Each model breaks one rule. Index 3 is one past the last of three vertices, and equal points
    // have no extent that could be scaled to 8 units.
    EXPECT_FALSE(installVirtualModel(c.vertices, c.triangles, {}, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(gVirtualModel.vertices, before) << c.name;
  }
}

TEST_F(VirtualScanner, ScalingMovesPointsAndRefreshesNormalsAndBox) {
  // Symmetric about the origin with a largest side of 8: the import leaves it as it is.
  std::vector<Vector3f> v = {{4, 0, 0}, {-4, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
  std::vector<int> t = {0, 2, 4, 1, 4, 2, 0, 5, 2, 1, 3, 4, 6, 2, 4, 7, 4, 2};
  std::string why;
  ASSERT_TRUE(installVirtualModel(v, t, {}, &why)) << why;
  // Confirms that the import changed nothing, because the positions expected below are worked out
  // from the raw coordinates.
  ASSERT_NEAR(gVirtualModel.vertices[6].x, 1.0f, 1e-6);
  const Vector3f normalBefore = gVirtualModel.faceNormals[0];
  // Doubles the size and turns by 90 degrees about z, which here takes +x to -y: the vertex (1, 0,
  // 0) ends at (0, -2, 0).
  scaleAndRotateVirtualModel(2, 0, 0, 90);
  const Vector3f p = gVirtualModel.vertices[6];
  EXPECT_NEAR(p.x, 0.0f, 1e-5);
  EXPECT_NEAR(p.y, -2.0f, 1e-5);
  EXPECT_NEAR(p.z, 0.0f, 1e-5);
  // For unit normals the first face goes from about (0.17, 0.70, 0.70) to (0.70, -0.17, 0.70), a
  // summed change near 1.39. Normals left as they were would give 0.
  EXPECT_GT(std::fabs(gVirtualModel.faceNormals[0].x - normalBefore.x) + std::fabs(gVirtualModel.faceNormals[0].y - normalBefore.y), 0.5f)
      << "face normals follow the rotation";
  // Box in file units (1 unit per scene unit here): y now spans 2 x 8.
  EXPECT_NEAR(gVirtualModel.boxMax[1] - gVirtualModel.boxMin[1], 16.0f, 1e-4);
}

// A small scan set up as Step-2 does, with the phases written by hand.
class VirtualConversion : public VirtualScanner {
 protected:
  // Width and height differ, so swapping rows and columns would show.
  static constexpr int kW = 40, kH = 30;
  void SetUp() override {
    VirtualScanner::SetUp();
    cv::Mat slides[4];
    // The type is set before the patterns are generated. The slides are then taken from those
    // patterns, and the set-up needs the slides, so these steps can't change places.
    gPatternType = 2;  // vertical 4-step
    ASSERT_TRUE(generateFringePatterns({10, kW, kH, 127.5, 127.5}).ok);
    ASSERT_TRUE(virtualSlidesFromPatterns(slides));
    ASSERT_TRUE(setUpVirtualScan(kW, kH, 10, slides));
  }
  // Object phase = reference + lift inside a centred block, every pixel unwrapped.
  void writePhases(float lift) {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        const float ref = c / 10.0f;
        // The strict limits give columns 13 to 27 and rows 10 to 20, a block of 15 x 11 = 165
        // pixels. Outside it the object phase equals the reference, so those pixels lie in the
        // plane.
        const bool inside = std::abs(c - kW / 2) < 8 && std::abs(r - kH / 2) < 6;
        gReferencePhase.at<float>(r, c) = ref;
        gObjectPhase.at<float>(r, c) = ref + (inside ? lift : 0.0f);
      }
    gUnwrapMap.setTo(kUnwrappedMarker);
    gObjectModulationMask.setTo(0);
    // Announces a new phase; convertVirtualPhaseOnce clears the flag when it has used it.
    gVirtualFrameDrawn = 1;
  }
};

TEST_F(VirtualConversion, StepTwoSizesEverythingForTheView) {
  EXPECT_EQ(gScannerViewWidth, kW);
  EXPECT_EQ(gScannerViewHeight, kH);
  EXPECT_EQ(gObjectPhase.rows, kH);
  EXPECT_EQ(gObjectPhase.cols, kW);
  EXPECT_EQ(gVirtualColorCaptures[3].type(), CV_8UC3);
  EXPECT_EQ(gVirtualGrayCaptures[3].size(), cv::Size(kW, kH));
  // 12 x 40 / 30 = 16 units wide.
  EXPECT_FLOAT_EQ(gVirtualParams.planeWidth, 12.0f * kW / kH);
  EXPECT_EQ(gVertexCount, 0);
  EXPECT_TRUE(gScanBuffersReady && gPointCloudRenderingOn);
}

TEST_F(VirtualConversion, ConvertsOncePerPhaseAndFitsEveryPoint) {
  std::string why;
  ASSERT_TRUE(installVirtualModel(box(80, 80, 80, 0), boxTriangles(), {}, &why));  // 10 file units per scene unit
  gVirtualParams.barycenter = false;
  writePhases(0.2f);
  gVertexCount = 0;  // as right after Step-2: nothing copied yet
  ASSERT_TRUE(convertVirtualPhaseOnce());
  // The cleared flag is what makes the second call at the end of this test return false.
  EXPECT_EQ(gVirtualFrameDrawn, 0);
  const int n = gScannedPointCount;
  ASSERT_EQ(n, 15 * 11) << "only the lifted block (15 x 11 pixels) leaves the plane";
  // Every point is in file units (10 per scene unit): the block spans 14 pixel steps of
  // plane width / (cols - 1) scene units.
  const float pixel = gVirtualParams.planeWidth / (kW - 1);
  // The plane is 16 wide with 39 steps, so a pixel is about 0.41 scene units and the block about
  // 57.4 file units. The tolerance allows one pixel.
  EXPECT_NEAR(gModelExtent[0], 10 * 14 * pixel, 10 * pixel * 1.01f)
      << "all points, not only the previous pass's vertex count, are fitted";
  // Points are stored row by row, so the first and last are opposite corners of the block and
  // their x values differ by its full width.
  const Vector3f first = gScannedPoints[0], last = gScannedPoints[n - 1];
  EXPECT_NEAR(last.x - first.x, 10 * 14 * pixel, 1e-3);
  // No new phase: nothing is converted again.
  EXPECT_FALSE(convertVirtualPhaseOnce());
}

TEST_F(VirtualConversion, IdleStepCopiesEachNewScanIntoTheModelOnce) {
  writePhases(0.3f);
  runScanConversionStep();
  EXPECT_EQ(gVertexCount, 15 * 11);
  EXPECT_EQ(gVertices[0], gScannedPoints[0]);
  const Vector3f firstPoint = gVertices[0];
  // A later pass without a new phase neither converts nor moves the model again.
  gScannedPoints[0] = Vector3f(99, 99, 99);
  // The scanned point was just overwritten as a probe: a second copy into the model would bring 99
  // into the first vertex.
  runScanConversionStep();
  EXPECT_EQ(gVertices[0], firstPoint);
}

// With viewpoint 3 the conversion returns no points. The phases stay in place, so switching to
// viewpoint 1 converts the same ones without a new capture.
TEST_F(VirtualConversion, OverviewCamerasPauseTheConversion) {
  writePhases(0.2f);
  gVirtualSetup.viewpoint = 3;
  EXPECT_EQ(convertVirtualPhaseToScenePoints(), 0);
  gVirtualSetup.viewpoint = 1;
  EXPECT_GT(convertVirtualPhaseToScenePoints(), 0);
}

TEST_F(VirtualConversion, CycleEndKeepsObjectAndReferenceFramesAlike) {
  const char* oldHome = std::getenv("KELMAR_HOME");
  // Copied into a string because the setenv below may invalidate the pointer from getenv.
  const std::string savedHome = oldHome ? oldHome : "";
  const std::string home = testsupport::tempDir();
  setenv("KELMAR_HOME", home.c_str(), 1);
  // Frames whose rows differ, so a flip shows; the same picture as object and reference.
  for (int i = 0; i < 4; ++i) {
    // The fringes have a period of 10 pixels and move a quarter period per frame. Brightness lies
    // between 40 and 40 + 87 + 120 = 247, so nothing is clipped and the phase isn't distorted.
    cv::Mat grey(kH, kW, CV_8UC1);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c)
        grey.at<unsigned char>(r, c) = cv::saturate_cast<unsigned char>(
            40 + 3 * r + 60 * (1 + std::cos(2 * M_PI * (c / 10.0 + i / 4.0))));
    cv::cvtColor(grey, gVirtualColorCaptures[i], cv::COLOR_GRAY2BGR);
    grey.copyTo(gVirtualGrayCaptures[i]);
  }
  // A deep copy, so the comparisons below don't depend on what the cycle end does to the capture
  // buffers.
  const cv::Mat firstFrame = gVirtualGrayCaptures[0].clone();
  // A pending save, a new delay and a new depth are requested here. The cycle end carries them
  // out, as the checks on the flag, gVirtualStepDelay and modelOffsetZ show.
  gVirtualSavePending = 1;
  gVirtualParams.delay = 2;
  gVirtualSetup.modelDepthSetting = 3;
  const ReadResult r = finishVirtualCaptureCycle();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(gVirtualSavePending, 0);
  // The infinity norm is the largest pixel difference, so 0 means the pictures are identical.
  EXPECT_EQ(cv::norm(gPatternImages[0], firstFrame, cv::NORM_INF), 0.0) << "object frames are not flipped";
  // Same pictures: the object and reference phases agree everywhere they were reached.
  double worst = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c)
      if (gUnwrapMap.at<float>(r, c) == kUnwrappedMarker)
        worst = std::max(worst, double(std::fabs(gObjectPhase.at<float>(r, c) - gReferencePhase.at<float>(r, c))));
  // If only one of the two sets were flipped, the row-dependent brightness or the order of
  // unwrapping could make the phases differ.
  EXPECT_LT(worst, 1e-4);
  const cv::Mat saved = cv::imread(virtualCaptureFolder() + "p000.bmp", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(saved.empty()) << virtualCaptureFolder();
  cv::Mat upright;
  // Flip code 0 swaps top and bottom: row 0 of the capture is row 29 of the file.
  cv::flip(firstFrame, upright, 0);
  EXPECT_EQ(cv::norm(saved, upright, cv::NORM_INF), 0.0) << "the saved copy is upright";
  EXPECT_FALSE(cv::imread(virtualCaptureFolder() + "o007.bmp").empty());
  EXPECT_EQ(gVirtualStepDelay, 2);
  EXPECT_FLOAT_EQ(gVirtualSetup.modelOffsetZ, 3.0f);
  // The counter restarts the schedule for the next cycle, and the drawn flag hands the new phase
  // to the conversion.
  EXPECT_EQ(gVirtualFrameCounter, 0);
  EXPECT_EQ(gVirtualFrameDrawn, 1);
  // A variable that was unset before must be removed again, because setting it to an empty string
  // is not the same.
  if (oldHome)
    setenv("KELMAR_HOME", savedHome.c_str(), 1);
  else
    unsetenv("KELMAR_HOME");
}

}  // namespace
