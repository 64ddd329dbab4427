// The virtual scanner's GL view under Xvfb: a scanned icosphere against the depth buffer
// of the camera view, the frames of a cycle, and the virtual model import from files.
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "tests/support/test_support.h"
#include "view/virtual_scanner_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

constexpr int kViewW = 320, kViewH = 240;
constexpr float kPitch = 64;

// Icosahedron subdivided `levels` times onto the unit sphere, outward winding.
void icosphere(int levels, std::vector<Vector3f>& v, std::vector<int>& t) {
  const float a = 0.5257311f, b = 0.8506508f;
  v = {{-a, b, 0}, {a, b, 0}, {-a, -b, 0}, {a, -b, 0}, {0, -a, b}, {0, a, b},
       {0, -a, -b}, {0, a, -b}, {b, 0, -a}, {b, 0, a}, {-b, 0, -a}, {-b, 0, a}};
  t = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
       3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int i, int j) {
      const auto key = std::make_pair(std::min(i, j), std::max(i, j));
      auto found = middle.find(key);
      if (found != middle.end()) return found->second;
      Vector3f m((v[i].x + v[j].x) / 2, (v[i].y + v[j].y) / 2, (v[i].z + v[j].z) / 2);
      const float n = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
      v.push_back(Vector3f(m.x / n, m.y / n, m.z / n));
      return middle[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<int> next;
    for (size_t f = 0; f < t.size(); f += 3) {
      const int p = t[f], q = t[f + 1], r = t[f + 2];
      const int pq = mid(p, q), qr = mid(q, r), rp = mid(r, p);
      next.insert(next.end(), {p, pq, rp, q, qr, pq, r, rp, qr, pq, qr, rp});
    }
    t.swap(next);
  }
}

class VirtualScannerView : public testsupport::ModelTest {
 protected:
  // One window and one scanner view for the whole suite, as the program keeps its view
  // until the next Step-2.
  static Fl_Window* window_;
  static ::VirtualScannerView* view_;
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    Fl_Group::current(nullptr);
    gScannerViewWidth = kViewW;
    gScannerViewHeight = kViewH;
    window_ = new Fl_Window(kViewW, kViewH, "virtual scanner test");
    window_->end();
    window_->show();
    view_ = createVirtualScannerGlWindow(window_, 0, 0);
    view_->show();
    // A new GL window draws once the X server has mapped it: wait for its events.
    for (int i = 0; i < 200 && view_->framesDrawn == 0; ++i) {
      view_->redraw();
      Fl::wait(0.05);
    }
  }
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    if (!window_) GTEST_SKIP() << "the scanner view needs an X display (Xvfb)";
    ASSERT_TRUE(view_->checkedFeatures) << "the scanner view was never drawn";
    ASSERT_TRUE(view_->missingFeatures.empty()) << "this OpenGL lacks: " << view_->missingFeatures;
    cv::Mat slides[4];
    makeVirtualFringeSlides(kViewW, kViewH, kPitch, false, slides);
    ASSERT_TRUE(setUpVirtualScan(kViewW, kViewH, kPitch, slides));
  }
  void TearDown() override {
    endVirtualScan();
    releaseAllScanBuffers();
    gScanBuffersReady = gPointCloudRenderingOn = gRealTimeScanActive = 0;
    testsupport::ModelTest::TearDown();
  }
  // Exactly one more frame of the view.
  void drawFrame() {
    const int before = view_->framesDrawn;
    for (int i = 0; i < 50 && view_->framesDrawn == before; ++i) {
      view_->redraw();
      Fl::check();
    }
    ASSERT_EQ(view_->framesDrawn, before + 1);
  }
  // Draws frames until a cycle has computed its phase; returns the frames drawn.
  int runCycle(int limit) {
    gVirtualScanRunning = 1;
    int frames = 0;
    while (!gVirtualFrameDrawn && frames < limit) {
      drawFrame();
      ++frames;
    }
    gVirtualScanRunning = 0;
    return frames;
  }
  void installSphere() {
    std::vector<Vector3f> v;
    std::vector<int> t;
    icosphere(4, v, t);
    ASSERT_GE(t.size() / 3, 2000u);
    std::string why;
    ASSERT_TRUE(installVirtualModel(v, t, {}, &why)) << why;
  }
};
Fl_Window* VirtualScannerView::window_ = nullptr;
::VirtualScannerView* VirtualScannerView::view_ = nullptr;

// World height of every pixel of the last recorded frame (0 where only the plane shows).
std::vector<float> heightsFromDepth(const ::VirtualScannerView& view) {
  cv::Mat p(4, 4, CV_64F), v(4, 4, CV_64F);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      p.at<double>(r, c) = view.cameraProjection[4 * c + r];
      v.at<double>(r, c) = view.cameraView[4 * c + r];
    }
  const cv::Mat inverse = (p * v).inv();
  std::vector<float> z(view.lastDepth.size(), 0.0f);
  for (int r = 0; r < kViewH; ++r)
    for (int c = 0; c < kViewW; ++c) {
      const size_t k = static_cast<size_t>(r) * kViewW + c;
      const double d = view.lastDepth[k];
      if (d >= 1.0) continue;
      cv::Mat ndc = (cv::Mat_<double>(4, 1) << (c + 0.5) / kViewW * 2 - 1, (r + 0.5) / kViewH * 2 - 1, 2 * d - 1, 1);
      cv::Mat world = inverse * ndc;
      z[k] = static_cast<float>(world.at<double>(2) / world.at<double>(3));
    }
  return z;
}

