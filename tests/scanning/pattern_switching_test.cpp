// Pattern switching with the camera: the frames at which pictures change and steps are kept,
// the hand-over that never overwrites a waiting sequence, the step image names, and a
// loopback scan (the synthetic surface lit by the picture on show) reconstructed.
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "tests/scanning/fringe_fixture.h"
#include "tests/support/deadline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

std::vector<cv::Mat> fringePictures(int steps, int width, int height, double pitch) {
  const std::vector<double> shifts = fringe::phaseShifts(steps);
  std::vector<cv::Mat> out;
  for (double s : shifts) {
    cv::Mat p(height, width, CV_8UC1);
    for (int x = 0; x < width; ++x)
      p.col(x).setTo(cv::saturate_cast<unsigned char>(127.5 + 120.0 * std::cos(2 * M_PI * x / pitch + s)));
    out.push_back(p);
  }
  return out;
}

class PatternSwitchingTest : public fringe::UnwrapFixture {
 protected:
  void TearDown() override {
    patternSwitcher().clear();
    fringe::UnwrapFixture::TearDown();
  }
};

TEST_F(PatternSwitchingTest, Delay10With4StepsShowsAt10To40AndKeepsAt15To45) {
  PatternSwitcher switcher;
  std::string why;
  ASSERT_TRUE(switcher.load(fringePictures(4, 8, 8, 4), why)) << why;
  switcher.setDelay(10);
  std::vector<int> changes;
  int k = 0;
  int shown = switcher.shownIndex();
  CapturedSequence seq;
  int handedAtPass = -1;
  for (int pass = 0; pass < 60 && handedAtPass < 0; ++pass) {
    switcher.beforeGrab(k);
    if (switcher.shownIndex() != shown || (k > 0 && k % 10 == 0 && k <= 40)) {
      changes.push_back(k);
      shown = switcher.shownIndex();
    }
    // Frame of this pass: every value is the pass number.
    switcher.afterFrame(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(pass)), true, k);
    if (switcher.takeSequence(seq)) handedAtPass = pass;
  }
  EXPECT_EQ(changes, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(handedAtPass, 45);
  EXPECT_EQ(k, 1);  // the next cycle
  ASSERT_EQ(seq.grey.size(), 4u);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(seq.grey[j].at<unsigned char>(0, 0), 15 + 10 * j) << "step " << j;
    EXPECT_EQ(seq.colour[j].at<cv::Vec3b>(0, 0)[1], 15 + 10 * j) << "step " << j;
  }
}

TEST_F(PatternSwitchingTest, AWaitingSequenceIsNeverOverwritten) {
  PatternSwitcher switcher;
  std::string why;
  ASSERT_TRUE(switcher.load(fringePictures(3, 8, 8, 4), why));
  switcher.setDelay(2);  // steps kept at k = 3, 5, 7
  int k = 0;
  for (int pass = 0; pass < 40; ++pass) {
    switcher.beforeGrab(k);
    switcher.afterFrame(cv::Mat(4, 4, CV_8UC1, cv::Scalar(pass)), false, k);
  }
  CapturedSequence seq;
  ASSERT_TRUE(switcher.takeSequence(seq));
  EXPECT_EQ(seq.grey[0].at<unsigned char>(0, 0), 3);  // the first cycle, untouched by later ones
  EXPECT_EQ(seq.grey[2].at<unsigned char>(0, 0), 7);
  EXPECT_GT(switcher.takeDroppedCount(), 0);
  EXPECT_EQ(switcher.takeDroppedCount(), 0);
  EXPECT_FALSE(switcher.takeSequence(seq));
}

TEST_F(PatternSwitchingTest, OneSequencePerRunWhenAskedAndLoadsAreChecked) {
  PatternSwitcher switcher;
  std::string why;
  EXPECT_FALSE(switcher.load(fringePictures(4, 8, 8, 4) = {}, why));
  std::vector<cv::Mat> mixed = fringePictures(4, 8, 8, 4);
  mixed[2] = cv::Mat(9, 8, CV_8UC1, cv::Scalar(0));
  EXPECT_FALSE(switcher.load(mixed, why));
  ASSERT_TRUE(switcher.load(fringePictures(3, 8, 8, 4), why));
  switcher.setDelay(2);
  switcher.setOneSequence(true);
  int k = 0;
  for (int pass = 0; pass < 40; ++pass) {
    switcher.beforeGrab(k);
    switcher.afterFrame(cv::Mat(4, 4, CV_8UC1, cv::Scalar(pass)), false, k);
  }
  EXPECT_FALSE(switcher.on());
  EXPECT_EQ(switcher.takeDroppedCount(), 0);
}

