// The virtual scanner's GL view under Xvfb: a scanned icosphere against the depth buffer
// of the camera view, the frames of a cycle, and the virtual model import from files.
#include "view/virtual_scanner_view.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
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
    EXPECT_TRUE(testsupport::waitFor("the scanner view's first frame", [] {
      if (view_->framesDrawn == 0) view_->redraw();
      return view_->framesDrawn > 0;
    }));
  }
  // The scanner view goes with the suite: a view left on screen would run the capture cycle
  // of whatever test comes next.
  static void TearDownTestSuite() {
    if (!window_) return;
    destroyVirtualScannerGlWindow();
    view_ = nullptr;
    window_->hide();
    delete window_;
    window_ = nullptr;
    gVirtualScanRunning = gVirtualFrameDrawn = 0;
  }
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    if (!window_) GTEST_SKIP() << "the scanner view needs an X display (Xvfb)";
    ASSERT_TRUE(view_->checkedFeatures) << "the scanner view was never drawn";
    ASSERT_TRUE(view_->missingFeatures.empty()) << "this OpenGL lacks: " << view_->missingFeatures;
    cv::Mat slides[4];
    gPatternType = 2;  // vertical 4-step
    ASSERT_TRUE(generateFringePatterns({static_cast<int>(kPitch), kViewW, kViewH, 127.5, 127.5}).ok);
    ASSERT_TRUE(virtualSlidesFromPatterns(slides));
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
    view_->redraw();
    ASSERT_TRUE(testsupport::waitFor("a frame of the scanner view", [&] { return view_->framesDrawn != before; }));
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