TEST_F(VirtualScannerView, ScannedIcosphereFollowsTheDepthBuffer) {
  installSphere();
  view_->recordDepth = true;
  drawFrame();
  view_->recordDepth = false;
  ASSERT_EQ(view_->lastDepth.size(), size_t(kViewW) * kViewH);
  const std::vector<float> truth = heightsFromDepth(*view_);
  ASSERT_EQ(runCycle(20), 9) << "four object frames, four reference frames, then the phase";
  const int n = convertVirtualPhaseToScenePoints();
  ASSERT_GT(n, 0);
  // One cycle of phase difference in height, for the half-cycle jump test.
  const PhaseModel model(gPhaseModel, kViewW, kViewH, gVirtualParams.pitch, gVirtualParams.distanceD, 0,
                         gVirtualParams.distanceL, gVirtualParams.planeWidth, gVirtualParams.planeHeight);
  const float halfCycle = 0.5f * model.evaluate(kViewW / 2, 1.0f, 0.0f, 0.0f).z;
  int modelPixels = 0, measured = 0, jumps = 0;
  double squares = 0;
  for (int r = 0; r < kViewH; ++r)
    for (int c = 0; c < kViewW; ++c) {
      const size_t k = static_cast<size_t>(r) * kViewW + c;
      const int index = gPixelPointIndex.at<int>(r, c);
      const bool onModel = truth[k] > 0.05f;
      if (onModel) ++modelPixels;
      if (index < 0) continue;  // mostly the steep rim, masked by the residue and jump test
      const double error = gScannedPoints[index].z - truth[k];
      if (std::fabs(error) > halfCycle) ++jumps;
      if (!onModel) continue;
      ++measured;
      squares += error * error;
    }
  ASSERT_GT(modelPixels, 1000) << "the sphere fills part of the view";
  const double rms = std::sqrt(squares / std::max(measured, 1));
  const double coverage = double(measured) / modelPixels;
  std::printf("icosphere scan: %d model pixels, coverage %.3f, rms %.4f scene units, half cycle %.3f, jumps %d\n",
              modelPixels, coverage, rms, halfCycle, jumps);
  // Golden figure of this set-up (sphere radius 4 in front of the 16 x 12 plane, pitch 64,
  // measured 0.077 with Mesa llvmpipe).
  constexpr double kGoldenRms = 0.075;
  EXPECT_LE(rms, 1.5 * kGoldenRms);
  EXPECT_EQ(jumps, 0) << "no pixel is off by half a fringe cycle or more";
  EXPECT_GE(coverage, 0.8);
}

TEST_F(VirtualScannerView, ReferenceFramesShowNoModel) {
  installSphere();
  ASSERT_EQ(runCycle(20), 9);
  // Object frames show the sphere's shading difference from the plane; reference frames
  // 5..8 (the model beyond the far plane) must equal what the bare plane gives.
  gVirtualModel = VirtualScanModel();
  cv::Mat bare[4];
  for (int i = 0; i < 4; ++i) bare[i] = gVirtualGrayCaptures[i].clone();
  gVirtualFrameDrawn = 0;
  ASSERT_EQ(runCycle(20), 9);
  for (int i = 0; i < 4; ++i) {
    EXPECT_LE(cv::norm(gVirtualGrayCaptures[i], bare[i], cv::NORM_INF), 1.0) << "reference frame " << i;
    EXPECT_GT(cv::norm(gVirtualGrayCaptures[i], cv::NORM_L1), 0.0) << "the plane is lit";
  }
}

TEST_F(VirtualScannerView, DelayStretchesTheCycle) {
  installSphere();
  gVirtualStepDelay = 3;
  ASSERT_EQ(runCycle(40), 27);
}

TEST_F(VirtualScannerView, ImportedFilesAreCheckedAndNormalised) {
  installSphere();
  const std::vector<Vector3f> before = gVirtualModel.vertices;
  const std::string twoVertices = testsupport::writeTestFile("two.obj", "v 0 0 0\nv 1 0 0\nf 1 2 2\n");
  ReadResult r = importVirtualScanModelFile(twoVertices);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "File data doesn't match or incompatible file. Please try to match your file with the sample obj file of "
            "this software.");
  EXPECT_EQ(gVirtualModel.vertices, before) << "a refused file keeps the model";
  const std::string broken = testsupport::writeTestFile("broken.ply", "ply\nformat ascii 1.0\nelement vertex 9\n");
  r = importVirtualScanModelFile(broken);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "File data doesn't match or incompatible file.");
  EXPECT_EQ(gVirtualModel.vertices, before);
  const std::string ply = testsupport::writeTestFile(
      "tri.ply",
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "10 10 0\n30 10 0\n30 15 2\n10 15 2\n3 0 1 2\n3 0 2 3\n");
  r = importVirtualScanModelFile(ply);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(gVirtualModel.vertexCount(), 4);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const Vector3f& p : gVirtualModel.vertices) {
    const float q[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
  }
  EXPECT_NEAR(hi[0] - lo[0], 8.0f, 1e-4) << "largest side 8 units";
  EXPECT_NEAR(hi[1] - lo[1], 2.0f, 1e-4);
  EXPECT_NEAR(hi[0] + lo[0], 0.0f, 1e-4) << "centred";
}

}  // namespace
