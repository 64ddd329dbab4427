// Reference image import: a numbered sequence of the flat plane becomes the reference phase
// (the truth up to a whole number of cycles); a missing image is named, a refused one says
// why, and neither changes anything.
#include "scanning/reference_import.h"
#include "core/alloc_errors.h"
#include "tests/scanning/fringe_fixture.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/zero_png.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <stdlib.h>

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
  // One that is there but does not fit in the memory left says why.
  const testsupport::FakeMemoryGroup group(256);
  char name[] = "/tmp/kelmar-reference-XXXXXX";  // beside the group's folder, which holds its tree
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string dir2 = name;
  const std::string picked2 = writeSequence(plane(), 4, dir2);
  std::ofstream(dir2 + "/ref1.png", std::ios::binary) << testsupport::zeroPng(15000, 15000, 8, 0, 1);
  const ReadResult r = importReferenceImages(picked2, 4, 0, 0.5f, 0.02f);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind(std::string(kAllocErrorText) + "\nThe image is 15000 x 15000 pixels", 0), 0u)
      << r.message;
  EXPECT_EQ(cv::norm(gReferencePhase, before, cv::NORM_INF), 0);
  std::filesystem::remove_all(dir2);
}

}  // namespace
