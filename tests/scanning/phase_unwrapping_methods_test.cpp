// Flood-fill, multilevel and linear unwrapping: each against the quality-guided method on
// the synthetic fringe scenes, the start of the flood fill, the multilevel quality and
// levels, the linear pass through background pixels, and refused inputs.
#include "fringe_fixture.h"
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_unwrapping_methods.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using UnwrapFn = ReadResult (*)(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat*);

struct Method {
  const char* name;
  UnwrapMethod method;
  UnwrapFn unwrap;
};
const Method kMethods[] = {{"Flood-Fill", UnwrapMethod::FloodFill, unwrapFloodFill},
                           {"MultiLevel", UnwrapMethod::MultiLevel, unwrapMultiLevelStep},
                           {"Linear", UnwrapMethod::Linear, unwrapLinear}};

// A phase map with its masks and unwrap map.
struct Field {
  cv::Mat phase, range, modulation, marks;
  Field(const cv::Mat& wrapped, const cv::Mat& usable, const cv::Mat& poor)
      : phase(wrapped.clone()), range(usable.clone()), modulation(poor.clone()),
        marks(wrapped.size(), CV_32FC1, cv::Scalar(-1)) {}
  explicit Field(const cv::Mat& wrapped)
      : Field(wrapped, cv::Mat(wrapped.size(), CV_8UC1, cv::Scalar(1)), cv::Mat(wrapped.size(), CV_8UC1, cv::Scalar(0))) {}
  bool reached(int r, int c) const { return marks.at<float>(r, c) == kUnwrappedMarker; }
  int reachedCount() const { return cv::countNonZero(marks == kUnwrappedMarker); }
};

using fringe::wrappedField;

using UnwrapMethods = fringe::UnwrapFixture;

