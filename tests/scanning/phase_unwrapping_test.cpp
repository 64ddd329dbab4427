// Quality-guided unwrapping: the wrapped difference, the quality map by hand, small and
// degenerate maps, jumps and residues, fine fringes, and the synthetic scenes against
// their true phase. Also the unwrap dispatch and the depth map.
#include "fringe_fixture.h"
#include "core/mesh_model.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"
#include "scanning/scanning_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// A wrapped phase map with all-usable, well-modulated masks and an unwrap map.
struct Field {
  cv::Mat phase, range, modulation, marks;
  explicit Field(const cv::Mat& wrapped)
      : phase(wrapped.clone()), range(wrapped.size(), CV_8UC1, cv::Scalar(1)),
        modulation(wrapped.size(), CV_8UC1, cv::Scalar(0)), marks(wrapped.size(), CV_32FC1, cv::Scalar(-1)) {}
  ReadResult unwrap() { return unwrapQualityGuided(phase, range, modulation, &marks); }
  bool reached(int r, int c) const { return marks.at<float>(r, c) == kUnwrappedMarker; }
  int reachedCount() const { return cv::countNonZero(marks == kUnwrappedMarker); }
};

using fringe::wrappedField;
using fringe::wrapValue;

// The share of the given pixels where the unwrapped phase differs from the truth by the
// most common whole number of cycles (unreached pixels never count).
double shareWithOneOffset(const Field& f, const cv::Mat& truth, const cv::Mat& consider) {
  std::map<long, int> offsets;
  int total = 0;
  for (int r = 0; r < truth.rows; ++r)
    for (int c = 0; c < truth.cols; ++c) {
      if (!consider.at<uchar>(r, c)) continue;
      ++total;
      if (!f.reached(r, c)) continue;
      const double d = f.phase.at<float>(r, c) - truth.at<double>(r, c);
      const long k = std::lround(d);
      if (std::abs(d - k) < 0.05) ++offsets[k];
    }
  int best = 0;
  for (const auto& o : offsets) best = std::max(best, o.second);
  return total ? double(best) / total : 0.0;
}

using Unwrapping = fringe::UnwrapFixture;

TEST(WrappedDifference, BringsTheStepIntoHalfACycle) {
  struct Case {
    float a, b, expected;
  } cases[] = {{0.3f, 0.1f, 0.2f}, {-0.45f, 0.45f, 0.1f}, {0.45f, -0.45f, -0.1f}, {0.5f, 0.0f, 0.5f},
               {-0.5f, 0.0f, -0.5f}, {0.0f, 0.0f, 0.0f}, {0.2f, -0.4f, -0.4f}};
  for (const Case& c : cases) EXPECT_NEAR(wrappedDifference(c.a, c.b), c.expected, 1e-6) << c.a << " - " << c.b;
}

TEST(PixelRectangles, IntersectionClipsAndKeepsEmptyEmpty) {
  const PixelRect r = intersectRect({0, 0, 10, 8}, {5, -2, 20, 4});
  EXPECT_EQ(r.x0, 5);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.x1, 10);
  EXPECT_EQ(r.y1, 4);
  EXPECT_TRUE(intersectRect({0, 0, 3, 3}, {4, 4, 6, 6}).empty());
  EXPECT_TRUE(intersectRect({2, 2, 2, 5}, {0, 0, 9, 9}).empty());
}

