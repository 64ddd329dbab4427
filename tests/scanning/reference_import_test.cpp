// Reference image import: a numbered sequence of the flat plane becomes the reference phase
// (the truth up to a whole number of cycles); a missing image is named and changes nothing.
#include "scanning/reference_import.h"
#include "tests/scanning/fringe_fixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>

namespace {

using ReferenceImportTest = fringe::UnwrapFixture;

fringe::Scene plane() {
  fringe::Scene s;
  s.surface = fringe::Surface::Plane;
  s.peakHeight = 0.5;
  return s;
}

std::string writeSequence(const fringe::Scene& scene, int steps, const std::string& dir) {
  const std::vector<cv::Mat> images = fringe::greySteps(scene, steps);
  for (int i = 0; i < steps; ++i) cv::imwrite(dir + "/ref" + std::to_string(i) + ".png", images[i]);
  return dir + "/ref3.png";  // any member names the sequence
}

TEST_F(ReferenceImportTest, FourImagesGiveTheTruePhaseUpToAWholeCycle) {
  const fringe::Scene scene = plane();
  const std::string picked = writeSequence(scene, 4, testsupport::tempDir());
  const ReadResult r = importReferenceImages(picked, 4, 0, 0.5f, 0.02f);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.note, "Phase of Reference images have been wrapped and unwrapped successfully!");
  const fringe::Truth truth = fringe::truth(scene);
  ASSERT_EQ(gReferencePhase.size(), truth.phase.size());
  const double offset = std::round(gReferencePhase.at<float>(0, 0) - truth.phase.at<double>(0, 0));
  double worst = 0;
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x)
      worst = std::max(worst, std::abs(gReferencePhase.at<float>(y, x) - truth.phase.at<double>(y, x) - offset));
  EXPECT_LT(worst, 0.02);
}

TEST_F(ReferenceImportTest, AMissingImageIsNamedAndTheMapsStay) {
  const std::string dir = testsupport::tempDir();
  const std::string picked = writeSequence(plane(), 5, dir);
  ASSERT_TRUE(importReferenceImages(picked, 4, 0, 0.5f, 0.02f).ok);
  const cv::Mat before = gReferencePhase.clone();
  struct Case {
    int removed, steps;
    const char* text;
  } cases[] = {
      {4, 5, "Ops! 5th image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg..."},
      {2, 3, "Ops! 3rd image is missing! Note: the image sequence should 0.jpg 1.jpg 2.jpg..."},
  };
  for (const Case& c : cases) {
    std::remove((dir + "/ref" + std::to_string(c.removed) + ".png").c_str());
    const ReadResult r = importReferenceImages(picked, c.steps, 5, 0.5f, 0.02f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.text);
    EXPECT_EQ(cv::norm(gReferencePhase, before, cv::NORM_INF), 0);
  }
}

}  // namespace
