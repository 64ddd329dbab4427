// Offline reconstruction from image files: the synthetic fringe scenes written to disk as
// numbered sequences, picked through the scripted file dialog, come back as phase maps,
// then as a point cloud and mesh of the bump in the model. Names, smoothing, missing and
// mismatched images, and failures that must not be reported as success.
#include "scanning/offline_reconstruction.h"

#include "core/alloc_errors.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "tests/scanning/fringe_fixture.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/zero_png.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class OfflineReconstruction : public fringe::ScanFixture {
 protected:
  void SetUp() override {
    fringe::ScanFixture::SetUp();
    // A folder made new for this user (never one another user made first under the name);
    // not the test's own folder, which a made-up memory group's tree empties.
    std::string pattern = (fs::temp_directory_path() / "kelmar_offline_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "no folder could be made for the pictures";
    dir_ = pattern;
    gScanGridWidth = gScanGridHeight = 0;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    fringe::ScanFixture::TearDown();
  }

  std::string path(const std::string& file) const { return (dir_ / file).string(); }

  // Writes images as prefix0.ext, prefix1.ext, ... starting at number `first`.
  void writeImages(const std::string& prefix, const std::string& ext, const std::vector<cv::Mat>& images,
                   int first = 0) {
    for (size_t i = 0; i < images.size(); ++i)
      ASSERT_TRUE(cv::imwrite(path(prefix + std::to_string(first + int(i)) + "." + ext), images[i]));
  }
  // The colour sequence of a scene (its grey reading is the fringe pattern scaled).
  void writeScene(const fringe::Scene& scene, int steps, const std::string& prefix, const std::string& ext,
                  int first = 0) {
    writeImages(prefix, ext, fringe::colourSteps(scene, steps), first);
  }

  // Picks `file` in the next file dialog.
  void pick(const std::string& file) {
    platform::FileChooserResult answer;
    answer.ok = true;
    answer.files = {path(file)};
    platform::testing::script().chooserAnswers.push_back(answer);
  }

  static std::vector<platform::MessageRecord> boxes() { return platform::testing::messages(); }
  static std::string lastText() { return boxes().empty() ? std::string() : boxes().back().text; }

  static OfflineSettings settings(int steps, bool withReference, int gaussian = 0) {
    OfflineSettings s;
    s.steps = steps;
    s.withReference = withReference;
    s.gaussianSize = gaussian;
    return s;
  }

  fs::path dir_;
};

// Worst distance, in cycles, of a wrapped map from the truth over the pixels with fringes.
double worstWrappedError(const cv::Mat& wrapped, const fringe::Truth& truth) {
  double worst = 0;
  for (int r = 0; r < wrapped.rows; ++r)
    for (int c = 0; c < wrapped.cols; ++c)
      if (truth.fringeMask.at<uchar>(r, c))
        worst = std::max(worst, std::fabs(fringe::cycleDistance(wrapped.at<float>(r, c), truth.phase.at<double>(r, c))));
  return worst;
}

double rmsWrappedError(const cv::Mat& wrapped, const fringe::Truth& truth) {
  double sum = 0;
  long long n = 0;
  // Away from the border, where smoothing repeats the edge pixels.
  for (int r = 4; r < wrapped.rows - 4; ++r)
    for (int c = 4; c < wrapped.cols - 4; ++c) {
      const double d = fringe::cycleDistance(wrapped.at<float>(r, c), truth.phase.at<double>(r, c));
      sum += d * d;
      ++n;
    }
  return std::sqrt(sum / double(n));
}

// ---- Names of a sequence --------------------------------------------------------------

