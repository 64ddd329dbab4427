// Phase wrapping against the true phase, the masks and their thresholds, the colour map,
// the copies, and the sequences that are refused.
#include "fringe_fixture.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_wrapping.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Maps of one size with their outputs; the colour map and copies on request.
struct Maps {
  // The constructor fills phase and color with -7 and the masks with 9, values a wrap does not
  // produce, so a test can tell an untouched output from a written one. Without extras, color and
  // the three copies stay empty matrices.
  cv::Mat phase, range, modulation, color, phaseCopy, rangeCopy, modulationCopy;
  Maps(int rows, int cols, bool withExtras = true)
      : phase(rows, cols, CV_32FC1, cv::Scalar(-7)), range(rows, cols, CV_8UC1, cv::Scalar(9)),
        modulation(rows, cols, CV_8UC1, cv::Scalar(9)) {
    if (!withExtras) return;
    color.create(rows, cols, CV_32FC3);
    color.setTo(cv::Scalar::all(-7));
    phaseCopy.create(rows, cols, CV_32FC1);
    rangeCopy.create(rows, cols, CV_8UC1);
    modulationCopy.create(rows, cols, CV_8UC1);
  }
  // The result points at this object's matrices, so the Maps must outlive every use of it.
  WrapOutputs outputs() {
    return {&phase, &range, &modulation, &color, &phaseCopy, &rangeCopy, &modulationCopy};
  }
};

// Compares raw bytes, which is stricter than comparing floats: 0.0 and -0.0 differ, while equal
// NaN patterns match. Size and type are checked first so that the byte range of b is as long as
// that of a. It is meant for whole matrices, because datastart and dataend of a submatrix span its
// parent.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         std::equal(a.datastart, a.dataend, b.datastart);
}

// One row of 360 pixels whose phases are 0, 1, ..., 359 degrees.
std::vector<cv::Mat> degreeRow(int steps, int depth) {
  std::vector<cv::Mat> row;
  for (int i = 0; i < steps; ++i) row.emplace_back(1, 360, depth == CV_8U ? CV_8UC1 : CV_32FC1);
  for (int d = 0; d < 360; ++d) {
    // Phases are given in cycles, so column 90 gets 90 / 360 = 0.25. The result holds one
    // single-pixel image per step.
    const std::vector<cv::Mat> pixel = fringe::pixelSteps(d / 360.0, steps, depth);
    // The one-column view already has the pixel's size and type, so copyTo writes into the row
    // instead of allocating a new matrix.
    for (int i = 0; i < steps; ++i) pixel[i].copyTo(row[i].colRange(d, d + 1));
  }
  return row;
}

TEST(PhaseWrapping, PhasesOnADegreeGridAreRecovered) {
  struct Case {
    int steps;
    int depth;
    double tolerance;  // cycles
  } cases[] = {{3, CV_32F, 1e-6}, {4, CV_32F, 1e-6}, {5, CV_32F, 1e-6},
               {3, CV_8U, 2e-3},  {4, CV_8U, 2e-3},  {5, CV_8U, 2e-3}};
  for (const Case& c : cases) {
    Maps maps(1, 360);
    // The empty list means that there are no colour images; the maps must already be allocated at
    // the size of the steps.
    const ReadResult r = wrapPhaseSequence(degreeRow(c.steps, c.depth), {}, WrapSettings(), maps.outputs());
    ASSERT_TRUE(r.ok) << r.message;
    double worst = 0;
    for (int d = 0; d < 360; ++d) {
      const float p = maps.phase.at<float>(0, d);
      EXPECT_TRUE(p >= -0.5f && p <= 0.5f) << p;
      // Wrapped phases lie in -0.5..0.5 while the true ones run from 0 to almost 1, so they may
      // differ by a whole cycle: 270 degrees is 0.75 here and -0.25 in the map. A plain difference
      // would count that as an error of 1.
      worst = std::max(worst, std::abs(fringe::cycleDistance(p, d / 360.0)));
    }
    // The 8-bit cases get a wider tolerance because their intensities are rounded to whole grey
    // levels.
    EXPECT_LT(worst, c.tolerance) << c.steps << " steps, depth " << c.depth;
    // Strong fringes: every pixel usable and well modulated.
    EXPECT_EQ(cv::countNonZero(maps.range), 360);
    // The two masks have opposite senses: 1 in the range mask means usable, 1 in the modulation
    // mask means poorly modulated.
    EXPECT_EQ(cv::countNonZero(maps.modulation), 0);
  }
}

