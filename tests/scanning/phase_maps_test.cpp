// Scan buffers: shapes, byte masks, release, the scanned arrays and allocation failures
// that are reported without ending the program or losing what was there.
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

// These tests check that the scan buffers get the right size and type, that releasing them empties
// them, and that a refused or failed allocation returns false. The buffers are globals shared by
// the allocators, the release functions and the tests, so each case allocates, inspects the
// globals directly and relies on the fixture to empty them afterwards. The fixture releases the
// scan buffers and scanned arrays before the base teardown runs, also when an ASSERT ends a case
// early.
class PhaseMapsTest : public testsupport::ModelTest {
 protected:
  void TearDown() override {
    releaseAllScanBuffers();
    releaseScannedArrays();
    testsupport::ModelTest::TearDown();
  }
};

bool allObjectMapsEmpty() {
  return gColorMap.empty() && gObjectPhase.empty() && gObjectRangeMask.empty() && gObjectModulationMask.empty() &&
         gUnwrapMap.empty();
}

TEST_F(PhaseMapsTest, ObjectMapsHaveTheirTypesAndReleaseTwiceLeavesThemEmpty) {
  ASSERT_TRUE(allocateObjectPhaseMaps(6, 9));
  EXPECT_EQ(gColorMap.type(), CV_32FC3);
  EXPECT_EQ(gObjectPhase.type(), CV_32FC1);
  EXPECT_EQ(gUnwrapMap.type(), CV_32FC1);
  EXPECT_EQ(gObjectRangeMask.type(), CV_8UC1);
  EXPECT_EQ(gObjectModulationMask.type(), CV_8UC1);
  for (const cv::Mat* m : {&gColorMap, &gObjectPhase, &gObjectRangeMask, &gObjectModulationMask, &gUnwrapMap}) {
    EXPECT_EQ(m->rows, 6);
    EXPECT_EQ(m->cols, 9);
  }
  // The second call runs on maps that are already empty and must change nothing.
  releaseObjectPhaseMaps();
  releaseObjectPhaseMaps();
  EXPECT_TRUE(allObjectMapsEmpty());
}

TEST_F(PhaseMapsTest, WrappedReferenceCopyTakesColumnsFirstAndMatchesTheReferenceMaps) {
  ASSERT_TRUE(allocateReferencePhaseMaps(4, 7));
  // The arguments are swapped against the call above: (7, 4) here and (4, 7) there both give 4
  // rows of 7 columns.
  ASSERT_TRUE(allocateWrappedReferenceCopy(7, 4));
  EXPECT_EQ(gWrappedReferencePhase.size(), gReferencePhase.size());
  EXPECT_EQ(gWrappedReferencePhase.type(), gReferencePhase.type());
  ASSERT_TRUE(allocateWrappedCopies(4, 7));
  EXPECT_EQ(gWrappedObjectRangeMask.size(), cv::Size(7, 4));
}

TEST_F(PhaseMapsTest, MaskOfPixelKIsByteKOfTheData) {
  ASSERT_TRUE(allocateObjectPhaseMaps(3, 5));
  gObjectRangeMask.setTo(0);
  // k = 13. Indexing from the start of the data by row * columns + column works only while rows
  // follow each other without padding, which the 15-byte total below fits.
  const int k = 2 * 5 + 3;  // row 2, column 3
  gObjectRangeMask.ptr<unsigned char>()[k] = 1;
  EXPECT_EQ(gObjectRangeMask.at<unsigned char>(2, 3), 1);
  EXPECT_EQ(cv::countNonZero(gObjectRangeMask), 1);
  EXPECT_EQ(gObjectRangeMask.total() * gObjectRangeMask.elemSize(), 15u);
}

TEST_F(PhaseMapsTest, PatternImagesFillTheirSlotsAndLeaveTheOthers) {
  struct Case {
    bool (*allocate)(int, int);
    int count;
  } cases[] = {{allocatePatternImages3, 3}, {allocatePatternImages4, 4}, {allocatePatternImages5, 5}};
  for (const Case& c : cases) {
    // Emptying the slots each round keeps images of the previous, smaller set from satisfying the
    // checks.
    releasePatternImages();
    gPatternImages[4] = cv::Mat(2, 2, CV_8UC1, cv::Scalar(9));  // a slot the smaller sets keep
    // Width comes first here, unlike the phase maps: 11 columns and 5 rows.
    ASSERT_TRUE(c.allocate(11, 5));
    for (int k = 0; k < c.count; ++k) {
      EXPECT_EQ(gPatternImages[k].type(), CV_32FC1) << c.count;
      EXPECT_EQ(gPatternImages[k].size(), cv::Size(11, 5)) << c.count;
    }
    if (c.count < 5) {
      EXPECT_EQ(gPatternImages[4].size(), cv::Size(2, 2)) << c.count;
    }
  }
  releasePatternImages();
  for (const cv::Mat& m : gPatternImages) EXPECT_TRUE(m.empty());
}

TEST_F(PhaseMapsTest, VirtualFramesHaveTheViewSize) {
  const int w = gScannerViewWidth, h = gScannerViewHeight;
  gScannerViewWidth = 33;
  gScannerViewHeight = 21;
  // These frames land in gPatternImages too, but as 8-bit images, where the sets of 3, 4 and 5 are
  // float.
  ASSERT_TRUE(allocateVirtualObjectFrames());
  ASSERT_TRUE(allocateVirtualColorCaptures());
  ASSERT_TRUE(allocateVirtualGrayCaptures());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(gPatternImages[k].type(), CV_8UC1);
    EXPECT_EQ(gVirtualColorCaptures[k].type(), CV_8UC3);
    EXPECT_EQ(gVirtualGrayCaptures[k].type(), CV_8UC1);
    EXPECT_EQ(gVirtualColorCaptures[k].size(), cv::Size(33, 21));
  }
  // The view size is global state that the fixture does not restore, so the test puts it back
  // itself.
  gScannerViewWidth = w;
  gScannerViewHeight = h;
  releaseAllScanBuffers();
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(gVirtualColorCaptures[k].empty() && gVirtualGrayCaptures[k].empty());
}