TEST(OfflineSequenceNames, DigitInFrontOfAnyExtensionIsReplaced) {
  struct Case {
    const char* chosen;
    int count;
    std::vector<std::string> want;  // empty: refused
  } cases[] = {
      {"/s/a2.jpg", 3, {"/s/a0.jpg", "/s/a1.jpg", "/s/a2.jpg"}},
      {"/s/a5.png", 6, {"/s/a0.png", "/s/a1.png", "/s/a2.png", "/s/a3.png", "/s/a4.png", "/s/a5.png"}},
      {"/s/b1.tiff", 3, {"/s/b0.tiff", "/s/b1.tiff", "/s/b2.tiff"}},
      {"/s/scan07.jpeg", 3, {"/s/scan00.jpeg", "/s/scan01.jpeg", "/s/scan02.jpeg"}},
      // Short names: the name is only the digit, or has no extension at all.
      {"2.png", 3, {"0.png", "1.png", "2.png"}},
      {"/s/4", 3, {"/s/0", "/s/1", "/s/2"}},
      {"9.j", 3, {"0.j", "1.j", "2.j"}},
      // A dot or digit in the folder is not the name's.
      {"/s.v2/c3.bmp", 4, {"/s.v2/c0.bmp", "/s.v2/c1.bmp", "/s.v2/c2.bmp", "/s.v2/c3.bmp"}},
      {"/s1/c", 3, {}},
      // An empty extension is still an extension.
      {"/s/a2.", 3, {"/s/a0.", "/s/a1.", "/s/a2."}},
      // No digit in front of the extension: refused, however short.
      {"/s/b.tiff", 3, {}},
      {"b.tiff", 3, {}},
      {".png", 3, {}},
      {"", 3, {}},
      {"x", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    const SequenceNames names = sequenceNames(c.chosen, c.count);
    EXPECT_EQ(names.paths, c.want);
    EXPECT_EQ(names.error.empty(), !c.want.empty()) << names.error;
  }
}

// ---- End to end ------------------------------------------------------------------------

TEST_F(OfflineReconstruction, BumpWithoutReferenceBecomesPointCloudAndMesh) {
  const fringe::BumpScan s = fringe::makeBumpScan();
  const int rows = s.object.height, cols = s.object.width;
  writeScene(s.object, 4, "a", "png");
  writeImages("unrelated", "png", {cv::Mat(10, 10, CV_8UC1, cv::Scalar(9))});
  pick("a2.png");
  testsupport::setUnitCubeModel();
  ASSERT_TRUE(runOfflineReconstruction(settings(4, false)));
  ASSERT_FALSE(boxes().empty());
  EXPECT_EQ(boxes().back().caption, "Done");
  EXPECT_EQ(lastText(),
            "Phase has been wrapped using 4-step and unwrapped using quality guided phase unwrapping algorithms!");
  EXPECT_EQ(gVertexCount, 8) << "the reconstruction alone leaves the model";
  EXPECT_EQ(gScanGridWidth, cols);
  EXPECT_EQ(gScanGridHeight, rows);
  EXPECT_EQ(gPhaseConversionOn, 1);
  EXPECT_LT(worstWrappedError(gWrappedObjectPhase, s.truth), 0.01);

  // "Start Point Cloud Rendering": vertical fringes; the carrier removed with Skew = the
  // periods across the image leaves the height in cycles.
  platform::testing::script().messageAnswers = {platform::MessageAnswer::Yes};
  ASSERT_TRUE(startOfflinePointCloudRendering(false));
  EXPECT_EQ(boxes().back().caption, "Warning");
  EXPECT_EQ(gVerticalFringes, 1);
  EXPECT_EQ(gVertexCount, 0) << "the old model is replaced";
  gPhaseOffsetScale = float(cols / s.object.pitch);
  gPhaseDepthScale = 1;
  runScanConversionStep();
  const int n = gScannedPointCount;
  ASSERT_GT(n, rows * cols * 3 / 4);
  ASSERT_EQ(gVertexCount, n) << "the points are in the model";
  // The unwrapping starts from the seed's wrapped value: the heights agree up to whole cycles.
  double offset = NAN, worst = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int i = gPixelPointIndex.at<int>(r, c);
      if (i < 0) continue;
      ASSERT_LT(i, n);
      const double cycles = s.object.phasePerHeight * s.truth.height.at<double>(r, c);
      const double d = gVertices[i].z - cycles;
      if (std::isnan(offset)) offset = std::round(d);
      worst = std::max(worst, std::fabs(d - offset));
      EXPECT_NEAR(gVertexColors[i].r, s.object.albedo[0], 0.03);
    }
  EXPECT_LT(worst, 0.05);

  // "ON\nTriangulation" then one more pass: a mesh over the grid.
  ASSERT_TRUE(beginScanTriangulation(cols, rows));
  runScanConversionStep();
  EXPECT_GT(gTriangleCount, n);
  EXPECT_EQ(gVertexCount, n);
}