// Patch mode asks for the sequence after a moment: steps kept before it, and a sequence
// waiting to be taken, do not count.
TEST_F(PatternSwitchingTest, ARestartLetsGoOfStepsShotBeforeIt) {
  PatternSwitcher switcher;
  std::string why;
  ASSERT_TRUE(switcher.load(fringePictures(4, 8, 8, 4), why)) << why;
  switcher.setDelay(10);  // steps kept at k = 15, 25, 35, 45
  switcher.setOn(true);
  int k = 0;
  int pass = 0;
  auto run = [&](int untilPass) {
    for (; pass < untilPass; ++pass) {
      switcher.beforeGrab(k);
      switcher.afterFrame(cv::Mat(4, 4, CV_8UC1, cv::Scalar(pass)), false, k);
    }
  };
  // A whole sequence waits; a restart that drops it leaves nothing to take.
  run(46);
  switcher.restartSequence(true);
  run(47);
  CapturedSequence seq;
  EXPECT_FALSE(switcher.takeSequence(seq)) << "the sequence shot before the restart";
  // Halfway through the next one (two steps kept), a restart without dropping: the
  // sequence handed over is shot wholly after it.
  run(72);
  switcher.restartSequence(false);
  run(140);
  ASSERT_TRUE(switcher.takeSequence(seq));
  ASSERT_EQ(seq.grey.size(), 4u);
  EXPECT_EQ(seq.grey[0].at<unsigned char>(0, 0), 72 + 15) << "the restart's own frame is let go too";
  EXPECT_EQ(seq.grey[3].at<unsigned char>(0, 0), 72 + 45);
}

TEST(PhaseStepImageNames, FiveStepNamesDifferFromFourStepNames) {
  std::set<std::string> names;
  for (int n = 3; n <= 5; ++n)
    for (int colour = 0; colour < 2; ++colour)
      for (int j = 0; j < n; ++j) EXPECT_TRUE(names.insert(phaseStepImageName(n, colour, j)).second);
  EXPECT_EQ(phaseStepImageName(3, true, 2), "c02.bmp");
  EXPECT_EQ(phaseStepImageName(4, false, 3), "g003.bmp");
  EXPECT_EQ(phaseStepImageName(5, false, 4), "g0004.bmp");
}

TEST_F(PatternSwitchingTest, ALoopbackScanRecoversTheSurface) {
  const int width = 160, height = 120;
  const double pitch = 16;
  PatternSwitcher& switcher = patternSwitcher();
  std::string why;
  ASSERT_TRUE(switcher.load(fringePictures(4, width, height, pitch), why)) << why;
  switcher.setDelay(4);
  SyntheticScene scene;
  scene.width = width;
  scene.height = height;
  scene.pitch = pitch;
  scene.travel = 0;  // a still surface
  scene.radius = 18;
  scene.peakHeight = 1.0;
  scene.phasePerHeight = 0.8;
  scene.projector = [] { return patternSwitcher().shownPicture(); };
  LiveCamera camera;
  camera.setPassHooks(switcher.hooks());
  CameraStart request;
  request.source = makeSyntheticSource(scene);
  request.roi = cv::Rect(0, 0, width, height);
  ASSERT_EQ(camera.start(std::move(request), nullptr), CameraStartResult::Started);
  CapturedSequence seq;
  const bool got = testsupport::yieldUntil([&] { return switcher.takeSequence(seq); });
  camera.stop();
  ASSERT_TRUE(got);
  ASSERT_TRUE(reconstructCapturedSequence(seq, 128.0f, 0.02f).ok);
  // Unwrapped phase = carrier + phasePerHeight x height, up to one whole number of cycles.
  int reached = 0;
  double offset = 0;
  bool haveOffset = false;
  double worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (gUnwrapMap.at<float>(y, x) != kUnwrappedMarker) continue;
      ++reached;
      const double truth = x / pitch + scene.phasePerHeight * syntheticHeight(scene, 0, x, y);
      const double d = gObjectPhase.at<float>(y, x) - truth;
      if (!haveOffset) offset = std::round(d), haveOffset = true;
      worst = std::max(worst, std::abs(d - offset));
    }
  EXPECT_GT(reached, width * height * 9 / 10);
  EXPECT_LT(worst, 0.05) << "cycles";
}

}  // namespace
