// Each 2D filter's memory measure against what the filter really holds: the filter runs on
// a picture in a child process set up as the program's filters run (freed memory given
// back at once, ordinary pages, the library's first use done before), whose rise of the
// resident peak over the picture is the filter's real cost. The measure
// (imageOperationBytes, which the 2D menu asks before it runs the filter) must cover it and
// must not refuse more than a fifth over it.
#include "platform/platform.h"
#include "scanning/image_filters.h"
#include "tests/support/child_limits.h"
#include "tests/support/resident_peak.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A picture of the type whose every sample differs from its neighbours' (no page of it is
// left untouched or shared).
cv::Mat patternPicture(cv::Size size, int type) {
  cv::Mat picture(size, type);
  cv::RNG rng(7);
  const double high = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1.0;
  rng.fill(picture, cv::RNG::UNIFORM, 0, high);
  return picture;
}

constexpr long long kThrew = -1, kNoChild = -2;

// The rise of the resident peak while the filter runs on a picture of the size and type, in
// a child; kThrew when the library refused the picture (the 2D menu then says so and keeps
// the image).
long long filterPeakBytes(int id, const ImageFilterValue& value, cv::Size size, int type) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return kNoChild;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    testsupport::limitProcessorTime(120);
    platform::useOrdinaryPages();
    platform::keepFreedMemoryBriefly();
    // One thread: the workers' row buffers of a few hundred kilobytes each are left to the
    // reserve every request keeps; the library's threads would also be set up here.
    cv::setNumThreads(1);
    // The filter's first use (its tables, the library's own set-up) on a small picture of
    // the type, as an earlier command of the program would have done it.
    long long rise = kThrew;
    try {
      cv::Mat small = patternPicture(cv::Size(64, 48), type);
      runImageOperation(id, small, value);
      cv::Mat picture = patternPicture(size, type);
      platform::giveBackKeptFreedMemory();
      if (!testsupport::resetResidentPeak()) ::_exit(2);
      const long before = testsupport::statusKb("VmRSS:");
      runImageOperation(id, picture, value);
      rise = (testsupport::statusKb("VmHWM:") - before) * 1024LL;
    } catch (const cv::Exception&) {
      rise = kThrew;
    }
    const ssize_t written = ::write(pipeEnds[1], &rise, sizeof rise);
    ::_exit(written == sizeof rise ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  long long rise = kNoChild;
  if (::read(pipeEnds[0], &rise, sizeof rise) != sizeof rise) rise = kNoChild;
  ::close(pipeEnds[0]);
  testsupport::waitForChild(pid);
  return rise;
}

const char* typeName(int type) {
  switch (type) {
    case CV_8UC1: return "8-bit grey";
    case CV_8UC3: return "8-bit colour";
    case CV_8UC4: return "8-bit with alpha";
    case CV_16UC1: return "16-bit grey";
    case CV_16UC3: return "16-bit colour";
    case CV_32FC3: return "float colour";
    default: return "other";
  }
}

// Every filter of the 2D menu with its default answer (and the answers that take another
// path of the library), on every kind of picture the menu opens; each measure covers the
// filter's peak and is at most a fifth over it, besides a megabyte of the library's row
// buffers and tables.
TEST(ImageFilterPeaks, EachFiltersMeasureCoversItsPeakWithinAFifth) {
  constexpr double kLibraryBuffers = 1 << 20;
  const cv::Size size(1024, 1024);
  struct Row {
    int id;
    const char* answer;  // null: the default answer
    cv::Size size;       // empty: `size`
  };
  std::vector<Row> rows;
  for (int id = 0; id < 64; ++id)
    if (isImageFilterId(id)) rows.push_back({id, nullptr, id == kFilterBorder ? cv::Size(384, 384) : cv::Size()});
  // A large median works on histograms, a large blur on wider rows; Resize up and down.
  rows.push_back({kFilterMedian, "99", {}});
  rows.push_back({kFilterGaussian, "99", {}});
  rows.push_back({kFilterResize, "2500 1800", {}});
  rows.push_back({kFilterDotPatterns, "9999", {}});
  int measured = 0;
  for (const Row& row : rows) {
    const ImageFilterPrompt prompt = imageFilterPrompt(row.id);
    const ImageFilterValue value = parseImageFilterAnswer(row.id, row.answer           ? row.answer
                                                                  : prompt.defaultText ? prompt.defaultText
                                                                                       : "");
    ASSERT_TRUE(value.accepted) << row.id;
    const cv::Size at = row.size.empty() ? size : row.size;
    for (int type : {CV_8UC3, CV_8UC1, CV_8UC4, CV_16UC3, CV_16UC1, CV_32FC3}) {
      const std::string name = "filter " + std::to_string(row.id) +
                               (row.answer ? std::string(" ") + row.answer : "") + " on " + typeName(type);
      const long long peak = filterPeakBytes(row.id, value, at, type);
      ASSERT_NE(peak, kNoChild) << name;
      if (peak == kThrew) continue;
      ++measured;
      const std::uint64_t measure = imageOperationBytes(row.id, cv::Mat(at, type), value);
      std::printf("%-44s measure %7.1f MB, peak %7.1f MB\n", name.c_str(), measure / 1048576.0, peak / 1048576.0);
      EXPECT_GE(static_cast<double>(measure) + kLibraryBuffers, static_cast<double>(peak))
          << name << ": the measure is below the filter's peak";
      EXPECT_LE(static_cast<double>(measure), 1.2 * peak + kLibraryBuffers)
          << name << ": the measure refuses what fits";
    }
  }
  EXPECT_GT(measured, 150);
}

}  // namespace