TEST(PhaseWrapping, PixelsWithoutContrastHavePhaseZeroAndAreMaskedOut) {
  struct Case {
    const char* name;
    int steps;
    double level;
  } cases[] = {{"3 equal steps", 3, 100}, {"4 equal steps", 4, 100}, {"5 equal steps", 5, 100},
               {"3 black steps", 3, 0},   {"4 black steps", 4, 0},   {"5 black steps", 5, 0}};
  for (const Case& c : cases) {
    std::vector<cv::Mat> steps(c.steps);
    for (cv::Mat& m : steps) m = cv::Mat(1, 1, CV_8UC1, cv::Scalar(c.level));
    Maps maps(1, 1);
    ASSERT_TRUE(wrapPhaseSequence(steps, {}, WrapSettings(), maps.outputs()).ok) << c.name;
    // Equal steps hold no phase information. The exact comparison also rules out NaN, which equals
    // nothing.
    EXPECT_EQ(maps.phase.at<float>(0, 0), 0.0f) << c.name;
    EXPECT_EQ(maps.range.at<uchar>(0, 0), 0) << c.name;
    // No fringes (and no light at all) is poorly modulated.
    EXPECT_EQ(maps.modulation.at<uchar>(0, 0), 1) << c.name;
  }
}

// The modulation threshold means fringe visibility for every step count: the same
// threshold keeps the same pixels.
TEST(PhaseWrapping, OneModulationThresholdMeansTheSameForEveryStepCount) {
  for (int steps : {3, 4, 5}) {
    // The values lie on both sides of the 0.5 threshold, with 0.45 and 0.55 close to it, so a
    // measure scaled differently for one step count would put some of them on the wrong side.
    for (double visibility : {0.3, 0.45, 0.55, 0.8}) {
      Maps maps(1, 8);
      std::vector<cv::Mat> row(steps);
      for (cv::Mat& m : row) m.create(1, 8, CV_32FC1);
      for (int c = 0; c < 8; ++c) {
        // The mean is 127.5 and the amplitude visibility * 127.5, so their ratio is the visibility
        // itself: 0.45 gives an amplitude of 57.375. The eight columns cover a full cycle in steps
        // of an eighth.
        const auto px = fringe::pixelSteps(c / 8.0, steps, CV_32F, 127.5, visibility * 127.5);
        for (int i = 0; i < steps; ++i) row[i].at<float>(0, c) = px[i].at<float>(0, 0);
      }
      WrapSettings s;
      s.modulationThreshold = 0.5f;
      ASSERT_TRUE(wrapPhaseSequence(row, {}, s, maps.outputs()).ok);
      // All eight pixels must agree, so the measure may not depend on the phase at which a pixel
      // happens to lie.
      EXPECT_EQ(cv::countNonZero(maps.modulation), visibility < 0.5 ? 8 : 0)
          << steps << " steps, visibility " << visibility;
    }
  }
}

TEST(PhaseWrapping, RangeMaskNeedsMoreThanTheThreshold) {
  // Amplitude 0.1 of the 0..1 intensity: range measure 0.173 (3 steps, at this phase),
  // 0.1 (4 steps), 0.6 (5 steps).
  struct Case {
    int steps;
    float threshold;
    // Each pair of thresholds encloses the measure of its step count, for example 0.15 < 0.173 <
    // 0.2 for three steps, so the mask must change from 1 to 0 between them.
    int expected;
  } cases[] = {{3, 0.15f, 1}, {3, 0.2f, 0}, {4, 0.09f, 1}, {4, 0.11f, 0}, {5, 0.55f, 1}, {5, 0.65f, 0}};
  for (const Case& c : cases) {
    Maps maps(1, 1);
    WrapSettings s;
    s.rangeThreshold = c.threshold;
    // An amplitude of 25.5 on the 0..255 scale is 0.1 of full intensity.
    ASSERT_TRUE(wrapPhaseSequence(fringe::pixelSteps(0.25, c.steps, CV_32F, 127.5, 25.5), {}, s, maps.outputs()).ok);
    EXPECT_EQ(maps.range.at<uchar>(0, 0), c.expected) << c.steps << " steps, threshold " << c.threshold;
  }
}

