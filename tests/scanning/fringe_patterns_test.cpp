// Fringe pattern generation and saving: the values along a period, the orientation and
// count of every set, the refusal of sizes the machine cannot hold, what the saved files
// hold, and that the patterns wrap back to their own carrier phase.
#include "scanning/fringe_patterns.h"

#include "scanning/phase_maps.h"
#include "scanning/phase_wrapping.h"
#include "tests/scanning/fringe_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The pattern images, the selected type and the generated flag are globals, so they are reset both
// before and after each test; no test may rely on a set made by another.
class FringePatterns : public testsupport::ModelTest {
 protected:
  void SetUp() override {
    testsupport::ModelTest::SetUp();
    releasePatternImages();
    gPatternType = 2;
    gPatternsGenerated = 0;
  }
  void TearDown() override {
    releasePatternImages();
    gPatternType = 2;
    gPatternsGenerated = 0;
    testsupport::ModelTest::TearDown();
  }
  // The type reaches the generator through the global gPatternType, not through the settings. It
  // stays selected after the call, even when generation is refused.
  static ReadResult generate(int type, PatternSettings settings = {}) {
    gPatternType = type;
    return generateFringePatterns(settings);
  }
  // Counts valid slots wherever they lie, so a test that cares which slots are filled has to look
  // at them itself.
  static int slotsFilled() {
    int n = 0;
    for (int k = 0; k < kPatternSlots; ++k) n += patternSlotValid(k) ? 1 : 0;
    return n;
  }
};

TEST_F(FringePatterns, Pitch32At512PeaksInImage0AndTroughsInImage2) {
  const ReadResult made = generate(2);
  ASSERT_TRUE(made.ok);
  // Compared word for word, so a change to the message has to be made here as well.
  EXPECT_EQ(made.note, "4-Step sinusoidal patterns has been generated successfully!");
  EXPECT_EQ(gPatternsGenerated, 1);
  ASSERT_EQ(slotsFilled(), 4);
  const cv::Mat& first = gPatternImages[0];
  const cv::Mat& third = gPatternImages[2];
  ASSERT_EQ(first.size(), cv::Size(512, 512));
  EXPECT_EQ(first.type(), CV_32FC1);
  // Multiples of 32 start a period, where the cosine is 1: image 0 shows 127.5 + 127.5 = 255, and
  // image 2, shifted by half a period, shows 0.
  for (int x = 0; x < 512; x += 32) {
    EXPECT_NEAR(first.at<float>(100, x), 255.0f, 1e-3f) << "column " << x;
    EXPECT_NEAR(third.at<float>(100, x), 0.0f, 1e-3f) << "column " << x;
  }
  // Half a period on, the two swap.
  EXPECT_NEAR(first.at<float>(7, 16), 0.0f, 1e-2f);
  EXPECT_NEAR(third.at<float>(7, 16), 255.0f, 1e-2f);
  // Vertical stripes make all rows equal, so sampled rows must match row 0 exactly, without a
  // tolerance.
  for (int k = 0; k < 4; ++k)
    for (int y = 1; y < 512; y += 37)
      EXPECT_EQ(cv::norm(gPatternImages[k].row(y), gPatternImages[k].row(0), cv::NORM_INF), 0.0) << k << " " << y;
}

TEST_F(FringePatterns, EverySetHasItsCountAndOrientation) {
  // Walks the program's own table of types, so a row added there is tested without a change here.
  for (const PatternTypeRow& row : patternTypeRows()) {
    SCOPED_TRACE(row.label);
    PatternSettings s;
    // Unequal sides expose a swap of width and height, and both are longer than two periods of 10,
    // so a full swing appears in either direction.
    s.pitch = 10;
    s.width = 37;
    s.height = 23;
    ASSERT_TRUE(generate(row.type, s).ok);
    EXPECT_EQ(slotsFilled(), row.steps);
    for (int k = 0; k < row.steps; ++k) {
      const cv::Mat& p = gPatternImages[k];
      ASSERT_EQ(p.size(), cv::Size(37, 23));
      // Constant along the stripes, varying across them.
      const cv::Mat along = row.vertical ? p.col(3) : p.row(3);
      double lo = 0, hi = 0;
      cv::minMaxLoc(along, &lo, &hi);
      // Exact equality holds because pixels along a stripe share one phase.
      EXPECT_EQ(lo, hi) << "image " << k;
      cv::minMaxLoc(row.vertical ? p.row(3) : p.col(3), &lo, &hi);
      // Ten samples per period can miss the peak: with a 90 degree shift the swing is 255 x sin
      // 72, about 242.5, so the limit sits below the full 255.
      EXPECT_GT(hi - lo, 200.0) << "image " << k;
    }
    // The shifts of the set: image k at position 0 is average + modulation cos(shift k).
    const std::vector<double> shifts = patternShifts(row.steps);
    for (int k = 0; k < row.steps; ++k)
      EXPECT_NEAR(gPatternImages[k].at<float>(0, 0), 127.5 + 127.5 * std::cos(shifts[size_t(k)]), 1e-3);
  }
  // A 5-step set followed by a 3-step set leaves slots 3 and 4 empty.
  ASSERT_TRUE(generate(3).ok);
  // The shorter set has to clear the slots it does not use, or images of the longer one would stay
  // behind as part of it.
  ASSERT_TRUE(generate(1).ok);
  EXPECT_EQ(slotsFilled(), 3);
  EXPECT_TRUE(gPatternImages[3].empty());
  EXPECT_TRUE(gPatternImages[4].empty());
}