TEST_F(OfflineReconstruction, BumpWithReferenceComesBackThroughThePhaseModel) {
  const fringe::BumpScan s = fringe::makeBumpScan();
  const int rows = s.object.height, cols = s.object.width;
  writeScene(s.object, 4, "a", "png");
  writeScene(s.reference, 4, "a", "png", 4);
  pick("a5.png");
  gUnwrapMethod = UnwrapMethod::FloodFill;
  ASSERT_TRUE(runOfflineReconstruction(settings(4, true)));
  EXPECT_EQ(lastText(), "Phase has been wrapped using 4-step and unwrapped using Flood-fill phase unwrapping algorithms!");
  ASSERT_FALSE(gReferencePhase.empty());
  EXPECT_LT(worstWrappedError(gWrappedReferencePhase, fringe::truth(s.reference)), 0.01);

  fringe::setBumpGeometry(rows, cols);
  platform::testing::clearRecords();
  ASSERT_TRUE(startOfflinePointCloudRendering(true));
  EXPECT_TRUE(boxes().empty()) << "the with-reference rendering asks nothing";
  gPhaseModel = 2;
  runScanConversionStep();
  const int n = gScannedPointCount;
  ASSERT_GT(n, rows * cols * 3 / 4);
  ASSERT_EQ(gVertexCount, n);
  const double a = 16.0, sn = std::sin(std::atan(60.0 / 200.0));
  double worst = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int i = gPixelPointIndex.at<int>(r, c);
      if (i < 0) continue;
      ASSERT_GE(r, s.object.bandBottom) << "no point in the band without fringes";
      const double trueCycles = s.object.phasePerHeight * s.truth.height.at<double>(r, c);
      worst = std::max(worst, std::fabs(gVertices[i].z * sn / a - trueCycles));
    }
  EXPECT_LT(worst, 0.05);
}

TEST_F(OfflineReconstruction, FourLetterExtensionsAndShortNamesLoad) {
  fringe::Scene scene;
  scene.width = 48;
  scene.height = 40;
  struct Case {
    const char* prefix;
    const char* ext;
    int steps;
    const char* picked;
  } cases[] = {{"b", "tiff", 3, "b1.tiff"}, {"", "png", 3, "2.png"}, {"q", "jpeg", 5, "q0.jpeg"}, {"", "bmp", 4, "3.bmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    writeScene(scene, c.steps, c.prefix, c.ext);
    pick(c.picked);
    platform::testing::clearRecords();
    EXPECT_TRUE(runOfflineReconstruction(settings(c.steps, false))) << lastText();
    EXPECT_EQ(gScanGridWidth, 48);
    // jpeg loses detail; the phase still comes back.
    EXPECT_LT(worstWrappedError(gWrappedObjectPhase, fringe::truth(scene)), 0.03);
  }
  // A name without a number is refused with a reason, not reported as a missing image.
  writeImages("b", "tiff", {cv::Mat(8, 8, CV_8UC1, cv::Scalar(1))});
  fs::rename(path("b0.tiff"), path("b.tiff"));
  pick("b.tiff");
  platform::testing::clearRecords();
  EXPECT_FALSE(runOfflineReconstruction(settings(3, false)));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, "Error");
  EXPECT_NE(lastText().find("does not end with a digit"), std::string::npos) << lastText();
}

TEST_F(OfflineReconstruction, GaussianSizeSmoothsOnlyWhenOddAndSmoothsReferenceToo) {
  fringe::Scene object;
  object.noise = 12;
  object.seed = 3;
  fringe::Scene reference = object;
  reference.surface = fringe::Surface::Plane;
  reference.peakHeight = 0;
  reference.seed = 11;
  writeScene(object, 3, "n", "png");
  writeScene(reference, 3, "n", "png", 3);
  const fringe::Truth to = fringe::truth(object), tr = fringe::truth(reference);
  struct Run {
    int gn;
    double objectError, referenceError;
    cv::Mat phase;
  };
  std::vector<Run> runs;
  for (int gn : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(gn);
    pick("n0.png");
    ASSERT_TRUE(runOfflineReconstruction(settings(3, true, gn))) << lastText();
    runs.push_back({gn, rmsWrappedError(gWrappedObjectPhase, to), rmsWrappedError(gWrappedReferencePhase, tr),
                    gWrappedObjectPhase.clone()});
  }
  for (const Run& r : runs)
    if (r.gn != 5) {
      SCOPED_TRACE(r.gn);
      EXPECT_EQ(cv::norm(r.phase, runs[0].phase, cv::NORM_INF), 0.0) << "no smoothing";
    }
  const Run& smoothed = runs.back();
  EXPECT_LT(smoothed.objectError, 0.7 * runs[0].objectError);
  EXPECT_LT(smoothed.referenceError, 0.7 * runs[0].referenceError);
}