TEST(PhaseWrapping, ColourMapIsTheMeanColourInRedGreenBlueOrder) {
  const std::vector<cv::Mat> steps = fringe::pixelSteps(0.1, 4, CV_8U);
  std::vector<cv::Mat> colors;
  const uchar blue[4] = {10, 20, 30, 40};
  // OpenCV order: blue varies from image to image, green is 100 and red is 200. The map must hold
  // them the other way round.
  for (int i = 0; i < 4; ++i) colors.emplace_back(1, 1, CV_8UC3, cv::Scalar(blue[i], 100, 200));
  Maps maps(1, 1);
  ASSERT_TRUE(wrapPhaseSequence(steps, colors, WrapSettings(), maps.outputs()).ok);
  const cv::Vec3f rgb = maps.color.at<cv::Vec3f>(0, 0);
  EXPECT_FLOAT_EQ(rgb[0], 1.5625f);  // 200 / 128, not clamped
  EXPECT_FLOAT_EQ(rgb[1], 100.0f / 128.0f);
  EXPECT_FLOAT_EQ(rgb[2], 25.0f / 128.0f);  // mean of 10 .. 40
}

TEST(PhaseWrapping, ColourMapIsLeftAloneWithoutColourImages) {
  const std::vector<cv::Mat> steps = fringe::pixelSteps(0.1, 3, CV_8U);
  // Colour images can be absent in two ways, as an empty list or as one empty matrix per step, and
  // both must be accepted.
  for (const std::vector<cv::Mat>& colors : {std::vector<cv::Mat>{}, std::vector<cv::Mat>(3)}) {
    Maps maps(1, 1);
    ASSERT_TRUE(wrapPhaseSequence(steps, colors, WrapSettings(), maps.outputs()).ok);
    // The -7 set by the Maps constructor is still there, so the colour map was not even cleared.
    EXPECT_EQ(maps.color.at<cv::Vec3f>(0, 0), cv::Vec3f(-7, -7, -7));
  }
}

TEST(PhaseWrapping, CopiesAreBitIdenticalToTheMaps) {
  fringe::Scene scene;
  scene.noise = 3.0;
  // A band without fringes puts masked pixels beside usable ones, so the copied masks are not
  // uniform.
  scene.bandTop = 0;
  scene.bandBottom = 6;
  Maps maps(scene.height, scene.width);
  ASSERT_TRUE(wrapPhaseSequence(fringe::greySteps(scene, 5), fringe::colourSteps(scene, 5), WrapSettings(),
                                maps.outputs())
                  .ok);
  EXPECT_TRUE(identical(maps.phase, maps.phaseCopy));
  EXPECT_TRUE(identical(maps.range, maps.rangeCopy));
  EXPECT_TRUE(identical(maps.modulation, maps.modulationCopy));
}

// The fixture's scenes wrap to their true phase; the band without fringes is masked.
TEST(PhaseWrapping, SyntheticScenesWrapToTheirTruePhase) {
  struct Case {
    const char* name;
    fringe::Surface surface;
    bool vertical;
    int steps;
  } cases[] = {{"plane, 3 steps", fringe::Surface::Plane, true, 3},
               {"bump, 4 steps", fringe::Surface::GaussianBump, true, 4},
               {"cap, 5 steps, horizontal fringes", fringe::Surface::SphericalCap, false, 5}};
  for (const Case& c : cases) {
    fringe::Scene scene;
    scene.surface = c.surface;
    scene.verticalFringes = c.vertical;
    scene.bandTop = 60;
    scene.bandBottom = 72;
    // The true phase and the mask come from the same scene as the step images, so any change to
    // the scene must be made before this line.
    const fringe::Truth truth = fringe::truth(scene);
    Maps maps(scene.height, scene.width);
    ASSERT_TRUE(wrapPhaseSequence(fringe::greySteps(scene, c.steps), fringe::colourSteps(scene, c.steps),
                                  WrapSettings(), maps.outputs())
                    .ok);
    double worst = 0;
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x) {
        // Inside the band there is no phase to compare, so only the masks are checked: not usable
        // in one, poorly modulated in the other.
        if (!truth.fringeMask.at<uchar>(y, x)) {
          EXPECT_EQ(maps.range.at<uchar>(y, x), 0) << c.name;
          EXPECT_EQ(maps.modulation.at<uchar>(y, x), 1) << c.name;
          continue;
        }
        worst = std::max(worst, std::abs(fringe::cycleDistance(maps.phase.at<float>(y, x), truth.phase.at<double>(y, x))));
      }
    EXPECT_LT(worst, 2e-3) << c.name;
    // The colour map is the surface colour times mean intensity over the divisor.
    const cv::Vec3f rgb = maps.color.at<cv::Vec3f>(10, 10);
    // The expected red is 0.9 * 127.5 / 128, about 0.896; the tolerance of 0.02 leaves room for
    // rounding in the 8-bit images.
    EXPECT_NEAR(rgb[0], 0.9 * 127.5 / 128.0, 0.02) << c.name;
    EXPECT_NEAR(rgb[2], 0.3 * 127.5 / 128.0, 0.02) << c.name;
  }
}

