// The fringe sequence shipped in resources/Samples/FringeScan (made by
// scripts/make_fringe_sample.py) goes through the offline reconstruction as a new user
// would take it, without and with its reference images, and comes back as the bump it was
// drawn from, within the tolerance of the synthetic-scene tests.
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "platform/platform.h"
#include "scanning/offline_reconstruction.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/scanning/fringe_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

const std::string kSampleFolder = std::string(KELMAR_SOURCE_DIR) + "/resources/Samples/FringeScan/";

// The scene the script draws: the fixture's formulas with the script's numbers.
fringe::Scene sampleScene() {
  fringe::Scene s;
  s.width = 160;
  s.height = 120;
  s.pitch = 16;
  s.surface = fringe::Surface::GaussianBump;
  s.peakHeight = 1.0;
  s.phasePerHeight = 1.5;
  s.radius = 16;
  s.centerX = 110;
  s.centerY = 70;
  s.albedo = {0.9, 0.6, 0.3};
  return s;
}

class FringeSample : public fringe::ScanFixture {
 protected:
  // Runs the reconstruction picking this file of the sample in the file dialog.
  static bool reconstruct(const std::string& file, bool withReference) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {kSampleFolder + file};
    platform::testing::script().chooserAnswers.push_back(answer);
    OfflineSettings settings;
    settings.steps = 4;
    settings.withReference = withReference;
    return runOfflineReconstruction(settings);
  }
};

TEST_F(FringeSample, ShipsEightSmallNumberedImages) {
  std::uintmax_t total = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string name = kSampleFolder + "fringe" + std::to_string(i) + ".png";
    ASSERT_TRUE(std::filesystem::exists(name)) << name << ": run scripts/make_fringe_sample.py";
    total += std::filesystem::file_size(name);
  }
  EXPECT_LT(total, 300u * 1024u) << "the installation's samples stay small";
}

TEST_F(FringeSample, WithoutReferenceGivesTheBumpsHeightAndColour) {
  const fringe::Scene scene = sampleScene();
  const fringe::Truth truth = fringe::truth(scene);
  ASSERT_TRUE(reconstruct("fringe2.png", false)) << "the object images 0..3 load from any of them";
  ASSERT_EQ(gScanGridWidth, scene.width);
  ASSERT_EQ(gScanGridHeight, scene.height);
  platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};  // vertical fringes
  ASSERT_TRUE(startOfflinePointCloudRendering(false));
  // The carrier taken off with Skew = the periods across the image leaves height in cycles.
  gPhaseOffsetScale = float(scene.width / scene.pitch);
  gPhaseDepthScale = 1;
  runScanConversionStep();
  const int n = gScannedPointCount;
  ASSERT_GT(n, scene.width * scene.height * 3 / 4);
  ASSERT_EQ(gVertexCount, n);
  // The unwrapping starts from its seed's wrapped value: heights agree up to whole cycles.
  double offset = NAN, worst = 0, top = -1e9;
  for (int r = 0; r < scene.height; ++r)
    for (int c = 0; c < scene.width; ++c) {
      const int i = gPixelPointIndex.at<int>(r, c);
      if (i < 0) continue;
      const double cycles = scene.phasePerHeight * truth.height.at<double>(r, c);
      const double d = gVertices[i].z - cycles;
      if (std::isnan(offset)) offset = std::round(d);
      worst = std::max(worst, std::fabs(d - offset));
      top = std::max(top, double(gVertices[i].z) - offset);
      EXPECT_NEAR(gVertexColors[i].r, scene.albedo[0], 0.03);
    }
  EXPECT_LT(worst, 0.05);
  EXPECT_NEAR(top, scene.phasePerHeight * scene.peakHeight, 0.05) << "the bump stands out";
}

TEST_F(FringeSample, WithReferenceGivesTheBumpThroughThePhaseModel) {
  const fringe::Scene scene = sampleScene();
  const fringe::Truth truth = fringe::truth(scene);
  ASSERT_TRUE(reconstruct("fringe5.png", true));
  ASSERT_FALSE(gReferencePhase.empty());
  fringe::setBumpGeometry(scene.height, scene.width);
  platform::testing::clearRecords();
  ASSERT_TRUE(startOfflinePointCloudRendering(true));
  gPhaseModel = 2;
  runScanConversionStep();
  const int n = gScannedPointCount;
  ASSERT_GT(n, scene.width * scene.height * 3 / 4);
  // Model 2: z = pitch * (object - reference phase) / sin(atan(D / L)), pitch 16 mm.
  const double a = 16.0, sn = std::sin(std::atan(60.0 / 200.0));
  double worst = 0;
  for (int r = 0; r < scene.height; ++r)
    for (int c = 0; c < scene.width; ++c) {
      const int i = gPixelPointIndex.at<int>(r, c);
      if (i < 0) continue;
      const double cycles = scene.phasePerHeight * truth.height.at<double>(r, c);
      worst = std::max(worst, std::fabs(gVertices[i].z * sn / a - cycles));
    }
  EXPECT_LT(worst, 0.05);
}

}  // namespace