TEST(UnwrapAgainst, PlacesThePhaseWithinHalfACycleOfTheReference) {
  struct Case {
    float wrapped, reference, expected;
  } cases[] = {{0.2f, 0.2f, 0.2f},   {-0.45f, 0.45f, 0.55f}, {0.45f, -0.45f, -0.55f}, {0.1f, 3.05f, 3.1f},
               {-0.3f, 7.6f, 7.7f}, {0.4f, -2.3f, -2.6f},   {0.0f, 0.0f, 0.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(unwrapAgainst(c.wrapped, c.reference), c.expected, 1e-5) << c.wrapped << " against " << c.reference;
}

// On the plane and the bump, every method differs from the quality-guided result by one
// whole number of cycles over the pixels both reach, and reaches nearly all of them.
TEST_F(UnwrapMethods, AgreeWithTheQualityGuidedMethodUpToWholeCycles) {
  struct Scene {
    const char* name;
    fringe::Surface surface;
    double height, noise;
    bool band;
  } scenes[] = {{"plane", fringe::Surface::Plane, 3.0, 1.0, false},
                {"bump", fringe::Surface::GaussianBump, 1.5, 1.0, false},
                {"bump with a band", fringe::Surface::GaussianBump, 1.5, 1.0, true}};
  for (const Scene& s : scenes) {
    fringe::Scene scene;
    scene.width = 120;
    scene.height = 90;
    scene.surface = s.surface;
    scene.pitch = 12;
    scene.peakHeight = s.height;
    scene.radius = 16;
    scene.noise = s.noise;
    if (s.band) {
      scene.bandTop = 0;
      scene.bandBottom = 10;
    }
    ASSERT_TRUE(allocateObjectPhaseMaps(scene.height, scene.width));
    WrapSettings settings;
    settings.rangeThreshold = 0.1f;
    ASSERT_TRUE(wrapPhaseSequence(fringe::greySteps(scene, 4), {}, settings, objectWrapOutputs()).ok);
    Field guided(gObjectPhase, gObjectRangeMask, gObjectModulationMask);
    ASSERT_TRUE(unwrapQualityGuided(guided.phase, guided.range, guided.modulation, &guided.marks).ok);
    ASSERT_GT(guided.reachedCount(), scene.width * (scene.height - 12)) << s.name;
    for (const Method& m : kMethods) {
      if (s.band && m.method == UnwrapMethod::Linear) continue;  // background passes its phase on
      Field f(gObjectPhase, gObjectRangeMask, gObjectModulationMask);
      const ReadResult r = m.unwrap(f.phase, f.range, f.modulation, &f.marks);
      ASSERT_TRUE(r.ok) << m.name << ": " << r.message;
      std::map<long, int> offsets;
      int both = 0;
      for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
          if (!f.reached(y, x)) continue;
          EXPECT_EQ(f.range.at<uchar>(y, x), 0) << m.name;
          EXPECT_EQ(f.modulation.at<uchar>(y, x), 0) << m.name;
          if (!guided.reached(y, x)) continue;
          ++both;
          const double d = f.phase.at<float>(y, x) - guided.phase.at<float>(y, x);
          const long k = std::lround(d);
          EXPECT_NEAR(d, k, 1e-3) << m.name << " on the " << s.name << " at " << y << "," << x;
          ++offsets[k];
        }
      EXPECT_EQ(offsets.size(), 1u) << m.name << " on the " << s.name;
      const double share = double(both) / guided.reachedCount();
      EXPECT_GE(share, m.method == UnwrapMethod::MultiLevel ? 0.90 : 0.99) << m.name << " on the " << s.name;
      if (s.band) {
        EXPECT_EQ(cv::countNonZero(f.marks.rowRange(0, 10) == kUnwrappedMarker), 0) << m.name;
      }
    }
  }
}

TEST(FloodFillStart, FirstUsablePixelWithTheLargestBoxSum) {
  struct Case {
    const char* name;
    int rows, cols;
    cv::Rect unusable;  // cleared part of an otherwise usable mask
    cv::Point expected;
  } cases[] = {
      {"small image, corner usable", 100, 120, cv::Rect(), cv::Point(0, 0)},
      {"small image, corner unusable", 100, 120, cv::Rect(0, 0, 5, 1), cv::Point(5, 0)},
      {"every box full: the first in row order", 200, 200, cv::Rect(), cv::Point(64, 64)},
      {"left part empty: the best boxes move right", 200, 260, cv::Rect(0, 0, 100, 200), cv::Point(163, 64)},
      {"nothing usable", 50, 50, cv::Rect(0, 0, 50, 50), cv::Point(-1, -1)},
  };
  for (const Case& c : cases) {
    cv::Mat mask(c.rows, c.cols, CV_8UC1, cv::Scalar(1));
    mask(c.unusable).setTo(0);
    EXPECT_EQ(findFloodFillStart(mask), c.expected) << c.name;
  }
  // Box sums count the 128 x 128 window: rows r-63 .. r+64.
  cv::Mat mask(200, 200, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(10, 10, 180, 180)).setTo(1);
  const cv::Mat sums = computeMaskBoxSums(mask);
  EXPECT_EQ(sums.at<int>(64, 64), (64 + 64 - 9) * (64 + 64 - 9));
  EXPECT_EQ(sums.at<int>(100, 100), 128 * 128);
  EXPECT_EQ(sums.at<int>(63, 100), 0);
  EXPECT_EQ(sums.at<int>(100, 136), 0);
}

// Far more pixels than any fixed queue would hold: every pixel is reached and unwrapped.
TEST_F(UnwrapMethods, FloodFillReachesEveryPixelOfALargeRamp) {
  const int n = 300;
  Field f(wrappedField(n, n, [](int r, int c) { return 0.05 * c + 0.03 * r; }));
  ASSERT_TRUE(unwrapFloodFill(f.phase, f.range, f.modulation, &f.marks).ok);
  EXPECT_EQ(f.reachedCount(), n * n);
  EXPECT_NEAR(f.phase.at<float>(n - 1, n - 1) - f.phase.at<float>(0, 0), 0.05 * (n - 1) + 0.03 * (n - 1), 1e-3);
  EXPECT_EQ(cv::countNonZero(f.range), 0);
}

// Only the usable pixels connected to the start are reached; the others keep their wrapped
// phase and their masks.
TEST_F(UnwrapMethods, FloodFillLeavesUnconnectedPixelsAlone) {
  const cv::Mat wrapped = wrappedField(20, 20, [](int, int c) { return 0.2 * c; });
  Field f(wrapped);
  f.range.col(10).setTo(0);
  ASSERT_TRUE(unwrapFloodFill(f.phase, f.range, f.modulation, &f.marks).ok);
  EXPECT_EQ(f.reachedCount(), 20 * 10);
  EXPECT_TRUE(f.reached(5, 0));
  EXPECT_FALSE(f.reached(5, 15));
  EXPECT_EQ(f.phase.at<float>(5, 15), wrapped.at<float>(5, 15));
  EXPECT_EQ(f.range.at<uchar>(5, 15), 1);
}

// The quality of a pixel is its largest wrapped step: up 0.1, down 0.3, left 0.4, right 0
// gives 0.4.
TEST_F(UnwrapMethods, MultiLevelQualityIsTheLargestStepMagnitude) {
  gResidueThreshold = 0.6f;  // no jump test
  cv::Mat p = (cv::Mat_<float>(3, 3) << 0.0f, -0.1f, 0.0f, -0.4f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f);
  cv::Mat m(3, 3, CV_8UC1, cv::Scalar(1)), q;
  m.at<uchar>(0, 0) = 0;
  computeMultiLevelQualityMap(p, m, q);
  EXPECT_NEAR(q.at<float>(1, 1), 0.4f, 1e-6);
  EXPECT_EQ(q.at<float>(0, 0), kNotUsableQuality);
  EXPECT_NEAR(q.at<float>(2, 1), 0.3f, 1e-6);  // an edge pixel uses the steps it has
  // Steps across the wrap count by their wrapped size.
  cv::Mat wrap = (cv::Mat_<float>(1, 2) << 0.45f, -0.45f), wm(1, 2, CV_8UC1, cv::Scalar(1));
  computeMultiLevelQualityMap(wrap, wm, q);
  EXPECT_NEAR(q.at<float>(0, 0), 0.1f, 1e-6);
}

TEST(MultiLevelLevels, MeanAndStandardDeviationOfTheUsableQualities) {
  const cv::Mat q = (cv::Mat_<float>(1, 5) << 0.1f, 0.3f, kNotUsableQuality, kUnwrappedMarker, 0.2f);
  const std::array<float, 4> levels = computeQualityLevels(q);
  const double s = std::sqrt(0.02 / 3);
  EXPECT_NEAR(levels[0], 0.2, 1e-6);
  EXPECT_NEAR(levels[1], 0.2 + s, 1e-6);
  EXPECT_NEAR(levels[2], 0.2 + 2 * s, 1e-6);
  EXPECT_NEAR(levels[3], 0.2 + 4 * s, 1e-6);
  // A flat map: every quality 0, all levels 0, and every pixel passes.
  const std::array<float, 4> flat = computeQualityLevels(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0)));
  for (float l : flat) EXPECT_EQ(l, 0.0f);
  const std::array<float, 4> none = computeQualityLevels(cv::Mat(4, 4, CV_32FC1, cv::Scalar(kNotUsableQuality)));
  for (float l : none) EXPECT_LT(l, 0.0f);
}