TEST(PhaseWrapping, FaultySequencesAreRefusedAndWriteNothing) {
  const std::vector<cv::Mat> good = fringe::pixelSteps(0.2, 4, CV_8U);
  const cv::Mat wide(1, 2, CV_8UC1, cv::Scalar(1));
  const cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  struct Case {
    const char* name;
    std::vector<cv::Mat> steps;
    std::vector<cv::Mat> colors;
    // Columns of the output maps; a value other than 1 makes them disagree with the one-pixel
    // steps.
    int mapCols;
    // A part of the message that must appear. Images are counted from 1 in it, so the empty matrix
    // at index 1 is reported as step image 2.
    const char* words;
  } cases[] = {
      {"two steps", {good[0], good[1]}, {}, 1, "3, 4 or 5"},
      {"six steps", {good[0], good[1], good[2], good[3], good[0], good[1]}, {}, 1, "3, 4 or 5"},
      {"missing step", {good[0], cv::Mat(), good[2], good[3]}, {}, 1, "Step image 2 is missing"},
      {"colour step", {good[0], good[1], colour, good[3]}, {}, 1, "one-channel"},
      {"step of another size", {good[0], good[1], good[2], wide}, {}, 1, "one size"},
      {"maps of another size", good, {}, 3, "object and reference images must have one size"},
      {"colour of another size", good, {colour, colour, cv::Mat(1, 2, CV_8UC3), colour}, 1, "Colour image 3"},
      {"too few colours", good, {colour, colour}, 1, "fewer colour images"},
  };
  for (const Case& c : cases) {
    Maps maps(1, c.mapCols);
    const ReadResult r = wrapPhaseSequence(c.steps, c.colors, WrapSettings(), maps.outputs());
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.message.find(c.words), std::string::npos) << c.name << ": " << r.message;
    // The starting values must survive, which shows that the sequence is checked before the first
    // write to these maps.
    EXPECT_EQ(maps.phase.at<float>(0, 0), -7.0f) << c.name;
    EXPECT_EQ(maps.range.at<uchar>(0, 0), 9) << c.name;
  }
  Maps unallocated(1, 1);
  // A phase map that is not allocated is refused, not created by the wrap.
  unallocated.phase.release();
  EXPECT_FALSE(wrapPhaseSequence(good, {}, WrapSettings(), unallocated.outputs()).ok);
}

TEST(PhaseWrapping, NamedStepCountsWrapLikeTheSequence) {
  Maps a(1, 1), b(1, 1), c(1, 1);
  const auto s3 = fringe::pixelSteps(0.3, 3, CV_8U);
  const auto s4 = fringe::pixelSteps(0.3, 4, CV_8U);
  const auto s5 = fringe::pixelSteps(0.3, 5, CV_8U);
  // An empty matrix stands for each colour image that is not supplied.
  const cv::Mat none;
  ASSERT_TRUE(wrapPhase3Step(s3[0], s3[1], s3[2], none, none, none, WrapSettings(), a.outputs()).ok);
  ASSERT_TRUE(wrapPhase4Step(s4[0], s4[1], s4[2], s4[3], none, none, none, none, WrapSettings(), b.outputs()).ok);
  ASSERT_TRUE(wrapPhase5Step(s5, {}, WrapSettings(), c.outputs()).ok);
  // Four images are a valid sequence in general, but the five-step function must insist on five.
  EXPECT_FALSE(wrapPhase5Step(s4, {}, WrapSettings(), c.outputs()).ok);
  // 0.3 lies inside -0.5..0.5, so the wrapped value can be compared directly, without allowing for
  // a whole cycle.
  for (Maps* m : {&a, &b, &c}) EXPECT_NEAR(m->phase.at<float>(0, 0), 0.3, 2e-3);
}