// ---- Refusals and failures ----------------------------------------------------------------

TEST_F(OfflineReconstruction, MissingImagesNameTheirOrdinalAndLeaveTheMaps) {
  fringe::Scene scene;
  scene.width = 40;
  scene.height = 32;
  struct Case {
    int steps;
    bool withReference;
    int missing;  // file number
    const char* text;
  } cases[] = {
      {3, true, 5, "Ops! 3rd ref image is missing! Note: the image sequence should be 0.jpg 1.jpg 2.jpg 3.jpg 4.jpg..."},
      {3, true, 1, "Ops! 2nd image is missing! Note: the image sequence should be 0.jpg 1.jpg 2.jpg 3.jpg 4.jpg..."},
      {4, false, 0, "Ops! 1st image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg 3.jpg 4.jpg."},
      {5, false, 4, "Ops! 5th image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg."},
      {3, false, 2, "Ops! 3rd image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    releaseAllScanBuffers();
    const int count = c.withReference ? 2 * c.steps : c.steps;
    writeScene(scene, count, "m", "png");
    fs::remove(path("m" + std::to_string(c.missing) + ".png"));
    pick(c.missing == 0 ? "m1.png" : "m0.png");
    platform::testing::clearRecords();
    EXPECT_FALSE(runOfflineReconstruction(settings(c.steps, c.withReference)));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, "Error");
    EXPECT_EQ(boxes()[0].text, c.text);
    EXPECT_TRUE(gObjectPhase.empty());
    EXPECT_TRUE(gReferencePhase.empty());
  }
}