// Redraw on demand, with the frames coming from the program's own event loop: a still
// set-up is not drawn again and again, each change is drawn at once, and the capture
// cycle keeps frames coming until it stops.
TEST_F(VirtualScannerView, DrawsOnlyWhenSomethingChangesOrTheCycleRuns) {
  installSphere();
  const VirtualScanSetup saved = gVirtualSetup;
  const int savedModel = gPhaseModel;
  auto framesDuring = [](double seconds) {
    const int before = view_->framesDrawn;
    testsupport::pumpFor(seconds);
    return view_->framesDrawn - before;
  };
  auto framesAfter = [](const std::function<void()>& change) {
    const int before = view_->framesDrawn;
    change();
    EXPECT_TRUE(testsupport::waitFor("a frame for the change", [&] { return view_->framesDrawn > before; }));
    return view_->framesDrawn - before;
  };
  framesDuring(0.2);  // what the set-up asked for so far
  EXPECT_EQ(framesDuring(2.0), 0) << "a still scene is not drawn again and again";
  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"camera moved", [] { gVirtualSetup.cameraX += 5; }},
      {"projector moved", [] { gVirtualSetup.projectorZ += 10; }},
      {"light dimmed", [] { gVirtualSetup.lightIntensity = 0.2f; }},
      {"overview chosen", [] { gVirtualSetup.viewpoint = 2; }},
      {"fixed devices shown", [] { gVirtualSetup.viewpoint = 3; }},
      {"devices named by another phase model", [] { gPhaseModel = gPhaseModel == 3 ? 2 : 3; }},
      {"model scaled in place", [] { scaleAndRotateVirtualModel(1.5f, 0, 30, 0); }},
      {"new slides", [] { gVirtualSlidesChanged = 1; }},
      {"model cleared", [] { clearVirtualModel(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(framesAfter(c.apply), 1) << "the change is drawn at once";
    EXPECT_EQ(framesDuring(0.3), 0) << "and then the view rests again";
  }
  gVirtualSetup = saved;
  gPhaseModel = savedModel;
  installSphere();
  gVirtualScanRunning = 1;
  const int cycleStart = view_->framesDrawn;
  EXPECT_TRUE(testsupport::waitFor("five frames of the capture cycle", [&] {
    return view_->framesDrawn >= cycleStart + 5;
  })) << "each frame of the capture cycle follows the last";
  gVirtualScanRunning = 0;
  framesDuring(0.1);
  EXPECT_EQ(framesDuring(0.5), 0) << "a stopped cycle draws no more";
  gVirtualSetup = saved;
  gVirtualFrameDrawn = 0;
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

namespace {

TEST(VirtualScannerOverview, DevicesTurnTowardsThePlane) {
  struct Case {
    const char* name;
    float projector[3], camera[3];
    float projectorY, projectorZ, cameraY, cameraZ;  // degrees
  } cases[] = {
      // The start set-up: projector at x = -60, camera straight above the plane.
      {"start set-up", {-60, 0, 200}, {0, 0, 200}, 48.0128f, 180, -90, 90},
      // Projector to the right and below: turned the other way about y, tilted about z.
      {"projector right, below", {60, -40, 120}, {-30, 30, 120}, -33.6901f, 45, 53.1301f, 53.1301f},
      {"on the plane", {0, 0, 0}, {0, 0, 0}, 0, 90, 0, 0},
  };
  for (const Case& c : cases) {
    const OverviewDeviceAngles a = overviewDeviceAngles(c.projector, c.camera);
    EXPECT_NEAR(a.projectorAboutY, c.projectorY, 1e-3) << c.name;
    EXPECT_NEAR(a.projectorAboutZ, c.projectorZ, 1e-3) << c.name;
    EXPECT_NEAR(a.cameraAboutY, c.cameraY, 1e-3) << c.name;
    EXPECT_NEAR(a.cameraAboutZ, c.cameraZ, 1e-3) << c.name;
  }
}

TEST(VirtualScannerOverview, LabelsFollowThePhaseModel) {
  struct Case {
    int model;
    const char *left, *centre;
  } cases[] = {{1, "Projector", "Camera"}, {2, "Projector", "Camera"}, {3, "Camera", "Projector"},
               {4, "Projector", "Camera"}, {5, "Camera", "Projector"}};
  for (const Case& c : cases) {
    const OverviewLabels labels = overviewDeviceLabels(c.model);
    EXPECT_STREQ(labels.left, c.left) << "model " << c.model;
    EXPECT_STREQ(labels.centre, c.centre) << "model " << c.model;
  }
}

// Pixels of the last recorded frame near the colour (each channel within 40).
struct ColourSpread {
  int count = 0, left = 1 << 30, right = -1;
  int width() const { return right < left ? 0 : right - left + 1; }
};
ColourSpread spreadOf(const ::VirtualScannerView& view, int r, int g, int b) {
  ColourSpread s;
  const std::vector<unsigned char>& p = view.lastColor;
  for (int y = 0; y < kViewH; ++y)
    for (int x = 0; x < kViewW; ++x) {
      const unsigned char* q = &p[(static_cast<size_t>(y) * kViewW + x) * 3];
      if (std::abs(q[0] - r) < 40 && std::abs(q[1] - g) < 40 && std::abs(q[2] - b) < 40) {
        ++s.count;
        s.left = std::min(s.left, x);
        s.right = std::max(s.right, x);
      }
    }
  return s;
}

TEST_F(VirtualScannerView, OverviewCamerasShowTheNamedDevices) {
  view_->recordColor = true;
  // Camera - 2: the projector (yellow) and the camera (cyan) with their lines of sight.
  gVirtualSetup.viewpoint = 2;
  drawFrame();
  EXPECT_GT(spreadOf(*view_, 255, 255, 0).count, 20) << "the projector and its lines";
  EXPECT_GT(spreadOf(*view_, 0, 255, 255).count, 20) << "the camera and its lines";
  // Cameras 3 and 4: the left label (pink) and the centre label (blue) swap their words
  // between the aligned-camera and aligned-projector models; "Projector" is the longer.
  for (int viewpoint : {3, 4}) {
    gVirtualSetup.viewpoint = viewpoint;
    ColourSpread pink[2], blue[2];
    const int models[2] = {2, 3};
    for (int i = 0; i < 2; ++i) {
      gPhaseModel = models[i];
      drawFrame();
      pink[i] = spreadOf(*view_, 255, 77, 178);
      blue[i] = spreadOf(*view_, 0, 178, 255);
      EXPECT_GT(pink[i].count, 10) << "left label, camera " << viewpoint << ", model " << models[i];
      EXPECT_GT(blue[i].count, 10) << "centre label, camera " << viewpoint << ", model " << models[i];
    }
    EXPECT_GT(pink[0].width(), pink[1].width()) << "left: Projector, then Camera; camera " << viewpoint;
    EXPECT_LT(blue[0].width(), blue[1].width()) << "centre: Camera, then Projector; camera " << viewpoint;
    EXPECT_GT(spreadOf(*view_, 255, 0, 0).count, 5) << "red line to the centre device, camera " << viewpoint;
    EXPECT_GT(spreadOf(*view_, 0, 255, 0).count, 5) << "green line to the left device, camera " << viewpoint;
  }
  gPhaseModel = 2;
  gVirtualSetup.viewpoint = 1;
  view_->recordColor = false;
}

}  // namespace
