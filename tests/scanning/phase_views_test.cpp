// Pictures of the phase maps and "Save All": stretched to 0..255 from copies (the stored
// maps never change), the colour order, flips, the depth map, and the files written.
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_views.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace {

// The tests here run on global scan buffers rather than on objects of their own: the two helpers
// fill small 4 x 6 float maps with known values, and the tests then ask for 8-bit pictures or
// saved files and compare them with what those values must give. Because the maps are shared
// state, they are released before and after each test, so a map exists only where the test has
// made it. The depth map needs both helpers, since it is the object phase minus the reference
// phase.
class PhaseViews : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    releaseAllScanBuffers();
  }
  void TearDown() override {
    releaseAllScanBuffers();
    testsupport::ModelTest::TearDown();
  }
  // Object maps of 4 x 6 with a ramp phase and a colour map with one red pixel.
  void makeObjectMaps() {
    ASSERT_TRUE(allocateObjectPhaseMaps(4, 6));
    ASSERT_TRUE(allocateWrappedCopies(4, 6));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) {
        // The column term 0.5 * c is repeated in the reference map, so object minus reference
        // leaves just r.
        gObjectPhase.at<float>(r, c) = 0.5f * c + r;
        gWrappedObjectPhase.at<float>(r, c) = 0.1f * c - 0.3f;
      }
    gColorMap.setTo(cv::Scalar(0.2f, 0.2f, 0.2f));
    // This one pixel holds both the largest (0.9) and the smallest (0.0) value of the whole map,
    // so stretching takes it to exactly 255, 0, 0.
    gColorMap.at<cv::Vec3f>(1, 2) = cv::Vec3f(0.9f, 0.0f, 0.0f);
  }
  void makeReferenceMaps() {
    ASSERT_TRUE(allocateReferencePhaseMaps(4, 6));
    // This call takes columns before rows, unlike the allocation above it.
    ASSERT_TRUE(allocateWrappedReferenceCopy(6, 4));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) {
        gReferencePhase.at<float>(r, c) = 0.5f * c;
        gWrappedReferencePhase.at<float>(r, c) = 0.05f * r;
      }
  }
};