TEST_F(FringePatterns, PeriodsRepeatFromTheEdgeAndAreCutAtTheFarEdge) {
  struct Case {
    const char* name;
    bool vertical;
    int pitch, width, height;
  } cases[] = {
      {"pitch wider than the image", true, 100, 40, 3},
      {"width not a multiple of the pitch", true, 12, 30, 2},
      {"horizontal, height not a multiple", false, 8, 3, 21},
      {"pitch taller than the image", false, 64, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image;
    // Called directly with shift 0, average 100 and modulation 50, so values run from 50 to 150
    // and do not depend on the selected type.
    fillFringePattern(image, c.vertical, c.pitch, c.width, c.height, 0.0, 100.0, 50.0);
    ASSERT_EQ(image.size(), cv::Size(c.width, c.height));
    const int length = c.vertical ? c.width : c.height;
    for (int i = 0; i < length; ++i) {
      // Reads the last row or the last column, so the fill has to reach the far side across the
      // stripes as well.
      const float v = c.vertical ? image.at<float>(c.height - 1, i) : image.at<float>(i, c.width - 1);
      // The remainder restarts each period at the near edge. With pitch 12 and width 30, column 24
      // is back at 150, and the image ends at column 29, five pixels into an unfinished period.
      const double expected = 100.0 + 50.0 * std::cos(2.0 * CV_PI * (i % c.pitch) / c.pitch);
      EXPECT_NEAR(v, expected, 1e-3) << "position " << i;
    }
  }
}

TEST_F(FringePatterns, PitchZeroDoesNothing) {
  ASSERT_TRUE(generate(1).ok);
  PatternSettings s;
  s.pitch = 0;
  // The refused request is for a 4-step set after a 3-step one, so the count of 3 below tells the
  // kept set from a new one.
  const ReadResult r = generate(2, s);
  EXPECT_FALSE(r.ok);
  // Pitch 0 fails silently: a caller gets ok as false with no text to show.
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(slotsFilled(), 3);  // the earlier set is kept
}

TEST_F(FringePatterns, SizesTheMachineCannotHoldAreRefusedAndTheSetKept) {
  ASSERT_TRUE(generate(2).ok);
  // A clone, because a plain cv::Mat copy would share the pixels and change along with the slot.
  const cv::Mat before = gPatternImages[0].clone();
  PatternSettings huge;
  // Five float images of 10^12 pixels would need 20 terabytes.
  huge.width = huge.height = 1000000;
  const ReadResult r = generate(3, huge);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("too large"), std::string::npos) << r.message;
  EXPECT_EQ(slotsFilled(), 4);
  EXPECT_EQ(cv::norm(gPatternImages[0], before, cv::NORM_INF), 0.0);

  // A set needs steps x width x height x 4 bytes. The first two rows sit on the limit and one byte
  // under it, and 3 x 2 x 2 x 4 = 48 fits exactly. The rows with ~0ull rule out memory as the
  // reason: 46341 squared is 2,147,488,281, just above the largest 32-bit signed index,
  // 2,147,483,647.
  struct Case {
    int steps;
    long long w, h;
    std::uint64_t freeBytes;
    bool fits;
  } cases[] = {
      {4, 512, 512, 4ull * 512 * 512 * 4, true},
      {4, 512, 512, 4ull * 512 * 512 * 4 - 1, false},
      {5, 1000000, 1000000, ~0ull, false},  // more pixels than an index can count
      {3, 46341, 46341, ~0ull, false},
      {3, 2, 2, 48, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(patternSetFits(c.steps, c.w, c.h, c.freeBytes), c.fits) << c.steps << " x " << c.w << " x " << c.h;
}

TEST_F(FringePatterns, PatternsWrapBackToTheirCarrierPhase) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(patternTypeRow(type)->label);
    PatternSettings s;
    s.width = 128;
    s.height = 8;
    ASSERT_TRUE(generate(type, s).ok);
    const int steps = patternTypeRow(type)->steps;
    // Only headers are copied, so the wrapping reads the generated pixels themselves. The vector
    // takes just the slots in use, since its length is the number of steps.
    std::vector<cv::Mat> images(gPatternImages, gPatternImages + steps);
    cv::Mat phase(8, 128, CV_32FC1), range(8, 128, CV_8UC1), modulation(8, 128, CV_8UC1);
    WrapOutputs out;
    out.phase = &phase;
    out.rangeMask = &range;
    out.modulationMask = &modulation;
    ASSERT_TRUE(wrapPhaseSequence(images, {}, WrapSettings{}, out).ok);
    for (int x = 0; x < 128; ++x) {
      // The wrapped phase is compared with an unwrapped carrier, so whole cycles have to drop out.
      // At column 16 the carrier is 0.5, and either -0.5 or 0.5 passes.
      EXPECT_LT(std::abs(fringe::cycleDistance(phase.at<float>(4, x), x / 32.0)), 1e-3) << "column " << x;
      EXPECT_EQ(modulation.at<uchar>(4, x), 0) << "column " << x;  // fully modulated
    }
  }
}