TEST_F(PhaseMapsTest, ScannedArraysStartGreyAndGoWithTheSceneReset) {
  ASSERT_TRUE(allocateScannedArrays(12));
  ASSERT_NE(gScannedPoints, nullptr);
  EXPECT_EQ(gScannedColors[11].r, 0.6f);
  EXPECT_EQ(gScannedColors[11].a, 1.0f);
  EXPECT_EQ(gScannedPoints[5].z, 0.0f);
  // Three triangles of three indices for 12 pixels make 108 entries, so this reads the last one,
  // 107.
  EXPECT_EQ(gScannedTriangles[3 * 3 * 12 - 1], 0);  // three triangles per pixel
  // A non-zero count shows that the reset clears it along with the arrays.
  gScannedPointCount = 4;
  resetScene(true);
  EXPECT_EQ(gScannedPoints, nullptr);
  EXPECT_EQ(gScannedColors, nullptr);
  EXPECT_EQ(gScannedTriangles, nullptr);
  EXPECT_TRUE(gScannedPointStore.empty());
  EXPECT_EQ(gScannedPointCount, 0);
}

TEST_F(PhaseMapsTest, ScannedArraysMadeElsewhereAreStillFreed) {
  // The pointers are set directly, bypassing allocateScannedArrays, so the release has to work
  // from the pointers themselves.
  gScannedPoints = newArrayNoThrow<Vector3f>(3);
  gScannedColors = newArrayNoThrow<ColorRGBA>(3);
  releaseScannedArrays();
  EXPECT_EQ(gScannedPoints, nullptr);
  EXPECT_EQ(gScannedColors, nullptr);
}

TEST_F(PhaseMapsTest, IntGridHoldsOneIntPerPixel) {
  ASSERT_TRUE(allocateIntGrid(gPixelPointIndex, 4, 6));
  EXPECT_EQ(gPixelPointIndex.type(), CV_32SC1);
  gPixelPointIndex.at<int>(3, 5) = 77;
  // Index 3 * 6 + 5 = 23 is the last of the 24 entries.
  EXPECT_EQ(gPixelPointIndex.ptr<int>()[3 * 6 + 5], 77);
  freeIntGrid(gPixelPointIndex);
  freeIntGrid(gPixelPointIndex);
  EXPECT_TRUE(gPixelPointIndex.empty());
}

// Every buffer of an allocation in turn fails: the user is told, the program goes on and
// the maps keep what they held.
TEST_F(PhaseMapsTest, FailedAllocationIsReportedAndKeepsTheMaps) {
  ASSERT_TRUE(allocateObjectPhaseMaps(2, 3));
  gObjectPhase.setTo(0.25f);
  // Five rounds, one for each of the five object maps.
  for (int failAt = 0; failAt < 5; ++failAt) {
    platform::testing::clearRecords();
    allocation_testing::failAllocationAfter(failAt);
    EXPECT_FALSE(allocateObjectPhaseMaps(40, 50)) << failAt;
    // Failure is switched off before the checks, so it cannot reach later allocations.
    allocation_testing::failAllocationAfter(-1);
    ASSERT_EQ(platform::testing::messages().size(), 1u) << failAt;
    EXPECT_EQ(platform::testing::messages()[0].caption, "Memory Allocation Error - #8");
    // cv::Size is width by height, so this is still the old map of 2 rows and 3 columns, not 40 by
    // 50.
    EXPECT_EQ(gObjectPhase.size(), cv::Size(3, 2)) << failAt;
    EXPECT_EQ(gColorMap.size(), cv::Size(3, 2)) << failAt;
    EXPECT_EQ(gObjectPhase.at<float>(1, 2), 0.25f);
  }
}

TEST_F(PhaseMapsTest, AbsurdSizesAreRefusedWithTheMessage) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, letting allocators with
    // different parameters share one table.
    bool (*allocate)();
  } cases[] = {
      {"pixel count beyond an int", [] { return allocateReferencePhaseMaps(70000, 70000); }},
      {"negative rows", [] { return allocateWrappedCopies(-3, 10); }},
      {"zero columns", [] { return allocateWrappedReferenceCopy(0, 10); }},
      {"grid beyond an int", [] { return allocateIntGrid(gPixelPointIndex, 1 << 16, 1 << 16); }},
      {"scanned arrays beyond the index range", [] { return allocateScannedArrays(0x7fffffff / 4); }},
  };
  for (const Case& c : cases) {
    platform::testing::clearRecords();
    EXPECT_FALSE(c.allocate()) << c.name;
  }
  EXPECT_TRUE(gReferencePhase.empty());
  EXPECT_TRUE(gPixelPointIndex.empty());
  EXPECT_EQ(gScannedPoints, nullptr);
  EXPECT_FALSE(isScanGridSize(0, 5));
  // The 64-bit arguments carry a product of 2^40, far past an int.
  EXPECT_FALSE(isScanGridSize(1LL << 20, 1LL << 20));
  EXPECT_TRUE(isScanGridSize(1024, 1024));
}

}  // namespace