TEST_F(UnwrapMethods, MultiLevelLeavesPixelsAboveTheLastLevelAtZero) {
  Field f(cv::Mat(5, 5, CV_32FC1, cv::Scalar(0.2f)));
  cv::Mat q(5, 5, CV_32FC1, cv::Scalar(0.0f));
  q.at<float>(1, 3) = 0.9f;
  ASSERT_TRUE(unwrapMultiLevel(f.phase, f.range, f.modulation, &f.marks, q, {0.1f, 0.2f, 0.3f, 0.4f}).ok);
  EXPECT_EQ(f.reachedCount(), 24);
  EXPECT_FALSE(f.reached(1, 3));
  EXPECT_EQ(f.phase.at<float>(1, 3), 0.0f);
  EXPECT_EQ(f.range.at<uchar>(1, 3), 1);
  EXPECT_FLOAT_EQ(f.phase.at<float>(0, 4), 0.2f);  // reached around it
  EXPECT_TRUE(f.reached(2, 2));                      // the start is reached too
}

TEST_F(UnwrapMethods, MultiLevelWithNothingUsableReachesNothing) {
  Field f(wrappedField(6, 6, [](int, int c) { return 0.2 * c; }));
  f.range.setTo(0);
  ASSERT_TRUE(unwrapMultiLevelStep(f.phase, f.range, f.modulation, &f.marks).ok);
  EXPECT_EQ(f.reachedCount(), 0);
  EXPECT_EQ(cv::countNonZero(f.phase), 0);
  EXPECT_EQ(cv::countNonZero(f.marks), 0);
}

// A background pixel passes its own wrapped value on to a usable neighbour that no earlier
// pixel reached.
TEST_F(UnwrapMethods, LinearPassesOnThroughBackgroundPixels) {
  Field f(cv::Mat_<float>({1, 3}, {0.3f, 0.45f, -0.45f}));
  f.range.at<uchar>(0, 1) = 0;
  ASSERT_TRUE(unwrapLinear(f.phase, f.range, f.modulation, &f.marks).ok);
  EXPECT_TRUE(f.reached(0, 0));
  EXPECT_FALSE(f.reached(0, 1));
  EXPECT_TRUE(f.reached(0, 2));
  EXPECT_NEAR(f.phase.at<float>(0, 2), 0.55f, 1e-6);
  EXPECT_FLOAT_EQ(f.phase.at<float>(0, 1), 0.45f);
}