class VirtualWrapping : public testsupport::ModelTest {
 protected:
  // The frames and maps these tests fill are global, so they are released before the base class
  // cleans up.
  void TearDown() override {
    releaseAllScanBuffers();
    testsupport::ModelTest::TearDown();
  }
};

TEST_F(VirtualWrapping, ObjectAndReferenceFramesFillTheirMaps) {
  fringe::Scene object, reference;
  object.width = reference.width = 40;
  object.height = reference.height = 30;
  // The two scenes differ in this value alone, so they share size and fringes.
  reference.peakHeight = 0.0;
  const auto objectSteps = fringe::greySteps(object, 4);
  const auto objectColours = fringe::colourSteps(object, 4);
  const auto referenceSteps = fringe::greySteps(reference, 4);
  for (int k = 0; k < 4; ++k) {
    // The wrap takes its input from three global arrays: the object's grey steps from
    // gPatternImages, its colours from gVirtualColorCaptures and the reference's grey steps from
    // gVirtualGrayCaptures.
    gPatternImages[k] = objectSteps[k];
    gVirtualColorCaptures[k] = objectColours[k];
    gVirtualGrayCaptures[k] = referenceSteps[k];
  }
  // All maps must exist before the wrap, with 30 rows and 40 columns; the last call takes the
  // columns first.
  ASSERT_TRUE(allocateObjectPhaseMaps(30, 40) && allocateReferencePhaseMaps(30, 40) &&
              allocateWrappedCopies(30, 40) && allocateWrappedReferenceCopy(40, 30));
  const ReadResult r = wrapVirtualPhase4Step(WrapSettings());
  ASSERT_TRUE(r.ok) << r.message;
  const fringe::Truth to = fringe::truth(object), tr = fringe::truth(reference);
  EXPECT_NEAR(fringe::cycleDistance(gObjectPhase.at<float>(15, 20), to.phase.at<double>(15, 20)), 0, 2e-3);
  EXPECT_NEAR(fringe::cycleDistance(gReferencePhase.at<float>(15, 20), tr.phase.at<double>(15, 20)), 0, 2e-3);
  EXPECT_TRUE(identical(gReferencePhase, gWrappedReferencePhase));
  EXPECT_TRUE(identical(gObjectRangeMask, gWrappedObjectRangeMask));
  // The object's colour frames reached the colour map: red at this pixel is well above zero.
  EXPECT_GT(gColorMap.at<cv::Vec3f>(15, 20)[0], 0.5f);
}

TEST_F(VirtualWrapping, ReferenceOfAnotherSizeIsRefusedBeforeAnythingIsWritten) {
  for (int k = 0; k < 4; ++k) {
    gPatternImages[k] = cv::Mat(6, 8, CV_8UC1, cv::Scalar(40 * k));
    // One column wider than the object frames, while the object frames and both sets of maps agree
    // at 6 x 8.
    gVirtualGrayCaptures[k] = cv::Mat(6, 9, CV_8UC1, cv::Scalar(40 * k));
  }
  ASSERT_TRUE(allocateObjectPhaseMaps(6, 8) && allocateReferencePhaseMaps(6, 8));
  // A marker value: if the object were wrapped before the reference is checked, it would be
  // overwritten.
  gObjectPhase.setTo(0.125f);
  const ReadResult r = wrapVirtualPhase4Step(WrapSettings());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("reference"), std::string::npos) << r.message;
  EXPECT_EQ(gObjectPhase.at<float>(3, 3), 0.125f);
  // Forget earlier records, so that the count below covers only the box shown by reportScanResult.
  platform::testing::clearRecords();
  // A failed result is passed on as false and shown in a single box with its message unchanged.
  EXPECT_FALSE(reportScanResult(r));
  ASSERT_EQ(platform::testing::messages().size(), 1u);
  EXPECT_EQ(platform::testing::messages()[0].caption, "Error");
  EXPECT_EQ(platform::testing::messages()[0].text, r.message);
}

}  // namespace