// Flat phase: every step is 0 except the 100s of the last column (horizontal pass) and of
// the bottom-right pixel (kept in the last row of the vertical pass). Worked by hand:
// a clipped window with m values of 100 among n has variance (m 100^2 - (m 100)^2 / n) / (n - 1).
TEST(QualityMap, FlatFourByFourMatchesTheHandWorkedValues) {
  const std::vector<float> phase(16, 0.2f);
  std::vector<float> q(16, -1.0f);
  computeQualityMap({0, 0, 4, 4}, phase.data(), 4, 4, q.data());
  const double expected[4][4] = {
      {1, 1, 1 / (1 + 8000.0 / 3.0), 1 / (1 + 10000.0 / 3.0)},                     // V1 only
      {1, 1, 1 / 2501.0, 1 / 3001.0},                                              // V1 only
      {1, 1, 1 / (2500 + 10000.0 / 9.0 + 1), 1 / (3000 + 5000.0 / 3.0 + 1)},       // V1 + V2
      {1, 1, 1 / (8000.0 / 3.0 + 5000.0 / 3.0 + 1), 1 / (10000.0 / 3.0 + 2500 + 1)}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(q[r * 4 + c], expected[r][c], 1e-4 * expected[r][c]) << r << "," << c;
}

TEST(QualityMap, DoesNotDependOnWhereThePhaseWraps) {
  // The same ramp shifted by a third of a cycle moves every wrap to other pixels.
  const cv::Mat a = wrappedField(9, 11, [](int r, int c) { return 0.13 * c + 0.07 * r + 0.02 * ((r * c) % 3); });
  const cv::Mat b = wrappedField(9, 11, [](int r, int c) { return 0.13 * c + 0.07 * r + 0.02 * ((r * c) % 3) + 0.33; });
  cv::Mat qa(a.size(), CV_32FC1), qb(a.size(), CV_32FC1);
  computeQualityMap({0, 0, 11, 9}, a.ptr<float>(), 11, 9, qa.ptr<float>());
  computeQualityMap({0, 0, 11, 9}, b.ptr<float>(), 11, 9, qb.ptr<float>());
  EXPECT_LT(cv::norm(qa, qb, cv::NORM_INF), 1e-4);
  // Interior pixels of a pure ramp have steps of zero variance.
  const cv::Mat ramp = wrappedField(9, 11, [](int r, int c) { return 0.13 * c + 0.07 * r; });
  cv::Mat qr(ramp.size(), CV_32FC1);
  computeQualityMap({0, 0, 11, 9}, ramp.ptr<float>(), 11, 9, qr.ptr<float>());
  EXPECT_NEAR(qr.at<float>(4, 5), 1.0f, 1e-4);
}

TEST(QualityMap, ThinImagesGiveFiniteQualities) {
  for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(7, 1), cv::Size(1, 7), cv::Size(2, 5)}) {
    const cv::Mat p = wrappedField(size.height, size.width, [](int r, int c) { return 0.1 * c + 0.1 * r; });
    cv::Mat q(size, CV_32FC1, cv::Scalar(-1));
    computeQualityMap({0, 0, size.width, size.height}, p.ptr<float>(), size.width, size.height, q.ptr<float>());
    for (int i = 0; i < q.rows * q.cols; ++i) {
      const float v = q.ptr<float>()[i];
      EXPECT_TRUE(v > 0.0f && v <= 1.0f) << size << " pixel " << i << ": " << v;
    }
  }
}

TEST_F(Unwrapping, FlatMapReachesEveryPixelAndKeepsItsValue) {
  Field f(cv::Mat(7, 9, CV_32FC1, cv::Scalar(0.3)));
  ASSERT_TRUE(f.unwrap().ok);
  EXPECT_EQ(f.reachedCount(), 63);  // the seed included
  EXPECT_EQ(cv::norm(f.phase - 0.3f, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(f.range), 0);
  EXPECT_EQ(cv::countNonZero(f.modulation), 0);
}

TEST_F(Unwrapping, RampAcrossTheWrapBecomesContinuous) {
  struct Case {
    const char* name;
    int rows, cols;
    bool alongRows;
  } cases[] = {{"one row", 1, 12, true}, {"one column", 12, 1, false}, {"two rows", 2, 12, true},
               {"block", 6, 12, true},   {"tall block", 12, 5, false}};
  for (const Case& c : cases) {
    // +0.45 then -0.45 (that is +0.55): steps of 0.1 through the wrap.
    auto truth = [&](int r, int col) { return -0.15 + 0.1 * (c.alongRows ? col : r); };
    Field f(wrappedField(c.rows, c.cols, truth));
    ASSERT_TRUE(f.unwrap().ok) << c.name;
    EXPECT_EQ(f.reachedCount(), c.rows * c.cols) << c.name;
    const double offset = f.phase.at<float>(0, 0) - truth(0, 0);
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col)
        EXPECT_NEAR(f.phase.at<float>(r, col) - truth(r, col), offset, 1e-5) << c.name << " " << r << "," << col;
  }
}

TEST_F(Unwrapping, OnePixelImageIsItsOwnSeed) {
  Field f(cv::Mat(1, 1, CV_32FC1, cv::Scalar(-0.2)));
  ASSERT_TRUE(f.unwrap().ok);
  EXPECT_TRUE(f.reached(0, 0));
  EXPECT_FLOAT_EQ(f.phase.at<float>(0, 0), -0.2f);
}