// A picture that is there but refused says why, not that it is missing; a sequence whose
// maps do not fit beside its pictures is refused once the first is read, with the figures.
TEST_F(OfflineReconstruction, RefusedPicturesAndMapsSayWhyWithTheFigures) {
  struct Case {
    const char* name;
    unsigned side[3];  // of the three pictures
    std::uint64_t groupMB;
    const char* reason;
  } cases[] = {
      {"a second picture too large to decode", {64, 15000, 64}, 256, "The image is 15000 x 15000 pixels"},
      {"maps too large for the memory left", {3000, 3000, 3000}, 400,
       "The reconstruction of 3 images of 3000x3000 pixels takes 695 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    releaseAllScanBuffers();
    for (int k = 0; k < 3; ++k)
      std::ofstream(path("m" + std::to_string(k) + ".png"), std::ios::binary)
          << testsupport::zeroPng(c.side[k], c.side[k], 8, 0, 1);
    pick("m0.png");
    platform::testing::clearRecords();
    {
      const testsupport::FakeMemoryGroup group(c.groupMB);
      EXPECT_FALSE(runOfflineReconstruction(settings(3, false)));
    }
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, allocationErrorCaption(0));
    EXPECT_EQ(boxes()[0].text.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << boxes()[0].text;
    EXPECT_NE(boxes()[0].text.find(c.reason), std::string::npos) << boxes()[0].text;
    EXPECT_TRUE(gObjectPhase.empty());
  }
}

TEST_F(OfflineReconstruction, SizeMismatchIsRefusedKeepingMapsAndModel) {
  fringe::Scene big;
  big.width = 64;
  big.height = 48;
  fringe::Scene small = big;
  small.width = 40;
  small.height = 32;
  // A good referenced reconstruction at 64 x 48 first.
  writeScene(big, 6, "g", "png");
  pick("g0.png");
  ASSERT_TRUE(runOfflineReconstruction(settings(3, true)));
  const cv::Mat before = gObjectPhase.clone();
  testsupport::setUnitCubeModel();

  // One image of another size, among the object images and among the reference images.
  for (int odd : {2, 4}) {
    SCOPED_TRACE(odd);
    writeScene(big, 6, "h", "png");
    writeImages("h", "png", {fringe::colourSteps(small, 3)[0]}, odd);
    pick("h1.png");
    platform::testing::clearRecords();
    EXPECT_FALSE(runOfflineReconstruction(settings(3, true)));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, "Error");
    EXPECT_NE(boxes()[0].text.find("differ in size"), std::string::npos) << boxes()[0].text;
    EXPECT_NE(boxes()[0].text.find("h" + std::to_string(odd) + ".png is 40x32"), std::string::npos);
    EXPECT_EQ(cv::norm(gObjectPhase, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(gVertexCount, 8);
  }

  // A smaller sequence without reference: the old reference maps of the other size go, so
  // the with-reference rendering refuses instead of pairing them, and the model stays.
  writeScene(small, 3, "k", "png");
  pick("k0.png");
  ASSERT_TRUE(runOfflineReconstruction(settings(3, false)));
  EXPECT_TRUE(gReferencePhase.empty());
  EXPECT_TRUE(gWrappedReferencePhase.empty());
  EXPECT_FALSE(startOfflinePointCloudRendering(true));
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_EQ(gPointsWithReference, 0);
}

TEST_F(OfflineReconstruction, NothingToUnwrapIsReportedAsFailureAndRenderingNeedsReconstruction) {
  testsupport::setUnitCubeModel();
  // Before any reconstruction both rendering buttons do nothing.
  EXPECT_FALSE(startOfflinePointCloudRendering(false));
  EXPECT_FALSE(startOfflinePointCloudRendering(true));
  EXPECT_EQ(gVertexCount, 8);
  EXPECT_TRUE(boxes().empty());

  // Flat grey images: nothing to unwrap, and no "Done".
  writeImages("f", "png", std::vector<cv::Mat>(3, cv::Mat(24, 32, CV_8UC1, cv::Scalar(128))));
  pick("f0.png");
  EXPECT_FALSE(runOfflineReconstruction(settings(3, false)));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, "Error");
  EXPECT_NE(boxes()[0].text.find("could not be unwrapped"), std::string::npos) << boxes()[0].text;

  // A cancelled dialog still changes the flags, and nothing else.
  platform::testing::clearRecords();
  gPointsWithReference = 1;
  EXPECT_FALSE(runOfflineReconstruction(settings(3, false)));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(gPointsWithReference, 0);
  EXPECT_EQ(gPhaseConversionOn, 1);
  EXPECT_EQ(gVertexCount, 8);
}

TEST(OfflineTexts, CompletionTextPerMethodAndVariant) {
  struct Case {
    UnwrapMethod method;
    int steps;
    bool withReference;
    const char* text;
  } cases[] = {
      {UnwrapMethod::QualityGuided, 3, false,
       "Phase has been wrapped using 3-step and unwrapped using quality guided phase unwrapping algorithms!"},
      {UnwrapMethod::MultiLevel, 3, true,
       "Phase has been wrapped using 3-step algorithm and unwrapped using Multi-level Quality Guided phase unwrapping "
       "algorithm!"},
      {UnwrapMethod::MultiLevel, 4, true,
       "Phase has been wrapped using 4-step and unwrapped using Multi-level Quality Guided phase unwrapping "
       "algorithms!"},
      {UnwrapMethod::Linear, 3, true,
       "Phase has been wrapped using 3-step algorithm and unwrapped using Linear phase unwrapping algorithm!"},
      {UnwrapMethod::Linear, 5, false,
       "Phase has been wrapped using 5-step and unwrapped using Linear phase unwrapping algorithms!"},
      {UnwrapMethod::FloodFill, 3, true,
       "Phase has been wrapped using 3-step and unwrapped using Flood-fill phase unwrapping algorithms!"},
  };
  const UnwrapMethod saved = gUnwrapMethod;
  for (const Case& c : cases) {
    gUnwrapMethod = c.method;
    OfflineSettings s;
    s.steps = c.steps;
    s.withReference = c.withReference;
    EXPECT_EQ(reconstructionDoneText(s), c.text);
  }
  gUnwrapMethod = saved;
  // The file dialog lists jpeg only for the 4-step run without reference.
  EXPECT_NE(offlineImageFilter(true).find("jpg (*.jpg)\t*.jpg\njpeg (*.jpeg)\t*.jpeg\npgm"), std::string::npos);
  EXPECT_EQ(offlineImageFilter(false).find("jpeg"), std::string::npos);
  // It opens on every type at once; the types follow, bmp first.
  EXPECT_EQ(offlineImageFilter(false).rfind("All Supported Images\t*.{bmp,png,tif,tiff,jpg,pgm,ppm,pbm,dib,ras,sr}\n"
                                            "bmp (*.bmp)\t*.bmp\n",
                                            0),
            0u);
}

}  // namespace