TEST_F(FringePatterns, SavedFilesHoldTheIntensitiesAsGreyBytes) {
  const std::string dir = testsupport::tempDir();
  const std::string base = dir + "/fringe";
  PatternSettings s;
  s.width = 64;
  s.height = 16;
  ASSERT_TRUE(generate(1, s).ok);
  std::vector<std::string> written;
  ASSERT_TRUE(savePatterns(base, "png", &written).ok);
  ASSERT_EQ(written.size(), 3u);
  int files = 0;
  // Counting the folder's files, and not only the returned names, also catches extra files left by
  // the save.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
  for (int k = 0; k < 3; ++k) {
    const cv::Mat saved = cv::imread(base + std::to_string(k) + ".png", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(saved.empty()) << k;
    EXPECT_EQ(saved.type(), CV_8UC1);
    cv::Mat expected;
    gPatternImages[k].convertTo(expected, CV_8U);
    EXPECT_EQ(cv::norm(saved, expected, cv::NORM_INF), 0.0) << k;
  }

  // The bytes are the rounded average plus and minus the modulation: 127.5 - 60 = 67.5 gives 68,
  // and 200 + 100 = 300 is clamped to 255. Stretching each image to the full range would fail the
  // first two rows.
  struct Case {
    const char* name;
    double average, modulation;
    int low, high;  // darkest and brightest byte saved
  } cases[] = {
      {"half modulation keeps its contrast", 127.5, 60, 68, 188},
      {"modulation 0 is flat at the average", 127.5, 0, 128, 128},
      {"above 255 is held at white", 200, 100, 100, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.average = c.average;
    s.modulation = c.modulation;
    ASSERT_TRUE(generate(2, s).ok);
    ASSERT_TRUE(savePatterns(base + "_case", "bmp", nullptr).ok);
    // Image 0 holds both extremes: at the default pitch of 32, column 0 is a peak and column 16 a
    // trough.
    const cv::Mat saved = cv::imread(base + "_case0.bmp", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(saved.empty());
    double lo = 0, hi = 0;
    cv::minMaxLoc(saved, &lo, &hi);
    EXPECT_NEAR(lo, c.low, 1);
    EXPECT_NEAR(hi, c.high, 1);
  }
}

TEST_F(FringePatterns, SavingReportsMissingPatternsAndFailedWrites) {
  // SetUp has just emptied the slots, so there is nothing to save.
  const ReadResult none = savePatterns(testsupport::tempDir() + "/p", "png", nullptr);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, kPatternsMissingText);

  PatternSettings s;
  s.width = s.height = 8;
  ASSERT_TRUE(generate(1, s).ok);
  const std::string base = testsupport::tempDir() + "/no such folder/p";
  const ReadResult failed = savePatterns(base, "png", nullptr);
  EXPECT_FALSE(failed.ok);
  // Both the first and the last file must be named, so one failure may not hide the others.
  EXPECT_NE(failed.message.find(base + "0.png"), std::string::npos) << failed.message;
  EXPECT_NE(failed.message.find(base + "2.png"), std::string::npos) << failed.message;
  EXPECT_NE(failed.message.find(base + "0.png: The folder does not exist."), std::string::npos) << failed.message;

  // Writes cut short part-way (a file-size limit, as a full disk cuts them): the files
  // that were there stay byte for byte, no partial file is left, and the reason is named.
  const std::string dir = testsupport::tempDir();
  // 64 x 64 grey pixels take 4096 bytes, far over the 200-byte limit set below, so each write is
  // bound to be cut.
  s.width = s.height = 64;
  ASSERT_TRUE(generate(1, s).ok);
  // Stands where the first pattern would be written, to show that a failed save does not destroy
  // an earlier file.
  std::ofstream(dir + "/p0.bmp", std::ios::binary) << "old pattern\n";
  ReadResult cut;
  {
    // The inner block ends the limit object's life before the checks, while the result is declared
    // outside so that it outlives the block.
    testsupport::FileSizeLimit limit(200);
    ASSERT_TRUE(limit.set());
    cut = savePatterns(dir + "/p", "bmp", nullptr);
  }
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.message.find(dir + "/p0.bmp: The file is larger than the system allows."), std::string::npos)
      << cut.message;
  EXPECT_EQ(testsupport::readTestFile(dir + "/p0.bmp"), "old pattern\n");
  // Only the old file may remain: neither p1.bmp and p2.bmp nor a temporary file.
  EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"p0.bmp"});
}

}  // namespace
