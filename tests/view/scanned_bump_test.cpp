// A scanned surface as a person sees it: the synthetic bump goes through wrapping,
// unwrapping, phase to points and the grid mesh into the model, the way a scan ends, and
// the view shows a lit plate covering its middle with a bump that is shaded like a hill:
// bright where it faces the light, darker where it turns away, in the scan's colours when
// colours are switched on.
#include "tests/view/view_fixture.h"
#include "tests/scanning/fringe_fixture.h"

#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/model_changes.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "view/lights.h"
#include "view/view_state.h"
#include "view/view_window.h"

#include <GL/glew.h>
#include <FL/glut.H>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace viewtest {
namespace {

// The image of the scanned plate split into the plate around the bump and the bump's
// two flanks (left and right of its top), found from the depth buffer: the bump rises
// towards the viewer, the plate faces it at one depth.
struct BumpImage {
  int covered = 0, bumpPixels = 0, peakX = -1, peakY = -1;
  MeanColour plate, leftFlank, rightFlank;
};

BumpImage measureBump(const Frame& f) {
  BumpImage m;
  std::vector<float> depths;
  float nearest = 1.0f;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float d = f.depth[static_cast<size_t>(y) * kWidth + x];
      if (d >= 1.0f) continue;
      depths.push_back(d);
      if (d < nearest) nearest = d, m.peakX = x, m.peakY = y;
    }
  m.covered = static_cast<int>(depths.size());
  if (depths.empty()) return m;
  std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
  const float plateDepth = depths[depths.size() / 2];
  const float rise = plateDepth - nearest;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float d = f.depth[static_cast<size_t>(y) * kWidth + x];
      if (d >= 1.0f) continue;
      if (std::fabs(d - plateDepth) < 0.02f * rise) {
        m.plate.add(f.at(x, y));
      } else if (d < plateDepth - 0.15f * rise && std::abs(y - m.peakY) < 12) {
        ++m.bumpPixels;
        if (x < m.peakX - 2) m.leftFlank.add(f.at(x, y));
        if (x > m.peakX + 2) m.rightFlank.add(f.at(x, y));
      }
    }
  for (MeanColour* s : {&m.plate, &m.leftFlank, &m.rightFlank}) s->finish();
  return m;
}

// How the scan becomes the model.
enum class Ending { TriangulatePointCloud, StopScanningKeepMesh };

class ScannedBumpView : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    saved_ = gScanGeometry;
    gScanGeometry.barycenter = false;
    gScanGeometry.rotX = gScanGeometry.rotY = gScanGeometry.rotZ = 0;
  }
  void TearDown() override {
    cancelPendingScanStop();
    releaseAllScanBuffers();
    gScanGeometry = saved_;
    gPhaseModel = 2;
    gScanBuffersReady = gPointsWithReference = gPointsWithoutReference = 0;
    gPointCloudRenderingOn = gPhaseConversionOn = gScanningOn = 0;
    applyMaterial(gDefaultMaterial);  // puts light 0 back where the view keeps it
    ViewTest::TearDown();
  }

  static void placeLight(const float position[4]) { placeLightInEye(position); }

  // Scans the bump with model 2 and ends the scan the given way: the model is then the
  // scanned mesh "Untitled.stl", seen straight from the front.
  void scanIntoModel(Ending ending) {
    const fringe::BumpScan s = fringe::makeBumpScan();
    testsupport::setModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});  // what the scan set-up shows
    fringe::scanBump(s);
    if (HasFatalFailure()) return;
    gPhaseModel = 2;
    gScanGeometry.step = ending == Ending::TriangulatePointCloud ? 1 : 2;
    ASSERT_GT(convertPhaseToPoints(), 0);
    gScannedPointCount = lastConversion().count;
    if (ending == Ending::TriangulatePointCloud) {
      ASSERT_TRUE(triangulateScannedPointCloud());
    } else {
      ASSERT_TRUE(beginScanTriangulation(s.object.width, s.object.height));
      gPhaseConversionOn = 1;
      runScanConversionStep();
      stopScanningKeepMesh();
      ASSERT_TRUE(finishScanStopNow());
    }
    ASSERT_EQ(gModelLoaded, 1);
    ASSERT_GT(gTriangleCount, 1000);
    gViewRotX = gViewRotY = gViewRotZ = 0;
  }

  ScanGeometry saved_;
};