TEST_F(UnwrapMethods, ChosenThroughTheUnwrapStep) {
  for (const Method& m : kMethods) {
    Field f(wrappedField(8, 8, [](int r, int c) { return 0.2 * c + 0.05 * r; }));
    gUnwrapMethod = m.method;
    const ReadResult r = unwrapPhase(f.phase, f.range, f.modulation, &f.marks);
    ASSERT_TRUE(r.ok) << m.name << ": " << r.message;
    EXPECT_GT(f.reachedCount(), 30) << m.name;
    EXPECT_NEAR(f.phase.at<float>(4, 7) - f.phase.at<float>(4, 1), 1.2, 1e-4) << m.name;
  }
}

TEST_F(UnwrapMethods, RefusedInputsAndExhaustedMemoryLeaveTheMapsAlone) {
  const cv::Mat wrapped = wrappedField(6, 6, [](int, int c) { return 0.2 * c; });
  for (const Method& m : kMethods) {
    {
      Field f(wrapped);
      f.modulation = cv::Mat(5, 6, CV_8UC1, cv::Scalar(0));
      const ReadResult r = m.unwrap(f.phase, f.range, f.modulation, &f.marks);
      EXPECT_FALSE(r.ok) << m.name;
      EXPECT_NE(r.message.find("masks"), std::string::npos) << r.message;
    }
    {
      Field f(wrapped);
      allocation_testing::failAllocationAfter(0);
      const ReadResult r = m.unwrap(f.phase, f.range, f.modulation, &f.marks);
      allocation_testing::failAllocationAfter(-1);
      EXPECT_FALSE(r.ok) << m.name;
      EXPECT_EQ(cv::norm(f.phase, wrapped, cv::NORM_INF), 0.0) << m.name;
      EXPECT_EQ(cv::countNonZero(f.range), 36) << m.name;
      EXPECT_EQ(cv::countNonZero(f.marks == -1.0f), 36) << m.name;
    }
  }
}

}  // namespace

namespace {

// Object and reference ramps of 5 x 6 unwrapped together: the edge rows and columns are
// reached only as neighbours of inner pixels (so three corners never are); only the object
// is marked.
TEST_F(UnwrapMethods, VirtualLinearUnwrapsObjectAndReferenceTogether) {
  ASSERT_TRUE(allocateObjectPhaseMaps(5, 6));
  ASSERT_TRUE(allocateReferencePhaseMaps(5, 6));
  const cv::Mat object = wrappedField(5, 6, [](int r, int c) { return 0.3 * c + 0.1 * r; });
  const cv::Mat reference = wrappedField(5, 6, [](int, int c) { return 0.25 * c; });
  object.copyTo(gObjectPhase);
  reference.copyTo(gReferencePhase);
  gObjectRangeMask.setTo(1);
  gReferenceRangeMask.setTo(1);
  gObjectModulationMask.setTo(1);
  gReferenceModulationMask.setTo(1);
  gObjectRangeMask.at<uchar>(2, 3) = 0;  // a hole in the object only
  ASSERT_TRUE(unwrapVirtualLinear().ok);
  EXPECT_EQ(cv::countNonZero(gUnwrapMap == kUnwrappedMarker), 5 * 6 - 1 - 3);
  for (cv::Point corner : {cv::Point(5, 0), cv::Point(0, 4), cv::Point(5, 4)}) EXPECT_EQ(gUnwrapMap.at<float>(corner), 0.0f);
  EXPECT_EQ(gUnwrapMap.at<float>(2, 3), 0.0f);
  EXPECT_NEAR(gObjectPhase.at<float>(4, 4) - gObjectPhase.at<float>(0, 0), 0.3 * 4 + 0.1 * 4, 1e-5);
  EXPECT_NEAR(gReferencePhase.at<float>(3, 5) - gReferencePhase.at<float>(0, 0), 0.25 * 5, 1e-5);
  EXPECT_EQ(cv::countNonZero(gReferenceRangeMask), 3);
  EXPECT_EQ(cv::countNonZero(gObjectModulationMask), 4);
  EXPECT_EQ(gObjectRangeMask.at<uchar>(2, 3), 0);
  // Without a reference there is nothing to do.
  releaseReferencePhaseMaps();
  EXPECT_FALSE(unwrapVirtualLinear().ok);
}

}  // namespace