// A pixel whose phase jumps off the surface is cut out along rows and along columns: it
// and its four neighbours (whose slopes change at it) lose their range mask and are not
// reached; everything else is.
TEST_F(Unwrapping, JumpsAreCutInBothDirections) {
  struct Case {
    const char* name;
    float jump;  // cycles
    bool cut;
  } cases[] = {{"jump up", 0.3f, true}, {"jump down", -0.25f, true}, {"small bend", 0.04f, false}};
  for (const Case& c : cases) {
    cv::Mat wrapped = wrappedField(9, 13, [](int r, int col) { return 0.04 * col + 0.03 * r; });
    wrapped.at<float>(4, 6) = wrapValue(wrapped.at<float>(4, 6) + c.jump);
    Field f(wrapped);
    f.modulation.at<uchar>(4, 7) = 1;
    ASSERT_TRUE(f.unwrap().ok);
    for (auto [r, col] : {std::pair{4, 6}, std::pair{4, 5}, std::pair{4, 7}, std::pair{3, 6}, std::pair{5, 6}}) {
      EXPECT_EQ(f.reached(r, col), !c.cut) << c.name << " " << r << "," << col;
      if (!c.cut) continue;
      EXPECT_EQ(f.phase.at<float>(r, col), 0.0f) << c.name;
      EXPECT_EQ(f.range.at<uchar>(r, col), 0) << c.name;
    }
    // Unreached pixels keep their modulation mask; reached ones are cleared.
    EXPECT_EQ(f.modulation.at<uchar>(4, 7), c.cut ? 1 : 0) << c.name;
    EXPECT_EQ(f.reachedCount(), c.cut ? 9 * 13 - 5 : 9 * 13) << c.name;
  }
}

// Fringes finer than ten pixels: steps of up to a third of a cycle between neighbours are
// not jumps, whichever way the fringes run.
TEST_F(Unwrapping, FineFringesAreKept) {
  for (double pitch : {3.0, 4.0, 6.0, 8.0, 12.0}) {
    for (bool vertical : {true, false}) {
      auto truth = [&](int r, int c) { return (vertical ? c : r) / pitch + 0.002 * (r + c); };
      Field f(wrappedField(24, 30, truth));
      ASSERT_TRUE(f.unwrap().ok);
      cv::Mat t(24, 30, CV_64FC1), all(24, 30, CV_8UC1, cv::Scalar(1));
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 30; ++c) t.at<double>(r, c) = truth(r, c);
      EXPECT_EQ(shareWithOneOffset(f, t, all), 1.0) << "pitch " << pitch << (vertical ? " vertical" : " horizontal");
    }
  }
}

TEST_F(Unwrapping, SeedMovesToTheNearestUsablePixelAndNothingUsableReachesNothing) {
  cv::Mat wrapped = wrappedField(9, 9, [](int r, int c) { return 0.05 * c; });
  Field f(wrapped);
  f.range.rowRange(2, 7).setTo(0);  // a band through the centre
  ASSERT_TRUE(f.unwrap().ok);
  // The nearest usable pixels lie in row 1 (above comes first); the band stops the flood.
  EXPECT_EQ(f.reachedCount(), 18);
  EXPECT_TRUE(f.reached(0, 0));
  EXPECT_FALSE(f.reached(8, 0));
  EXPECT_FALSE(f.reached(4, 4));

  Field none(wrapped);
  none.range.setTo(0);
  none.modulation.setTo(1);
  ASSERT_TRUE(none.unwrap().ok);
  EXPECT_EQ(none.reachedCount(), 0);
  EXPECT_EQ(cv::countNonZero(none.phase), 0);
  EXPECT_EQ(cv::countNonZero(none.modulation), 81);  // kept
}

// A pair of opposite phase vortices (a residue pair) on a ramp: the loops around both
// residues are masked, and the rest still unwraps consistently.
TEST_F(Unwrapping, ResiduePairIsMasked) {
  const int rows = 40, cols = 48;
  const double ax = 15.5, ay = 19.5, bx = 31.5, by = 19.5;  // vortex centres inside 2 x 2 loops
  auto truth = [&](int r, int c) {
    return c / 16.0 + (std::atan2(r - ay, c - ax) - std::atan2(r - by, c - bx)) / (2 * M_PI);
  };
  Field f(wrappedField(rows, cols, truth));
  ASSERT_TRUE(f.unwrap().ok);
  for (auto [r, c] : {std::pair{19, 15}, std::pair{19, 16}, std::pair{20, 15}, std::pair{20, 16},
                      std::pair{19, 31}, std::pair{19, 32}, std::pair{20, 31}, std::pair{20, 32}}) {
    EXPECT_EQ(f.range.at<uchar>(r, c), 0) << r << "," << c;
    EXPECT_FALSE(f.reached(r, c)) << r << "," << c;
  }
  EXPECT_GT(f.reachedCount(), rows * cols * 8 / 10);
}

