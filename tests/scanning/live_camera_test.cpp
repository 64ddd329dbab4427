// The live camera's frame processing (gain, flips, filters, lines, grey outputs), its start
// checks (the ROI against the frame), the file numbering that never overwrites, recorded
// videos read back, and the sources it runs on.
#include "scanning/live_camera.h"
#include "core/alloc_errors.h"
#include "core/refusal_caption.h"
#include "tests/support/fake_memory_group.h"
#include "tests/support/zero_png.h"
#include "tests/support/deadline.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <stdlib.h>

namespace {

// A 3 x 2 frame (B, G, R) whose pixels differ everywhere.
cv::Mat smallFrame() {
  // The constructor takes rows before columns, so the frame is 3 wide and 2 high. Blue counts the
  // column, green the row in tens, red the column in twenties: row 1, column 2 holds (12, 70,
  // 240).
  cv::Mat f(2, 3, CV_8UC3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) f.at<cv::Vec3b>(y, x) = cv::Vec3b(10 + x, 60 + 10 * y, 200 + 20 * x);
  return f;
}

// Passes the whole frame as the ROI, so pixel positions in the result match the input's unless a
// flip moves them. The grey picture is handed back only when a pointer is given. An exception from
// the processing is not caught here, so a test can expect it.
cv::Mat process(const cv::Mat& in, const CameraFrameSettings& s, cv::Mat* grey = nullptr) {
  cv::Mat colour, g;
  processCameraFrame(in, cv::Rect(0, 0, in.cols, in.rows), s, colour, g);
  if (grey) *grey = g;
  return colour;
}

TEST(CameraFrames, GainScalesWithSaturation) {
  struct Case {
    int gain;
    cv::Vec3b expectAt00, expectAt21;
  } cases[] = {
      {100, {10, 60, 200}, {12, 70, 240}},
      {200, {20, 120, 255}, {24, 140, 255}},  // doubled, 400 and 480 saturate
      {50, {5, 30, 100}, {6, 35, 120}},
      {0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CameraFrameSettings s;
    s.gainPercent = c.gain;
    const cv::Mat out = process(smallFrame(), s);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.expectAt00) << "gain " << c.gain;
    // at() takes row then column, while the field is named x then y, so expectAt21 belongs to (1,
    // 2). That pixel is (12, 70, 240) before the gain; at 50 percent it becomes (6, 35, 120).
    EXPECT_EQ(out.at<cv::Vec3b>(1, 2), c.expectAt21) << "gain " << c.gain;
  }
}

TEST(CameraFrames, HorizontalFlipsUpsideDownAndVerticalMirrors) {
  const cv::Mat in = smallFrame();
  CameraFrameSettings s;
  s.flip = CameraFlip::Horizontal;
  // Upside down, the top left pixel is the one from the row below, (10, 70, 200) instead of (10,
  // 60, 200).
  EXPECT_EQ(process(in, s).at<cv::Vec3b>(0, 0), in.at<cv::Vec3b>(1, 0));
  s.flip = CameraFlip::Vertical;
  // Mirrored, the top left pixel comes from the last column of the same row, (12, 60, 240).
  EXPECT_EQ(process(in, s).at<cv::Vec3b>(0, 0), in.at<cv::Vec3b>(0, 2));
}

TEST(CameraFrames, TheRoiIsCutOut) {
  cv::Mat in(40, 50, CV_8UC3, cv::Scalar::all(0));
  // None of the three values is 0, the value of everything outside, so a cut that is off by even
  // one pixel brings in zeros.
  in(cv::Rect(20, 10, 5, 4)).setTo(cv::Scalar(1, 2, 3));
  cv::Mat colour, grey;
  processCameraFrame(in, cv::Rect(20, 10, 5, 4), CameraFrameSettings{}, colour, grey);
  ASSERT_EQ(colour.size(), cv::Size(5, 4));
  // countNonZero takes a single channel only, so reshape(1) lays the 5 x 4 pixels out as 60
  // separate values. The comparison marks those equal to 0, and none may be marked.
  EXPECT_EQ(cv::countNonZero(colour.reshape(1) == 0), 0);
}

TEST(CameraFrames, FiltersActOnlyWithTheSizesTheyTake) {
  // A single bright pixel in the middle of a dark 9 x 9 frame.
  cv::Mat in(9, 9, CV_8UC3, cv::Scalar::all(0));
  in.at<cv::Vec3b>(4, 4) = cv::Vec3b(255, 255, 255);
  struct Case {
    CameraFilter filter;
    int strength;
    bool changes;
  } cases[] = {
      {CameraFilter::Gaussian, 3, true},  {CameraFilter::Gaussian, 4, false}, {CameraFilter::Median, 3, true},
      {CameraFilter::Median, 4, false},   {CameraFilter::Blur, 5, true},      {CameraFilter::Blur, 6, false},
      {CameraFilter::Bilateral, 6, false}, {CameraFilter::Negative, 4, true}, {CameraFilter::LightEmboss, 4, true},
      {CameraFilter::BoundaryExtraction, 2, false},  // the lone pixel survives minus its erosion: unchanged
      {CameraFilter::AdaptiveThreshold, 3, false},   // grey outputs only
  };
  for (const Case& c : cases) {
    CameraFrameSettings s;
    s.filter = c.filter;
    s.filterStrength = c.strength;
    const cv::Mat out = process(in, s);
    // NORM_INF is the largest difference in any one channel value, so a single altered value
    // counts as a change. The norm needs both pictures to have the same size and type, which these
    // filters must therefore keep.
    const bool changed = cv::norm(out, in, cv::NORM_INF) > 0;
    EXPECT_EQ(changed, c.changes) << cameraFilterName(c.filter) << " " << c.strength;
  }
  CameraFrameSettings s;
  s.filter = CameraFilter::Negative;
  // The corner of the input is black, so its negative is full white.
  EXPECT_EQ(process(in, s).at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  s.filter = CameraFilter::LightEmboss;  // a flat area gets the offset 128
  EXPECT_EQ(process(in, s).at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
}

TEST(CameraFrames, GreyOutputsPickTheirChannel) {
  const cv::Mat in = smallFrame();
  struct Case {
    CameraOutputMode mode;
    int value;  // at (0, 0): B 10, G 60, R 200
  } cases[] = {{CameraOutputMode::RedOnly, 200}, {CameraOutputMode::GreenOnly, 60}, {CameraOutputMode::BlueOnly, 10},
               {CameraOutputMode::Gray, 96}};  // 0.299 R + 0.587 G + 0.114 B
  for (const Case& c : cases) {
    CameraFrameSettings s;
    s.output = c.mode;
    cv::Mat grey;
    process(in, s, &grey);
    ASSERT_EQ(grey.type(), CV_8UC1) << cameraOutputName(c.mode);
    // For Gray the weights give 59.8 + 35.22 + 1.14 = 96.16, stored as 96. The single-channel
    // modes must return their channel unweighted.
    EXPECT_EQ(grey.at<unsigned char>(0, 0), c.value) << cameraOutputName(c.mode);
  }
  CameraFrameSettings s;
  s.output = CameraOutputMode::Gray;
  s.filter = CameraFilter::AdaptiveThreshold;
  s.filterStrength = 4;  // even: the library refuses, the loop reports it
  cv::Mat grey;
  // The exception has to leave processCameraFrame. Were it swallowed there, the caller would have
  // nothing to report.
  EXPECT_THROW(process(in, s, &grey), cv::Exception);
}

TEST(CameraFrames, CentreLinesAreBlack) {
  CameraFrameSettings s;
  s.centreLines = true;
  // 40 rows of 60 columns put the centre at row 20 and column 30. The first pixel below lies on
  // the horizontal line only, the second on the vertical only, and the third on neither and must
  // keep its 200.
  const cv::Mat out = process(cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(200)), s);
  EXPECT_EQ(out.at<cv::Vec3b>(20, 5), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(3, 30), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(200, 200, 200));
}

TEST(CameraFrames, ChoiceNamesRoundTrip) {
  for (int i = 0; i < kCameraFilterCount; ++i) {
    // Set afresh each round, so a lookup that fails cannot pass by keeping the value from the
    // round before.
    CameraFilter f = CameraFilter::None;
    EXPECT_TRUE(cameraFilterFromName(cameraFilterName(static_cast<CameraFilter>(i)), f));
    EXPECT_EQ(static_cast<int>(f), i);
  }
  // An unknown name must leave the caller's choice alone. Starting from Blur rather than None also
  // shows up a fallback to None.
  CameraFilter kept = CameraFilter::Blur;
  EXPECT_FALSE(cameraFilterFromName("SHARPER", kept));
  EXPECT_EQ(kept, CameraFilter::Blur);
  // The name is compared letter by letter, so a change in its spelling fails here.
  EXPECT_STREQ(cameraFilterName(CameraFilter::BoundaryExtraction), "BOUNDRY EXTRACTION");
}

std::unique_ptr<FrameSource> synthetic(int w, int h) {
  SyntheticScene scene;
  scene.width = w;
  scene.height = h;
  return makeSyntheticSource(scene);
}

TEST(LiveCameraStart, TheRoiMustLieInsideTheFrame) {
  struct Case {
    cv::Rect roi;
    CameraStartResult result;
  } cases[] = {
      {{0, 0, 400, 400}, CameraStartResult::RoiTooBig},  // 400 x 400 on 320 x 240
      {{0, 0, 320, 240}, CameraStartResult::Started},    // ends exactly at the border
      {{1, 0, 320, 240}, CameraStartResult::RoiTooBig},
      {{0, 0, 0, 240}, CameraStartResult::EmptyRoi},
  };
  // Each case gets its own camera, so a refused start cannot influence the next one. The third ROI
  // has the frame's size but starts at x = 1, so it ends at 321 and is refused.
  for (const Case& c : cases) {
    LiveCamera camera;
    CameraStart request;
    request.source = synthetic(320, 240);
    request.roi = c.roi;
    CameraMessage message;
    EXPECT_EQ(camera.start(std::move(request), &message), c.result);
    if (c.result == CameraStartResult::RoiTooBig) {
      EXPECT_EQ(message.text, kRoiTooBigText);
      EXPECT_EQ(message.caption, "Warning");
      EXPECT_FALSE(camera.isOpen());
    }
    // Runs for the refused starts too, so stop() has to cope with a camera that never started.
    camera.stop();
  }
}

TEST(LiveCameraStart, AMissingCameraOrFileSaysSo) {
  LiveCamera camera;
  CameraStart request;
  request.source = makeCameraSource(63);  // no such device here
  CameraMessage message;
  EXPECT_EQ(camera.start(std::move(request), &message), CameraStartResult::SourceFailed);
  // rfind with position 0 looks only at the start of the text, so 0 means the message begins with
  // the general sentence; the device's name may follow it.
  EXPECT_EQ(message.text.rfind(kCameraInitFailedText, 0), 0u) << message.text;
  EXPECT_NE(message.text.find("/dev/video63"), std::string::npos) << message.text;
  // The first request was moved from, so a second one is built. The camera is the same one: a
  // failed start must leave it able to take another request.
  CameraStart file;
  file.source = makeFileSource(testsupport::tempDir() + "/absent.avi");
  EXPECT_EQ(camera.start(std::move(file), &message), CameraStartResult::SourceFailed);
  EXPECT_NE(message.text.find("absent.avi does not exist"), std::string::npos) << message.text;
  EXPECT_FALSE(camera.isOpen());
}

TEST(LiveCameraFiles, NumbersContinueAfterTheHighestExisting) {
  const std::string dir = testsupport::tempDir();
  EXPECT_EQ(nextFreeFileNumber(dir, "C", ".png"), 0);
  EXPECT_EQ(nextFreeFileNumber(dir + "/missing", "C", ".png"), 0);
  for (const char* name : {"C0.png", "C7.png", "C12.png.bak", "CVideo30.avi", "Cx.png", "C3.jpg"})
    std::ofstream(dir + "/" + name) << "x";
  // Only C0.png and C7.png have nothing but a number between the prefix and the ending. The others
  // differ in ending or have letters there, so the highest is 7 and the next 8; the gap from 1 to
  // 6 is not filled.
  EXPECT_EQ(nextFreeFileNumber(dir, "C", ".png"), 8);
  EXPECT_EQ(nextFreeFileNumber(dir, "CVideo", ".avi"), 31);
}

TEST(LiveCameraFiles, ARecordedVideoReadsBackWithItsSizeAndFrames) {
  const std::string dir = testsupport::tempDir();
  // Not a readable video: only its name matters, which pushes the new recording on to number 5.
  std::ofstream(dir + "/CVideo4.avi") << "an earlier run";
  LiveCamera camera;
  camera.setRecording(true);
  CameraStart request;
  request.source = synthetic(320, 240);
  // Smaller than the 320 x 240 source, so the sizes read back show that the video holds the
  // cut-out and not the whole frame.
  request.roi = cv::Rect(20, 10, 200, 120);
  request.recordVideo = true;
  request.fps = 25;
  request.videoFolder = dir;
  ASSERT_EQ(camera.start(std::move(request), nullptr), CameraStartResult::Started);
  ASSERT_TRUE(testsupport::yieldUntil([&] { return camera.framesRecorded() >= 8; }));
  camera.stop();
  // Read after stop(), because more than the 8 awaited frames may have been recorded by then. The
  // file must hold exactly this many.
  const int written = camera.framesRecorded();
  EXPECT_EQ(camera.lastVideoPath(), dir + "/CVideo5.avi");
  cv::VideoCapture back(camera.lastVideoPath());
  ASSERT_TRUE(back.isOpened());
  EXPECT_EQ(static_cast<int>(back.get(cv::CAP_PROP_FRAME_WIDTH)), 200);
  EXPECT_EQ(static_cast<int>(back.get(cv::CAP_PROP_FRAME_HEIGHT)), 120);
  int read = 0;
  for (cv::Mat f; back.read(f);) ++read;
  EXPECT_EQ(read, written);
}

TEST(FrameSources, AnImageSequencePlaysInOrderAndLoops) {
  const std::string dir = testsupport::tempDir();
  for (int i = 0; i < 3; ++i)
    cv::imwrite(dir + "/shot" + std::to_string(i) + ".png", cv::Mat(30, 40, CV_8UC1, cv::Scalar(50 * (i + 1))));
  std::unique_ptr<FrameSource> source = makeFileSource(dir + "/shot0.png");  // picked one of the sequence
  std::string why;
  ASSERT_TRUE(source->open(why)) << why;
  EXPECT_EQ(source->frameSize(), cv::Size(40, 30));
  std::vector<int> seen;
  cv::Mat f;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(source->grab(f));
    // The files are single-channel, but the source must deliver three channels; reading a
    // cv::Vec3b below depends on it.
    ASSERT_EQ(f.type(), CV_8UC3);
    seen.push_back(f.at<cv::Vec3b>(0, 0)[0]);
  }
  // Five grabs from three pictures pass the end once, so the fourth value is the first picture's
  // again. PNG is lossless, which allows exact values.
  EXPECT_EQ(seen, (std::vector<int>{50, 100, 150, 50, 100}));
}

// The file source judges a file by its content: a picture, whatever its name, goes to the
// measured picture read before any video library sees it; a video's frame size is measured
// before its first frame is decoded; the frames of a run are asked for before it starts.
// Each refusal carries its reason, a memory refusal the memory text and its figures.
TEST(FrameSources, PicturesAndVideosAreMeasuredBeforeTheyAreDecoded) {
  // A folder of its own: the memory group's is the test's temporary folder, emptied anew.
  char name[] = "/tmp/kelmar-sources-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable array and not a string
  // literal.
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string dir = name;
  std::ofstream(dir + "/still.avi", std::ios::binary) << testsupport::zeroPng(15000, 15000, 8, 0, 1);
  {
    // Frames large enough for the memory left to be asked (smaller requests are not).
    cv::VideoWriter writer(dir + "/clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(2048, 1536));
    ASSERT_TRUE(writer.isOpened());
    // The writer goes out of scope right after this loop, which completes the file before the
    // cases open it.
    for (int i = 0; i < 3; ++i) writer.write(cv::Mat(1536, 2048, CV_8UC3, cv::Scalar(40 * i, 90, 200)));
  }
  struct Case {
    const char* name;
    // A function rather than a ready source, so each source is made when its case runs.
    std::function<std::unique_ptr<FrameSource>()> source;
    std::uint64_t groupMB;
    CameraStartResult result;
    const char* reason;
  } cases[] = {
      {"a PNG of 15000 x 15000 named as a video", [&] { return makeFileSource(dir + "/still.avi"); }, 400,
       CameraStartResult::SourceFailed, "The image is 15000 x 15000 pixels"},
      {"a video whose frames do not fit", [&] { return makeFileSource(dir + "/clip.avi"); }, 64,
       CameraStartResult::SourceFailed, "Decoding the video's 2048 x 1536 frames takes 36 MB"},
      {"a video that fits", [&] { return makeFileSource(dir + "/clip.avi"); }, 256, CameraStartResult::Started, ""},
      {"a run whose frames do not fit", [] { return synthetic(2048, 1536); }, 64, CameraStartResult::NoRoom,
       "Running the camera on its 2048 x 1536 frames, with their copies, takes 19 MB"},
  };
  for (const Case& c : cases) {
    LiveCamera camera;
    CameraStart request;
    request.source = c.source();
    request.roi = cv::Rect(0, 0, 320, 240);
    CameraMessage message;
    {
      // The made-up limit covers start() alone. One 2048 x 1536 colour frame is 9 MB, so 36 MB is
      // four of them; it is refused in a group of 64 MB, so a request need not exceed the whole
      // limit to be turned down.
      const testsupport::FakeMemoryGroup group(c.groupMB);
      EXPECT_EQ(camera.start(std::move(request), &message), c.result) << c.name << ": " << message.text;
    }
    camera.stop();
    // A successful start has no refusal text to check.
    if (c.result == CameraStartResult::Started) continue;
    EXPECT_EQ(message.caption, allocationErrorCaption(0)) << c.name;
    EXPECT_EQ(message.text.rfind(std::string(kAllocErrorText) + "\n", 0), 0u) << c.name << ": " << message.text;
    EXPECT_NE(message.text.find(c.reason), std::string::npos) << c.name << ": " << message.text;
  }
  std::filesystem::remove_all(dir);
}

// A number pattern names the members of a sequence (%d or %0Nd); a member of another size
// than the first stops the run saying so.
TEST(FrameSources, ANumberPatternPlaysTheSequenceAndAMemberOfAnotherSizeIsNamed) {
  const std::string dir = testsupport::tempDir();
  for (int i = 1; i < 4; ++i)
    cv::imwrite(dir + "/p0" + std::to_string(i) + ".png", cv::Mat(30, 40, CV_8UC1, cv::Scalar(50 * i)));
  // The files are p01 to p03, so the source has to find that the sequence begins at 1 and not at
  // 0.
  std::unique_ptr<FrameSource> source = makeFileSource(dir + "/p%02d.png");
  std::string why;
  ASSERT_TRUE(source->open(why)) << why;
  std::vector<int> seen;
  cv::Mat f;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(source->grab(f)) << source->lastFailure();
    seen.push_back(f.at<cv::Vec3b>(0, 0)[0]);
  }
  EXPECT_EQ(seen, (std::vector<int>{50, 100, 150, 50}));
  // The four grabs ended on p01 again, so p02 is next. Replacing it now, one row taller, makes the
  // following grab meet the odd size in mid-run.
  cv::imwrite(dir + "/p02.png", cv::Mat(31, 40, CV_8UC1, cv::Scalar(1)));
  EXPECT_FALSE(source->grab(f));
  EXPECT_NE(source->lastFailure().find("p02.png is 40x31 pixels, not the sequence's 40x30"), std::string::npos)
      << source->lastFailure();
}

TEST(FrameSources, TheSyntheticSceneMovesAndShowsItsHeight) {
  SyntheticScene scene;
  scene.width = 160;
  scene.height = 120;
  // With this travel the bump's centre is at x = 100 in frame 0, and a radius of 10 keeps it well
  // away from the top left pixels read below.
  scene.travel = 20;
  scene.radius = 10;
  const cv::Mat a = renderSyntheticFrame(scene, 0), b = renderSyntheticFrame(scene, 30);
  EXPECT_GT(cv::norm(a, b, cv::NORM_L1), 0);
  // Far from the bump the fringes are the carrier alone: bright on a whole period.
  EXPECT_NEAR(a.at<cv::Vec3b>(0, 0)[2], 247.5 * 0.9, 1.5);
  // The two expected values are 127.5 plus and minus 120, scaled by 0.9: 222.75 at column 0 and
  // 6.75 here. The tolerance leaves room for rounding to whole bytes.
  EXPECT_NEAR(a.at<cv::Vec3b>(0, 8)[2], 7.5 * 0.9, 1.5);
  EXPECT_NEAR(syntheticHeight(scene, 0, 100, 60), 1.0, 1e-9);  // the centre at (80 + 20, 60)
}

}  // namespace