TEST_F(PhaseViews, PicturesStretchCopiesAndLeaveTheMapsAlone) {
  makeObjectMaps();
  makeReferenceMaps();
  // Deep copies are needed: a plain cv::Mat assignment shares the pixels, and the comparisons
  // below could then never differ.
  const cv::Mat wrapped = gWrappedObjectPhase.clone(), object = gObjectPhase.clone(), colours = gColorMap.clone();
  for (const PhaseViewRow& row : phaseViewRows()) {
    // Each view is asked for twice, so a stretch or flip applied to the stored map would show in
    // the second picture.
    const cv::Mat first = phaseViewPicture(row.view), second = phaseViewPicture(row.view);
    ASSERT_FALSE(first.empty()) << row.title;
    EXPECT_EQ(first.depth(), CV_8U) << row.title;
    EXPECT_EQ(first.size(), cv::Size(6, 4)) << row.title;
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0) << row.title << " changes when shown again";
    double lo, hi;
    // minMaxLoc works on one channel, so the colour picture is viewed as a wider one-channel
    // matrix and its extremes are taken over all three channels together.
    cv::minMaxLoc(first.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, 0.0) << row.title;
    EXPECT_EQ(hi, 255.0) << row.title;
  }
  EXPECT_EQ(cv::norm(gWrappedObjectPhase, wrapped, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(gObjectPhase, object, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(gColorMap, colours, cv::NORM_INF), 0.0);
  // Depth = object - reference = the row number: rows 0 and 3 at the ends of the range.
  const cv::Mat depth = phaseViewPicture(PhaseView::Depth);
  EXPECT_EQ(depth.at<uchar>(0, 4), 0);
  EXPECT_EQ(depth.at<uchar>(3, 1), 255);
  // Depths run from 0 to 3, so row 1 becomes 1 / 3 * 255 = 85.
  EXPECT_EQ(depth.at<uchar>(1, 0), 85);
  // The colour map keeps R, G, B: the red pixel is red.
  const cv::Vec3b red = phaseViewPicture(PhaseView::ColorMap).at<cv::Vec3b>(1, 2);
  EXPECT_EQ(red, cv::Vec3b(255, 0, 0));
}

TEST_F(PhaseViews, FlippedPicturesAreUpsideDownEveryTime) {
  makeObjectMaps();
  const cv::Mat upright = phaseViewPicture(PhaseView::WrappedObject);
  const cv::Mat flipped = phaseViewPicture(PhaseView::UnwrappedObject, true);
  const cv::Mat again = phaseViewPicture(PhaseView::UnwrappedObject, true);
  EXPECT_EQ(cv::norm(flipped, again, cv::NORM_INF), 0.0);
  const cv::Mat unwrappedUpright = phaseViewPicture(PhaseView::UnwrappedObject);
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(cv::norm(flipped.row(r), unwrappedUpright.row(3 - r), cv::NORM_INF), 0.0) << r;
  EXPECT_FALSE(upright.empty());
}

TEST_F(PhaseViews, ConstantAndMissingMaps) {
  // SetUp has released every buffer, so both views have no map and must give an empty picture.
  EXPECT_TRUE(phaseViewPicture(PhaseView::WrappedObject).empty());
  EXPECT_TRUE(phaseViewPicture(PhaseView::Depth).empty());
  ASSERT_TRUE(allocateObjectPhaseMaps(3, 3));
  gObjectPhase.setTo(0.7f);
  gObjectPhase.at<float>(1, 1) = std::nanf("");
  const cv::Mat p = phaseViewPicture(PhaseView::UnwrappedObject);
  ASSERT_FALSE(p.empty());
  // Eight of the nine pixels must share one grey value, and the NaN pixel must come out as a
  // different one.
  EXPECT_EQ(cv::countNonZero(p == p.at<uchar>(0, 0)), 8);  // a constant map stays constant
  EXPECT_FALSE(phaseViewAvailable(PhaseView::Depth));
}

TEST_F(PhaseViews, SaveAllWritesEveryAvailableMapAsEightBitImages) {
  struct Case {
    const char* name;
    bool reference;
    const char* extension;
    size_t files;
  } cases[] = {{"object only, png", false, "png", 3},
               {"object and reference, png", true, "png", 6},
               {"object and reference, bmp", true, "bmp", 6},
               {"object and reference, tif", true, "tif", 6}};
  for (const Case& c : cases) {
    // Start each case from freshly made maps.
    releaseAllScanBuffers();
    makeObjectMaps();
    if (c.reference) makeReferenceMaps();
    const cv::Mat wrapped = gWrappedObjectPhase.clone();
    const std::string base = testsupport::tempDir() + "/scan";
    std::vector<std::string> written;
    const ReadResult r = saveAllPhases(base, c.extension, &written);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
    ASSERT_EQ(written.size(), c.files) << c.name;
    EXPECT_EQ(written[0], base + "_Color_Map." + c.extension);
    if (c.reference) {
      EXPECT_EQ(written[5], base + "_Phase_Depth." + c.extension);
    }
    for (const std::string& path : written) {
      // IMREAD_UNCHANGED keeps the depth stored in the file; a converting read would return 8 bits
      // even for a deeper image.
      const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(read.empty()) << path;
      EXPECT_EQ(read.depth(), CV_8U) << path;
      EXPECT_EQ(read.size(), cv::Size(6, 4)) << path;
    }
    // The file holds natural colours: red reads back as red (B, G, R order in OpenCV).
    const cv::Mat colourFile = cv::imread(written[0], cv::IMREAD_COLOR);
    EXPECT_EQ(colourFile.at<cv::Vec3b>(1, 2), cv::Vec3b(0, 0, 255)) << c.name;
    EXPECT_EQ(cv::norm(gWrappedObjectPhase, wrapped, cv::NORM_INF), 0.0) << c.name;
  }
}

TEST_F(PhaseViews, SaveAllSaysWhichFilesFailed) {
  makeObjectMaps();
  std::vector<std::string> written;
  // The folder "missing" is not created, so no file can be written there.
  const std::string base = testsupport::tempDir() + "/missing/scan";
  const ReadResult r = saveAllPhases(base, "png", &written);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(written.empty());
  EXPECT_NE(r.message.find(base + "_Unwrapped_Object.png"), std::string::npos) << r.message;
}

}  // namespace