TEST_F(ScannedBumpView, ScannedBumpIsALitShadedSurfaceOnBothEndings) {
  const Frame empty = drawFrame();
  ASSERT_EQ(empty.coverage(), 0) << "nothing in the view before the scan";
  const std::array<int, 3> background = empty.at(kWidth / 2, kHeight / 2);

  const float fromTheLeft[4] = {-1, 0, 0.3f, 0};
  const float fromTheRight[4] = {1, 0, 0.3f, 0};
  const float headlight[4] = {0.5f, 0.5f, 10000, 0};
  for (Ending ending : {Ending::TriangulatePointCloud, Ending::StopScanningKeepMesh}) {
    SCOPED_TRACE(ending == Ending::TriangulatePointCloud ? "Triangulate Scanned Point Cloud" : "OFF Scanning");
    scanIntoModel(ending);
    if (HasFatalFailure()) return;
    for (bool smooth : {false, true}) {
      SCOPED_TRACE(smooth ? "smooth" : "flat");
      setSwitch(kSwitchSmooth, smooth);

      // The view's own light: the plate faces it and is evenly lit, the bump's slopes turn
      // away from it and are darker.
      placeLight(headlight);
      const Frame front = drawFrame();
      const BumpImage lit = measureBump(front);
      ASSERT_GT(lit.covered, kWidth * kHeight / 6) << "the scanned plate fills a good part of the view";
      EXPECT_LT(front.depth[static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2], 1.0f)
          << "the surface covers the centre of the view";
      const std::array<int, 3> centre = front.at(kWidth / 2, kHeight / 2);
      EXPECT_GT(std::abs(centre[0] - background[0]) + std::abs(centre[1] - background[1]) +
                    std::abs(centre[2] - background[2]),
                40)
          << "the centre shows the surface, not the background";
      ASSERT_GT(lit.plate.pixels, 2000);
      ASSERT_GT(lit.bumpPixels, 200) << "the bump stands out of the plate";
      EXPECT_GT(lit.plate.brightness(), 110) << "the plate is lit, not black";
      EXPECT_NEAR(lit.plate.r, lit.plate.b, 12) << "grey material until colours are switched on";
      const double flanks = (lit.leftFlank.brightness() + lit.rightFlank.brightness()) / 2;
      EXPECT_GT(lit.plate.brightness(), flanks + 30)
          << "plate " << lit.plate.brightness() << ", slopes " << flanks;
      EXPECT_GT(flanks, 15) << "the slopes are shaded, not black";

      // A light from one side: the slope facing it is brighter than the one turned away,
      // and the other way round when the light moves to the other side.
      placeLight(fromTheLeft);
      const BumpImage left = measureBump(drawFrame());
      placeLight(fromTheRight);
      const BumpImage right = measureBump(drawFrame());
      ASSERT_GT(left.leftFlank.pixels, 50);
      ASSERT_GT(left.rightFlank.pixels, 50);
      EXPECT_GT(left.leftFlank.brightness(), left.rightFlank.brightness() + 50)
          << "light from the left: left slope " << left.leftFlank.brightness() << ", right slope "
          << left.rightFlank.brightness();
      EXPECT_GT(right.rightFlank.brightness(), right.leftFlank.brightness() + 50)
          << "light from the right: right slope " << right.rightFlank.brightness() << ", left slope "
          << right.leftFlank.brightness();
    }

    // Colours on: the scan's own colour (the albedo 0.9, 0.6, 0.3), lit.
    markModelChanged(kShowColors);
    placeLight(headlight);
    const BumpImage coloured = measureBump(drawFrame());
    ASSERT_GT(coloured.plate.pixels, 2000);
    EXPECT_GT(coloured.plate.r, 120) << "lit in the scan's colour";
    EXPECT_GT(coloured.plate.r, coloured.plate.g + 25);
    EXPECT_GT(coloured.plate.g, coloured.plate.b + 25);
    markModelChanged(kHideColors);
  }
}

}  // namespace
}  // namespace viewtest