// The acceptance scene: a Gaussian bump (and the other surfaces) with a band without
// fringes along the top and a little noise, for every step count: the unwrapped phase is
// the true phase plus one whole number of cycles over at least 97% of the fringe pixels.
TEST_F(Unwrapping, SyntheticScenesUnwrapToTheTruePhase) {
  struct Case {
    const char* name;
    fringe::Surface surface;
    double pitch;
    double noise;
    double height, radius;
  } cases[] = {{"bump, pitch 16", fringe::Surface::GaussianBump, 16, 1.0, 1.5, 16},
               {"bump, pitch 8", fringe::Surface::GaussianBump, 8, 1.0, 1.5, 16},
               {"bump, pitch 6", fringe::Surface::GaussianBump, 6, 0.5, 1.5, 16},
               {"cap, pitch 12", fringe::Surface::SphericalCap, 12, 1.0, 0.5, 30},
               {"plane, pitch 10", fringe::Surface::Plane, 10, 2.0, 3.0, 0}};
  for (const Case& c : cases) {
    for (int steps : {3, 4, 5}) {
      fringe::Scene scene;
      scene.width = 120;
      scene.height = 90;
      scene.surface = c.surface;
      scene.pitch = c.pitch;
      scene.peakHeight = c.height;
      scene.radius = c.radius;
      scene.noise = c.noise;
      scene.bandTop = 0;
      scene.bandBottom = 10;
      const fringe::Truth truth = fringe::truth(scene);
      ASSERT_TRUE(allocateObjectPhaseMaps(scene.height, scene.width));
      WrapSettings settings;
      settings.rangeThreshold = 0.1f;  // above the noise of the band
      const ReadResult wrapped = wrapPhaseSequence(fringe::greySteps(scene, steps), {}, settings, objectWrapOutputs());
      ASSERT_TRUE(wrapped.ok) << wrapped.message;
      const ReadResult r = unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
      ASSERT_TRUE(r.ok) << r.message;
      Field f(gObjectPhase);
      gUnwrapMap.copyTo(f.marks);
      EXPECT_GE(shareWithOneOffset(f, truth.phase, truth.fringeMask), 0.97) << c.name << ", " << steps << " steps";
      // The band is never reached and keeps phase 0.
      EXPECT_EQ(cv::countNonZero(gUnwrapMap.rowRange(0, 10)), 0) << c.name;
      EXPECT_EQ(cv::countNonZero(gObjectPhase.rowRange(0, 10)), 0) << c.name;
    }
  }
}

TEST_F(Unwrapping, WithoutRecordingTheUnwrapMapIsUntouched) {
  Field f(wrappedField(5, 5, [](int, int c) { return 0.2 * c; }));
  ASSERT_TRUE(unwrapQualityGuided(f.phase, f.range, f.modulation, nullptr).ok);
  EXPECT_EQ(cv::countNonZero(f.marks == -1.0f), 25);
  EXPECT_NEAR(f.phase.at<float>(2, 4) - f.phase.at<float>(2, 0), 0.8, 1e-5);
}

TEST_F(Unwrapping, RefusedInputsAndExhaustedMemoryLeaveTheMapsAlone) {
  const cv::Mat wrapped = wrappedField(6, 6, [](int, int c) { return 0.2 * c; });
  {
    Field f(wrapped);
    f.range = cv::Mat(6, 5, CV_8UC1, cv::Scalar(1));
    const ReadResult r = f.unwrap();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("masks"), std::string::npos) << r.message;
  }
  {
    Field f(wrapped);
    f.marks = cv::Mat(3, 3, CV_32FC1);
    EXPECT_FALSE(f.unwrap().ok);
    EXPECT_EQ(cv::norm(f.phase, wrapped, cv::NORM_INF), 0.0);
  }
  {
    Field f(wrapped);
    allocation_testing::failAllocationAfter(0);
    const ReadResult r = f.unwrap();
    allocation_testing::failAllocationAfter(-1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(cv::norm(f.phase, wrapped, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(f.range), 36);
    EXPECT_EQ(cv::countNonZero(f.marks == -1.0f), 36);
  }
}

TEST_F(Unwrapping, DepthMapIsObjectMinusReference) {
  cv::Mat depth(1, 1, CV_32FC1, cv::Scalar(5));
  EXPECT_FALSE(computeDepthMap(depth).ok);  // nothing allocated
  ASSERT_TRUE(allocateObjectPhaseMaps(3, 4) && allocateReferencePhaseMaps(3, 4));
  gObjectPhase = wrappedField(3, 4, [](int r, int c) { return 0.1 * (r + c); });
  gReferencePhase.setTo(0.25f);
  ASSERT_TRUE(computeDepthMap(depth).ok);
  ASSERT_EQ(depth.size(), cv::Size(4, 3));
  EXPECT_FLOAT_EQ(depth.at<float>(2, 3), gObjectPhase.at<float>(2, 3) - 0.25f);

  ASSERT_TRUE(allocateReferencePhaseMaps(3, 5));
  cv::Mat kept(1, 1, CV_32FC1, cv::Scalar(5));
  const ReadResult r = computeDepthMap(kept);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("5 x 3"), std::string::npos) << r.message;
  EXPECT_EQ(kept.at<float>(0, 0), 5.0f);
}

}  // namespace
